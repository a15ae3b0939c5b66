/*
 * Rules for the deployment detail screen, each working directly on the model. showPanel stores the
 * position of the pane being left in panePositions and restores the one shown. trackWork and
 * forgetFinishedWork keep workBegan, a per-deployment record of when work was first seen, and turn
 * it into workSince on the view's monotonic clock. showListKnowledge fills the detail from the
 * list row after a failed read and sets detailStale, which detailTone, actionRefusal and trackWork
 * then consult.
 */
#include "tui/detail.h"

#include <algorithm>

#include "ops/session.h"
#include "ops/waits.h"
#include "tui/content.h"
#include "tui/list.h"
#include "tui/model.h"

namespace tui {

namespace {

// The Logs pane uses slot 1, every other pane slot 0.
std::size_t panelIndex(Panel panel) { return panel == Panel::Logs ? 1 : 0; }

std::string_view actionKey(Action action) {
  switch (action) {
    case Action::Stop: return "s";
    case Action::Resume: return "u";
    case Action::Attach: return "a";
    case Action::None: break;
  }
  return "";
}

}  // namespace

void showPanel(model& m, Panel panel) {
  // Only a change of pane stores the current position; showing the same pane again jumps back to
  // its stored position, or to the natural one when none is stored.
  if (panel != m.panel) m.panePositions[panelIndex(m.panel)] = m.viewport.position();
  m.panel = panel;
  m.viewport.setWrap(m.wrap);
  // Wrapping is set before the content so the content is laid out with the current setting.
  m.viewport.setContent(detailContent(m));
  m.viewport.setPosition(m.panePositions[panelIndex(panel)].value_or(kNaturalPosition));
}

void forgetPanels(model& m) { m.panePositions = {}; }

std::string actionRefusal(const model& m, Action action) {
  const api::Deployment& d = m.detail;
  // No refusal when no deployment is shown, when an action for it is already in flight, or when
  // the action applies.
  if (d.ID.empty() || actionInFlight(m, d.ID) != Action::None || actionApplies(m, action)) return {};
  const std::string key(actionKey(action));
  if (m.detailStale) return key + " does nothing: the deployment could not be read; r reads it again.";
  const api::CurrentOperation operation = api::currentOperation(d);
  const core::Result<bool> complete = api::operationComplete(d);
  const bool stop = operation == api::CurrentOperation::Stop;
  // done needs operationComplete to succeed and say true; an error result counts as not done.
  const bool done = complete && *complete;
  switch (action) {
    case Action::Stop:
      return key + (done ? " does nothing: the core is stopped already."
                         : " does nothing: the core is stopping already.");
    case Action::Resume:
      if (stop) return key + " does nothing: the core is still stopping.";
      return key + " does nothing: the core is neither stopped nor failed.";
    case Action::Attach:
      // An error from operationComplete is read as a failed last operation.
      if (!complete) return key + " does nothing: the last operation failed; u resumes the core.";
      if (stop) return key + (done ? " does nothing: the core is stopped." : " does nothing: the core is stopping.");
      if (operation == api::CurrentOperation::Attach) return key + " does nothing: an attach test is running.";
      return key + " does nothing: the core is not ready yet.";
    case Action::None: break;
  }
  return {};
}

void showListKnowledge(model& m, const std::string& id) {
  api::Deployment known;
  known.ID = id;
  // Once per failed read: the list is searched here, never while drawing.
  const auto row = std::find_if(m.deployments.begin(), m.deployments.end(),
                                [&](const api::DeploymentRow& r) { return r.ID == id; });
  if (row != m.deployments.end()) {
    known.Name = row->Name;
    known.Region = row->Region;
    known.UpdatedAt = row->UpdatedAt;
    known.lifecycle.Label = row->Label;
    known.lifecycle.Tone = row->Tone;
  }
  // The core counts as down when the deployment is not in the list.
  m.staleCoreUp = row != m.deployments.end() && row->CoreUp;
  m.detail = std::move(known);
  m.detailStale = true;
  // All three flags are set together so the screen notes which parts were not loaded.
  m.eventsMissing = true;
  m.logsMissing = true;
}

Tone detailTone(const model& m) {
  // A stale detail rebuilds a row from the stored tone and the list's core flag, so the list's
  // rule applies: a Failure with the core up shows as Warning.
  if (!m.detailStale) return toneOf(m.detail);
  api::DeploymentRow known;
  known.Tone = m.detail.lifecycle.Tone;
  known.CoreUp = m.staleCoreUp;
  return toneOf(known);
}

void trackWork(model& m) {
  const api::Deployment& d = m.detail;
  if (d.ID.empty() || m.detailStale || !api::workUnderWay(d)) {
    // Finished work drops its record so the next work starts counting afresh; a stale detail keeps
    // its record untouched.
    if (!d.ID.empty() && !m.detailStale) m.workBegan.erase(d.ID);
    m.workSince.reset();
    return;
  }
  const api::CurrentOperation operation = api::currentOperation(d);
  auto known = m.workBegan.find(d.ID);
  if (known == m.workBegan.end() || known->second.operation != operation) {
    // First seen (or another operation since): the record's last update is
    // the latest moment the work can have begun; the view's own clock when
    // the record has no usable time.
    auto began = m.wallNow;
    // An update time later than the wall clock is ignored, and the wall clock's own time is used.
    if (const auto updated = ops::parseRFC3339(d.UpdatedAt); updated && *updated <= m.wallNow) began = *updated;
    known = m.workBegan.insert_or_assign(d.ID, model::WorkStart{began, operation}).first;
  }
  // Wall-clock elapsed time is moved onto the monotonic clock: work begun 90 s ago gives workSince
  // = now − 90 s; negative spans count as zero.
  const auto elapsed = std::max(std::chrono::system_clock::duration::zero(), m.wallNow - known->second.at);
  m.workSince = m.now - std::chrono::duration_cast<Clock::duration>(elapsed);
}

void forgetFinishedWork(model& m) {
  if (m.workBegan.empty()) return;
  // A record goes when its deployment has left the list or the list shows no work under way for
  // it.
  std::erase_if(m.workBegan, [&](const auto& entry) {
    const auto row = std::find_if(m.deployments.begin(), m.deployments.end(),
                                  [&](const api::DeploymentRow& r) { return r.ID == entry.first; });
    return row == m.deployments.end() || !row->WorkUnderWay;
  });
}

std::string shownError(const std::string& message) {
  // Other errors are shown unchanged.
  if (!ops::isAuthenticationError(core::Error(message))) return message;
  return message + " \u2014 run `zqv auth login`, then press r";
}

}  // namespace tui
