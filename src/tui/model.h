#pragma once
/// The state of the interactive view and its rules of change. Everything here
/// is pure except the three commands' bodies, which call the service.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "core/error.h"
#include "tui/widgets/table.h"
#include "tui/widgets/viewport.h"

namespace tui {

/// The whole state of the UI.
struct model {
  const api::apiClient* client = nullptr;  // set by New, never changed
  Table table;
  Viewport viewport;
  std::vector<api::DeploymentRow> deployments;
  api::Deployment detail;
  std::vector<api::Event> events;
  api::LogTail logs;
  std::string panel;    // "events" or "logs"
  std::string pending;  // "stop", "resume", "attach" or empty
  std::string notice;
  std::optional<core::Error> err;
  int width = 0;
  int height = 0;
  std::string view;  // "list" or "detail"
};

// Messages.
struct KeyMsg {
  std::string key;
};
struct SizeMsg {
  int width = 0;
  int height = 0;
};
struct listMsg {
  std::vector<api::DeploymentRow> deployments;
  std::optional<core::Error> err;
};
struct detailMsg {
  api::Deployment deployment;
  std::vector<api::Event> events;
  api::LogTail logs;
  std::optional<core::Error> err;
};
struct actionMsg {
  api::Deployment deployment;
  std::optional<core::Error> err;
  std::string message;
};
using Msg = std::variant<KeyMsg, SizeMsg, listMsg, detailMsg, actionMsg>;

// Commands, as data; the program runs them with the client as background tasks.
struct LoadList {
  friend bool operator==(const LoadList&, const LoadList&) = default;
};
struct LoadDetail {
  std::string id;
  friend bool operator==(const LoadDetail&, const LoadDetail&) = default;
};
struct RunAction {
  std::string action;
  std::string id;
  friend bool operator==(const RunAction&, const RunAction&) = default;
};
struct Quit {
  friend bool operator==(const Quit&, const Quit&) = default;
};
using Command = std::variant<LoadList, LoadDetail, RunAction, Quit>;

/// The next model and at most one command.
struct Step {
  model next;
  std::optional<Command> command;
};

/// The columns of the deployments table.
std::vector<Column> deploymentColumns();
/// One row of five cells per deployment, in list order.
std::vector<Row> rows(const std::vector<api::DeploymentRow>& deployments);
/// The "ID" cell of the selected row; empty when there is none.
std::string selectedID(const Table& table);

model New(const api::apiClient& client);
Command Init();
Step Update(model m, const Msg& msg);

// The bodies of the commands; each makes its requests one after another.
listMsg loadList(const api::apiClient& client);
detailMsg loadDetail(const api::apiClient& client, const std::string& id);
actionMsg runAction(const api::apiClient& client, const std::string& action, const std::string& id);

/// Runs a command other than Quit and returns its one message.
Msg execute(const Command& command, const api::apiClient& client);

}  // namespace tui
