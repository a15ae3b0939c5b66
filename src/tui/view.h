#pragma once
/// The screens of the interactive view. These only read the model.

#include <string>
#include <string_view>

#include "tui/content.h"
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
/// The confirmation prompt for a pending action.
std::string confirmText(Action action);
/// The prompt as the detail shows it, naming the core it acts on by its
/// name and id: "Stop the hosted core lab-1 (dep-1)? y/n". Within `room`
/// cells (when above 0) the name is cut first ("…"), then the words around
/// it shortened, then the name left out: the id and "y/n" always show.
std::string confirmText(Action action, const api::Deployment& d, int room = 0);
/// Stop and resume change what is billed: their prompts take the warning
/// tone. The attach test's is bold.
Style confirmStyle(Action action);
/// "updated 12 s ago": how long ago the list was read.
std::string ageText(Clock::duration age);
/// "1:05" (or "1:02:05"): how long work has been under way.
std::string elapsedText(Clock::duration elapsed);
/// The host of a service address, without its scheme, user info, port
/// suffix kept, path dropped: "https://u:p@api.example.com/v1" gives
/// "api.example.com".
std::string serviceHost(std::string_view url);

}  // namespace tui
