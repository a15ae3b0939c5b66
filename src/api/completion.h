#pragma once
/// When a deployment's long-running operation is done: the completion tests
/// that the command-line waits and the interactive view share.

#include "api/records.h"
#include "core/error.h"

namespace api {

/// A completion test gives an error when the operation failed, true when it
/// has finished well and false while it goes on.
core::Result<bool> runtimeReady(const Deployment& d);
core::Result<bool> attachVerified(const Deployment& d);
core::Result<bool> stopped(const Deployment& d);

/// Which operation a record shows under way, and so which test decides it.
enum class CurrentOperation { Stop, Attach, Runtime };

/// The first match wins: a stopped service or a stopping instance, then a
/// queued or running attach test, then everything else as a launch or resume.
CurrentOperation currentOperation(const Deployment& d);

/// The test that fits the record's current operation.
core::Result<bool> operationComplete(const Deployment& d);

/// True while the record's current operation is neither complete nor failed.
bool workUnderWay(const Deployment& d);

/// True when the core is up, and so billed: launched or resumed and not
/// stopping or stopped, whatever its attach test says. A failure on such a
/// record is its attach test's, not a launch that died.
bool coreUp(const Deployment& d);

}  // namespace api
