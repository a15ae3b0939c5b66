#include "tui/view.h"

#include <gtest/gtest.h>

#include <clocale>

#include "fake_client.h"
#include "tui/terminal.h"

namespace tui {
namespace {

using tui_test::deployment;
using tui_test::FakeClient;
using tui_test::row;
using tui_test::screen;

model step(model m, const Msg& msg) { return Update(std::move(m), msg).next; }

class ViewTest : public ::testing::Test {
 protected:
  FakeClient client;
  model m = New(client);

  void openDetail(api::Deployment d, std::vector<api::Event> events = {}, std::string tail = "") {
    m.detailID = d.ID;
    detailMsg msg;
    msg.id = d.ID;
    msg.deployment = std::move(d);
    msg.events = std::move(events);
    msg.logs.Tail = std::move(tail);
    m = step(std::move(m), msg);
  }
};

TEST_F(ViewTest, BeforeTheFirstListResult) {
  EXPECT_EQ(screen(View(m)),
            "\n"
            "  zqv deployments  loading…\n"
            "  enter detail  r refresh  q quit  / filter  o sort  ? help\n"
            "  No deployments.\n");
  const Text text = View(m);
  EXPECT_EQ(text[1].spans[1].style, titleStyle);
  EXPECT_EQ(text[3].spans[1].style, mutedStyle);
}

TEST_F(ViewTest, FailedListShowsTheErrorAboveAnEmptyTable) {
  m = step(std::move(m), listMsg{{}, core::Error("UNAVAILABLE: try later")});
  std::string border;
  // The ID column as wide as its title while there are no ids; the order
  // at the rule's end.
  for (int i = 0; i < 24 + 18 + 14 + 6 + 2 + 4 - 12; ++i) border += "\u2500";
  border += " by status \u2500";
  EXPECT_EQ(screen(listView(m)),
            "zqv deployments\n"
            "enter detail  r refresh  q quit  / filter  o sort  ? help\n"
            "UNAVAILABLE: try later\n"
            "Name                     Status             Region         Age    ID\n" +
                border);
  EXPECT_EQ(listView(m)[2].spans[0].style, errorStyle);
}

TEST_F(ViewTest, TableRowsAndTheSelectedRowStyle) {
  m = step(std::move(m), listMsg{{row("dep-1", "lab-1"), row("dep-2", "lab-2", "")}, std::nullopt});
  // Ages on the model's wall clock: updated at 10:00, and no creation time.
  m.wallNow = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(13) + std::chrono::minutes(12);
  const Text text = listView(m);
  ASSERT_EQ(text.size(), 6u);
  EXPECT_EQ(screen({text[4], text[5]}),
            "lab-1                    Ready              us-east-1      3h12m  dep-1\n"
            "lab-2                    unknown            us-east-1      3h12m  dep-2");
  const Style selected = text[4].spans[0].style;
  EXPECT_EQ(selected.foreground, 0);
  EXPECT_EQ(selected.background, 12);
  EXPECT_FALSE(selected.bold);
  EXPECT_EQ(text[5].spans[0].style, Style{});
  EXPECT_EQ(text[2].spans[0].style.foreground, 12);
  EXPECT_TRUE(text[2].spans[0].style.bold);
}

TEST_F(ViewTest, DetailScreen) {
  api::Deployment d = deployment("dep-1", "lab-1");
  d.lifecycle.Label = "Stopped";
  d.lifecycle.Detail = "Compute is off";
  d.lifecycle.Tone = "neutral";
  d.endpoints.UPFN3 = "";
  openDetail(d, {{"2024-05-01T10:00:00Z", "provider", "stopped", "Instance stopped"}});
  m = step(std::move(m), SizeMsg{100, 16});
  EXPECT_EQ(screen(detailView(m)),
            "lab-1\n"
            "b back  e events  l logs  s stop  u resume  a attach  r refresh  q quit  w wrap  ? help\n"
            "ID:       dep-1\n"
            "Status:   Stopped \u00b7 Compute is off\n"
            "Region:   us-east-1\n"
            "Provider: aws-cli\n"
            "AMF N2:   10.0.1.10:38412\n"
            "UPF N3:   not yet assigned\n"
            "\n"
            "2024-05-01T10:00:00Z  provider  stopped  Instance stopped\n"
            "\n"
            "\n"
            "\n");
  const Line status = detailView(m)[3];
  ASSERT_EQ(status.spans.size(), 3u);
  EXPECT_EQ(status.spans[1].text, "Stopped");
  EXPECT_EQ(status.spans[1].style, Style{});  // a neutral tone is plain
  EXPECT_EQ(detailView(m)[7].spans.back().style, mutedStyle);  // a blank endpoint says so, greyed
}

TEST_F(ViewTest, DetailTitleFallsBackToTheIdOnlyForAnEmptyName) {
  openDetail(deployment("dep-5", ""));
  EXPECT_EQ(detailView(m)[0].plain(), "dep-5");
  EXPECT_EQ(detailView(m)[0].spans[0].style, titleStyle);
  openDetail(deployment("dep-5", "   "));
  EXPECT_EQ(detailView(m)[0].plain(), "   ");
}

TEST_F(ViewTest, LogsPanel) {
  m.panel = Panel::Logs;
  m.logs.Tail = "  \n\n \n";
  EXPECT_EQ(plainText(detailContent(m)), "No log output yet.");
  EXPECT_EQ(detailContent(m)[0].spans[0].style, mutedStyle);
  m.logs.Tail = "\nstarting\r\n\tcore up\n\n";
  // The line feed ending the last line starts no line of its own.
  EXPECT_EQ(plainText(detailContent(m)), "\nstarting\n        core up\n");
}

TEST_F(ViewTest, EventsPanel) {
  EXPECT_EQ(plainText(detailContent(m)), "No events.");
  m.events = {{"2024-05-01T10:00:00Z", "provider-worker-long", "launching_aws_instance", "Launching"},
              {"2024-05-01T10:01:00Z", "hosted", "ready", "Up"}};
  EXPECT_EQ(plainText(detailContent(m)),
            "2024-05-01T10:00:00Z  provider-worker-long  launching_aws_instance  Launching\n"
            "2024-05-01T10:01:00Z  hosted           ready                   Up");
  m.events = {{"t", "\u00e9v\u00e9nement", "s", "m"}};  // padding counts characters, not bytes
  EXPECT_EQ(plainText(detailContent(m)), "t  \u00e9v\u00e9nement  s  m");
}

TEST_F(ViewTest, ErrorComesBeforeThePromptAndThePromptHidesTheNotice) {
  openDetail(deployment("dep-1", "lab-1"));
  m = step(std::move(m), SizeMsg{80, 18});
  m = step(std::move(m), KeyMsg{"s"});
  m.notice = "Action accepted.";
  m.err = core::Error("INVALID_STATE: already stopping");
  Text text = detailView(m);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text[text.size() - 2].plain(), "INVALID_STATE: already stopping");
  EXPECT_EQ(text[text.size() - 2].spans[0].style, errorStyle);
  EXPECT_EQ(text.back().plain(), "Stop the hosted core lab-1 (dep-1)? y/n");
  EXPECT_EQ(text.back().spans[0].style, promptStyle);

  m.pending = Action::None;
  m.err.reset();
  text = detailView(m);
  EXPECT_EQ(text.back().plain(), "Action accepted.");
  EXPECT_EQ(text.back().spans[0].style, mutedStyle);
}

TEST(ConfirmTextTest, Prompts) {
  EXPECT_EQ(confirmText(Action::Stop), "Stop this hosted core? y/n");
  EXPECT_EQ(confirmText(Action::Attach), "Run hosted UERANSIM attach validation? y/n");
  EXPECT_EQ(confirmText(Action::Resume), "Resume may create or restart billable AWS infrastructure. Continue? y/n");
  EXPECT_EQ(confirmText(Action::None), "Continue? y/n");
}

TEST_F(ViewTest, ControlSequencesFromTheServiceAreShownNotObeyed) {
  api::Deployment d = deployment("dep-1", "lab\x1b[2J\x1b]0;pwned\x07");
  // C1 CSI encoded as UTF-8, then as a bare byte (which some terminals obey).
  d.lifecycle.Detail = "bad\xc2\x9b" "31m \x9b" "31m";
  openDetail(d, {{"t", "src", "stage", "multi\nline"}}, "ok\x1b[31mred\nnext\x7f");
  EXPECT_EQ(detailView(m)[0].plain(), "lab<U+001B>[2J<U+001B>]0;pwned<U+0007>");
  EXPECT_EQ(detailView(m)[3].plain(), "Status:   Ready \u00b7 bad<U+009B>31m \uFFFD" "31m");
  EXPECT_EQ(plainText(detailContent(m)), "t  src  stage  multi<U+000A>line");
  m.panel = Panel::Logs;
  EXPECT_EQ(plainText(detailContent(m)), "ok<U+001B>[31mred\nnext<U+007F>");

  m = step(std::move(m), listMsg{{api::rowOf(d)}, std::nullopt});
  EXPECT_EQ(listView(m)[4].plain().substr(0, 39), "lab<U+001B>[2J<U+001B>]0;pwned<U+0007> ");  // the name column widened
  for (const Line& line : View(m))
    for (const Span& span : line.spans)
      for (char c : span.text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << span.text;
}

TEST_F(ViewTest, WideCharactersAreNeverCutInHalf) {
  // 11 wide characters need 22 columns; the Name column has 24.
  m = step(std::move(m), listMsg{{row("dep-1", "\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u5b9f")}, std::nullopt});
  // The 26 cells of the name fit a wide window whole.
  EXPECT_EQ(listView(m)[4].plain().substr(0, 13 * 3 + 1),
            "\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u5b9f ");
  // At 76 cells the Name column has 25: twelve characters and the mark,
  // never half of the thirteenth.
  m = step(std::move(m), SizeMsg{76, 20});
  EXPECT_EQ(listView(m)[5].plain().substr(0, 12 * 3 + 4),
            "\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u2026 ");
}

TEST_F(ViewTest, StatusTakesTheColourOfItsTone) {
  api::DeploymentRow ready = row("dep-1", "lab-1");
  ready.Tone = "success";
  api::DeploymentRow failed = row("dep-2", "lab-2", "Attach failed");
  failed.Tone = "danger";
  m = step(std::move(m), listMsg{{ready, failed, row("dep-3", "lab-3", "Stopped")}, std::nullopt});
  m = step(std::move(m), KeyMsg{"j", 1});  // the selected row is drawn whole in its own style
  const Text text = listView(m);
  // By status: the failed attach test on a core that runs (a warning, not
  // a failure), the ready core (selected), the stopped one.
  ASSERT_EQ(text[4].spans.size(), 3u);
  EXPECT_EQ(text[4].spans[1].text, "Attach failed");  // the style covers the text, not its padding
  EXPECT_EQ(text[4].spans[1].style, toneStyle(Tone::Warning));
  EXPECT_EQ(text[5].spans.size(), 1u);
  EXPECT_EQ(text[6].spans.size(), 1u);  // neutral: plain

  api::Deployment d = deployment("dep-2", "lab-2", "Attach failed");
  d.lifecycle.Tone = "danger";
  openDetail(d);
  EXPECT_EQ(detailView(m)[3].spans[1].style, toneStyle(Tone::Warning));
  d.ProviderJob = api::JobSummary{"failed", "installing_core", "", "disk full"};  // a launch that died
  d.lifecycle.Label = "Failed";
  openDetail(d);
  EXPECT_EQ(detailView(m)[3].spans[1].style, toneStyle(Tone::Failure));
}

TEST_F(ViewTest, TheHeaderLineNamesTheServiceAndTheCounts) {
  m.service = "api.zqv.dev";
  m = step(std::move(m), SizeMsg{100, 30});
  m.now = Clock::time_point(std::chrono::hours(2));
  m = step(std::move(m), listMsg{{row("dep-1", "lab-1")}, std::nullopt, {{"active", 1}, {"stopped", 21}, {"total", 22}}});
  m.now += std::chrono::seconds(12);
  EXPECT_EQ(View(m)[3].plain().find(
                "  api.zqv.dev \u00b7 0 failing \u00b7 1 active \u00b7 21 stopped \u00b7 22 total \u00b7 updated 12 s ago  "),
            0u);
  EXPECT_EQ(View(m)[3].spans[1].style, mutedStyle);
  // A reply without counts: the total of the list.
  m = step(std::move(m), listMsg{{row("dep-1", "lab-1"), row("dep-2", "lab-2")}, std::nullopt});
  EXPECT_EQ(View(m)[3].plain().find("  api.zqv.dev \u00b7 0 failing \u00b7 2 total \u00b7 updated just now  "), 0u);
}

TEST_F(ViewTest, QuitStaysInTheHelpLineAndKeysThatDoNothingAreDimmed) {
  api::Deployment d = tui_test::stoppedOne("dep-1", "lab-1");
  openDetail(d);
  for (int width = 24; width <= 100; ++width) {
    SCOPED_TRACE(width);
    m = step(std::move(m), SizeMsg{width, 30});
    const std::string help = View(m)[2].plain();
    EXPECT_NE(help.find("q quit"), std::string::npos) << help;
    EXPECT_NE(help.find("? help"), std::string::npos) << help;
  }
  const Line help = View(m)[2];
  // A key that does something stands out from its grey name; one that does
  // nothing now is grey whole.
  const auto spansOf = [&](std::string_view key) {
    std::vector<Span> out;
    for (std::size_t i = 0; i < help.spans.size(); ++i) {
      if (help.spans[i].text == key) out = {help.spans[i]};
      if (key.starts_with(help.spans[i].text + " ") && i + 1 < help.spans.size()) out = {help.spans[i], help.spans[i + 1]};
    }
    return out;
  };
  EXPECT_EQ(spansOf("s stop"), std::vector<Span>{Span("s stop", unavailableStyle)});      // already stopped
  EXPECT_EQ(spansOf("a attach"), std::vector<Span>{Span("a attach", unavailableStyle)});  // no core running to test
  EXPECT_EQ(spansOf("u resume"), (std::vector<Span>{Span("u", keyStyle), Span(" resume", mutedStyle)}));
}

TEST_F(ViewTest, TheKeyOverlayCoversItsLinesAndScrollsOnASmallTerminal) {
  m = step(std::move(m), listMsg{{row("dep-1", "a-very-long-name-that-would-show-beside-the-box")}, std::nullopt});
  m = step(std::move(m), SizeMsg{100, 14});
  m = step(std::move(m), KeyMsg{"?", 1});
  std::string shown = screen(View(m));
  EXPECT_LE(View(m).size(), 14u);
  EXPECT_EQ(shown.find("a-very-long-name"), std::string::npos) << shown;
  EXPECT_NE(shown.find("On the list"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\u2193 more"), std::string::npos) << shown;
  for (int i = 0; i < 30; ++i) m = step(std::move(m), KeyMsg{"j", 2});
  shown = screen(View(m));
  EXPECT_NE(shown.find("quit"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\u2191 more"), std::string::npos) << shown;
  m = step(std::move(m), KeyMsg{"x", 3});
  EXPECT_FALSE(m.help);
}

TEST_F(ViewTest, APositionMarkWhenTheTextIsLongerThanTheView) {
  std::vector<api::Event> events;
  for (int i = 0; i < 200; ++i) events.push_back({"t", "s", "st", "event " + std::to_string(i)});
  openDetail(deployment("dep-1", "lab-1"), events);
  m = step(std::move(m), SizeMsg{80, 30});
  m = step(std::move(m), KeyMsg{"g", 1});  // from the newest to the oldest
  for (int i = 0; i < 41; ++i) m = step(std::move(m), KeyMsg{"j", 1});
  const Text text = detailView(m);
  EXPECT_EQ(text[8].plain().substr(text[8].plain().find_first_not_of(' ')), "42\u201360 of 200");
}

TEST(ViewTextTest, TimesHostsAndTerminalTypes) {
  using std::chrono::seconds;
  EXPECT_EQ(ageText(seconds(0)), "updated just now");
  EXPECT_EQ(ageText(seconds(12)), "updated 12 s ago");
  EXPECT_EQ(ageText(seconds(125)), "updated 2 min ago");
  EXPECT_EQ(elapsedText(seconds(65)), "1:05");
  EXPECT_EQ(elapsedText(seconds(3725)), "1:02:05");
  EXPECT_EQ(serviceHost("https://alice:secret@api.zqv.dev/v1?x=1"), "api.zqv.dev");
  EXPECT_EQ(serviceHost("http://127.0.0.1:8787"), "127.0.0.1:8787");
  for (const auto& [term, close] : std::vector<std::pair<std::string, std::string>>{
           {"tmux-256color", "screen-256color"}, {"screen.xterm-256color", "screen-256color"},
           {"xterm-kitty", "xterm-256color"}, {"xterm-256color", ""}, {"vt100", ""}, {"no-such-terminal", ""}}) {
    EXPECT_EQ(closeTerminalType(term), close) << term;
  }
}

TEST(ColumnWidthsTest, TheWindowsWidthIsShared) {
  // Name, Status, Region, Age, ID as the widest cells of a list need them.
  const std::array<int, 5> cells = {8, 15, 9, 6, 10};
  struct Case {
    int room;
    std::vector<int> widths;
  };
  for (const Case& c : std::vector<Case>{
           {200, {24, 18, 14, 6, 10}},  // the usual widths, the ID whole
           {80, {24, 18, 14, 6, 10}},
           {62, {18, 15, 9, 6, 10}},    // no more than the cells need, the name last
           {50, {8, 15, 0, 6, 10}},     // then the region goes
           {40, {8, 15, 0, 0, 10}},     // and the age
           {30, {8, 10, 0, 0, 10}},     // then the status is cut
           {20, {8, 11, 0, 0, 0}},      // and the id goes, its room to the status
       }) {
    EXPECT_EQ(columnWidths(c.room, cells), c.widths) << c.room;
  }
  // Long names take what is left over.
  EXPECT_EQ(columnWidths(120, {40, 15, 9, 6, 10}), (std::vector<int>{40, 18, 14, 6, 10}));
}

}  // namespace
}  // namespace tui
