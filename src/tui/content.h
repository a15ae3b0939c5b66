#pragma once
/// Text that the update and the screens both need: the detail's viewport
/// content (the events or the log tail) and the error lines. These only
/// read the model.

#include "tui/state.h"
#include "tui/styles.h"

namespace tui {

/// The events or the log tail, for the detail screen's viewport: one line
/// per event or per log line, unwrapped (the viewport wraps them).
Text detailContent(const model& m);

/// The errors to show (`errorTexts`), each wrapped to `width` cells, in
/// `errorStyle`; at most `limit` lines, the last one ending in "…" when
/// text was left out.
Text errorBlock(const model& m, int width, int limit);

/// The key overlay's lines, without its frame: the keys grouped by the
/// screen they work on.
Text helpLines();

}  // namespace tui
