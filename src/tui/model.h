#pragma once
/// The interactive view's model and its rules of change: `New`, `Init` and
/// `Update`, the layout of the screen, and the helpers the screens share.
/// The state itself is in state.h, the commands and their requests in
/// commands.h. Everything here is pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/commands.h"
#include "tui/state.h"

namespace tui {

/// The next model and at most one command.
struct Step {
  model next;
  std::optional<Command> command;
};

/// How the screen is divided at the model's terminal size. One pure function
/// of the model decides it, so no screen is ever taller than the terminal and
/// the title and help line always show.
struct Layout {
  int padTop = 1;          // blank lines above and below the content
  int padLeft = 2;         // blank columns left and right of the content
  int tableHeight = 12;    // list: lines of the table, its header and border included
  bool headerLine = false; // list: the line with the service and the counts
  std::vector<int> columnWidths;  // list: the width of each column; 0 hides it
  int fieldLines = 6;      // detail: how many of the six fields show
  bool blankLine = true;   // detail: the line above the viewport (the position mark)
  int viewportWidth = 80;
  int viewportHeight = 16;
  int errorLines = 0;      // lines of error text shown
  bool promptShown = false;  // detail: the confirmation prompt is on screen
  bool noticeShown = false;  // detail: the notice is on screen
};

Layout layout(const model& m);

/// The cells of a line inside the shell's padding; a large number while the
/// terminal's size is not known.
int contentWidth(const model& m);

/// The widths of the list's columns for `room` cells, from the widest cell
/// of each column (`cells`): the usual widths where they fit, the ID whole
/// when it fits, narrower columns where the room is short, and the extra
/// room to the statuses, then to the names.
std::vector<int> columnWidths(int room, const std::array<int, 5>& cells);

/// The columns of the deployments table.
std::vector<Column> deploymentColumns();
/// One row of five cells per deployment, in list order; the status cell
/// takes the colour of the deployment's tone.
std::vector<Row> rows(const std::vector<api::DeploymentRow>& deployments);
/// The "ID" cell of the selected row; empty when there is none.
std::string selectedID(const Table& table);
/// Whether a conditional read of the detail should be scheduled: the detail
/// shows a deployment whose operation is under way, or one whose read
/// failed, and nothing is loading.
bool pollWanted(const model& m);
/// When the model wants to be woken by a TickMsg: to read the detail or the
/// list again, or to move the age mark or a detail's elapsed time on.
/// nullopt while no list shows and nothing is under way.
std::optional<Clock::time_point> wakeAt(const model& m);
/// The action running for deployment `id`, or None.
Action actionInFlight(const model& m, const std::string& id);
/// Whether `action` can apply to the deployment shown in the detail as it
/// stands (a stopped core cannot be stopped, nor a stopping one resumed);
/// nothing applies while an action for it runs.
bool actionApplies(const model& m, Action action);
/// The errors to show: a failed action's, then the last result's if it is
/// another.
std::vector<std::string> errorTexts(const model& m);

model New(const api::apiClient& client);
Command Init();
Step Update(model m, const Msg& msg);

}  // namespace tui
