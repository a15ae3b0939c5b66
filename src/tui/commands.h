#pragma once
/// The view's commands, as data, and the requests behind them. A command
/// that needs the service (a background command) runs on a task of its own
/// and delivers one result message; the program does the rest itself.
///
/// Adding a background command happens here: a struct with `run` (the
/// requests, returning its result message) and `failed` (the message when
/// `run` fails unexpectedly), the result message, and both in the variants
/// `Command` and `Msg`. Its result is then handled in update.cc.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "core/error.h"
#include "tui/state.h"

namespace tui {

// Result messages, each made by one command.
struct listMsg {
  std::vector<api::DeploymentRow> deployments;
  std::optional<core::Error> err;
  std::map<std::string, std::int64_t> counts = {};  // the reply's counts, when it had them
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

using Msg = std::variant<KeyMsg, PasteMsg, SizeMsg, TickMsg, ContinuedMsg, listMsg, detailMsg, pollMsg, actionMsg>;

// The bodies of the background commands; each makes its requests one after
// another. An empty id is never sent: the result is an error without a request.
listMsg loadList(const api::apiClient& client);
detailMsg loadDetail(const api::apiClient& client, const std::string& id);
pollMsg pollDetail(const api::apiClient& client, const std::string& id, const std::string& updatedAt);
actionMsg runAction(const api::apiClient& client, Action action, const std::string& id);

// Background commands.
struct LoadList {
  listMsg run(const api::apiClient& client) const { return loadList(client); }
  listMsg failed(core::Error error) const;
  friend bool operator==(const LoadList&, const LoadList&) = default;
};
struct LoadDetail {
  std::string id;
  detailMsg run(const api::apiClient& client) const { return loadDetail(client, id); }
  detailMsg failed(core::Error error) const;
  friend bool operator==(const LoadDetail&, const LoadDetail&) = default;
};
struct PollDetail {
  std::string id;
  std::string updatedAt;
  pollMsg run(const api::apiClient& client) const { return pollDetail(client, id, updatedAt); }
  pollMsg failed(core::Error error) const;
  friend bool operator==(const PollDetail&, const PollDetail&) = default;
};
struct RunAction {
  Action action = Action::None;
  std::string id;
  actionMsg run(const api::apiClient& client) const { return runAction(client, action, id); }
  actionMsg failed(core::Error error) const;
  friend bool operator==(const RunAction&, const RunAction&) = default;
};

// Commands the program carries out itself.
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

/// A command that runs as a background task: it has a `run` with the client.
template <class C>
concept Background = requires(const C& command, const api::apiClient& client, core::Error error) {
  { command.run(client) };
  { command.failed(error) };
};

/// Whether the command is a request to run as a background task.
bool isBackground(const Command& command);
/// Runs a background command and returns its one message (for any other
/// command, a TickMsg: the program never asks for that).
Msg execute(const Command& command, const api::apiClient& client);
/// The message a background command delivers when its body fails unexpectedly.
Msg failureFor(const Command& command, core::Error error);

}  // namespace tui
