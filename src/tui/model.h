#pragma once
/// The state of the interactive view and its rules of change. Everything here
/// is pure except the command bodies, which call the service.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "core/error.h"
#include "tui/widgets/table.h"
#include "tui/widgets/viewport.h"

namespace tui {

/// The screen shown.
enum class Screen { List, Detail };
/// What the detail screen's viewport shows.
enum class Panel { Events, Logs };
/// An operation waiting for, or given, the user's confirmation.
enum class Action { None, Stop, Resume, Attach };

/// "stop", "resume" or "attach"; empty for None.
std::string_view actionName(Action action);

/// The whole state of the UI.
struct model {
  const api::apiClient* client = nullptr;  // set by New, never changed
  Table table;
  Viewport viewport;
  std::vector<api::DeploymentRow> deployments;
  api::Deployment detail;
  std::vector<api::Event> events;
  api::LogTail logs;
  Panel panel = Panel::Events;
  Action pending = Action::None;
  std::string notice;
  std::optional<core::Error> err;
  int width = 0;   // 0 until the first terminal-size message
  int height = 0;
  Screen view = Screen::List;

  /// The deployment the detail screen shows or is being opened for; empty
  /// while only the list is wanted. Detail results for any other id are late
  /// and dropped.
  std::string detailID;
  /// The input batch in which `pending` was set: a "y" confirms only from a
  /// later batch, that is after the prompt was drawn.
  std::uint64_t pendingBatch = 0;
  bool listLoaded = false;        // a list result without an error has arrived
  bool listLoading = false;       // a list load is in flight
  bool listReloadQueued = false;  // load the list again when the one in flight ends
  bool detailLoading = false;     // a detail load that the user asked for is in flight
  bool pollInFlight = false;      // a conditional read of the detail is in flight
  bool actionTaken = false;       // an action was confirmed in this visit to the detail
  bool refreshFailed = false;     // `err` is that of a failed refresh; the data shown is older
  std::string filter;             // the list's filter text
  bool filtering = false;         // the filter line is being edited
  bool help = false;              // the key overlay shows
};

// Messages.
struct KeyMsg {
  std::string key;
  /// Keys read together from the terminal share a batch number; the screen is
  /// drawn between batches.
  std::uint64_t batch = 0;
};
/// A bracketed paste: text, never keys.
struct PasteMsg {
  std::string text;
};
struct SizeMsg {
  int width = 0;
  int height = 0;
};
/// Time to read the detail again, if work is still under way.
struct TickMsg {};
struct listMsg {
  std::vector<api::DeploymentRow> deployments;
  std::optional<core::Error> err;
};
struct detailMsg {
  std::string id;  // the deployment asked for
  api::Deployment deployment;
  std::vector<api::Event> events;
  api::LogTail logs;
  std::optional<core::Error> err;
  // Which reads succeeded; a refresh keeps the older data of those that failed.
  bool gotDeployment = true;
  bool gotEvents = true;
  bool gotLogs = true;
};
/// The answer to a conditional read of the detail.
struct pollMsg {
  std::string id;
  bool changed = false;  // false: no change since the record shown (or the read failed)
  api::Deployment deployment;
  std::vector<api::Event> events;
  api::LogTail logs;
  std::optional<core::Error> err;
  bool gotEvents = true;
  bool gotLogs = true;
};
struct actionMsg {
  std::string id;  // the deployment acted on
  Action action = Action::None;
  api::Deployment deployment;
  std::optional<core::Error> err;
  std::string message;
};
using Msg = std::variant<KeyMsg, PasteMsg, SizeMsg, TickMsg, listMsg, detailMsg, pollMsg, actionMsg>;

// Commands, as data; the program runs the loads and actions with the client
// as background tasks and does the rest itself.
struct LoadList {
  friend bool operator==(const LoadList&, const LoadList&) = default;
};
struct LoadDetail {
  std::string id;
  friend bool operator==(const LoadDetail&, const LoadDetail&) = default;
};
struct PollDetail {
  std::string id;
  std::string updatedAt;
  friend bool operator==(const PollDetail&, const PollDetail&) = default;
};
struct RunAction {
  Action action = Action::None;
  std::string id;
  friend bool operator==(const RunAction&, const RunAction&) = default;
};
struct Quit {
  friend bool operator==(const Quit&, const Quit&) = default;
};
/// Paint every cell again (Ctrl-L).
struct Redraw {
  friend bool operator==(const Redraw&, const Redraw&) = default;
};
/// Give the terminal back and stop the process until it is continued (Ctrl-Z).
struct Suspend {
  friend bool operator==(const Suspend&, const Suspend&) = default;
};
using Command = std::variant<LoadList, LoadDetail, PollDetail, RunAction, Quit, Redraw, Suspend>;

/// The next model and at most one command.
struct Step {
  model next;
  std::optional<Command> command;
};

/// How the screen is divided at the model's terminal size. One pure function
/// of the model decides it, so no screen is ever taller than the terminal and
/// the title and help line always show.
struct Layout {
  int padTop = 1;       // blank lines above and below the content
  int padLeft = 2;      // blank columns left and right of the content
  int tableHeight = 12; // list: lines of the table, its header and border included
  int fieldLines = 6;   // detail: how many of the six fields show
  bool blankLine = true;  // detail: the empty line above the viewport
  int viewportWidth = 80;
  int viewportHeight = 16;
  bool errorShown = false;
  bool promptShown = false;  // detail: the confirmation prompt is on screen
  bool noticeShown = false;  // detail: the notice is on screen
};

Layout layout(const model& m);

/// The columns of the deployments table.
std::vector<Column> deploymentColumns();
/// One row of five cells per deployment, in list order.
std::vector<Row> rows(const std::vector<api::DeploymentRow>& deployments);
/// The "ID" cell of the selected row; empty when there is none.
std::string selectedID(const Table& table);
/// Whether a conditional read of the detail should be scheduled: the detail
/// shows a deployment whose operation is under way and nothing is loading.
bool pollWanted(const model& m);

model New(const api::apiClient& client);
Command Init();
Step Update(model m, const Msg& msg);

// The bodies of the commands; each makes its requests one after another. An
// empty id is never sent: the result is an error without a request.
listMsg loadList(const api::apiClient& client);
detailMsg loadDetail(const api::apiClient& client, const std::string& id);
pollMsg pollDetail(const api::apiClient& client, const std::string& id, const std::string& updatedAt);
actionMsg runAction(const api::apiClient& client, Action action, const std::string& id);

/// Whether the command is a request to run as a background task.
bool isBackground(const Command& command);
/// Runs a background command and returns its one message.
Msg execute(const Command& command, const api::apiClient& client);

}  // namespace tui
