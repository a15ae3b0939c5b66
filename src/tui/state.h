#pragma once
/// The state of the interactive view: the model, and the messages that come
/// from the terminal and the clock. Plain data; the rules of change are in
/// update.cc, the requests in commands.h.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api/client.h"
#include "api/completion.h"
#include "api/records.h"
#include "core/error.h"
#include "tui/widgets/table.h"
#include "tui/widgets/viewport.h"

namespace tui {

using Clock = std::chrono::steady_clock;

/// The screen shown.
enum class Screen { List, Detail };
/// What the detail screen's viewport shows.
enum class Panel { Events, Logs };
/// An operation waiting for, or given, the user's confirmation.
enum class Action { None, Stop, Resume, Attach };

/// The orders the list can take (see sortRows in list.h).
enum class SortKey { Status, Newest, Name };

/// "stop", "resume" or "attach"; empty for None.
std::string_view actionName(Action action);

/// How often the view reads the service, or redraws, by itself. Nothing
/// wakes the view while no list is on screen and nothing is under way.
struct Intervals {
  std::chrono::milliseconds detailPoll{5000};  // a detail whose work is under way
  std::chrono::milliseconds listIdle{30000};   // the list, while no row shows work under way
  std::chrono::milliseconds listBusy{5000};    // the list, while a row shows work under way
  std::chrono::milliseconds clock{1000};       // the list's age mark, a detail's elapsed time
};

/// An action sent to the service whose answer has not come yet.
struct InFlight {
  std::string id;
  Action action = Action::None;
  friend bool operator==(const InFlight&, const InFlight&) = default;
};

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
  /// Where each pane (by Panel) of the detail's deployment was left while
  /// the other shows; empty for a pane not shown yet.
  std::array<std::optional<Viewport::Position>, 2> panePositions{};
  /// The read of the detail's deployment failed: it holds what the list knew.
  bool detailStale = false;
  /// The list's word on whether that deployment's core was up, which its
  /// tone depends on.
  bool staleCoreUp = false;
  bool eventsMissing = false;  // the detail's events could not be loaded
  bool logsMissing = false;    // nor its log tail
  /// The wall clock when the message being handled arrived, set with `now`:
  /// for the times the service gives (the list's ages, the work's elapsed
  /// time).
  std::chrono::system_clock::time_point wallNow{};
  /// When the work under way on a deployment began, on the wall clock, and
  /// which operation it was.
  struct WorkStart {
    std::chrono::system_clock::time_point at;
    api::CurrentOperation operation = api::CurrentOperation::Runtime;
  };
  std::map<std::string, WorkStart> workBegan;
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
  int helpOffset = 0;             // the first line of the overlay in view

  /// The service's host, named in the list's header line.
  std::string service;
  /// The list reply's counts ("active", "stopped", "total"), when it had them.
  std::map<std::string, std::int64_t> counts;
  /// The widest cell of each column of the list, in cells.
  std::array<int, 5> cellWidths{};
  bool listBusy = false;  // a row of the list shows work under way
  /// Actions sent and not answered yet; another for the same deployment
  /// is not sent meanwhile.
  std::vector<InFlight> inFlight;
  /// The error of a failed action. It stays, on whichever screen shows,
  /// until the next key: a list reload does not replace it.
  std::optional<core::Error> actionErr;
  /// Long lines of the events and the log tail wrap (else they scroll sideways).
  bool wrap = true;

  Intervals intervals;
  /// When the message being handled arrived; the program sets it before
  /// every update, and tests set it by hand.
  Clock::time_point now{};
  std::optional<Clock::time_point> listLoadedAt;  // the last list without an error
  Clock::time_point listAnsweredAt{};             // the last list result: reloads count from it
  Clock::time_point detailReadAt{};               // the last detail or poll result
  /// Since when the detail's deployment has been seen with work under way.
  std::optional<Clock::time_point> workSince;

  /// The list's order.
  SortKey sort = SortKey::Status;
  /// Deployments that a list read after the first brought, and that the
  /// cursor has not been on since: marked as new.
  std::unordered_set<std::string> unseen;
  int failing = 0;   // rows of the list in the failure tone
  int warnings = 0;  // rows of the list in the warning tone
};

// Messages from the terminal and the clock.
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
/// A time that the model asked to be woken at (`wakeAt`) has come.
struct TickMsg {};
/// The process was stopped (Ctrl-Z) and has been continued: what shows may be old.
struct ContinuedMsg {};

}  // namespace tui
