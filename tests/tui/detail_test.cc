// The deployment screen: where its panes stand, keys that do nothing, a
// deployment whose read failed, the time since its work began, and the
// text of its fields, events, log tail and help.
#include <gtest/gtest.h>

#include "fake_client.h"
#include "tui/detail.h"
#include "tui/list.h"
#include "tui/model.h"
#include "tui/view.h"

namespace tui {
namespace detail_test {

using tui_test::deployment;
using tui_test::FakeClient;
using tui_test::stoppedOne;
using tui_test::stopping;

// Each expectation checks only part of a whole screen, so a substring match is enough.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// Feeds messages as the program would, each key in a read of its own.
struct Screen80 {
  // Declared before m because members are built in declaration order, and m is built from this
  // client.
  FakeClient client;
  model m = New(client);
  // Holds the command from the latest Update, or none. Tests compare it to see what work a key or
  // message asked for.
  std::optional<Command> last;
  // Incremented for every key, so each KeyMsg carries a fresh batch number.
  std::uint64_t batch = 0;

  explicit Screen80(int height = 24) {
    // Fixes the wall clock at 10:00 and the steady clock at one hour, so the elapsed times on
    // screen can be predicted.
    m.wallNow = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours(10);
    m.now = Clock::time_point(std::chrono::hours(1));
    // The first message sizes the screen to 80 columns; the height defaults to 24.
    send(SizeMsg{80, height});
  }
  Screen80& send(const Msg& msg) {
    // Update consumes the model and returns the next one with an optional command. The command is
    // kept only until the next message replaces it.
    Step step = Update(std::move(m), msg);
    m = std::move(step.next);
    last = std::move(step.command);
    return *this;
  }
  Screen80& key(const std::string& k) { return send(KeyMsg{k, ++batch}); }
  Screen80& keys(const std::vector<std::string>& ks) {
    for (const std::string& k : ks) key(k);
    return *this;
  }
  // Moves both clocks together without sending anything, so a TickMsg must follow for the model to
  // react.
  Screen80& later(std::chrono::seconds by) {
    m.now += by;
    m.wallNow += by;
    return *this;
  }
  // Builds rows with rowOf, the same way real rows are made, so the list's view of a deployment
  // matches the record opened later.
  Screen80& list(const std::vector<api::Deployment>& ds) {
    std::vector<api::DeploymentRow> rows;
    for (const api::Deployment& d : ds) rows.push_back(api::rowOf(d));
    return send(listMsg{std::move(rows), std::nullopt});
  }
  // Marks the deployment as the one viewed and delivers its record, events and log tail in one
  // complete reply.
  Screen80& open(api::Deployment d, std::vector<api::Event> events = {}, std::string tail = "") {
    detailMsg msg;
    msg.id = m.detailID = d.ID;
    msg.deployment = std::move(d);
    msg.events = std::move(events);
    msg.logs.Tail = std::move(tail);
    return send(msg);
  }
  // Renders the current model and flattens it to text with the right padding removed.
  std::string text() const { return tui_test::screen(View(m)); }
};

// Builds numbered lines, each ending in a newline; for example, lines(2, "a ") gives "a 1\na 2\n".
std::string lines(int count, const std::string& stem) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += stem + std::to_string(i) + "\n";
  return out;
}

// The events share the same time, source and stage, so only their messages tell them apart.
std::vector<api::Event> events(int count) {
  std::vector<api::Event> out;
  for (int i = 1; i <= count; ++i)
    out.push_back({"2024-05-01T10:00:00Z", "api", "queued", "event " + std::to_string(i)});
  return out;
}

TEST(DetailPanesTest, ASidewaysScrollStaysWithItsDeploymentAndPane) {
  Screen80 s;
  // Forty lines of more than 200 characters, wider than 80 columns, so the logs pane can scroll
  // sideways.
  const std::string wide = lines(40, std::string(200, 'x') + " long ");
  s.open(deployment("dep-1", "lab-1"), events(30), wide);
  // Events open at the newest.
  EXPECT_TRUE(s.m.viewport.atEnd());
  EXPECT_TRUE(has(s.text(), "event 30"));

  // After l and w, three right presses must leave a horizontal offset above zero. The screen then
  // reports that offset plus one as the column.
  s.keys({"l", "w", "right", "right", "right"});
  ASSERT_GT(s.m.viewport.xOffset(), 0);
  EXPECT_TRUE(has(s.text(), "\u2190 column " + std::to_string(s.m.viewport.xOffset() + 1))) << s.text();
  s.keys({"up", "up"});
  // Saved to prove that each pane keeps its own position across a switch away and back.
  const Viewport::Position logs = s.m.viewport.position();

  // The events pane opens at its own place, and the logs come back as left.
  s.key("e");
  EXPECT_EQ(s.m.viewport.xOffset(), 0);
  EXPECT_TRUE(s.m.viewport.atEnd());
  s.key("l");
  EXPECT_EQ(s.m.viewport.position().x, logs.x);
  EXPECT_EQ(s.m.viewport.position().y, logs.y);

  // Another deployment with short lines: its log pane at the end, column 0.
  s.key("b");
  // b leaves the detail screen first. The logs pane stays chosen for the next deployment, but its
  // offsets do not carry over, and lines that fit the width show no column marker.
  s.open(deployment("dep-2", "lab-2"), {}, lines(40, "short "));
  EXPECT_EQ(s.m.panel, Panel::Logs);
  EXPECT_EQ(s.m.viewport.xOffset(), 0);
  EXPECT_TRUE(s.m.viewport.atEnd());
  const std::string shown = s.text();
  EXPECT_TRUE(has(shown, "short 40")) << shown;
  EXPECT_FALSE(has(shown, "\u2190 column")) << shown;
}

TEST(DetailPanesTest, ARefreshKeepsThePosition) {
  Screen80 s;
  s.open(deployment("dep-1", "lab-1"), events(40));
  s.keys({"up", "up", "up"});
  // Three up presses move off the end, so a refresh that jumped back to the end would change this
  // offset.
  const int y = s.m.viewport.yOffset();
  s.key("r");
  // r asks for a full reload of the same deployment; the reply is then fed in by hand.
  ASSERT_EQ(s.last, Command(LoadDetail{"dep-1"}));
  s.open(deployment("dep-1", "lab-1"), events(40));
  EXPECT_EQ(s.m.viewport.yOffset(), y);
}

TEST(DetailActionsTest, AKeyThatDoesNothingAsksNothingAndSendsNothing) {
  api::Deployment failed = deployment("dep-1", "lab-1", "Failed");
  failed.State = "failed";
  // A failed provider job on a failed record, which makes the refusal of a point to u instead.
  failed.ProviderJob = api::JobSummary{"failed", "launching", "Launch failed", "boom"};
  struct Case {
    std::string name;
    api::Deployment d;
    std::string key;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"stop a stopped core", stoppedOne("dep-1", "lab-1"), "s", "s does nothing: the core is stopped already."},
      {"stop a stopping core", stopping("dep-1", "lab-1"), "s", "s does nothing: the core is stopping already."},
      {"attach to a stopped core", stoppedOne("dep-1", "lab-1"), "a", "a does nothing: the core is stopped."},
      {"resume a running core", deployment("dep-1", "lab-1"), "u",
       "u does nothing: the core is neither stopped nor failed."},
      {"resume a stopping core", stopping("dep-1", "lab-1"), "u", "u does nothing: the core is still stopping."},
      {"attach to a failed core", failed, "a", "a does nothing: the last operation failed; u resumes the core."},
  };
  // Each refused key must set a notice saying why, open no y/n prompt, and leave a later y sending
  // no action with nothing in flight.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen80 s;
    s.open(c.d);
    s.key(c.key);
    EXPECT_EQ(s.m.pending, Action::None);
    EXPECT_EQ(s.m.notice, c.why);
    EXPECT_FALSE(has(s.text(), "y/n"));
    s.key("y");
    // y may still issue some other command; only a RunAction is ruled out.
    EXPECT_FALSE(s.last.has_value() && std::holds_alternative<RunAction>(*s.last));
    EXPECT_TRUE(s.m.inFlight.empty());
  }
}

TEST(DetailActionsTest, APromptWhoseActionNoLongerAppliesSendsNothing) {
  Screen80 s;
  s.open(deployment("dep-1", "lab-1"));
  s.key("s");
  ASSERT_EQ(s.m.pending, Action::Stop);
  // Stopped from elsewhere before the answer.
  pollMsg poll;
  poll.id = "dep-1";
  poll.changed = true;
  poll.deployment = stoppedOne("dep-1", "lab-1");
  // The poll reports the core stopped while the stop prompt is open, so the y that follows is
  // checked against the new record.
  s.send(poll);
  s.key("y");
  // No command is sent at all: the prompt is dropped, and the notice gives the reason s would now
  // get.
  EXPECT_FALSE(s.last.has_value());
  EXPECT_EQ(s.m.notice, "s does nothing: the core is stopped already.");
}

TEST(DetailActionsTest, ABackgroundReadLeavesThePromptAlone) {
  // An attach test under way: the core can still be stopped.
  api::Deployment testing = deployment("dep-1", "lab-1", "Attach test running");
  testing.AttachTestJob = api::JobSummary{"running", "registering_ue", "Registering", ""};
  Screen80 s;
  s.open(testing);
  s.key("s");
  ASSERT_EQ(s.m.pending, Action::Stop);
  pollMsg poll;
  poll.id = "dep-1";
  // A poll whose changed flag is left false carries no record, so the prompt and its target stay
  // as they were.
  s.send(poll);  // no change
  EXPECT_EQ(s.m.pending, Action::Stop);
  s.key("y");
  EXPECT_EQ(s.last, Command(RunAction{Action::Stop, "dep-1"}));
}

TEST(DetailStaleTest, AFailedReadKeepsWhatTheListKnew) {
  Screen80 s;
  // The list knows dep-2 as Degraded, and the stale screen falls back on that row.
  s.list({deployment("dep-1", "lab-1"), deployment("dep-2", "lab-2", "Degraded")});
  s.m.detailID = "dep-2";
  detailMsg failed;
  failed.id = "dep-2";
  failed.err = core::Error("UNAVAILABLE: try again shortly");
  // Every part of the read failed, so the list row is all that is known.
  failed.gotDeployment = failed.gotEvents = failed.gotLogs = false;
  s.send(failed);

  EXPECT_TRUE(s.m.detailStale);
  const std::string shown = s.text();
  EXPECT_TRUE(has(shown, "lab-2  stale")) << shown;
  EXPECT_TRUE(has(shown, "ID:       dep-2")) << shown;
  // The status and region come from the list row. The endpoint lines show "not loaded" in the
  // expectation below.
  EXPECT_TRUE(has(shown, "Status:   Degraded \u00b7 could not be read; as the list showed it")) << shown;
  EXPECT_TRUE(has(shown, "Region:   us-east-1")) << shown;
  EXPECT_TRUE(has(shown, "AMF N2:   not loaded")) << shown;
  EXPECT_TRUE(has(shown, "Not loaded: the deployment could not be read; r tries again.")) << shown;
  EXPECT_FALSE(has(shown, "No events.")) << shown;
  EXPECT_TRUE(has(shown, "UNAVAILABLE: try again shortly")) << shown;
  // Nothing is known to act on.
  s.key("s");
  EXPECT_EQ(s.m.pending, Action::None);
  // With no record read, s is refused with a hint to read again.
  EXPECT_EQ(s.m.notice, "s does nothing: the deployment could not be read; r reads it again.");

  // Read again by itself, whole (no record to compare with), or by r.
  s.later(std::chrono::seconds(5));
  s.send(TickMsg{});
  // Five seconds after the failure, a tick issues a PollDetail whose second field is empty,
  // because there is no record time to send.
  EXPECT_EQ(s.last, Command(PollDetail{"dep-2", ""}));
  // A poll that fails again keeps the screen stale; only the good reply opened below clears it.
  s.send(pollMsg{"dep-2", false, {}, {}, {}, core::Error("UNAVAILABLE: still down")});
  EXPECT_TRUE(s.m.detailStale);
  s.key("r");
  ASSERT_EQ(s.last, Command(LoadDetail{"dep-2"}));
  s.open(deployment("dep-2", "lab-2"), events(3));
  EXPECT_FALSE(s.m.detailStale);
  EXPECT_TRUE(has(s.text(), "Provider: aws-cli")) << s.text();
  EXPECT_TRUE(has(s.text(), "event 3")) << s.text();
}

TEST(DetailStaleTest, APartThatFailedSaysSo) {
  Screen80 s;
  s.m.detailID = "dep-1";
  detailMsg msg;
  msg.id = "dep-1";
  msg.deployment = deployment("dep-1", "lab-1");
  msg.logs.Tail = "one\n";
  msg.err = core::Error("UNAVAILABLE: events");
  // Only the events part failed. The record and logs still arrived, so the screen is not stale,
  // and only the events pane says what is missing.
  msg.gotEvents = false;
  s.send(msg);
  EXPECT_FALSE(s.m.detailStale);
  EXPECT_TRUE(has(s.text(), "Not loaded: the events could not be loaded; r tries again.")) << s.text();
  s.key("l");
  EXPECT_TRUE(has(s.text(), "one")) << s.text();
}

TEST(DetailStaleTest, AStaleStatusTakesTheListsToneAndFitsItsLine) {
  // A running core whose attach test failed: a warning, not a failure.
  api::Deployment d = deployment("dep-att01", "attach-failed-core", "Attach test failed");
  // The lifecycle tone says danger, but toneOf gives this row a warning. The stale status must use
  // the row's tone.
  d.lifecycle.Tone = "danger";
  ASSERT_EQ(toneOf(api::rowOf(d)), Tone::Warning);
  Screen80 s;
  s.list({d});
  s.m.detailID = "dep-att01";
  detailMsg failed;
  failed.id = "dep-att01";
  failed.err = core::Error("INTERNAL: boom");
  failed.gotDeployment = failed.gotEvents = failed.gotLogs = false;
  s.send(failed);
  ASSERT_TRUE(s.m.detailStale);
  // Searches the styled lines rather than plain text, so the style of the label's span can be
  // checked.
  const Text screen = View(s.m);
  const auto status = std::find_if(screen.begin(), screen.end(),
                                   [](const Line& l) { return has(l.plain(), "Status:   "); });
  ASSERT_NE(status, screen.end());
  EXPECT_TRUE(has(status->plain(), "Attach test failed \u00b7 could not be read")) << status->plain();
  const auto label = std::find_if(status->spans.begin(), status->spans.end(),
                                  [](const Span& span) { return span.text == "Attach test failed"; });
  ASSERT_NE(label, status->spans.end());
  EXPECT_EQ(label->style, toneStyle(Tone::Warning));
}

TEST(DetailStaleTest, ADeploymentGoneOnRefreshIsStaleAndRefusesActions) {
  Screen80 s;
  const api::Deployment stopped = stoppedOne("dep-5", "lab-5");
  s.list({stopped});
  s.open(stopped);
  // Before the reload, the stopped core can be resumed.
  ASSERT_TRUE(actionApplies(s.m, Action::Resume));
  s.key("r");
  ASSERT_EQ(s.last, Command(LoadDetail{"dep-5"}));
  detailMsg gone;
  gone.id = "dep-5";
  gone.err = core::Error("NOT_FOUND: deployment dep-5 not found");
  gone.gotDeployment = gone.gotEvents = gone.gotLogs = false;
  // NOT_FOUND means the deployment is gone. The screen turns stale and Resume stops applying,
  // though a record was shown before.
  s.send(gone);
  EXPECT_TRUE(s.m.detailStale);
  EXPECT_FALSE(actionApplies(s.m, Action::Resume));
  const std::string shown = s.text();
  EXPECT_TRUE(has(shown, "lab-5  stale")) << shown;
  EXPECT_TRUE(has(shown, "NOT_FOUND: deployment dep-5 not found")) << shown;
  s.key("u");
  EXPECT_EQ(s.m.pending, Action::None);
  // A background read of work under way finds it gone just the same.
  Screen80 p;
  p.list({stopping("dep-5", "lab-5")});
  p.open(stopping("dep-5", "lab-5"));
  // Work under way makes the tick poll, and the poll's NOT_FOUND has the same effect as the
  // reload's.
  p.later(std::chrono::seconds(5)).send(TickMsg{});
  ASSERT_TRUE(p.last.has_value() && std::holds_alternative<PollDetail>(*p.last));
  p.send(pollMsg{"dep-5", false, {}, {}, {}, core::Error("NOT_FOUND: deployment dep-5 not found")});
  EXPECT_TRUE(p.m.detailStale);
  EXPECT_TRUE(has(p.text(), "lab-5  stale")) << p.text();
  // Any other failure of a refresh keeps the record shown.
  Screen80 t;
  t.open(stopped);
  t.key("r");
  // Reuses the reply in which every part failed, changing only the error code to UNAVAILABLE.
  gone.err = core::Error("UNAVAILABLE: try again shortly");
  t.send(gone);
  EXPECT_FALSE(t.m.detailStale);
  EXPECT_TRUE(actionApplies(t.m, Action::Resume));
}

TEST(DetailActionsTest, ANoticeLastsUntilTheNextKeyOrChange) {
  Screen80 s;
  s.open(stopping("dep-1", "lab-1"));
  // Each of these keys must clear the notice. ? opens the help, which is closed again so the next
  // s reaches the detail screen.
  for (const char* k : {"e", "j", "?", "w"}) {
    SCOPED_TRACE(k);
    s.key("s");
    ASSERT_EQ(s.m.notice, "s does nothing: the core is stopping already.");
    s.key(k);
    EXPECT_EQ(s.m.notice, "");
    if (s.m.help) s.key("?");
  }
  // Stopped meanwhile: the note no longer holds.
  s.key("s");
  pollMsg poll;
  poll.id = "dep-1";
  poll.changed = true;
  poll.deployment = stoppedOne("dep-1", "lab-1");
  // A changed record clears the notice, because its reason may no longer hold.
  s.send(poll);
  EXPECT_EQ(s.m.notice, "");
  EXPECT_FALSE(has(s.text(), "stopping already")) << s.text();

  // The note of an action still running stays.
  Screen80 r;
  r.open(deployment("dep-1", "lab-1"));
  // s then y sends the stop. Its running notice survives a pane switch, unlike a refusal notice.
  r.keys({"s", "y"});
  ASSERT_EQ(r.last, Command(RunAction{Action::Stop, "dep-1"}));
  r.key("e");
  EXPECT_EQ(r.m.notice, "Running stop...");
}

TEST(DetailActionsTest, ThePromptKeepsTheIdAndTheQuestionAtAnyWidth) {
  const std::string longName = "production-core-frankfurt-eu-central-1-slice-embb-primary-eu-01";
  // At 63 characters, the name must be cut even at 80 columns.
  ASSERT_EQ(longName.size(), 63u);
  struct Case {
    std::string name;
    std::string id;
    std::string key;
    int width;
    std::string shows;
  };
  // The prompt gives up the name before the id. The name is cut with an ellipsis first; at 24 or
  // 32 columns only the id remains, and an empty name likewise leaves only the id.
  const std::vector<Case> cases = {
      {longName, "dep-7f3a9c2e41", "s", 80, "Stop the hosted core production-core-frankfurt-eu-cen\u2026 (dep-7f3a9c2e41)? y/n"},
      {longName, "dep-7f3a9c2e41", "s", 40, "Stop producti\u2026 (dep-7f3a9c2e41)? y/n"},
      {longName, "dep-7f3a9c2e41", "s", 24, "Stop dep-7f3a9c2e41? y/n"},
      {"attach-failed-core", "dep-att01", "s", 32, "Stop dep-att01? y/n"},
      {"attach-failed-core", "dep-att01", "s", 40, "Stop attach-failed\u2026 (dep-att01)? y/n"},
      {longName, "dep-7f3a9c2e41", "a", 80,
       "Run hosted UERANSIM attach validation on production-c\u2026 (dep-7f3a9c2e41)? y/n"},
      {"", "dep-7f3a9c2e41", "s", 24, "Stop dep-7f3a9c2e41? y/n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " at " + std::to_string(c.width) + " " + c.name);
    Screen80 s;
    s.send(SizeMsg{c.width, 24});
    s.open(deployment(c.id, c.name));
    s.key(c.key);
    ASSERT_NE(s.m.pending, Action::None);
    EXPECT_TRUE(has(s.text(), c.shows)) << s.text();
  }
  // Resume keeps its warning while there is room for it.
  api::Deployment stopped = stoppedOne("dep-7f3a9c2e41", longName);
  // confirmText is called directly with a width. At 76 columns, a short name leaves room for the
  // full warning and the long name gets the short form. At 18 columns, even the id is cut from the
  // left.
  EXPECT_EQ(confirmText(Action::Resume, stoppedOne("dep-7f3a9c2e41", "lab-1"), 76),
            "Resume lab-1 (dep-7f3a9c2e41)? May restart billable AWS infrastructure. y/n");
  EXPECT_TRUE(has(confirmText(Action::Resume, stopped, 76), "(dep-7f3a9c2e41)? May bill. y/n"));
  EXPECT_EQ(confirmText(Action::Resume, stopped, 18), "\u2026p-7f3a9c2e41? y/n");
}

TEST(DetailElapsedTest, TheElapsedTimeCountsFromWhenTheWorkBeganOnEveryVisit) {
  Screen80 s;
  api::Deployment d = stopping("dep-1", "lab-1");
  d.UpdatedAt = "2024-05-01T09:55:00Z";  // five minutes before the view's clock
  s.list({d});
  s.open(d);
  // Elapsed time is the wall clock minus UpdatedAt: 10:00 minus 09:55 gives 5:00.
  EXPECT_TRUE(has(s.text(), "Stopping \u280b 5:00")) << s.text();
  s.later(std::chrono::seconds(12));
  // Twelve seconds later, a tick redraws the count as 5:12.
  s.send(TickMsg{});
  EXPECT_TRUE(has(s.text(), " 5:12 \u00b7 Core is running")) << s.text();

  s.key("b");
  s.list({d});
  s.later(std::chrono::seconds(30));
  // A later step of the same work moves the record's time on; the count does not restart.
  d.UpdatedAt = "2024-05-01T10:00:40Z";
  s.open(d);
  // The count runs from the first start the model saw: 5:12 plus 30 seconds gives 5:42. The new
  // UpdatedAt would have given 0:02, from 10:00:42 minus 10:00:40.
  EXPECT_TRUE(has(s.text(), " 5:42")) << s.text();

  // Once the list shows the work done, the next work counts afresh.
  s.key("b");
  s.list({stoppedOne("dep-1", "lab-1")});
  // workBegan holds the recorded start times; a settled row in the list clears them.
  EXPECT_TRUE(s.m.workBegan.empty());
}

TEST(DetailAuthTest, ARefusedTokenNamesTheWayOut) {
  Screen80 s;
  s.send(listMsg{{}, core::Error("AUTHENTICATION_REQUIRED: token expired")});
  // Only the authentication error gets the hint naming the login command and r; the unavailable
  // error below must not.
  EXPECT_TRUE(has(s.text(), "AUTHENTICATION_REQUIRED: token expired \u2014 run `zqv auth login`, then press r"))
      << s.text();
  s.send(listMsg{{}, core::Error("UNAVAILABLE: later")});
  EXPECT_FALSE(has(s.text(), "auth login")) << s.text();
}

TEST(DetailTextTest, FieldsEventsAndLogTail) {
  Screen80 s;
  api::Deployment d = stoppedOne("dep-1", "lab-1");
  d.lifecycle.Detail = "Core stopped; storage kept";
  // Empty endpoints read "not yet assigned", unlike the "not loaded" shown after a failed read.
  d.endpoints = {};
  s.open(d, {{"2024-05-01T10:00:00Z", "api", "queued", "accepted"}}, lines(200, "line "));
  const std::string shown = s.text();
  EXPECT_TRUE(has(shown, "Status:   Stopped \u00b7 Core stopped; storage kept")) << shown;
  EXPECT_TRUE(has(shown, "AMF N2:   not yet assigned")) << shown;
  EXPECT_TRUE(has(shown, "UPF N3:   not yet assigned")) << shown;
  // The stage column is as wide as its text.
  EXPECT_TRUE(has(shown, "2024-05-01T10:00:00Z  api  queued  accepted")) << shown;
  // The line break ending the last line adds no line.
  s.key("l");
  // l switches to the logs so that the pane's line count appears.
  EXPECT_TRUE(has(s.text(), "of 200")) << s.text();
}

TEST(DetailHelpTest, TheWayOutShowsAt80x24AndQOrEscClosesOnlyTheHelp) {
  // Each closer is checked on a fresh screen.
  for (const std::string closer : {"q", "esc"}) {
    SCOPED_TRACE(closer);
    Screen80 s;
    s.open(deployment("dep-1", "lab-1"));
    s.key("?");
    EXPECT_TRUE(has(s.text(), "q or esc closes this help")) << s.text();
    s.key(closer);
    EXPECT_FALSE(s.m.help);
    EXPECT_FALSE(s.last.has_value());  // no quit
    // The detail screen stays; only the help closes.
    EXPECT_EQ(s.m.view, Screen::Detail);
  }
}

}  // namespace detail_test
}  // namespace tui
