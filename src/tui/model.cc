/*
 * Builds the list's table rows from deployment records and answers what the loop and the screens
 * ask of a model: the selected row's id, when to be woken, whether a detail read or an action is
 * due, and which errors to show. None of these functions changes the model they are given; New
 * builds a fresh one already marked as loading, to match the list load that Init returns. wakeAt
 * relies on pollWanted, and actionApplies relies on actionInFlight.
 */
#include "tui/model.h"

#include "api/completion.h"
#include "core/text.h"
#include "ops/deployment_columns.h"
#include "tui/detail.h"
#include "tui/list.h"

namespace tui {

std::string_view actionName(Action action) {
  switch (action) {
    case Action::Stop: return "stop";
    case Action::Resume: return "resume";
    case Action::Attach: return "attach";
    case Action::None: break;
  }
  return "";
}

std::vector<Column> deploymentColumns() {
  std::vector<Column> out;
  for (const ListColumn& column : kListColumns) out.push_back({std::string(column.title), column.width});
  return out;
}

// Cells are pushed in the order of kListColumns, so kListStatus and kListID index them; a row
// without a label shows "unknown" as its status.
std::vector<Row> rows(const std::vector<api::DeploymentRow>& deployments) {
  std::vector<Row> out;
  out.reserve(deployments.size());
  for (const api::DeploymentRow& d : deployments) {
    Row row;
    row.cells.reserve(kListColumns.size());
    row.cells.emplace_back(d.Name);
    row.cells.emplace_back(core::firstNonEmpty({d.Label, "unknown"}));
    row.cells.emplace_back(d.Region);
    row.cells.emplace_back(ageSource(d));  // shown as an age
    row.cells.emplace_back(d.ID);
    const Style tone = toneStyle(toneOf(d));
    // Styles are set only when the tone has a colour, and then only for the first two cells, so
    // every other cell keeps the plain style.
    if (tone != Style{}) row.styles = {Style{}, tone};  // the status cell, second
    out.push_back(std::move(row));
  }
  return out;
}

std::string selectedID(const Table& table) {
  const Row* row = table.selectedRow();
  // A row with fewer than five cells yields an empty id instead of reading past its end.
  if (row == nullptr || row->size() <= kListID) return {};
  return (*row)[kListID];
}

bool pollWanted(const model& m) {
  // A deployment shown from the list is read again until a read succeeds.
  return m.view == Screen::Detail && !m.detail.ID.empty() && !m.pollInFlight && !m.detailLoading &&
         (m.detailStale || api::workUnderWay(m.detail));
}

std::optional<Clock::time_point> wakeAt(const model& m) {
  std::optional<Clock::time_point> at;
  const auto earliest = [&](Clock::time_point t) {
    if (!at || t < *at) at = t;
  };
  // The next whole step of the clock counted from `since`, after now.
  const auto nextStep = [&](Clock::time_point since) {
    const auto step = m.intervals.clock;
    if (m.now < since) return since;
    // With a clock step of 1000ms, since at 0 and now at 2500ms, this gives (2500/1000 + 1) * 1000
    // = 3000ms: the next whole step strictly after now, never now itself.
    return since + ((m.now - since) / step + 1) * step;
  };
  if (m.view == Screen::Detail) {
    if (pollWanted(m)) earliest(m.detailReadAt + m.intervals.detailPoll);
    if (m.workSince && !m.detail.ID.empty() && api::workUnderWay(m.detail)) earliest(nextStep(*m.workSince));
    return at;
  }
  // Reloads count from the last answer, not from the request, so a slow reply also delays the next
  // one; no reload is scheduled while a load is in flight.
  if (!m.listLoading) earliest(m.listAnsweredAt + (m.listBusy ? m.intervals.listBusy : m.intervals.listIdle));
  if (m.listLoadedAt) earliest(nextStep(*m.listLoadedAt));
  return at;
}

Action actionInFlight(const model& m, const std::string& id) {
  for (const InFlight& running : m.inFlight)
    if (running.id == id) return running.action;
  return Action::None;
}

bool actionApplies(const model& m, Action action) {
  const api::Deployment& d = m.detail;
  // Nothing is known of a deployment shown from the list alone.
  if (d.ID.empty() || m.detailStale || actionInFlight(m, d.ID) != Action::None) return false;
  const api::CurrentOperation operation = api::currentOperation(d);
  const core::Result<bool> complete = api::operationComplete(d);
  switch (action) {
    case Action::Stop: return operation != api::CurrentOperation::Stop;  // neither stopped nor stopping
    case Action::Resume:
      // A stopped core, or one whose last operation failed.
      return !complete || (operation == api::CurrentOperation::Stop && *complete);
    case Action::Attach:
      // A ready core that no test or stop is running on.
      return operation == api::CurrentOperation::Runtime && complete && *complete;
    case Action::None: break;
  }
  return false;
}

std::vector<std::string> errorTexts(const model& m) {
  std::vector<std::string> out;
  if (m.actionErr) out.push_back(shownError(m.actionErr->message));
  // The general error is left out when its message equals the action's, so the same text never
  // shows twice.
  if (m.err && (!m.actionErr || m.err->message != m.actionErr->message)) out.push_back(shownError(m.err->message));
  return out;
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

}  // namespace tui
