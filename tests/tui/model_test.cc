#include "tui/model.h"

#include <gtest/gtest.h>

#include "fake_client.h"
#include "tui/view.h"

namespace tui {
namespace {

using tui_test::deployment;
using tui_test::FakeClient;
using tui_test::row;

/// Feeds messages one after another and keeps the last step's command.
struct Driver {
  FakeClient client;
  model m = New(client);
  std::optional<Command> last;

  Driver& send(const Msg& msg) {
    Step step = Update(std::move(m), msg);
    m = std::move(step.next);
    last = std::move(step.command);
    return *this;
  }
  Driver& key(const std::string& k) { return send(KeyMsg{k}); }
  Driver& list(const std::vector<api::Deployment>& ds) {
    std::vector<api::DeploymentRow> rows;
    for (const api::Deployment& d : ds) rows.push_back(api::rowOf(d));
    return send(listMsg{std::move(rows), std::nullopt});
  }
  Driver& open(api::Deployment d) { return send(detailMsg{std::move(d), {}, {}, std::nullopt}); }
};

TEST(ModelTest, NewStartsOnTheListWithAFocusedTableAndInitLoadsTheList) {
  FakeClient client;
  const model m = New(client);
  EXPECT_EQ(m.client, &client);
  EXPECT_EQ(m.view, "list");
  EXPECT_EQ(m.panel, "events");
  EXPECT_TRUE(m.table.focused());
  EXPECT_EQ(m.table.height(), 12);
  EXPECT_EQ(m.viewport.width(), 80);
  EXPECT_EQ(m.viewport.height(), 16);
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
    std::string view;
    std::string pending;
    std::string panel = "events";
  };
  const std::vector<Case> cases = {
      {"q quits", false, "q", Quit{}, "list", ""},
      {"ctrl+c quits in detail", true, "ctrl+c", Quit{}, "detail", ""},
      {"enter opens the selected row", false, "enter", LoadDetail{"dep-1"}, "list", ""},
      {"enter in detail goes to the viewport", true, "enter", std::nullopt, "detail", ""},
      {"r in list reloads the list", false, "r", LoadList{}, "list", ""},
      {"r in detail reloads the detail", true, "r", LoadDetail{"dep-2"}, "detail", ""},
      {"b goes back", true, "b", std::nullopt, "list", ""},
      {"esc goes back", true, "esc", std::nullopt, "list", ""},
      {"s asks to stop", true, "s", std::nullopt, "detail", "stop"},
      {"u asks to resume", true, "u", std::nullopt, "detail", "resume"},
      {"a asks to attach", true, "a", std::nullopt, "detail", "attach"},
      {"s in list does nothing", false, "s", std::nullopt, "list", ""},
      {"a in list does nothing", false, "a", std::nullopt, "list", ""},
      {"l in list picks the logs panel", false, "l", std::nullopt, "list", "", "logs"},
      {"l in detail picks the logs panel", true, "l", std::nullopt, "detail", "", "logs"},
      {"y with nothing pending is an ordinary key", true, "y", std::nullopt, "detail", ""},
      {"n with nothing pending is an ordinary key", false, "n", std::nullopt, "list", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    d.list({deployment("dep-1", "lab-1"), deployment("dep-2", "lab-2")});
    if (c.inDetail) d.open(deployment("dep-2", "lab-2"));
    d.key(c.key);
    EXPECT_EQ(d.last, c.command);
    EXPECT_EQ(d.m.view, c.view);
    EXPECT_EQ(d.m.pending, c.pending);
    EXPECT_EQ(d.m.panel, c.panel);
    EXPECT_EQ(d.m.notice, "");
  }
}

TEST(ModelTest, ConfirmationRunsOrCancelsTheAction) {
  Driver d;
  d.open(deployment("dep-7", "lab-7")).key("s");
  d.key("y");
  EXPECT_EQ(d.last, Command(RunAction{"stop", "dep-7"}));
  EXPECT_EQ(d.m.pending, "");
  EXPECT_EQ(d.m.notice, "Running stop...");

  for (const std::string cancel : {"n", "esc"}) {
    SCOPED_TRACE(cancel);
    d.key("a").key(cancel);
    EXPECT_EQ(d.last, std::nullopt);
    EXPECT_EQ(d.m.pending, "");
    EXPECT_EQ(d.m.notice, "Cancelled.");
    EXPECT_EQ(d.m.view, "detail");  // esc while pending cancels and stays
  }
}

TEST(ModelTest, TheLaterActionKeyReplacesTheEarlierOne) {
  Driver d;
  d.open(deployment("dep-7", "lab-7")).key("s").key("u");
  EXPECT_EQ(d.m.pending, "resume");
  d.key("y");
  EXPECT_EQ(d.last, Command(RunAction{"resume", "dep-7"}));
}

TEST(ModelTest, PendingActionSurvivesGoingBackAndRunsForTheDetailShownLast) {
  Driver d;
  d.list({deployment("dep-1", "lab-1"), deployment("dep-2", "lab-2")});
  d.open(deployment("dep-2", "lab-2")).key("a").key("b");
  EXPECT_EQ(d.m.view, "list");
  EXPECT_EQ(d.m.pending, "attach");
  EXPECT_EQ(selectedID(d.m.table), "dep-1");
  d.key("y");
  EXPECT_EQ(d.last, Command(RunAction{"attach", "dep-2"}));
}

TEST(ModelTest, QuitWhilePendingRunsNothing) {
  Driver d;
  d.open(deployment("dep-1", "lab-1")).key("s").key("q");
  EXPECT_EQ(d.last, Command(Quit{}));
}

TEST(ModelTest, OtherKeysWhilePendingKeepThePromptAndAreHandledAsUsual) {
  Driver d;
  d.open(deployment("dep-1", "lab-1")).key("s").key("r");
  EXPECT_EQ(d.last, Command(LoadDetail{"dep-1"}));
  EXPECT_EQ(d.m.pending, "stop");
}

TEST(ModelTest, TerminalSizeSetsWidgetSizesWithFloors) {
  struct Case {
    int width, height, tableHeight, viewportWidth, viewportHeight;
  };
  for (const Case& c : {Case{30, 10, 5, 26, 5}, Case{22, 40, 33, 20, 30}, Case{120, 40, 33, 116, 30},
                        Case{0, 0, 5, 20, 5}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Driver d;
    d.send(SizeMsg{c.width, c.height});
    EXPECT_EQ(d.m.width, c.width);
    EXPECT_EQ(d.m.height, c.height);
    EXPECT_EQ(d.m.table.height(), c.tableHeight);
    EXPECT_EQ(d.m.viewport.width(), c.viewportWidth);
    EXPECT_EQ(d.m.viewport.height(), c.viewportHeight);
    EXPECT_EQ(d.last, std::nullopt);
  }
}

TEST(ModelTest, LateDetailResultSwitchesToTheDetailAndClearsPromptAndNotice) {
  Driver d;
  d.list({deployment("dep-1", "lab-1")});
  d.open(deployment("dep-1", "lab-1")).key("s").key("b");
  ASSERT_EQ(d.m.view, "list");
  d.m.notice = "Action accepted.";
  d.send(detailMsg{deployment("dep-9", "old"), {}, {}, core::Error("events: boom")});
  EXPECT_EQ(d.m.view, "detail");
  EXPECT_EQ(d.m.detail.ID, "dep-9");
  EXPECT_EQ(d.m.pending, "");
  EXPECT_EQ(d.m.notice, "");
  ASSERT_TRUE(d.m.err);
  EXPECT_EQ(d.m.err->message, "events: boom");
}

TEST(ModelTest, EnterWithoutASelectedRowStartsNothing) {
  Driver empty;
  empty.key("enter");
  EXPECT_EQ(empty.last, std::nullopt);

  // A refresh that shortens the list leaves the cursor beyond the last row.
  Driver d;
  d.list({deployment("dep-1", "a"), deployment("dep-2", "b"), deployment("dep-3", "c")});
  d.key("down").key("down");
  EXPECT_EQ(selectedID(d.m.table), "dep-3");
  d.list({deployment("dep-1", "a")});
  EXPECT_EQ(d.m.table.cursor(), 2);
  EXPECT_EQ(selectedID(d.m.table), "");
  d.key("enter");
  EXPECT_EQ(d.last, std::nullopt);
}

TEST(ModelTest, ListResultsReplaceRowsAndError) {
  Driver d;
  d.send(listMsg{{}, core::Error("UNAVAILABLE: down")});
  ASSERT_TRUE(d.m.err);
  d.list({deployment("dep-1", "lab", "  ")});
  EXPECT_FALSE(d.m.err);
  ASSERT_EQ(d.m.table.rows().size(), 1u);
  EXPECT_EQ(d.m.table.rows()[0],
            (Row{"lab", "unknown", "us-east-1", "2024-05-01T10:00:00.000Z", "dep-1"}));
}

TEST(ModelTest, ActionResults) {
  Driver d;
  d.open(deployment("dep-1", "lab-1"));
  d.send(actionMsg{{}, core::Error("INVALID_STATE: already stopped"), "Action failed."});
  EXPECT_EQ(d.last, std::nullopt);
  EXPECT_EQ(d.m.notice, "Action failed.");
  EXPECT_EQ(d.m.detail.Name, "lab-1");
  EXPECT_EQ(d.m.view, "detail");

  d.send(actionMsg{deployment("dep-1", "renamed"), std::nullopt, "Action accepted."});
  EXPECT_EQ(d.last, Command(LoadDetail{"dep-1"}));
  EXPECT_EQ(d.m.notice, "Action accepted.");
  EXPECT_FALSE(d.m.err);
  EXPECT_EQ(d.m.detail.Name, "renamed");
}

TEST(ModelTest, FailedDetailLoadOpensAnEmptyDetailAndRefreshAsksForTheEmptyId) {
  Driver d;
  d.send(detailMsg{{}, {}, {}, core::Error("NOT_FOUND: gone")});
  EXPECT_EQ(d.m.view, "detail");
  d.key("r");
  EXPECT_EQ(d.last, Command(LoadDetail{""}));
}

TEST(ModelTest, PanelChosenInTheListDecidesTheNextDetail) {
  Driver d;
  d.key("l");
  d.send(detailMsg{deployment("dep-1", "lab"), {}, api::LogTail{"booted\n"}, std::nullopt});
  EXPECT_EQ(plainText(d.m.viewport.content()), "booted\n");
  d.key("e");
  EXPECT_EQ(plainText(d.m.viewport.content()), "No events.");
}

TEST(ModelTest, DetailKeysScrollTheViewportAndListKeysMoveTheTable) {
  Driver d;
  d.list({deployment("dep-1", "a"), deployment("dep-2", "b")});
  d.key("j");
  EXPECT_EQ(d.m.table.cursor(), 1);
  std::string tail;
  for (int i = 0; i < 40; ++i) tail += "line " + std::to_string(i) + "\n";
  d.key("l").send(detailMsg{deployment("dep-2", "b"), {}, api::LogTail{tail}, std::nullopt});
  d.key("j").key("j");
  EXPECT_EQ(d.m.viewport.yOffset(), 2);
  EXPECT_EQ(d.m.table.cursor(), 1);  // the table stays put while the detail shows
  d.key("b").key("k");
  EXPECT_EQ(d.m.table.cursor(), 0);  // "b" then reaches the table, which ignores it
}

TEST(CommandsTest, LoadListPassesResultAndErrorThrough) {
  FakeClient client;
  client.listResult = std::vector<api::DeploymentRow>{row("dep-1", "a")};
  EXPECT_EQ(loadList(client).deployments.size(), 1u);
  client.listResult = std::unexpected(core::Error("AUTHENTICATION_REQUIRED: sign in again"));
  const listMsg failed = loadList(client);
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err->message, "AUTHENTICATION_REQUIRED: sign in again");
}

TEST(CommandsTest, LoadDetailStopsAfterAFailedDeploymentRead) {
  FakeClient client;
  client.deploymentResult = std::unexpected(core::Error("NOT_FOUND: no such deployment"));
  const detailMsg msg = loadDetail(client, "dep-1");
  EXPECT_EQ(client.calls(), std::vector<std::string>{"Deployment dep-1"});
  ASSERT_TRUE(msg.err);
  EXPECT_EQ(msg.err->message, "NOT_FOUND: no such deployment");
  EXPECT_EQ(msg.deployment.ID, "");
}

TEST(CommandsTest, LoadDetailAlwaysAsksForBothEventsAndLogsAndKeepsTheFirstError) {
  FakeClient client;
  client.eventsResult = std::unexpected(core::Error("events failed"));
  client.logsResult = std::unexpected(core::Error("logs failed"));
  detailMsg msg = loadDetail(client, "dep-1");
  EXPECT_EQ(client.calls(), (std::vector<std::string>{"Deployment dep-1", "Events dep-1", "Logs dep-1"}));
  EXPECT_EQ(msg.deployment.ID, "dep-1");
  ASSERT_TRUE(msg.err);
  EXPECT_EQ(msg.err->message, "events failed");

  client.eventsResult = std::vector<api::Event>{{"t", "s", "st", "m"}};
  msg = loadDetail(client, "dep-1");
  EXPECT_EQ(msg.events.size(), 1u);
  ASSERT_TRUE(msg.err);
  EXPECT_EQ(msg.err->message, "logs failed");
}

TEST(CommandsTest, RunActionCallsTheMatchingOperation) {
  for (const auto& [action, call] : std::vector<std::pair<std::string, std::string>>{
           {"stop", "Stop dep-3"}, {"resume", "Resume dep-3"}, {"attach", "RunAttachTest dep-3"}}) {
    SCOPED_TRACE(action);
    FakeClient client;
    const actionMsg ok = runAction(client, action, "dep-3");
    EXPECT_EQ(client.calls(), std::vector<std::string>{call});
    EXPECT_EQ(ok.message, "Action accepted.");
    EXPECT_FALSE(ok.err);
    EXPECT_EQ(ok.deployment.ID, "dep-1");

    client.actionResult = std::unexpected(core::Error("INVALID_STATE: no"));
    const actionMsg failed = runAction(client, action, "dep-3");
    EXPECT_EQ(failed.message, "Action failed.");
    ASSERT_TRUE(failed.err);
    EXPECT_EQ(failed.deployment.ID, "");
  }
}

}  // namespace
}  // namespace tui
