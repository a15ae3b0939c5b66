/*
 * Carries out the background commands as requests through api::apiClient, each packing its outcome
 * into one result message. Each command's `failed` builds that same message type with only the
 * error set. isBackground, execute and failureFor use std::visit with the Background concept,
 * which is checked at compile time for each Command alternative. Quit, Redraw and Suspend yield a
 * TickMsg from execute and failureFor.
 */
#include "tui/commands.h"

#include <utility>

namespace tui {

namespace {

// Every command uses this error for an empty id instead of sending a request.
core::Error noDeployment() { return core::Error("no deployment selected"); }

/// Reads the events and the log tail of `id` into a detail or poll message:
/// each part read is kept, and the first failure becomes the message's error.
template <class DetailMessage>
void readEventsAndLogs(const api::apiClient& client, const std::string& id, DetailMessage& msg) {
  // Both reads are made even when the first fails, so whichever succeeded is kept. An error from
  // the events read is reported in preference to one from the logs read.
  core::Result<std::vector<api::Event>> events = client.Events(id);
  core::Result<api::LogTail> logs = client.Logs(id);
  msg.gotEvents = events.has_value();
  msg.gotLogs = logs.has_value();
  if (events) msg.events = std::move(*events);
  if (logs) msg.logs = std::move(*logs);
  if (!events) {
    msg.err = events.error();
  } else if (!logs) {
    msg.err = logs.error();
  }
}

}  // namespace

listMsg loadList(const api::apiClient& client) {
  core::Result<api::DeploymentRows> result = client.ListDeploymentRows();
  // On failure, the rows and counts stay empty.
  if (!result) return listMsg{{}, result.error(), {}};
  return listMsg{std::move(result->rows), std::nullopt, std::move(result->counts)};
}

detailMsg loadDetail(const api::apiClient& client, const std::string& id) {
  detailMsg msg;
  msg.id = id;
  if (id.empty()) {
    msg.err = noDeployment();
    // All three flags are false, so a refresh keeps whatever older data the view already has.
    msg.gotDeployment = msg.gotEvents = msg.gotLogs = false;
    return msg;
  }
  core::Result<api::Deployment> deployment = client.Deployment(id);
  // When the record cannot be read, events and logs are not requested at all.
  if (!deployment) {
    msg.err = deployment.error();
    msg.gotDeployment = msg.gotEvents = msg.gotLogs = false;
    return msg;
  }
  msg.deployment = std::move(*deployment);
  readEventsAndLogs(client, id, msg);
  return msg;
}

pollMsg pollDetail(const api::apiClient& client, const std::string& id, const std::string& updatedAt) {
  pollMsg msg;
  msg.id = id;
  if (id.empty()) {
    msg.err = noDeployment();
    return msg;
  }
  // updatedAt is passed along, and an empty optional in the result means no change since the
  // record shown.
  core::Result<std::optional<api::DeploymentDetailResponse>> read = client.DeploymentResponseSince(id, updatedAt);
  if (!read) {
    msg.err = read.error();
    return msg;
  }
  // An unchanged record returns with changed false and no error.
  if (!*read) return msg;  // no change since the record shown
  // The record changed: its events and log tail are read again with it.
  msg.changed = true;
  msg.deployment = std::move((*read)->deployment);
  readEventsAndLogs(client, id, msg);
  return msg;
}

actionMsg runAction(const api::apiClient& client, Action action, const std::string& id) {
  actionMsg msg;
  msg.id = id;
  msg.action = action;
  // The lambda gives one Result for every path, so an empty id and Action::None both fail without
  // a request and share the failure handling below.
  core::Result<api::Deployment> result = [&]() -> core::Result<api::Deployment> {
    if (id.empty()) return core::fail(noDeployment());
    switch (action) {
      case Action::Stop: return client.Stop(id);
      case Action::Attach: return client.RunAttachTest(id);
      case Action::Resume: return client.Resume(id);
      case Action::None: break;
    }
    return core::fail("no action to run");
  }();
  if (!result) {
    msg.err = result.error();
    // This fixed text goes with every failure, whatever the cause in err.
    msg.message = "Action failed.";
    return msg;
  }
  msg.deployment = std::move(*result);
  msg.message = "Action accepted.";
  return msg;
}

// This has the same shape as loadList's own failure, with empty rows and counts.
listMsg LoadList::failed(core::Error error) const { return listMsg{{}, std::move(error), {}}; }

detailMsg LoadDetail::failed(core::Error error) const {
  detailMsg msg;
  msg.id = id;
  msg.err = std::move(error);
  // As in loadDetail, the flags are false so the view keeps its older data.
  msg.gotDeployment = msg.gotEvents = msg.gotLogs = false;
  return msg;
}

pollMsg PollDetail::failed(core::Error error) const {
  pollMsg msg;
  msg.id = id;
  msg.err = std::move(error);
  return msg;
}

// The action is copied back so the handler knows which request failed.
actionMsg RunAction::failed(core::Error error) const {
  actionMsg msg;
  msg.id = id;
  msg.action = action;
  msg.err = std::move(error);
  msg.message = "Action failed.";
  return msg;
}

bool isBackground(const Command& command) {
  // This is decided per alternative at compile time: only types with both `run` and `failed` count
  // as background.
  return std::visit([](const auto& c) { return Background<std::decay_t<decltype(c)>>; }, command);
}

Msg execute(const Command& command, const api::apiClient& client) {
  return std::visit(
      [&](const auto& c) -> Msg {
        if constexpr (Background<std::decay_t<decltype(c)>>) {
          // Only background alternatives reach the client; every other command gets a TickMsg.
          return c.run(client);
        } else {
          return TickMsg{};
        }
      },
      command);
}

Msg failureFor(const Command& command, core::Error error) {
  return std::visit(
      [&](const auto& c) -> Msg {
        if constexpr (Background<std::decay_t<decltype(c)>>) {
          // The error is moved into the command's own failure message, so the result type matches
          // what a successful run would deliver.
          return c.failed(std::move(error));
        } else {
          return TickMsg{};
        }
      },
      command);
}

}  // namespace tui
