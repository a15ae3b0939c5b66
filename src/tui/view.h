#pragma once
/// The screens of the interactive view. These only read the model.

#include <string>
#include <string_view>

#include "tui/model.h"
#include "tui/styles.h"

namespace tui {

/// The whole screen: the detail screen when `view` is "detail", the list
/// screen otherwise, inside the shell's padding.
Text View(const model& m);
Text listView(const model& m);
Text detailView(const model& m);
/// The events or the log tail, for the detail screen's viewport.
Text detailContent(const model& m);
/// The confirmation prompt for a pending action.
std::string confirmText(std::string_view action);

}  // namespace tui
