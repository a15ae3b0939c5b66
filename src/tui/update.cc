// The rules of change: Update takes the model and one message and returns
// the next model and at most one command. Keys are handled in updateKey,
// the results of requests each in a function of its own.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "api/completion.h"
#include "core/text.h"
#include "core/unicode.h"
#include "tui/cells.h"
#include "tui/content.h"
#include "tui/detail.h"
#include "ops/deployment_columns.h"
#include "tui/list.h"
#include "tui/model.h"

namespace tui {

namespace {

constexpr std::size_t kIDColumn = 4;
constexpr std::size_t kNameColumn = 0;
constexpr std::size_t kStatusColumn = 1;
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

/// Sizes the widget of the screen showing as the layout says. Called at the
/// end of every update, since what shows (an error, a prompt, the filter
/// line) moves the lines. The other widget keeps its size, and so the
/// list its scroll position while a detail shows.
void fit(model& m) {
  const Layout l = layout(m);
  if (m.view == Screen::List) {
    m.table.setHeight(l.tableHeight);
    m.table.setWidths(l.columnWidths);
  } else {
    m.viewport.setWidth(l.viewportWidth);
    m.viewport.setHeight(l.viewportHeight);
  }
}

/// The row under the cursor of the list on screen is no longer new.
void noteSeen(model& m) {
  if (m.unseen.empty() || m.view != Screen::List) return;
  if (const Row* row = m.table.selectedRow(); row != nullptr && row->size() > kIDColumn) m.unseen.erase((*row)[kIDColumn]);
}

Step done(model m, std::optional<Command> command = std::nullopt) {
  fit(m);
  noteSeen(m);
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

/// Sets the viewport's content for the detail as it now stands. A new
/// deployment opens at the natural position (the newest events, the end of
/// the log tail, the first column); otherwise the position is kept, and a
/// view at the end follows what is added.
void showContent(model& m, bool fromStart) {
  m.viewport.setWrap(m.wrap);
  m.viewport.setContent(detailContent(m));
  if (!fromStart) return;
  fit(m);  // the end depends on the viewport's size
  m.viewport.setPosition(kNaturalPosition);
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

/// Fills the table from `deployments`, in the list's order: the rows, the
/// widths of their cells, the filter, the counts of failures and warnings. The
/// deployment selected before stays selected where it still shows (the rows
/// move when the order changes or a refresh brings new ones); else the
/// cursor keeps its place.
void showRows(model& m) {
  const std::string selected = selectedID(m.table);
  const int cursor = m.table.cursor();
  m.listBusy = false;
  m.failing = 0;
  m.warnings = 0;
  m.cellWidths = {};
  for (const api::DeploymentRow& d : m.deployments) {
    m.listBusy = m.listBusy || d.WorkUnderWay;
    const Tone tone = toneOf(d);
    m.failing += tone == Tone::Failure ? 1 : 0;
    m.warnings += tone == Tone::Warning ? 1 : 0;
  }
  // `deployments` keep the service's order; the table's rows are sorted
  // (rows are cheaper to move than records).
  std::vector<Row> built = rows(m.deployments);
  std::vector<Row> table;
  table.reserve(built.size());
  for (std::uint32_t i : sortOrder(m.deployments, m.sort)) table.push_back(std::move(built[i]));
  for (const Row& row : table)
    for (std::size_t i = 0; i < row.size() && i < m.cellWidths.size(); ++i)
      if (i != kListAge) m.cellWidths[i] = std::max(m.cellWidths[i], shownWidth(row[i]));
  m.cellWidths[kListAge] = kListColumns[kListAge].width;  // the ages, not the times they count from
  m.table.setRows(std::move(table));
  m.table.setWidths(columnWidths(contentWidth(m), m.cellWidths));  // also while a detail shows
  if (!m.filter.empty()) applyFilter(m);
  int at = -1;
  for (int i = 0; i < m.table.shownCount() && !selected.empty(); ++i) {
    const Row& row = m.table.rows()[m.table.shownIndex(i)];
    if (row.size() > kIDColumn && row[kIDColumn] == selected) {
      at = i;
      break;
    }
  }
  m.table.setCursor(at >= 0 ? at : cursor);
}

/// Notes the deployments of a new list that the last one lacked as new, and
/// forgets those that have gone.
void noteNewRows(model& m, const std::vector<api::DeploymentRow>& next) {
  // Most refreshes bring the same deployments in the same order.
  if (next.size() == m.deployments.size() &&
      std::equal(next.begin(), next.end(), m.deployments.begin(),
                 [](const api::DeploymentRow& a, const api::DeploymentRow& b) { return a.ID == b.ID; })) {
    return;
  }
  std::unordered_set<std::string_view> before;
  before.reserve(m.deployments.size());
  for (const api::DeploymentRow& d : m.deployments) before.insert(d.ID);
  std::unordered_set<std::string> unseen;
  std::unordered_set<std::string_view> now;
  if (!m.unseen.empty()) now.reserve(next.size());
  for (const api::DeploymentRow& d : next) {
    if (!before.contains(d.ID)) unseen.insert(d.ID);
    if (!m.unseen.empty()) now.insert(d.ID);
  }
  for (const std::string& id : m.unseen)
    if (now.contains(id)) unseen.insert(id);
  m.unseen = std::move(unseen);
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

/// Keys while the key overlay shows: the moving keys scroll it, Ctrl-C
/// quits, any other key ("q" and Esc among them) closes it (and so never
/// confirms a prompt that does not show).
Step updateHelpKey(model m, const KeyMsg& msg) {
  const std::string& k = msg.key;
  if (k == "ctrl+c") return done(std::move(m), Quit{});
  if (k == "down" || k == "j") {
    m.helpOffset = std::min(m.helpOffset + 1, static_cast<int>(helpLines().size()));
  } else if (k == "up" || k == "k") {
    m.helpOffset = std::max(0, m.helpOffset - 1);
  } else if (k == "pgdown" || k == "ctrl+d") {
    m.helpOffset = std::min(m.helpOffset + std::max(1, m.height / 2), static_cast<int>(helpLines().size()));
  } else if (k == "pgup" || k == "ctrl+u") {
    m.helpOffset = std::max(0, m.helpOffset - std::max(1, m.height / 2));
  } else {
    m.help = false;
    m.helpOffset = 0;
  }
  return done(std::move(m));
}

/// Leaves the detail for the list: a pending action is cancelled, a detail
/// load in flight is no longer wanted, and the list is read again so that
/// it shows what changed meanwhile (after an action, once more after a load
/// already in flight, whose answer may predate the action).
std::optional<Command> leaveDetail(model& m) {
  const bool wasDetail = m.view == Screen::Detail;
  m.view = Screen::List;
  m.pending = Action::None;
  m.detailID.clear();
  m.detailLoading = false;
  m.workSince.reset();
  forgetPanels(m);
  if (!wasDetail) return std::nullopt;
  const bool queue = std::exchange(m.actionTaken, false);
  return reloadList(m, queue);
}

Step updateKey(model m, const KeyMsg& msg) {
  const std::string& k = msg.key;
  // A failed action's error has been seen once a key comes; so has a
  // notice, but for the "Running ..." of an action still in flight.
  m.actionErr.reset();
  if (m.detail.ID.empty() || actionInFlight(m, m.detail.ID) == Action::None) m.notice.clear();
  if (m.help) return updateHelpKey(std::move(m), msg);
  if (m.filtering) return updateFilterKey(std::move(m), msg);

  if (m.pending != Action::None) {
    // A "y" confirms only a prompt that was on screen when it was typed: not
    // one hidden by a small terminal, and not one raised by a key in the same
    // read (a paste, or keys typed ahead of the screen).
    if (k == "y" && msg.batch > m.pendingBatch && layout(m).promptShown && !m.detail.ID.empty() &&
        m.view == Screen::Detail) {
      const Action action = std::exchange(m.pending, Action::None);
      if (const Action running = actionInFlight(m, m.detail.ID); running != Action::None) {
        // Sent already and not answered: shown, never sent twice.
        m.notice = "Running " + std::string(actionName(running)) + "...";
        return done(std::move(m));
      }
      if (std::string refusal = actionRefusal(m, action); !refusal.empty()) {
        // The deployment changed under the prompt: nothing is sent.
        m.notice = std::move(refusal);
        return done(std::move(m));
      }
      m.notice = "Running " + std::string(actionName(action)) + "...";
      m.actionTaken = true;
      m.inFlight.push_back({m.detail.ID, action});
      if (!m.workSince) m.workSince = m.now;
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
    m.helpOffset = 0;
    return done(std::move(m));
  }
  if (k == "/" && !inDetail) {
    m.filtering = true;
    return done(std::move(m));
  }
  if (k == "o" && !inDetail) {
    m.sort = nextSortKey(m.sort);
    showRows(m);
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
    fit(m);  // the natural position depends on the viewport's size
    showPanel(m, k == "e" ? Panel::Events : Panel::Logs);
    return forward(std::move(m), msg);
  }
  if (k == "w") {
    m.wrap = !m.wrap;
    m.viewport.setWrap(m.wrap);
    return forward(std::move(m), msg);
  }
  // Actions need a deployment on screen to act on, and none running for it.
  if (inDetail && !m.detail.ID.empty() && (k == "s" || k == "u" || k == "a")) {
    if (const Action running = actionInFlight(m, m.detail.ID); running != Action::None) {
      m.notice = "Running " + std::string(actionName(running)) + "...";
      m.pending = Action::None;
    } else if (const Action action = k == "s" ? Action::Stop : k == "u" ? Action::Resume : Action::Attach;
               actionApplies(m, action)) {
      m.pending = action;
      m.pendingBatch = msg.batch;
    } else {
      // A key dimmed on the help line asks nothing and sends nothing.
      m.pending = Action::None;
      m.notice = actionRefusal(m, action);
    }
  }
  return forward(std::move(m), msg);
}

Step updateList(model m, const listMsg& msg) {
  m.listLoading = false;
  m.listAnsweredAt = m.now;
  m.err = msg.err;
  m.refreshFailed = false;
  if (msg.err && m.listLoaded) {
    // Keep the last good list on screen, under the error.
    m.refreshFailed = true;
  } else {
    if (m.listLoaded && !msg.err) noteNewRows(m, msg.deployments);
    m.deployments = msg.deployments;
    m.counts = msg.counts;
    showRows(m);
    if (!msg.err) {
      m.listLoaded = true;
      m.listLoadedAt = m.now;
      forgetFinishedWork(m);
    }
  }
  std::optional<Command> command;
  if (m.listReloadQueued) {
    m.listReloadQueued = false;
    command = reloadList(m, false);
  }
  return done(std::move(m), std::move(command));
}

/// The service says the deployment asked for does not exist (any more).
bool gone(const std::optional<core::Error>& err) { return err && err->message.starts_with("NOT_FOUND: "); }

Step updateDetail(model m, const detailMsg& msg) {
  if (msg.id.empty() || msg.id != m.detailID) return done(std::move(m));  // late: no longer wanted
  m.detailLoading = false;
  m.detailReadAt = m.now;
  const bool refresh = m.view == Screen::Detail && m.detail.ID == msg.id;
  m.err = msg.err;
  m.refreshFailed = refresh && msg.err.has_value();
  // The "Running ..." of an action still in flight stays.
  m.notice = actionInFlight(m, msg.id) != Action::None && refresh ? m.notice : std::string();
  m.pending = Action::None;
  // A detail shown from the list's knowledge opens afresh once it is read.
  const bool fresh = !refresh || (m.detailStale && msg.gotDeployment);
  if (!refresh) {
    m.actionTaken = false;
    m.workSince.reset();
    forgetPanels(m);
  }
  if (!refresh || msg.gotDeployment) m.detail = msg.deployment;
  if (!refresh || (msg.gotDeployment && msg.gotEvents)) m.events = msg.events;
  if (!refresh || (msg.gotDeployment && msg.gotLogs)) m.logs = msg.logs;
  if (msg.gotDeployment) {
    m.detailStale = false;
    m.eventsMissing = !msg.gotEvents && (fresh || m.eventsMissing);
    m.logsMissing = !msg.gotLogs && (fresh || m.logsMissing);
  } else if (!refresh || gone(msg.err)) {
    // Gone since it was shown: what the list knew, and no actions, as for a
    // deployment that could not be read at all.
    if (refresh) m.workBegan.erase(msg.id);
    showListKnowledge(m, msg.id);
  }
  m.view = Screen::Detail;
  trackWork(m);
  showContent(m, fresh);
  return done(std::move(m));
}

Step updatePoll(model m, const pollMsg& msg) {
  m.pollInFlight = false;
  if (m.view != Screen::Detail || msg.id != m.detail.ID) return done(std::move(m));
  m.detailReadAt = m.now;
  if (!msg.changed) {
    if (msg.err) {
      m.err = msg.err;
      m.refreshFailed = true;
      if (gone(msg.err) && !m.detailStale) {
        // Destroyed while shown, as a refresh by r finds it.
        m.workBegan.erase(msg.id);
        m.pending = Action::None;
        showListKnowledge(m, msg.id);
        trackWork(m);
        showContent(m, false);
      }
    } else if (m.refreshFailed) {
      m.err.reset();
      m.refreshFailed = false;
    }
    return done(std::move(m));
  }
  m.detail = msg.deployment;
  // What a notice said of the deployment may no longer hold.
  if (actionInFlight(m, msg.id) == Action::None) m.notice.clear();
  if (msg.gotEvents) m.events = msg.events;
  if (msg.gotLogs) m.logs = msg.logs;
  m.eventsMissing = m.eventsMissing && !msg.gotEvents;
  m.logsMissing = m.logsMissing && !msg.gotLogs;
  m.detailStale = false;
  if (msg.err || m.refreshFailed) m.err = msg.err;
  m.refreshFailed = msg.err.has_value();
  trackWork(m);
  showContent(m, false);
  return done(std::move(m));
}

Step updateAction(model m, const actionMsg& msg) {
  std::erase(m.inFlight, InFlight{msg.id, msg.action});
  const bool shown = m.view == Screen::Detail && m.detail.ID == msg.id;
  if (!shown) {
    // The user has left that deployment: an error still shows, naming what
    // failed, and a success refreshes the list, which now shows the change.
    if (msg.err) {
      m.err = core::Error(std::string(actionName(msg.action)) + " " + msg.id + ": " + msg.err->message, *msg.err);
      m.actionErr = m.err;
      m.refreshFailed = false;
      return done(std::move(m));
    }
    std::optional<Command> command = m.view == Screen::List ? reloadList(m, true) : std::nullopt;
    return done(std::move(m), std::move(command));
  }
  m.err = msg.err;
  m.actionErr = msg.err;
  m.refreshFailed = false;
  m.notice = msg.message;
  if (m.err) {
    trackWork(m);
    return done(std::move(m));
  }
  if (!msg.deployment.ID.empty()) m.detail = msg.deployment;
  trackWork(m);
  showContent(m, false);
  m.detailLoading = true;
  std::string id = msg.id;
  return done(std::move(m), LoadDetail{std::move(id)});
}

/// A time the model asked for has come: read the detail or the list again
/// if it is due; otherwise only the clock on screen moves on.
Step updateTick(model m) {
  if (pollWanted(m) && m.now >= m.detailReadAt + m.intervals.detailPoll) {
    m.pollInFlight = true;
    // No record was read for a stale detail: the read must bring one whole.
    PollDetail poll{m.detail.ID, m.detailStale ? std::string() : m.detail.UpdatedAt};
    return done(std::move(m), std::move(poll));
  }
  if (m.view == Screen::List && !m.listLoading) {
    const auto interval = m.listBusy ? m.intervals.listBusy : m.intervals.listIdle;
    if (m.now >= m.listAnsweredAt + interval) {
      std::optional<Command> command = reloadList(m, false);
      return done(std::move(m), std::move(command));
    }
  }
  return done(std::move(m));
}

/// Back from Ctrl-Z (or a stop from outside): what shows may be old.
Step updateContinued(model m) {
  if (m.view == Screen::List) {
    std::optional<Command> command = reloadList(m, false);
    return done(std::move(m), std::move(command));
  }
  const std::string id = !m.detail.ID.empty() ? m.detail.ID : m.detailID;
  if (id.empty() || m.detailLoading) return done(std::move(m));
  m.detailLoading = true;
  return done(std::move(m), LoadDetail{id});
}

}  // namespace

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
  if (std::holds_alternative<ContinuedMsg>(msg)) return updateContinued(std::move(m));
  if (const auto* list = std::get_if<listMsg>(&msg)) return updateList(std::move(m), *list);
  if (const auto* detail = std::get_if<detailMsg>(&msg)) return updateDetail(std::move(m), *detail);
  if (const auto* poll = std::get_if<pollMsg>(&msg)) return updatePoll(std::move(m), *poll);
  if (const auto* action = std::get_if<actionMsg>(&msg)) return updateAction(std::move(m), *action);
  return done(std::move(m));
}

}  // namespace tui
