#include "tui/model.h"

#include <algorithm>

#include "core/text.h"
#include "tui/view.h"

namespace tui {

namespace {

constexpr int kIDColumn = 4;

/// Hands the message to the widget of the screen now showing. Only keys move
/// the widgets, and neither widget returns a command.
Step forward(model m, const Msg& msg) {
  if (const auto* key = std::get_if<KeyMsg>(&msg)) {
    if (m.view == "detail") {
      m.viewport.update(key->key);
    } else {
      m.table.update(key->key);
    }
  }
  return Step{std::move(m), std::nullopt};
}

Step returns(model m, std::optional<Command> command) { return Step{std::move(m), std::move(command)}; }

Step updateKey(model m, const KeyMsg& msg) {
  const std::string& k = msg.key;
  if (!m.pending.empty()) {
    if (k == "y") {
      std::string action = std::move(m.pending);
      m.pending.clear();
      m.notice = "Running " + action + "...";
      std::string id = m.detail.ID;
      return returns(std::move(m), RunAction{std::move(action), std::move(id)});
    }
    if (k == "n" || k == "esc") {
      m.pending.clear();
      m.notice = "Cancelled.";
      return returns(std::move(m), std::nullopt);
    }
  }

  const bool inDetail = m.view == "detail";
  if (k == "ctrl+c" || k == "q") return returns(std::move(m), Quit{});
  if (k == "enter") {
    if (!inDetail) {
      std::string id = selectedID(m.table);
      if (!id.empty()) return returns(std::move(m), LoadDetail{std::move(id)});
    }
    return forward(std::move(m), msg);
  }
  if (k == "esc" || k == "b") {
    m.view = "list";
    return forward(std::move(m), msg);
  }
  if (k == "r") {
    if (inDetail) {
      std::string id = m.detail.ID;
      return returns(std::move(m), LoadDetail{std::move(id)});
    }
    return returns(std::move(m), LoadList{});
  }
  if (k == "e" || k == "l") {
    m.panel = k == "e" ? "events" : "logs";
    m.viewport.setContent(detailContent(m));
    return forward(std::move(m), msg);
  }
  if (inDetail) {
    if (k == "s") m.pending = "stop";
    if (k == "u") m.pending = "resume";
    if (k == "a") m.pending = "attach";
  }
  return forward(std::move(m), msg);
}

}  // namespace

std::vector<Column> deploymentColumns() {
  return {{"Name", 24}, {"Status", 18}, {"Region", 14}, {"Updated", 24}, {"ID", 28}};
}

std::vector<Row> rows(const std::vector<api::DeploymentRow>& deployments) {
  std::vector<Row> out;
  out.reserve(deployments.size());
  for (const api::DeploymentRow& d : deployments) {
    out.push_back({d.Name, core::firstNonEmpty({d.Label, "unknown"}), d.Region, d.UpdatedAt, d.ID});
  }
  return out;
}

std::string selectedID(const Table& table) {
  const Row* row = table.selectedRow();
  if (row == nullptr || row->size() <= static_cast<std::size_t>(kIDColumn)) return {};
  return (*row)[kIDColumn];
}

model New(const api::apiClient& client) {
  model m;
  m.client = &client;
  m.table = Table(deploymentColumns(), 12);
  m.table.setFocused(true);
  TableStyles styles;
  styles.header = styles.header.withBold(true).withForeground(12).withBorderBottom(true);
  styles.selected = styles.selected.withForeground(0).withBackground(12).withBold(false);
  m.table.setStyles(styles);
  m.viewport = Viewport(80, 16);
  m.panel = "events";
  m.view = "list";
  return m;
}

Command Init() { return LoadList{}; }

Step Update(model m, const Msg& msg) {
  if (const auto* size = std::get_if<SizeMsg>(&msg)) {
    m.width = size->width;
    m.height = size->height;
    m.table.setHeight(std::max(size->height - 7, 5));
    m.viewport.setWidth(std::max(size->width - 4, 20));
    m.viewport.setHeight(std::max(size->height - 10, 5));
    return forward(std::move(m), msg);
  }
  if (const auto* key = std::get_if<KeyMsg>(&msg)) return updateKey(std::move(m), *key);
  if (const auto* list = std::get_if<listMsg>(&msg)) {
    m.err = list->err;
    m.deployments = list->deployments;
    m.table.setRows(rows(m.deployments));
    return forward(std::move(m), msg);
  }
  if (const auto* action = std::get_if<actionMsg>(&msg)) {
    m.err = action->err;
    m.notice = action->message;
    if (m.err) return forward(std::move(m), msg);
    m.detail = action->deployment;
    std::string id = m.detail.ID;
    return returns(std::move(m), LoadDetail{std::move(id)});
  }
  if (const auto* detail = std::get_if<detailMsg>(&msg)) {
    m.err = detail->err;
    m.notice.clear();
    m.pending.clear();
    m.detail = detail->deployment;
    m.events = detail->events;
    m.logs = detail->logs;
    m.view = "detail";
    m.viewport.setContent(detailContent(m));
    return forward(std::move(m), msg);
  }
  return forward(std::move(m), msg);
}

listMsg loadList(const api::apiClient& client) {
  core::Result<std::vector<api::DeploymentRow>> result = client.ListDeploymentRows();
  if (!result) return listMsg{{}, result.error()};
  return listMsg{std::move(*result), std::nullopt};
}

detailMsg loadDetail(const api::apiClient& client, const std::string& id) {
  core::Result<api::Deployment> deployment = client.Deployment(id);
  if (!deployment) return detailMsg{{}, {}, {}, deployment.error()};
  core::Result<std::vector<api::Event>> events = client.Events(id);
  core::Result<api::LogTail> logs = client.Logs(id);
  detailMsg msg;
  msg.deployment = std::move(*deployment);
  if (events) msg.events = std::move(*events);
  if (logs) msg.logs = std::move(*logs);
  if (!events) {
    msg.err = events.error();
  } else if (!logs) {
    msg.err = logs.error();
  }
  return msg;
}

actionMsg runAction(const api::apiClient& client, const std::string& action, const std::string& id) {
  core::Result<api::Deployment> result = [&]() -> core::Result<api::Deployment> {
    if (action == "stop") return client.Stop(id);
    if (action == "attach") return client.RunAttachTest(id);
    if (action == "resume") return client.Resume(id);
    return core::fail("unknown action " + action);
  }();
  if (!result) return actionMsg{{}, result.error(), "Action failed."};
  return actionMsg{std::move(*result), std::nullopt, "Action accepted."};
}

Msg execute(const Command& command, const api::apiClient& client) {
  return std::visit(
      [&](const auto& c) -> Msg {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, LoadList>) {
          return loadList(client);
        } else if constexpr (std::is_same_v<C, LoadDetail>) {
          return loadDetail(client, c.id);
        } else if constexpr (std::is_same_v<C, RunAction>) {
          return runAction(client, c.action, c.id);
        } else {
          return listMsg{{}, core::Error("quit is not a background command")};
        }
      },
      command);
}

}  // namespace tui
