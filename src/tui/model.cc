#include "tui/model.h"

#include <algorithm>
#include <utility>

#include "api/completion.h"
#include "core/text.h"
#include "core/unicode.h"
#include "tui/cells.h"
#include "tui/view.h"

namespace tui {

namespace {

constexpr int kIDColumn = 4;
constexpr int kNameColumn = 0;
constexpr int kStatusColumn = 1;
// The longest filter kept; a longer paste is cut.
constexpr std::size_t kMaxFilter = 256;

/// Hands a key to the widget of the screen now showing. Neither widget
/// returns a command.
void toWidget(model& m, const std::string& key) {
  if (m.view == Screen::Detail) {
    m.viewport.update(key);
  } else {
    m.table.update(key);
  }
}

/// Sizes the widgets as the layout says. Called at the end of every update,
/// since what shows (an error, a prompt, the filter line) moves the lines.
void fit(model& m) {
  const Layout l = layout(m);
  m.table.setHeight(l.tableHeight);
  m.viewport.setWidth(l.viewportWidth);
  m.viewport.setHeight(l.viewportHeight);
}

Step done(model m, std::optional<Command> command = std::nullopt) {
  fit(m);
  return Step{std::move(m), std::move(command)};
}

/// Forwards: the key goes on to the active widget.
Step forward(model m, const KeyMsg& msg) {
  fit(m);  // the widget pages by its new size
  toWidget(m, msg.key);
  return done(std::move(m));
}

/// A list load, unless one is in flight already. `queue` asks for one more
/// after the one in flight, whose answer may predate what changed.
std::optional<Command> reloadList(model& m, bool queue) {
  if (m.listLoading) {
    if (queue) m.listReloadQueued = true;
    return std::nullopt;
  }
  m.listLoading = true;
  return LoadList{};
}

/// Shows the rows that match the filter, keeping the selected deployment
/// selected when it still shows.
void applyFilter(model& m) {
  const std::string selected = selectedID(m.table);
  if (m.filter.empty()) {
    m.table.setShown(std::nullopt);
  } else {
    const std::string needle = foldCase(m.filter);
    std::vector<std::uint32_t> shown;
    const std::vector<Row>& all = m.table.rows();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Row& row = all[i];
      if (row.size() <= kIDColumn) continue;
      if (containsFolded(row[kNameColumn], needle) || containsFolded(row[kIDColumn], needle) ||
          containsFolded(row[kStatusColumn], needle)) {
        shown.push_back(static_cast<std::uint32_t>(i));
      }
    }
    m.table.setShown(std::move(shown));
  }
  int cursor = 0;
  for (int i = 0; i < m.table.shownCount() && !selected.empty(); ++i) {
    const Row& row = m.table.rows()[m.table.shownIndex(i)];
    if (row.size() > kIDColumn && row[kIDColumn] == selected) {
      cursor = i;
      break;
    }
  }
  m.table.setCursor(cursor);
}

/// The filter text without line breaks or other control characters.
std::string filterText(std::string_view raw) {
  std::string out;
  for (std::size_t pos = 0; pos < raw.size();) {
    const core::Decoded decoded = core::decodeUTF8(raw, pos);
    if (decoded.length == 0) {
      ++pos;
      continue;
    }
    if (!core::isControl(decoded.codePoint)) out.append(raw.substr(pos, decoded.length));
    pos += decoded.length;
  }
  return out;
}

void appendFilter(model& m, std::string_view raw) {
  std::string text = filterText(raw);
  if (text.empty()) return;
  m.filter += text;
  if (m.filter.size() > kMaxFilter) m.filter = cutWidth(m.filter.substr(0, kMaxFilter), kMaxFilter);
  applyFilter(m);
}

/// A key that types one character (not a named key such as "up").
bool isPrintable(const std::string& key) {
  if (key.empty()) return false;
  const core::Decoded decoded = core::decodeUTF8(key, 0);
  return decoded.length == key.size() && decoded.codePoint >= 0x20 && decoded.codePoint != 0x7F;
}

/// Keys while the filter line is being edited: text goes into the filter,
/// the arrows and paging keys still move the table.
Step updateFilterKey(model m, const KeyMsg& msg) {
  const std::string& k = msg.key;
  if (k == "ctrl+c") return done(std::move(m), Quit{});
  if (k == "enter") {
    m.filtering = false;
    return done(std::move(m));
  }
  if (k == "esc") {
    m.filtering = false;
    m.filter.clear();
    applyFilter(m);
    return done(std::move(m));
  }
  if (k == "backspace" || k == "ctrl+h") {
    if (!m.filter.empty()) {
      // Drop the last character whole, with its combining marks.
      std::size_t last = 0;
      for (std::size_t pos = 0; pos < m.filter.size();) {
        last = pos;
        pos = nextCluster(m.filter, pos).end;
      }
      m.filter.erase(last);
      applyFilter(m);
    }
    return done(std::move(m));
  }
  if (k == "ctrl+u") {
    m.filter.clear();
    applyFilter(m);
    return done(std::move(m));
  }
  if (isPrintable(k)) {
    appendFilter(m, k);
    return done(std::move(m));
  }
  if (k == "up" || k == "down" || k == "pgup" || k == "pgdown" || k == "home" || k == "end") {
    return forward(std::move(m), msg);
  }
  return done(std::move(m));
}

/// Leaves the detail for the list: a pending action is cancelled, a detail
/// load in flight is no longer wanted, and after an action the list is read
/// again so that it shows the change.
std::optional<Command> leaveDetail(model& m) {
  const bool wasDetail = m.view == Screen::Detail;
  m.view = Screen::List;
  m.pending = Action::None;
  m.detailID.clear();
  m.detailLoading = false;
  if (wasDetail && m.actionTaken) {
    m.actionTaken = false;
    return reloadList(m, true);
  }
  return std::nullopt;
}

Step updateKey(model m, const KeyMsg& msg) {
  const std::string& k = msg.key;
  if (m.help) {
    // The overlay hides the screen: a key only closes it, and so never
    // confirms a prompt that does not show.
    if (k == "ctrl+c" || k == "q") return done(std::move(m), Quit{});
    m.help = false;
    return done(std::move(m));
  }
  if (m.filtering) return updateFilterKey(std::move(m), msg);

  if (m.pending != Action::None) {
    // A "y" confirms only a prompt that was on screen when it was typed: not
    // one hidden by a small terminal, and not one raised by a key in the same
    // read (a paste, or keys typed ahead of the screen).
    if (k == "y" && msg.batch > m.pendingBatch && layout(m).promptShown && !m.detail.ID.empty() &&
        m.view == Screen::Detail) {
      const Action action = std::exchange(m.pending, Action::None);
      m.notice = "Running " + std::string(actionName(action)) + "...";
      m.actionTaken = true;
      std::string id = m.detail.ID;
      return done(std::move(m), RunAction{action, std::move(id)});
    }
    if (k == "n" || k == "esc") {
      m.pending = Action::None;
      m.notice = "Cancelled.";
      return done(std::move(m));
    }
  }

  const bool inDetail = m.view == Screen::Detail;
  if (k == "ctrl+c" || k == "q") return done(std::move(m), Quit{});
  if (k == "ctrl+l") return done(std::move(m), Redraw{});
  if (k == "ctrl+z") return done(std::move(m), Suspend{});
  if (k == "?") {
    m.help = true;
    return done(std::move(m));
  }
  if (k == "/" && !inDetail) {
    m.filtering = true;
    return done(std::move(m));
  }
  if (k == "enter") {
    if (!inDetail) {
      std::string id = selectedID(m.table);
      if (!id.empty()) {
        m.detailID = id;
        m.detailLoading = true;
        return done(std::move(m), LoadDetail{std::move(id)});
      }
    }
    return forward(std::move(m), msg);
  }
  if (k == "esc" || k == "b") {
    if (!inDetail && k == "esc" && !m.filter.empty()) {
      m.filter.clear();
      applyFilter(m);
    }
    std::optional<Command> command = leaveDetail(m);
    fit(m);
    toWidget(m, k);
    return done(std::move(m), std::move(command));
  }
  if (k == "r") {
    if (inDetail) {
      // After a failed first load the detail is empty: read the deployment
      // that was asked for, never the empty id.
      std::string id = !m.detail.ID.empty() ? m.detail.ID : m.detailID;
      if (id.empty()) return done(std::move(m));
      m.detailLoading = true;
      return done(std::move(m), LoadDetail{std::move(id)});
    }
    std::optional<Command> command = reloadList(m, false);
    return done(std::move(m), std::move(command));
  }
  if (k == "e" || k == "l") {
    m.panel = k == "e" ? Panel::Events : Panel::Logs;
    m.viewport.setContent(detailContent(m));
    return forward(std::move(m), msg);
  }
  // Actions need a deployment on screen to act on.
  if (inDetail && !m.detail.ID.empty() && (k == "s" || k == "u" || k == "a")) {
    m.pending = k == "s" ? Action::Stop : k == "u" ? Action::Resume : Action::Attach;
    m.pendingBatch = msg.batch;
  }
  return forward(std::move(m), msg);
}

Step updateList(model m, const listMsg& msg) {
  m.listLoading = false;
  m.err = msg.err;
  m.refreshFailed = false;
  if (msg.err && m.listLoaded) {
    // Keep the last good list on screen, under the error.
    m.refreshFailed = true;
  } else {
    m.deployments = msg.deployments;
    m.table.setRows(rows(m.deployments));
    if (!m.filter.empty()) {
      const int cursor = m.table.cursor();
      applyFilter(m);
      m.table.setCursor(cursor);
    }
    if (!msg.err) m.listLoaded = true;
  }
  std::optional<Command> command;
  if (m.listReloadQueued) {
    m.listReloadQueued = false;
    command = reloadList(m, false);
  }
  return done(std::move(m), std::move(command));
}

Step updateDetail(model m, const detailMsg& msg) {
  if (msg.id.empty() || msg.id != m.detailID) return done(std::move(m));  // late: no longer wanted
  m.detailLoading = false;
  const bool refresh = m.view == Screen::Detail && m.detail.ID == msg.id;
  m.err = msg.err;
  m.refreshFailed = refresh && msg.err.has_value();
  m.notice.clear();
  m.pending = Action::None;
  if (!refresh) m.actionTaken = false;
  if (!refresh || msg.gotDeployment) m.detail = msg.deployment;
  if (!refresh || (msg.gotDeployment && msg.gotEvents)) m.events = msg.events;
  if (!refresh || (msg.gotDeployment && msg.gotLogs)) m.logs = msg.logs;
  m.view = Screen::Detail;
  m.viewport.setContent(detailContent(m));
  return done(std::move(m));
}

Step updatePoll(model m, const pollMsg& msg) {
  m.pollInFlight = false;
  if (m.view != Screen::Detail || msg.id != m.detail.ID) return done(std::move(m));
  if (!msg.changed) {
    if (msg.err) {
      m.err = msg.err;
      m.refreshFailed = true;
    } else if (m.refreshFailed) {
      m.err.reset();
      m.refreshFailed = false;
    }
    return done(std::move(m));
  }
  m.detail = msg.deployment;
  if (msg.gotEvents) m.events = msg.events;
  if (msg.gotLogs) m.logs = msg.logs;
  if (msg.err || m.refreshFailed) m.err = msg.err;
  m.refreshFailed = msg.err.has_value();
  m.viewport.setContent(detailContent(m));
  return done(std::move(m));
}

Step updateAction(model m, const actionMsg& msg) {
  const bool shown = m.view == Screen::Detail && m.detail.ID == msg.id;
  if (!shown) {
    // The user has left that deployment: an error still shows, naming what
    // failed, and a success refreshes the list, which now shows the change.
    if (msg.err) {
      m.err = core::Error(std::string(actionName(msg.action)) + " " + msg.id + ": " + msg.err->message, *msg.err);
      m.refreshFailed = false;
      return done(std::move(m));
    }
    std::optional<Command> command = m.view == Screen::List ? reloadList(m, true) : std::nullopt;
    return done(std::move(m), std::move(command));
  }
  m.err = msg.err;
  m.refreshFailed = false;
  m.notice = msg.message;
  if (m.err) return done(std::move(m));
  if (!msg.deployment.ID.empty()) m.detail = msg.deployment;
  m.viewport.setContent(detailContent(m));
  m.detailLoading = true;
  std::string id = msg.id;
  return done(std::move(m), LoadDetail{std::move(id)});
}

Step updateTick(model m) {
  if (!pollWanted(m)) return done(std::move(m));
  m.pollInFlight = true;
  PollDetail poll{m.detail.ID, m.detail.UpdatedAt};
  return done(std::move(m), std::move(poll));
}

}  // namespace

std::string_view actionName(Action action) {
  switch (action) {
    case Action::Stop: return "stop";
    case Action::Resume: return "resume";
    case Action::Attach: return "attach";
    case Action::None: break;
  }
  return "";
}

Layout layout(const model& m) {
  Layout l;
  if (m.height <= 0) {
    // No size yet: the sizes the view starts with.
    l.errorShown = m.err.has_value();
    l.promptShown = m.pending != Action::None;
    l.noticeShown = !l.promptShown && !m.notice.empty();
    return l;
  }
  const int h = m.height;
  l.padLeft = m.width >= 30 ? 2 : 0;
  l.viewportWidth = std::max(1, m.width - 2 * l.padLeft);
  constexpr int kTitleAndHelp = 2;

  if (m.view == Screen::List) {
    const int filterLine = m.filtering || !m.filter.empty() ? 1 : 0;
    const int error = m.err ? 1 : 0;
    // The table wants its header, border and a row; padding goes first.
    const int needed = kTitleAndHelp + filterLine + error + 3;
    l.padTop = h >= needed + 2 ? 1 : 0;
    int room = h - 2 * l.padTop - kTitleAndHelp - filterLine;
    l.errorShown = error == 1 && room > 0;
    if (l.errorShown) --room;
    l.tableHeight = std::max(0, room);
    l.fieldLines = 0;
    l.blankLine = false;
    l.viewportHeight = 0;
    return l;
  }

  const bool error = m.err.has_value();
  const bool prompt = m.pending != Action::None;
  const bool promptOrNotice = prompt || !m.notice.empty();
  // Title, help, the six fields, the blank line and one line of the viewport.
  const int needed = kTitleAndHelp + (error ? 1 : 0) + (promptOrNotice ? 1 : 0) + 6 + 1 + 1;
  l.padTop = h >= needed + 2 ? 1 : 0;
  int room = h - 2 * l.padTop - kTitleAndHelp;
  // The prompt, or the notice, has room before the error and the fields: a
  // "y" must see what it confirms, under the deployment's name.
  if (promptOrNotice && room > 0) {
    --room;
    l.promptShown = prompt;
    l.noticeShown = !prompt;
  }
  if (error && room > 0) {
    --room;
    l.errorShown = true;
  }
  l.fieldLines = std::clamp(room, 0, 6);
  room -= l.fieldLines;
  l.blankLine = room >= 2;
  if (l.blankLine) --room;
  l.viewportHeight = std::max(0, room);
  l.tableHeight = 0;
  return l;
}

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

bool pollWanted(const model& m) {
  return m.view == Screen::Detail && !m.detail.ID.empty() && !m.pollInFlight && !m.detailLoading &&
         api::workUnderWay(m.detail);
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
  m.panel = Panel::Events;
  m.view = Screen::List;
  // Init's list load is in flight from the start.
  m.listLoading = true;
  return m;
}

Command Init() { return LoadList{}; }

Step Update(model m, const Msg& msg) {
  if (const auto* size = std::get_if<SizeMsg>(&msg)) {
    m.width = size->width;
    m.height = size->height;
    return done(std::move(m));
  }
  if (const auto* key = std::get_if<KeyMsg>(&msg)) return updateKey(std::move(m), *key);
  if (const auto* paste = std::get_if<PasteMsg>(&msg)) {
    // Pasted text is never keys; only the filter line takes it.
    if (m.filtering && !m.help) appendFilter(m, paste->text);
    return done(std::move(m));
  }
  if (std::holds_alternative<TickMsg>(msg)) return updateTick(std::move(m));
  if (const auto* list = std::get_if<listMsg>(&msg)) return updateList(std::move(m), *list);
  if (const auto* detail = std::get_if<detailMsg>(&msg)) return updateDetail(std::move(m), *detail);
  if (const auto* poll = std::get_if<pollMsg>(&msg)) return updatePoll(std::move(m), *poll);
  if (const auto* action = std::get_if<actionMsg>(&msg)) return updateAction(std::move(m), *action);
  return done(std::move(m));
}

listMsg loadList(const api::apiClient& client) {
  core::Result<std::vector<api::DeploymentRow>> result = client.ListDeploymentRows();
  if (!result) return listMsg{{}, result.error()};
  return listMsg{std::move(*result), std::nullopt};
}

namespace {

core::Error noDeployment() { return core::Error("no deployment selected"); }

/// Reads the events and the log tail of `id` into a detail or poll message:
/// each part read is kept, and the first failure becomes the message's error.
template <class DetailMessage>
void readEventsAndLogs(const api::apiClient& client, const std::string& id, DetailMessage& msg) {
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

detailMsg loadDetail(const api::apiClient& client, const std::string& id) {
  detailMsg msg;
  msg.id = id;
  if (id.empty()) {
    msg.err = noDeployment();
    msg.gotDeployment = msg.gotEvents = msg.gotLogs = false;
    return msg;
  }
  core::Result<api::Deployment> deployment = client.Deployment(id);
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
  core::Result<std::optional<api::DeploymentDetailResponse>> read = client.DeploymentResponseSince(id, updatedAt);
  if (!read) {
    msg.err = read.error();
    return msg;
  }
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
    msg.message = "Action failed.";
    return msg;
  }
  msg.deployment = std::move(*result);
  msg.message = "Action accepted.";
  return msg;
}

bool isBackground(const Command& command) {
  return std::holds_alternative<LoadList>(command) || std::holds_alternative<LoadDetail>(command) ||
         std::holds_alternative<PollDetail>(command) || std::holds_alternative<RunAction>(command);
}

Msg execute(const Command& command, const api::apiClient& client) {
  if (const auto* load = std::get_if<LoadDetail>(&command)) return loadDetail(client, load->id);
  if (const auto* poll = std::get_if<PollDetail>(&command)) return pollDetail(client, poll->id, poll->updatedAt);
  if (const auto* run = std::get_if<RunAction>(&command)) return runAction(client, run->action, run->id);
  return loadList(client);
}

}  // namespace tui
