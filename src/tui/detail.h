#pragma once
/// The deployment screen's own rules: where its two panes stand, which
/// actions a key can start and why not, what a failed read still shows, and
/// since when the work under way has run. Pure functions of the model,
/// called by the rules of change (update.cc) and the screens.

#include <string>

#include "tui/state.h"

namespace tui {

/// Where a pane opens: at the end (the newest events, the last log lines),
/// in the first column, following what is added.
inline constexpr Viewport::Position kNaturalPosition{0, 0, true};

/// Shows `panel` in the viewport. The pane left keeps its position for this
/// deployment; the pane shown goes back to where it was left, or, the first
/// time, to its natural position.
void showPanel(model& m, Panel panel);
/// Forgets the panes' positions: the next deployment opens at their natural
/// positions.
void forgetPanels(model& m);

/// Why `action` does nothing for the deployment shown as it stands; empty
/// when it applies (see actionApplies).
std::string actionRefusal(const model& m, Action action);

/// After a failed first read of deployment `id`: what the list knew of it
/// (id, name, status, region), marked as such; the parts not loaded are
/// noted for the screen.
void showListKnowledge(model& m, const std::string& id);

/// The tone of the detail's status: the list's, by the list's rule, for a
/// deployment that could not be read.
Tone detailTone(const model& m);

/// Notes since when the detail's work has run: the time the record was
/// last updated when the view first saw the work (the update that began
/// it, or the latest step of it), kept per deployment while the work lasts,
/// so every visit counts from the same moment. Sets `workSince` on the
/// view's own clock.
void trackWork(model& m);
/// Forgets the start of work that the list shows finished.
void forgetFinishedWork(model& m);

/// An error as the screens show it: a refused token names the way out.
std::string shownError(const std::string& message);

}  // namespace tui
