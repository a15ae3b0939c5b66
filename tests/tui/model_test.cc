/*
 * Drives the model through Update one message at a time. For each step it checks the command
 * returned and the screen state left behind, and it also checks the request functions against a
 * FakeClient that records every call. Driver holds the model, the last command and two counters.
 * One is a fake clock copied into m.now before each Update. The other is a batch number carried by
 * every KeyMsg, so keys sent alone differ from keys that arrive in one read. The message helpers
 * build replies by hand, and the tests send them in the orders real replies can take, including
 * late and stale ones.
 */
#include "tui/model.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_client.h"
#include "tui/view.h"

namespace tui {
namespace {

using tui_test::deployment;
using tui_test::FakeClient;
using tui_test::row;
using tui_test::stoppedOne;
using tui_test::stopping;

// A full detail reply whose id is the deployment's own. The got flags keep their defaults;
// failDetail and the partial read set them to false.
detailMsg detailOf(api::Deployment d, std::vector<api::Event> events = {}, std::string tail = "") {
  detailMsg msg;
  msg.id = d.ID;
  msg.deployment = std::move(d);
  msg.events = std::move(events);
  msg.logs.Tail = std::move(tail);
  return msg;
}

// A poll reply that reports no change, optionally carrying the poll's error.
pollMsg unchanged(std::string id, std::optional<core::Error> err = std::nullopt) {
  pollMsg msg;
  msg.id = std::move(id);
  msg.err = std::move(err);
  return msg;
}

// A poll reply marked changed, with the new record and its events.
pollMsg changedTo(api::Deployment d, std::vector<api::Event> events = {}) {
  pollMsg msg;
  msg.id = d.ID;
  msg.changed = true;
  msg.deployment = std::move(d);
  msg.events = std::move(events);
  return msg;
}

actionMsg accepted(Action action, api::Deployment d, std::string id = "") {
  actionMsg msg;
  // An empty id falls back to the deployment's own ID; a different id is needed only when the
  // reply concerns another deployment.
  msg.id = id.empty() ? d.ID : id;
  msg.action = action;
  msg.deployment = std::move(d);
  msg.message = "Action accepted.";
  return msg;
}

// A refusal carries an error and no deployment, so the model has nothing from it to replace the
// detail with.
actionMsg refused(Action action, std::string id, std::string error) {
  actionMsg msg;
  msg.id = std::move(id);
  msg.action = action;
  msg.err = core::Error(std::move(error));
  msg.message = "Action failed.";
  return msg;
}

/// Feeds messages one after another and keeps the last step's command.
/// Every key comes in a read of its own, as a person types.
struct Driver {
  FakeClient client;
  model m = New(client);
  std::optional<Command> last;
  std::uint64_t batch = 0;
  // The clock starts one hour past the epoch and only moves through tick(), so every time check in
  // a test is exact.
  Clock::time_point clock{std::chrono::hours(1)};

  // An empty list completes Init's load, so listLoading is false and each test starts idle.
  Driver() { list({}); }

  Driver& send(const Msg& msg) {
    // Update reads time only from m.now, so the clock must be copied in before every step.
    m.now = clock;
    Step step = Update(std::move(m), msg);
    m = std::move(step.next);
    // A step without a command leaves last empty, so tests can check that nothing was started.
    last = std::move(step.command);
    return *this;
  }
  Driver& key(const std::string& k) { return send(KeyMsg{k, ++batch}); }
  /// Time passes, and the model's timer fires.
  Driver& tick(Clock::duration later = std::chrono::minutes(1)) {
    clock += later;
    // The default minute is longer than any interval checked in this file, so one tick is enough
    // to make any poll or refresh due.
    return send(TickMsg{});
  }
  /// Keys that arrive in one read (typed ahead of the screen, or pasted
  /// where the terminal does not mark pastes).
  Driver& together(const std::vector<std::string>& keys) {
    // All these keys share one batch number, which is how Update tells typed-ahead or unmarked
    // pasted keys from keys read one at a time.
    ++batch;
    for (const std::string& k : keys) send(KeyMsg{k, batch});
    return *this;
  }
  Driver& list(const std::vector<api::Deployment>& ds) {
    std::vector<api::DeploymentRow> rows;
    for (const api::Deployment& d : ds) rows.push_back(api::rowOf(d));
    return send(listMsg{std::move(rows), std::nullopt});
  }
  /// The detail of `d` as it arrives after "enter" on its row.
  Driver& open(api::Deployment d, std::vector<api::Event> events = {}, std::string tail = "") {
    // This sets detailID as "enter" would. Update drops detail replies for any other id, so
    // without it the reply would be ignored.
    m.detailID = d.ID;
    return send(detailOf(std::move(d), std::move(events), std::move(tail)));
  }
  Driver& failDetail(const std::string& id, const std::string& error) {
    detailMsg msg;
    msg.id = id;
    msg.err = core::Error(error);
    // All three flags false: nothing was read, and the detail already held must stay.
    msg.gotDeployment = msg.gotEvents = msg.gotLogs = false;
    return send(msg);
  }
};

TEST(ModelTest, NewStartsOnTheListWithAFocusedTableAndInitLoadsTheList) {
  FakeClient client;
  const model m = New(client);
  EXPECT_EQ(m.client, &client);
  EXPECT_EQ(m.view, Screen::List);
  EXPECT_EQ(m.panel, Panel::Events);
  EXPECT_TRUE(m.table.focused());
  // These sizes come before any SizeMsg: a table 12 rows high and an 80x16 viewport.
  EXPECT_EQ(m.table.height(), 12);
  EXPECT_EQ(m.viewport.width(), 80);
  EXPECT_EQ(m.viewport.height(), 16);
  // New only marks the load in progress; Init returns the LoadList command, and the empty call log
  // shows that neither New nor Init calls the client.
  EXPECT_TRUE(m.listLoading);  // Init's load
  ASSERT_EQ(m.table.columns().size(), 5u);
  EXPECT_EQ(m.table.columns()[4].title, "ID");
  EXPECT_EQ(m.table.columns()[4].width, 28);
  EXPECT_EQ(Init(), Command(LoadList{}));
  EXPECT_TRUE(client.calls().empty());
}

TEST(ModelTest, KeyTable) {
  struct Case {
    std::string name;
    bool inDetail;
    std::string key;
    std::optional<Command> command;
    Screen view;
    Action pending;
    Panel panel = Panel::Events;
    bool stopped = false;  // the detail shows a stopped core
  };
  // Each case starts from two rows, with the second opened when in detail. "u" gets a stopped
  // core, since resume is offered only for one. "enter" on the list returns the load but stays on
  // the list until the detail arrives. "l" on the list already picks the panel for the next
  // detail.
  const std::vector<Case> cases = {
      {"q quits", false, "q", Quit{}, Screen::List, Action::None},
      {"ctrl+c quits in detail", true, "ctrl+c", Quit{}, Screen::Detail, Action::None},
      {"enter opens the selected row", false, "enter", LoadDetail{"dep-1"}, Screen::List, Action::None},
      {"enter in detail goes to the viewport", true, "enter", std::nullopt, Screen::Detail, Action::None},
      {"r in list reloads the list", false, "r", LoadList{}, Screen::List, Action::None},
      {"r in detail reloads the detail", true, "r", LoadDetail{"dep-2"}, Screen::Detail, Action::None},
      {"b goes back and reads the list again", true, "b", LoadList{}, Screen::List, Action::None},
      {"esc goes back and reads the list again", true, "esc", LoadList{}, Screen::List, Action::None},
      {"s asks to stop", true, "s", std::nullopt, Screen::Detail, Action::Stop},
      {"u asks to resume a stopped core", true, "u", std::nullopt, Screen::Detail, Action::Resume, Panel::Events,
       true},
      {"a asks to attach", true, "a", std::nullopt, Screen::Detail, Action::Attach},
      {"s in list does nothing", false, "s", std::nullopt, Screen::List, Action::None},
      {"a in list does nothing", false, "a", std::nullopt, Screen::List, Action::None},
      {"l in list picks the logs panel", false, "l", std::nullopt, Screen::List, Action::None, Panel::Logs},
      {"l in detail picks the logs panel", true, "l", std::nullopt, Screen::Detail, Action::None, Panel::Logs},
      {"y with nothing pending is an ordinary key", true, "y", std::nullopt, Screen::Detail, Action::None},
      {"n with nothing pending is an ordinary key", false, "n", std::nullopt, Screen::List, Action::None},
      {"ctrl+l redraws", false, "ctrl+l", Redraw{}, Screen::List, Action::None},
      {"ctrl+z suspends", true, "ctrl+z", Suspend{}, Screen::Detail, Action::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    d.list({deployment("dep-1", "lab-1"), deployment("dep-2", "lab-2")});
    if (c.inDetail) d.open(c.stopped ? stoppedOne("dep-2", "lab-2") : deployment("dep-2", "lab-2"));
    d.key(c.key);
    EXPECT_EQ(d.last, c.command);
    EXPECT_EQ(d.m.view, c.view);
    EXPECT_EQ(d.m.pending, c.pending);
    EXPECT_EQ(d.m.panel, c.panel);
    // None of these keys leaves a notice.
    EXPECT_EQ(d.m.notice, "");
  }
}

TEST(ModelTest, ConfirmationRunsOrCancelsTheAction) {
  Driver d;
  d.open(deployment("dep-7", "lab-7")).key("s");
  d.key("y");
  EXPECT_EQ(d.last, Command(RunAction{Action::Stop, "dep-7"}));
  EXPECT_EQ(d.m.pending, Action::None);
  EXPECT_EQ(d.m.notice, "Running stop...");
  // The refusal ends the stop in flight, so the loop below may prompt again; a second action is
  // not offered while one is in flight.
  d.send(refused(Action::Stop, "dep-7", "INVALID_STATE: already stopped"));

  for (const std::string cancel : {"n", "esc"}) {
    SCOPED_TRACE(cancel);
    d.key("a").key(cancel);
    EXPECT_EQ(d.last, std::nullopt);
    EXPECT_EQ(d.m.pending, Action::None);
    EXPECT_EQ(d.m.notice, "Cancelled.");
    EXPECT_EQ(d.m.view, Screen::Detail);  // esc while pending cancels and stays
  }
}

TEST(ModelTest, TheLaterActionKeyReplacesTheEarlierOne) {
  // A launch that failed can be stopped or resumed.
  api::Deployment failed = deployment("dep-7", "lab-7", "Failed");
  failed.State = "failed";
  failed.ProviderJob = api::JobSummary{"failed", "launching", "Launch failed", "boom"};
  Driver d;
  // A failed launch offers both stop and resume, and the later key's prompt replaces the earlier
  // one.
  d.open(failed).key("s").key("u");
  EXPECT_EQ(d.m.pending, Action::Resume);
  d.key("y");
  EXPECT_EQ(d.last, Command(RunAction{Action::Resume, "dep-7"}));
}

TEST(ModelTest, LeavingTheDetailCancelsThePendingAction) {
  // A "y" typed on the list must never act on a deployment that is not shown.
  for (const std::string leave : {"b", "esc"}) {
    SCOPED_TRACE(leave);
    Driver d;
    d.list({deployment("dep-1", "lab-1"), deployment("dep-2", "lab-2")});
    // "a", "n", "a" leaves a prompt up again after one has been cancelled.
    d.open(deployment("dep-2", "lab-2")).key("a").key("n").key("a");
    if (leave == "esc") d.key("esc");  // the first esc cancels, as before
    d.key(leave);
    EXPECT_EQ(d.m.view, Screen::List);
    EXPECT_EQ(d.m.pending, Action::None);
    d.key("y");
    EXPECT_EQ(d.last, std::nullopt);
  }
}

TEST(ModelTest, AYConfirmsOnlyAPromptThatWasOnScreen) {
  struct Case {
    std::string name;
    std::function<void(Driver&)> keys;
    bool runs;
  };
  // "y" runs only if the prompt was drawn in an earlier read. It must not share a batch with the
  // key that asked, must not come while the help covers the prompt, and must not come on a
  // terminal too small to show the prompt.
  const std::vector<Case> cases = {
      {"y after the prompt was drawn", [](Driver& d) { d.key("s").key("y"); }, true},
      {"s and y in one read", [](Driver& d) { d.together({"s", "y"}); }, false},
      {"an unmarked paste of usury", [](Driver& d) { d.together({"u", "s", "u", "r", "y"}); }, false},
      {"y typed on while the help hides the prompt", [](Driver& d) { d.key("s").key("?").key("y"); }, false},
      {"y on a terminal too small to show the prompt",
       [](Driver& d) { d.send(SizeMsg{40, 2}).key("s").key("y"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    d.open(deployment("dep-3", "lab-3"));
    c.keys(d);
    // A prompt that was never confirmed leaves last as something other than RunAction.
    EXPECT_EQ(d.last == Command(RunAction{Action::Stop, "dep-3"}), c.runs);
  }
  // A prompt that was not confirmed is still there for a later "y".
  Driver d;
  d.open(deployment("dep-3", "lab-3")).together({"s", "y"});
  EXPECT_EQ(d.m.pending, Action::Stop);
  d.key("y");
  EXPECT_EQ(d.last, Command(RunAction{Action::Stop, "dep-3"}));
}

TEST(ModelTest, PastedTextIsNeverKeys) {
  Driver d;
  d.list({deployment("dep-1", "lab-1")});
  d.open(deployment("dep-1", "lab-1"));
  // Paste text is never read as keys: its "q" does not quit and its newline opens nothing.
  d.send(PasteMsg{"usury\nq"});
  EXPECT_EQ(d.last, std::nullopt);
  EXPECT_EQ(d.m.pending, Action::None);
  EXPECT_EQ(d.m.view, Screen::Detail);
  // Even with a stop prompt up, a pasted "y" confirms nothing.
  d.key("s").send(PasteMsg{"y"});
  EXPECT_EQ(d.last, std::nullopt);
  EXPECT_EQ(d.m.pending, Action::Stop);
}

TEST(ModelTest, NoRequestIsEverMadeForAnEmptyId) {
  Driver d;
  // "enter" sets detailID to dep-4 before the read fails.
  d.list({deployment("dep-4", "lab-4")}).key("enter");
  d.failDetail("dep-4", "UNAVAILABLE: try later");
  ASSERT_EQ(d.m.view, Screen::Detail);
  // The detail screen shows what the list row knew but has no record, so the action keys do not
  // even raise a prompt.
  EXPECT_TRUE(d.m.detailStale);  // what the list knew, nothing to act on
  for (const std::string key : {"s", "u", "a"}) {
    d.key(key).key("y");
    EXPECT_EQ(d.m.pending, Action::None) << key;
    EXPECT_EQ(d.last, std::nullopt) << key;
  }
  // "r" asks again for the deployment that was asked for, not the empty id.
  d.key("r");
  EXPECT_EQ(d.last, Command(LoadDetail{"dep-4"}));

  FakeClient client;
  // The request functions also refuse an empty id themselves, returning an error without calling
  // the client.
  EXPECT_TRUE(loadDetail(client, "").err);
  EXPECT_TRUE(pollDetail(client, "", "t").err);
  EXPECT_TRUE(runAction(client, Action::Stop, "").err);
  EXPECT_TRUE(client.calls().empty());
}

TEST(ModelTest, AFailedListRefreshKeepsTheLastGoodList) {
  Driver first;  // as it starts: the first load fails
  // New is made again so the Driver's own opening list does not count, and the first load is the
  // one that fails.
  first.m = New(first.client);
  first.send(listMsg{{}, core::Error("UNAVAILABLE: down")});
  ASSERT_TRUE(first.m.err);
  EXPECT_TRUE(first.m.table.rows().empty());

  Driver d;
  d.list({deployment("dep-1", "a"), deployment("dep-2", "b")}).key("j");
  d.send(listMsg{{}, core::Error("UNAVAILABLE: down")});
  ASSERT_TRUE(d.m.err);
  EXPECT_EQ(d.m.err->message, "UNAVAILABLE: down");
  EXPECT_EQ(d.m.table.rows().size(), 2u);
  // "j" moved to dep-2, and the failed refresh keeps both the rows and the selection.
  EXPECT_EQ(selectedID(d.m.table), "dep-2");
  d.list({deployment("dep-1", "lab", "  ")});
  EXPECT_FALSE(d.m.err);
  ASSERT_EQ(d.m.table.rows().size(), 1u);
  // A blank status shows as "unknown". The fourth cell holds the timestamp text itself; Driver
  // never sets wallNow.
  EXPECT_EQ(d.m.table.rows()[0], (Row{"lab", "unknown", "us-east-1", "2024-05-01T10:00:00.000Z", "dep-1"}));
}

TEST(ModelTest, AFailedDetailRefreshKeepsTheDetailShown) {
  Driver d;
  d.open(deployment("dep-1", "lab-1"), {{"t", "provider", "ready", "Core is ready"}}, "booted\n");
  d.key("r");
  ASSERT_EQ(d.last, Command(LoadDetail{"dep-1"}));
  // The failed reload keeps the record, events and logs, and only sets err.
  d.failDetail("dep-1", "UNAVAILABLE: connection refused");
  EXPECT_EQ(d.m.detail.ID, "dep-1");
  EXPECT_EQ(d.m.events.size(), 1u);
  EXPECT_EQ(d.m.logs.Tail, "booted\n");
  ASSERT_TRUE(d.m.err);
  EXPECT_EQ(d.m.err->message, "UNAVAILABLE: connection refused");

  // The deployment read again, its events not: the older events stay.
  detailMsg partial = detailOf(deployment("dep-1", "renamed"), {}, "later\n");
  partial.err = core::Error("events: boom");
  // With gotEvents false the older events stay, while the record and the logs that were read
  // replace theirs.
  partial.gotEvents = false;
  d.send(partial);
  EXPECT_EQ(d.m.detail.Name, "renamed");
  EXPECT_EQ(d.m.events.size(), 1u);
  EXPECT_EQ(d.m.logs.Tail, "later\n");
}

TEST(ModelTest, DetailResultsNoLongerWantedAreDropped) {
  Driver d;
  d.list({deployment("dep-1", "a"), deployment("dep-2", "b")});
  // The view stays on the list until a detail arrives, so "j" and the second "enter" still act on
  // the table.
  d.key("enter").key("j").key("enter");
  ASSERT_EQ(d.last, Command(LoadDetail{"dep-2"}));
  // The first answer comes last but one: it is not what was asked for now.
  d.send(detailOf(deployment("dep-1", "a")));
  EXPECT_EQ(d.m.view, Screen::List);
  d.send(detailOf(deployment("dep-2", "b")));
  EXPECT_EQ(d.m.view, Screen::Detail);
  EXPECT_EQ(d.m.detail.ID, "dep-2");
  // Back on the list, a late reload does not pull the detail up again.
  d.key("r").key("b");
  d.send(detailOf(deployment("dep-2", "b")));
  EXPECT_EQ(d.m.view, Screen::List);
}

TEST(ModelTest, QuitWhilePendingRunsNothing) {
  Driver d;
  // Quitting with a prompt up returns Quit and never the pending action.
  d.open(deployment("dep-1", "lab-1")).key("s").key("q");
  EXPECT_EQ(d.last, Command(Quit{}));
}

TEST(ModelTest, OtherKeysWhilePendingKeepThePromptAndAreHandledAsUsual) {
  Driver d;
  // "j" scrolls the viewport, and the prompt stays.
  d.open(deployment("dep-1", "lab-1")).key("s").key("j");
  EXPECT_EQ(d.m.pending, Action::Stop);
  d.key("r");
  EXPECT_EQ(d.last, Command(LoadDetail{"dep-1"}));
  EXPECT_EQ(d.m.pending, Action::Stop);
}

TEST(ModelTest, AtMostOneListLoadIsInFlight) {
  Driver d;
  // Driver's constructor already finished its load, so the first "r" starts one. The 19 after it
  // do nothing while it is in flight.
  d.key("r");
  EXPECT_EQ(d.last, Command(LoadList{}));
  for (int i = 0; i < 19; ++i) {
    d.key("r");
    EXPECT_EQ(d.last, std::nullopt);
  }
  EXPECT_TRUE(d.m.listLoading);
  d.list({deployment("dep-1", "a")});
  EXPECT_FALSE(d.m.listLoading);
  // Presses made during a load are not saved up and replayed once it ends.
  EXPECT_EQ(d.last, std::nullopt);  // presses during the load start nothing afterwards
  d.key("r");
  EXPECT_EQ(d.last, Command(LoadList{}));
}

TEST(ModelTest, ComingBackAfterAnActionReloadsTheList) {
  Driver d;
  d.list({deployment("dep-1", "a")});
  d.open(deployment("dep-1", "a")).key("s").key("y");
  d.key("b");
  EXPECT_EQ(d.last, Command(LoadList{}));
  // The action is accepted after the reload started: one more follows it.
  d.send(accepted(Action::Stop, stopping("dep-1", "a")));
  EXPECT_EQ(d.last, std::nullopt);
  d.list({stopping("dep-1", "a")});
  EXPECT_EQ(d.last, Command(LoadList{}));

  // Without an action, going back reads the list once, as the list
  // may have changed meanwhile.
  Driver quiet;
  quiet.list({deployment("dep-1", "a")}).open(deployment("dep-1", "a")).key("b");
  EXPECT_EQ(quiet.last, Command(LoadList{}));
  quiet.list({deployment("dep-1", "a")});
  EXPECT_EQ(quiet.last, std::nullopt);
}

TEST(ModelTest, ActionResults) {
  Driver d;
  d.open(deployment("dep-1", "lab-1"));
  // Refused while on the detail: the notice changes, and the detail and view stay as they were.
  d.send(refused(Action::Stop, "dep-1", "INVALID_STATE: already stopped"));
  EXPECT_EQ(d.last, std::nullopt);
  EXPECT_EQ(d.m.notice, "Action failed.");
  EXPECT_EQ(d.m.detail.Name, "lab-1");
  EXPECT_EQ(d.m.view, Screen::Detail);

  // Accepted: the returned record replaces the detail, err clears, and the detail is read again.
  d.send(accepted(Action::Stop, deployment("dep-1", "renamed")));
  EXPECT_EQ(d.last, Command(LoadDetail{"dep-1"}));
  EXPECT_EQ(d.m.notice, "Action accepted.");
  EXPECT_FALSE(d.m.err);
  EXPECT_EQ(d.m.detail.Name, "renamed");

  // A failure that arrives after the user left names what failed.
  d.key("b");
  d.send(refused(Action::Resume, "dep-1", "INVALID_STATE: no"));
  ASSERT_TRUE(d.m.err);
  // Once the user has left, the error is prefixed with the action and the ID. On the detail itself
  // it stays bare.
  EXPECT_EQ(d.m.err->message, "resume dep-1: INVALID_STATE: no");
  EXPECT_EQ(d.m.view, Screen::List);
}

TEST(ModelTest, PanelChosenInTheListDecidesTheNextDetail) {
  Driver d;
  d.key("l");
  d.open(deployment("dep-1", "lab"), {}, "booted\n");
  // Chosen on the list, the logs panel shows first in the detail that opens next. The shown text
  // has no trailing line break.
  EXPECT_EQ(plainText(d.m.viewport.content()), "booted");
  d.key("e");
  // An empty events panel says so rather than showing nothing.
  EXPECT_EQ(plainText(d.m.viewport.content()), "No events.");
}

TEST(ModelTest, DetailKeysScrollTheViewportAndListKeysMoveTheTable) {
  Driver d;
  d.list({deployment("dep-1", "a"), deployment("dep-2", "b")});
  d.key("j");
  EXPECT_EQ(d.m.table.cursor(), 1);
  std::string tail;
  for (int i = 0; i < 40; ++i) tail += "line " + std::to_string(i) + "\n";
  d.key("l").open(deployment("dep-2", "b"), {}, tail);
  // Above zero, because 40 log lines overflow the viewport and the tail opens at its end.
  const int end = d.m.viewport.yOffset();  // the log tail opens at its end
  EXPECT_GT(end, 0);
  d.key("k").key("k");
  EXPECT_EQ(d.m.viewport.yOffset(), end - 2);
  EXPECT_EQ(d.m.table.cursor(), 1);  // the table stays put while the detail shows
  // After "b" the table gets the keys again, and "k" moves its cursor up.
  d.key("b").key("k");
  EXPECT_EQ(d.m.table.cursor(), 0);  // "b" then reaches the table, which ignores it
}

TEST(ModelTest, EnterWithoutASelectedRowStartsNothing) {
  Driver empty;
  // On an empty list "enter" has no row, so nothing is started.
  empty.key("enter");
  EXPECT_EQ(empty.last, std::nullopt);

  // A refresh that shortens the list leaves the cursor beyond the last row.
  Driver d;
  d.list({deployment("dep-1", "a"), deployment("dep-2", "b"), deployment("dep-3", "c")});
  d.key("down").key("down");
  EXPECT_EQ(selectedID(d.m.table), "dep-3");
  d.list({deployment("dep-1", "a")});
  // The cursor index is not clamped when rows go, so it points past the single row left.
  EXPECT_EQ(d.m.table.cursor(), 2);
  EXPECT_EQ(selectedID(d.m.table), "");
  d.key("enter");
  EXPECT_EQ(d.last, std::nullopt);
}

TEST(ModelTest, TheDetailFollowsWorkUnderWayAndStopsOnceSettled) {
  Driver d;
  d.open(deployment("dep-1", "lab"));
  // A ready core has nothing under way, so there is nothing to follow.
  EXPECT_FALSE(pollWanted(d.m));  // ready: nothing under way

  d.key("s").key("y");
  d.send(accepted(Action::Stop, stopping("dep-1", "lab")));
  // Polling waits while a detail reload is in flight, and also while a poll is in flight.
  EXPECT_FALSE(pollWanted(d.m));  // the reload is in flight
  d.send(detailOf(stopping("dep-1", "lab")));
  EXPECT_TRUE(pollWanted(d.m));

  d.send(TickMsg{});
  // A tick without time passing starts nothing, because a poll is due five seconds after the last
  // read.
  EXPECT_EQ(d.last, std::nullopt);  // not yet: five seconds after the last read
  d.tick();
  // The poll passes the record's UpdatedAt, so the service can answer whether anything changed
  // since.
  EXPECT_EQ(d.last, Command(PollDetail{"dep-1", "2024-05-01T10:00:00.000Z"}));
  EXPECT_FALSE(pollWanted(d.m));  // one read at a time
  d.send(unchanged("dep-1"));  // no change
  EXPECT_TRUE(pollWanted(d.m));

  d.tick();
  d.send(changedTo(stoppedOne("dep-1", "lab"), {{"t", "provider", "stopped", "Instance stopped"}}));
  EXPECT_EQ(d.m.detail.lifecycle.Label, "Stopped");
  EXPECT_EQ(plainText(d.m.viewport.content()).find("Instance stopped") != std::string::npos, true);
  // A stopped core is settled: polling ends and the model asks for no further wake-up.
  EXPECT_FALSE(pollWanted(d.m));  // settled
  EXPECT_EQ(wakeAt(d.m), std::nullopt);  // and nothing wakes the view any more
  d.tick();
  EXPECT_EQ(d.last, std::nullopt);
}

TEST(ModelTest, NothingIsPolledOnceTheDetailIsLeft) {
  Driver d;
  d.list({stopping("dep-1", "lab")});
  d.open(stopping("dep-1", "lab"));
  d.tick();
  ASSERT_TRUE(std::holds_alternative<PollDetail>(*d.last));
  d.key("b");
  // Leaving the detail ends polling, and the late changed reply is dropped, so the old label
  // stays.
  EXPECT_FALSE(pollWanted(d.m));
  d.send(changedTo(stoppedOne("dep-1", "lab")));  // late: dropped
  EXPECT_EQ(d.m.view, Screen::List);
  EXPECT_EQ(d.m.detail.lifecycle.Label, "Stopping");
  d.send(TickMsg{});
  EXPECT_EQ(d.last, std::nullopt);
}

TEST(ModelTest, AFailedPollKeepsTheDetailAndAWorkingOneClearsItsError) {
  Driver d;
  d.open(stopping("dep-1", "lab"), {{"t", "provider", "stopping", "Stopping"}});
  // A failed poll keeps the detail and sets err, and the next tick tries again.
  d.tick().send(unchanged("dep-1", core::Error("UNAVAILABLE: refused")));
  EXPECT_EQ(d.m.detail.ID, "dep-1");
  EXPECT_EQ(d.m.events.size(), 1u);
  ASSERT_TRUE(d.m.err);
  EXPECT_TRUE(pollWanted(d.m));  // tried again later
  d.tick().send(unchanged("dep-1"));
  // A poll that works clears the error only if the error came from a poll.
  EXPECT_FALSE(d.m.err);

  // An action's error is not the poll's to clear.
  d.send(refused(Action::Resume, "dep-1", "INVALID_STATE: busy"));
  d.tick().send(unchanged("dep-1"));
  ASSERT_TRUE(d.m.err);
  EXPECT_EQ(d.m.err->message, "INVALID_STATE: busy");
}

TEST(ModelTest, FilterNarrowsTheListByNameIdOrStatus) {
  Driver d;
  // The names include a capital, a status other than the default, and a lowercase non-ASCII
  // letter, to test case-blind matching beyond ASCII.
  d.list({deployment("dep-1", "Lab-Berlin"), deployment("dep-2", "prod", "Stopped"), deployment("dep-30", "édge")});
  d.key("/");
  EXPECT_TRUE(d.m.filtering);
  struct Case {
    std::string typed;
    std::vector<std::string> ids;
  };
  for (const Case& c : {Case{"lab", {"dep-1"}}, Case{"STOP", {"dep-2"}}, Case{"dep-3", {"dep-30"}},
                        Case{"ÉDGE", {"dep-30"}}, Case{"nothing", {}}, Case{"", {"dep-1", "dep-2", "dep-30"}}}) {
    SCOPED_TRACE(c.typed);
    // Clears the filter text between cases.
    d.key("ctrl+u");
    for (std::size_t pos = 0; pos < c.typed.size();) {
      std::size_t next = pos + 1;
      while (next < c.typed.size() && (static_cast<unsigned char>(c.typed[next]) & 0xC0) == 0x80) ++next;
      d.key(c.typed.substr(pos, next - pos));
      pos = next;
    }
    std::vector<std::string> ids;
    // shownIndex maps a visible position to its row; cell 4 is the ID.
    for (int i = 0; i < d.m.table.shownCount(); ++i) ids.push_back(d.m.table.rows()[d.m.table.shownIndex(i)][4]);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST(ModelTest, FilterLineKeys) {
  Driver d;
  d.list({deployment("dep-1", "alpha"), deployment("dep-2", "beta"), deployment("dep-3", "quebec")});
  // While the filter is open, ordinary keys are typed into it.
  d.key("/").key("q");  // typed, not quit
  EXPECT_EQ(d.last, std::nullopt);
  EXPECT_EQ(d.m.filter, "q");
  // The pasted line break is dropped and the rest is typed in.
  d.send(PasteMsg{"ue\nbec"});  // a paste goes in, without its line break
  EXPECT_EQ(d.m.filter, "quebec");
  d.key("backspace").key("backspace").key("backspace");
  EXPECT_EQ(d.m.filter, "que");
  // "enter" closes the filter line but keeps its text, so the list stays narrowed.
  d.key("enter");
  EXPECT_FALSE(d.m.filtering);
  EXPECT_EQ(d.m.filter, "que");
  EXPECT_EQ(selectedID(d.m.table), "dep-3");
  d.key("enter");  // the kept filter: enter opens the match
  EXPECT_EQ(d.last, Command(LoadDetail{"dep-3"}));
  // After "b" back to the list, "esc" there clears the kept filter, and the selection stays on
  // dep-3.
  d.key("b").key("esc");  // esc on the list clears a kept filter
  EXPECT_EQ(d.m.filter, "");
  EXPECT_EQ(d.m.table.shownCount(), 3);
  EXPECT_EQ(selectedID(d.m.table), "dep-3");  // still on the deployment it was on
  // "esc" while typing drops the text typed.
  d.key("/").key("x").key("esc");
  EXPECT_FALSE(d.m.filtering);
  EXPECT_EQ(d.m.filter, "");
  // ctrl+c still quits from the filter line.
  d.key("/").key("ctrl+c");
  EXPECT_EQ(d.last, Command(Quit{}));
}

TEST(ModelTest, HelpOverlayShowsAndAnyKeyClosesIt) {
  Driver d;
  d.list({deployment("dep-1", "a")});
  d.key("?");
  EXPECT_TRUE(d.m.help);
  // The key that closes the help is used up and does nothing else.
  d.key("enter");  // closes, does nothing else
  EXPECT_FALSE(d.m.help);
  EXPECT_EQ(d.last, std::nullopt);
  d.key("?").key("q");  // closes the help, not the view
  EXPECT_FALSE(d.m.help);
  EXPECT_EQ(d.last, std::nullopt);
  d.key("?").key("ctrl+c");
  EXPECT_EQ(d.last, Command(Quit{}));
}

TEST(ModelTest, AnActionInFlightIsShownAndNeverSentTwice) {
  Driver d;
  d.open(stoppedOne("dep-1", "lab"));
  int sent = 0;
  // Only the first "u"/"y" pair is sent. Later prompts, including stop, are not offered while the
  // resume is in flight.
  for (const std::string k : {"u", "y", "u", "y", "u", "y", "s", "y"}) {
    d.key(k);
    if (d.last && std::holds_alternative<RunAction>(*d.last)) ++sent;
  }
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(d.m.notice, "Running resume...");
  EXPECT_EQ(d.m.pending, Action::None);
  EXPECT_FALSE(actionApplies(d.m, Action::Stop));
  // Once answered, the deployment can be acted on again.
  d.send(refused(Action::Resume, "dep-1", "INVALID_STATE: busy"));
  d.key("u").key("y");
  EXPECT_EQ(d.last, Command(RunAction{Action::Resume, "dep-1"}));
}

TEST(ModelTest, AFailedActionsErrorStaysUntilTheNextKey) {
  Driver d;
  d.list({deployment("dep-1", "lab")});
  d.open(deployment("dep-1", "lab")).key("s").key("y").key("b");
  ASSERT_EQ(d.last, Command(LoadList{}));
  d.send(refused(Action::Stop, "dep-1", "INVALID_STATE: already stopping"));
  // Going back started one reload, and the accepted-then-refused action queued another; the error
  // must outlive both.
  d.list({deployment("dep-1", "lab")});  // the reload that going back started
  d.list({deployment("dep-1", "lab")});  // and the one queued after the action
  EXPECT_EQ(errorTexts(d.m), std::vector<std::string>{"stop dep-1: INVALID_STATE: already stopping"});
  // Any key clears the error once it has been seen.
  d.key("j");
  EXPECT_TRUE(errorTexts(d.m).empty());

  // On the detail it lands on, too, whatever reloads follow.
  Driver here;
  here.open(deployment("dep-1", "lab")).key("s").key("y");
  here.send(refused(Action::Stop, "dep-1", "INVALID_STATE: no"));
  // On the detail, a poll that works does not clear an action's error either.
  here.tick().send(unchanged("dep-1"));
  EXPECT_EQ(errorTexts(here.m), std::vector<std::string>{"INVALID_STATE: no"});
}

TEST(ModelTest, TheListKeepsItsScrollPositionAcrossADetail) {
  Driver d;
  d.send(SizeMsg{100, 20});
  std::vector<api::Deployment> many;
  for (int i = 1; i <= 40; ++i) many.push_back(deployment("dep-" + std::to_string(i), "lab-" + std::to_string(i)));
  d.list(many);
  // At height 20, fifteen "j" presses put the cursor on dep-16 with the view scrolled part way.
  for (int i = 0; i < 15; ++i) d.key("j");
  const int offset = d.m.table.offset();
  ASSERT_GT(offset, 0);
  ASSERT_LT(offset, d.m.table.cursor());  // the cursor is not the first row shown
  d.key("enter").open(deployment("dep-16", "lab-16"));
  d.key("b");
  // After returning from the detail, the list shows the same rows in the same place.
  EXPECT_EQ(d.m.table.offset(), offset);
  EXPECT_EQ(selectedID(d.m.table), "dep-16");
}

TEST(ModelTest, TheListReadsItselfAgainAndNothingWakesASettledDetail) {
  Driver d;
  d.list({deployment("dep-1", "lab")});
  const Clock::time_point read = d.clock;
  // Settled: every 30 seconds, and the age mark each second.
  EXPECT_EQ(wakeAt(d.m), read + std::chrono::seconds(1));
  d.tick(std::chrono::seconds(29));
  EXPECT_EQ(d.last, std::nullopt);
  d.tick(std::chrono::seconds(1));
  EXPECT_EQ(d.last, Command(LoadList{}));
  EXPECT_TRUE(d.m.listLoading);
  d.tick(std::chrono::seconds(30));
  // A due refresh is skipped while the previous load is still in flight.
  EXPECT_EQ(d.last, std::nullopt);  // never two at once

  // While a row shows work under way: every five seconds.
  d.list({stopping("dep-1", "lab")});
  // A row with work under way shortens the refresh interval to five seconds.
  EXPECT_TRUE(d.m.listBusy);
  d.tick(std::chrono::seconds(5));
  EXPECT_EQ(d.last, Command(LoadList{}));
  d.list({stoppedOne("dep-1", "lab")});

  // A settled detail: no read, no clock, nothing at all.
  d.key("enter").open(stoppedOne("dep-1", "lab"));
  // A settled detail asks for no wake-up at all.
  EXPECT_EQ(wakeAt(d.m), std::nullopt);

  // Back from Ctrl-Z, what shows is read again.
  d.send(ContinuedMsg{});
  EXPECT_EQ(d.last, Command(LoadDetail{"dep-1"}));
  d.open(stoppedOne("dep-1", "lab")).key("b");
  d.list({stoppedOne("dep-1", "lab")});
  d.send(ContinuedMsg{});
  EXPECT_EQ(d.last, Command(LoadList{}));
}

TEST(ModelTest, EachDeploymentOpensAtTheNewestOfItsEventsOrTheEndOfItsLogs) {
  Driver d;
  d.send(SizeMsg{100, 24});
  std::vector<api::Event> events;
  for (int i = 0; i < 50; ++i) events.push_back({"t", "s", "st", "event " + std::to_string(i)});
  std::string tail;
  for (int i = 0; i < 50; ++i) tail += "line " + std::to_string(i) + "\n";
  d.key("enter").open(deployment("dep-1", "a"), events, tail);
  EXPECT_TRUE(d.m.viewport.atEnd());
  EXPECT_GT(d.m.viewport.yOffset(), 0);
  // "g" goes to the top and "j" twice scrolls to offset 2; logs then open at their own end.
  d.key("g").key("j").key("j").key("l");
  EXPECT_TRUE(d.m.viewport.atEnd());
  d.key("e");
  // Each panel keeps its own scroll position while the same deployment shows.
  EXPECT_EQ(d.m.viewport.yOffset(), 2);  // the events as they were left
  d.key("b");
  d.m.detailID = "dep-2";
  d.send(detailOf(deployment("dep-2", "b"), events, tail));
  // A new deployment opens at its newest, and scroll positions from the previous deployment are
  // not reused.
  EXPECT_TRUE(d.m.viewport.atEnd());  // its own newest, not where the last one was
  // Wrapping starts on, so one "w" turns it off in both the model and the viewport.
  d.key("w");
  EXPECT_FALSE(d.m.wrap);
  EXPECT_FALSE(d.m.viewport.wrap());
}

TEST(CommandsTest, LoadListPassesResultAndErrorThrough) {
  FakeClient client;
  client.listResult = api::DeploymentRows{{row("dep-1", "a")}, {{"active", 1}, {"total", 1}}};
  // The rows and counts pass through unchanged, and an error passes its message through.
  const listMsg loaded = loadList(client);
  EXPECT_EQ(loaded.deployments.size(), 1u);
  EXPECT_EQ(loaded.counts.at("active"), 1);
  client.listResult = std::unexpected(core::Error("AUTHENTICATION_REQUIRED: sign in again"));
  const listMsg failed = loadList(client);
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err->message, "AUTHENTICATION_REQUIRED: sign in again");
}

TEST(CommandsTest, LoadDetailStopsAfterAFailedDeploymentRead) {
  FakeClient client;
  client.deploymentResult = std::unexpected(core::Error("NOT_FOUND: no such deployment"));
  // A failed record read stops there: no events or logs are asked for. The reply still carries the
  // requested id.
  const detailMsg msg = loadDetail(client, "dep-1");
  EXPECT_EQ(client.calls(), std::vector<std::string>{"Deployment dep-1"});
  ASSERT_TRUE(msg.err);
  EXPECT_EQ(msg.err->message, "NOT_FOUND: no such deployment");
  EXPECT_EQ(msg.deployment.ID, "");
  EXPECT_EQ(msg.id, "dep-1");
  EXPECT_FALSE(msg.gotDeployment);
}

TEST(CommandsTest, LoadDetailAlwaysAsksForBothEventsAndLogsAndKeepsTheFirstError) {
  FakeClient client;
  client.eventsResult = std::unexpected(core::Error("events failed"));
  client.logsResult = std::unexpected(core::Error("logs failed"));
  // Both events and logs are asked for even when events fail, and the first error, from events, is
  // the one kept.
  detailMsg msg = loadDetail(client, "dep-1");
  EXPECT_EQ(client.calls(), (std::vector<std::string>{"Deployment dep-1", "Events dep-1", "Logs dep-1"}));
  EXPECT_EQ(msg.deployment.ID, "dep-1");
  ASSERT_TRUE(msg.err);
  EXPECT_EQ(msg.err->message, "events failed");
  EXPECT_FALSE(msg.gotEvents);
  EXPECT_FALSE(msg.gotLogs);

  client.eventsResult = std::vector<api::Event>{{"t", "s", "st", "m"}};
  msg = loadDetail(client, "dep-1");
  EXPECT_EQ(msg.events.size(), 1u);
  // With events fixed, the logs error is the first left.
  ASSERT_TRUE(msg.err);
  EXPECT_EQ(msg.err->message, "logs failed");
}

TEST(CommandsTest, PollReadsEventsAndLogsOnlyWhenTheRecordChanged) {
  FakeClient client;
  // A FakeClient with no queued since-result answers "unchanged", so only the one call is made.
  pollMsg same = pollDetail(client, "dep-1", "2024-05-01T10:00:00.000Z");
  EXPECT_FALSE(same.changed);
  EXPECT_FALSE(same.err);
  EXPECT_EQ(client.calls(), std::vector<std::string>{"DeploymentResponseSince dep-1 2024-05-01T10:00:00.000Z"});

  FakeClient changing;
  changing.sinceResults.push_back(api::DeploymentDetailResponse{stoppedOne("dep-1", "lab")});
  // A changed record triggers reads of its events and logs as well.
  const pollMsg changed = pollDetail(changing, "dep-1", "t0");
  EXPECT_TRUE(changed.changed);
  EXPECT_EQ(changed.deployment.lifecycle.Label, "Stopped");
  EXPECT_EQ(changing.calls(),
            (std::vector<std::string>{"DeploymentResponseSince dep-1 t0", "Events dep-1", "Logs dep-1"}));

  FakeClient failing;
  failing.sinceResults.push_back(std::unexpected(core::Error("UNAVAILABLE: refused")));
  const pollMsg failed = pollDetail(failing, "dep-1", "t0");
  EXPECT_FALSE(failed.changed);
  ASSERT_TRUE(failed.err);
  // A failed check stops after its one call.
  EXPECT_EQ(failing.calls().size(), 1u);
}

TEST(CommandsTest, RunActionCallsTheMatchingOperation) {
  for (const auto& [action, call] : std::vector<std::pair<Action, std::string>>{
           {Action::Stop, "Stop dep-3"}, {Action::Resume, "Resume dep-3"}, {Action::Attach, "RunAttachTest dep-3"}}) {
    SCOPED_TRACE(call);
    FakeClient client;
    const actionMsg ok = runAction(client, action, "dep-3");
    EXPECT_EQ(client.calls(), std::vector<std::string>{call});
    EXPECT_EQ(ok.message, "Action accepted.");
    EXPECT_FALSE(ok.err);
    // The deployment is the FakeClient's default, dep-1, while the reply's id is the dep-3 asked
    // for, so the id comes from the request and not from the record.
    EXPECT_EQ(ok.deployment.ID, "dep-1");
    EXPECT_EQ(ok.id, "dep-3");

    client.actionResult = std::unexpected(core::Error("INVALID_STATE: no"));
    const actionMsg failed = runAction(client, action, "dep-3");
    EXPECT_EQ(failed.message, "Action failed.");
    ASSERT_TRUE(failed.err);
    // A failed action carries no record.
    EXPECT_EQ(failed.deployment.ID, "");
  }
}

}  // namespace
}  // namespace tui
