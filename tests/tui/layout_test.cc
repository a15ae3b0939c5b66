// The screens at fixed terminal sizes, as text, without a terminal.

#include <gtest/gtest.h>

#include <random>

#include "fake_client.h"
#include "tui/cells.h"
#include "tui/model.h"
#include "tui/view.h"

namespace tui {
namespace {

using tui_test::deployment;
using tui_test::FakeClient;
using tui_test::screen;

struct Screens {
  FakeClient client;
  model m = New(client);
  std::uint64_t batch = 0;

  Screens(int width, int height) { send(SizeMsg{width, height}); }

  void send(const Msg& msg) {
    // The deployments were updated at 10:00 that day: 3h12m ago.
    m.wallNow = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(13) + std::chrono::minutes(12);
    m = Update(std::move(m), msg).next;
  }
  void key(const std::string& k) { send(KeyMsg{k, ++batch}); }

  void list(int count) {
    std::vector<api::DeploymentRow> rows;
    for (int i = 1; i <= count; ++i) {
      rows.push_back(api::rowOf(deployment("dep-00000" + std::to_string(i), "lab-" + std::to_string(i))));
    }
    send(listMsg{std::move(rows), std::nullopt});
  }

  /// The detail of lab-1 with a few events, a stop prompt and an error.
  void detailWithPromptAndError() {
    list(3);
    key("enter");
    detailMsg msg;
    msg.id = "dep-000001";
    msg.deployment = deployment("dep-000001", "lab-1");
    for (int i = 0; i < 12; ++i) {
      msg.events.push_back({"2024-05-01T10:0" + std::to_string(i % 10) + ":00Z", "provider", "installing_core",
                            "step " + std::to_string(i)});
    }
    send(msg);
    key("r");
    detailMsg failed;
    failed.id = "dep-000001";
    failed.err = core::Error("UNAVAILABLE: the service did not answer");
    failed.gotDeployment = failed.gotEvents = failed.gotLogs = false;
    send(failed);
    key("s");
  }
};

/// What every screen holds to, whatever its state.
void expectFits(const model& m, const Text& text) {
  EXPECT_LE(static_cast<int>(text.size()), m.height);
  for (const Line& line : text) EXPECT_LE(line.width(), m.width) << line.plain();
  const std::string shown = screen(text);
  const std::string title = m.view == Screen::Detail ? "lab-1" : "zqv deployments";
  const std::string help = m.view == Screen::Detail ? "b back" : "enter detail";
  EXPECT_NE(shown.find(title.substr(0, static_cast<std::size_t>(m.width))), std::string::npos) << shown;
  // A help line too wide for the terminal keeps the keys that fit and "? help".
  EXPECT_TRUE(shown.find(help.substr(0, static_cast<std::size_t>(m.width))) != std::string::npos ||
              shown.find("? help") != std::string::npos)
      << shown;
}

TEST(LayoutTest, NoScreenIsTallerOrWiderThanTheTerminal) {
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{80, 24}, {100, 22}, {30, 10}, {20, 5}, {120, 40}, {100, 13}, {12, 3}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    Screens list(width, height);
    list.list(50);
    list.send(listMsg{{}, core::Error("UNAVAILABLE: down")});
    list.key("/");
    expectFits(list.m, View(list.m));

    Screens detail(width, height);
    detail.detailWithPromptAndError();
    expectFits(detail.m, View(detail.m));
    detail.key("?");
    expectFits(detail.m, View(detail.m));
  }
}

TEST(LayoutTest, AHurriedUserNeverGetsAScreenLargerThanTheTerminal) {
  // Keys, sizes and results in a fixed random order: whatever happens, the
  // screen fits and the update never fails.
  std::mt19937 random(20261214);
  const std::vector<std::string> keys = {"j", "k", "G", "g", "enter", "b", "esc", "r", "e", "l", "w", "left", "right",
                                         "s", "u", "a", "y", "n", "?", "/", "x", "backspace", "pgdown", "ctrl+d"};
  FakeClient client;
  model m = New(client);
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "word" + std::to_string(i) + (i % 7 == 0 ? "\u5b9f " : " ");
  std::uint64_t batch = 0;
  for (int step = 0; step < 1500; ++step) {
    m.now += std::chrono::milliseconds(random() % 3000);
    Msg msg;
    switch (random() % 8) {
      case 0: msg = SizeMsg{static_cast<int>(random() % 130), static_cast<int>(random() % 50)}; break;
      case 1: {
        std::vector<api::DeploymentRow> rows;
        for (int i = 0, n = static_cast<int>(random() % 40); i < n; ++i) {
          api::DeploymentRow row = tui_test::row("dep-" + std::to_string(i), i % 5 == 0 ? longText : "lab");
          row.Tone = i % 3 == 0 ? "danger" : "progress";
          rows.push_back(row);
        }
        msg = listMsg{rows, random() % 4 == 0 ? std::optional<core::Error>(core::Error(longText)) : std::nullopt};
        break;
      }
      case 2: {
        detailMsg detail;
        detail.id = m.detailID;
        detail.deployment = random() % 2 ? tui_test::stopping(m.detailID, longText) : deployment(m.detailID, "lab");
        for (int i = 0, n = static_cast<int>(random() % 30); i < n; ++i) detail.events.push_back({"t", "s", "st", longText});
        detail.logs.Tail = longText + "\n" + longText;
        if (random() % 3 == 0) detail.err = core::Error(longText);
        msg = detail;
        break;
      }
      case 3: {
        actionMsg action;
        action.id = m.detail.ID;
        action.action = Action::Stop;
        action.err = core::Error(longText);
        action.message = "Action failed.";
        msg = action;
        break;
      }
      case 4: msg = TickMsg{}; break;
      default: msg = KeyMsg{keys[random() % keys.size()], ++batch}; break;
    }
    m = Update(std::move(m), msg).next;
    const Text text = View(m);
    if (m.height > 0) {
      ASSERT_LE(static_cast<int>(text.size()), m.height) << step;
    }
    if (m.width > 0) {
      for (const Line& line : text) ASSERT_LE(line.width(), m.width) << step << ": " << line.plain();
    }
  }
}

/// Lines joined as the screen shows them.
std::string lines(std::initializer_list<std::string_view> all) {
  std::string out;
  bool first = true;
  for (std::string_view line : all) {
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

TEST(LayoutTest, ListAt80x24) {
  Screens s(80, 24);
  s.list(30);
  // The header line, then the table in every line left: 17 rows, then the
  // bottom padding. The columns give up what their cells do not need, so
  // that every column fits and the ID shows whole; the ages are on the
  // model's clock.
  EXPECT_EQ(screen(View(s.m)), lines({
      "",
      "  zqv deployments",
      "  enter detail  r refresh  q quit  / filter  o sort  ? help",
      "  0 failing \u00b7 30 total \u00b7 updated just now",
      "  Name                     Status            Region         Age    ID",
      "  ─────────────────────────────────────────────────── by status \u00b7 1\u201317 of 30 \u2500",
      "  lab-1                    Ready             us-east-1      3h12m  dep-000001",
      "  lab-2                    Ready             us-east-1      3h12m  dep-000002",
      "  lab-3                    Ready             us-east-1      3h12m  dep-000003",
      "  lab-4                    Ready             us-east-1      3h12m  dep-000004",
      "  lab-5                    Ready             us-east-1      3h12m  dep-000005",
      "  lab-6                    Ready             us-east-1      3h12m  dep-000006",
      "  lab-7                    Ready             us-east-1      3h12m  dep-000007",
      "  lab-8                    Ready             us-east-1      3h12m  dep-000008",
      "  lab-9                    Ready             us-east-1      3h12m  dep-000009",
      "  lab-10                   Ready             us-east-1      3h12m  dep-0000010",
      "  lab-11                   Ready             us-east-1      3h12m  dep-0000011",
      "  lab-12                   Ready             us-east-1      3h12m  dep-0000012",
      "  lab-13                   Ready             us-east-1      3h12m  dep-0000013",
      "  lab-14                   Ready             us-east-1      3h12m  dep-0000014",
      "  lab-15                   Ready             us-east-1      3h12m  dep-0000015",
      "  lab-16                   Ready             us-east-1      3h12m  dep-0000016",
      "  lab-17                   Ready             us-east-1      3h12m  dep-0000017",
      "",
  }));
}

TEST(LayoutTest, DetailWithPromptAndErrorAt100x22) {
  Screens s(100, 22);
  s.detailWithPromptAndError();
  // The viewport gives up lines for the error and the prompt: the name and
  // the help line stay at the top, and the prompt shows under them. The
  // events show their newest.
  EXPECT_EQ(screen(View(s.m)), lines({
      "",
      "  lab-1",
      "  b back  e events  l logs  s stop  u resume  a attach  r refresh  q quit  w wrap  ? help",
      "  ID:       dep-000001",
      "  Status:   Ready \u00b7 Core is running",
      "  Region:   us-east-1",
      "  Provider: aws-cli",
      "  AMF N2:   10.0.1.10:38412",
      "  UPF N3:   10.0.1.10:2152",
      "                                                                                        4\u201312 of 12",
      "  2024-05-01T10:03:00Z  provider  installing_core  step 3",
      "  2024-05-01T10:04:00Z  provider  installing_core  step 4",
      "  2024-05-01T10:05:00Z  provider  installing_core  step 5",
      "  2024-05-01T10:06:00Z  provider  installing_core  step 6",
      "  2024-05-01T10:07:00Z  provider  installing_core  step 7",
      "  2024-05-01T10:08:00Z  provider  installing_core  step 8",
      "  2024-05-01T10:09:00Z  provider  installing_core  step 9",
      "  2024-05-01T10:00:00Z  provider  installing_core  step 10",
      "  2024-05-01T10:01:00Z  provider  installing_core  step 11",
      "  UNAVAILABLE: the service did not answer",
      "  Stop the hosted core lab-1 (dep-000001)? y/n",
      "",
  }));
}

TEST(LayoutTest, ListAndDetailAt30x10) {
  Screens s(30, 10);
  s.list(30);
  // "q quit" and "? help" outlast the other keys; the columns that fit.
  EXPECT_EQ(screen(View(s.m)), lines({
      "",
      "  zqv deployments",
      "  q quit  ? help",
      "  0 failing \u00b7 30 total",
      "  Name   Status ID",
      "  \u2500 by status \u00b7 1\u20133 of 30 \u2500",  // the order and the rows in view
      "  lab-1  Ready  dep-000001",
      "  lab-2  Ready  dep-000002",
      "  lab-3  Ready  dep-000003",
      "",
  }));
  // No room for padding, the blank line or the events: the fields, the
  // error and the prompt.
  s.detailWithPromptAndError();
  EXPECT_EQ(screen(View(s.m)), lines({
      "  lab-1",
      "  b back  q quit  ? help",
      "  ID:       dep-000001",
      "  Status:   Ready \u00b7 Core is ru",
      "  Region:   us-east-1",
      "  Provider: aws-cli",
      "  AMF N2:   10.0.1.10:38412",
      "  UPF N3:   10.0.1.10:2152",
      "  UNAVAILABLE: the service\u2026",
      "  Stop dep-000001? y/n",
  }));
}

TEST(LayoutTest, ListAndDetailAt20x5) {
  Screens s(20, 5);
  s.list(30);
  EXPECT_EQ(screen(View(s.m)), lines({
      "zqv deployments",
      "q quit  ? help",
      "Name   Status",
      "\u2500 1\u20131 of 30 \u2500",
      "lab-1  Ready",
  }));
  // The prompt before the fields: what "y" confirms, under the name.
  s.detailWithPromptAndError();
  EXPECT_EQ(screen(View(s.m)), lines({
      "lab-1",
      "q quit  ? help",
      "ID:       dep-000001",
      "UNAVAILABLE: the\u2026",
      "Stop dep-000001? y/n",
  }));
}

}  // namespace
}  // namespace tui
