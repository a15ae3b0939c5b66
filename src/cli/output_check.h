#pragma once
/// The failure of a run whose plain text did not all reach standard output.

#include "core/error.h"

namespace cli {

/// "write error: standard output", for a run whose plain text (a table, a
/// log tail, the usage) did not all arrive. It is marked apart from the same
/// words returned when a JSON document cannot be written, so that main can
/// end quietly when the reader has gone (`zqv deployments | head -1`), while
/// a lost document, a full disk or a closed standard output is always told.
core::Error plainTextLost();

/// True for the error of plainTextLost().
bool isPlainTextLost(const core::Error& error);

}  // namespace cli
