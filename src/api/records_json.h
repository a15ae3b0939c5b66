#pragma once
/// JSON decoding and encoding of the API records.
///
/// Decoding: unknown keys are ignored; a missing key or null leaves the field
/// empty; *may be null* fields stay absent; *any JSON* fields keep the value as
/// received; a value of the wrong type (1.5 for an integer) is an error.
/// Encoding: fields in declaration order, *omitted when empty* fields left out.

#include <string>
#include <string_view>

#include "api/records.h"
#include "core/error.h"
#include "core/json.h"

namespace api {

/// Decodes the first JSON value of `body` into `out` (anything after it is ignored).
template <class T>
core::Status decode(std::string_view body, T& out);

/// Like decode, for a reply body the caller owns: it is read in place (its
/// spare capacity holds the reader's padding) instead of being copied.
template <class T>
core::Status decodeReply(std::string& body, T& out);

// Explicitly instantiated for every reply record in records_json.cc.

void write(core::json::Writer& w, const Endpoints& v);
void write(core::json::Writer& w, const Lifecycle& v);
void write(core::json::Writer& w, const JobSummary& v);
void write(core::json::Writer& w, const Deployment& v);
void write(core::json::Writer& w, const Event& v);
void write(core::json::Writer& w, const LogTail& v);
void write(core::json::Writer& w, const DeploymentListResponse& v);
void write(core::json::Writer& w, const DeploymentDetailResponse& v);
void write(core::json::Writer& w, const DeploymentActionResponse& v);
void write(core::json::Writer& w, const DeploymentDestroyResponse& v);
void write(core::json::Writer& w, const DeploymentEventsResponse& v);
void write(core::json::Writer& w, const DeploymentLogsResponse& v);
void write(core::json::Writer& w, const AuthIdentity& v);
void write(core::json::Writer& w, const DeviceLoginSession& v);
void write(core::json::Writer& w, const DeviceLoginPoll& v);
void write(core::json::Writer& w, const CreateDeploymentRequest& v);
void write(core::json::Writer& w, const apiError& v);

}  // namespace api
