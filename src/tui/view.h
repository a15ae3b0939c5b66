#pragma once
/// The screens of the interactive view. These only read the model.

#include <string>
#include <string_view>

#include "tui/model.h"
#include "tui/styles.h"

namespace tui {

/// The whole screen: the detail screen when `view` is Detail, the list
/// screen otherwise, inside the shell's padding, with the key overlay over it
/// when it shows. Once the terminal's size is known the text never has more
/// lines than the terminal, nor lines wider than it.
Text View(const model& m);
Text listView(const model& m);
Text detailView(const model& m);
/// The events or the log tail, for the detail screen's viewport.
Text detailContent(const model& m);
/// The confirmation prompt for a pending action.
std::string confirmText(Action action);
/// The key overlay's lines, without its frame.
Text helpLines();

}  // namespace tui
