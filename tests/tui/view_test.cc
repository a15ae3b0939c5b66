#include "tui/view.h"

#include <gtest/gtest.h>

#include <clocale>

#include "fake_client.h"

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
            "  enter detail  r refresh  q quit  / filter  ? help\n"
            "  No deployments.\n");
  const Text text = View(m);
  EXPECT_EQ(text[1].spans[1].style, titleStyle);
  EXPECT_EQ(text[3].spans[1].style, mutedStyle);
}

TEST_F(ViewTest, FailedListShowsTheErrorAboveAnEmptyTable) {
  m = step(std::move(m), listMsg{{}, core::Error("UNAVAILABLE: try later")});
  std::string border;
  // The ID column as wide as its title while there are no ids.
  for (int i = 0; i < 24 + 18 + 14 + 24 + 2 + 4; ++i) border += "\u2500";
  EXPECT_EQ(screen(listView(m)),
            "zqv deployments\n"
            "enter detail  r refresh  q quit  / filter  ? help\n"
            "UNAVAILABLE: try later\n"
            "Name                     Status             Region         Updated                  ID\n" +
                border);
  EXPECT_EQ(listView(m)[2].spans[0].style, errorStyle);
}

TEST_F(ViewTest, TableRowsAndTheSelectedRowStyle) {
  m = step(std::move(m), listMsg{{row("dep-1", "lab-1"), row("dep-2", "lab-2", "")}, std::nullopt});
  const Text text = listView(m);
  ASSERT_EQ(text.size(), 6u);
  EXPECT_EQ(screen({text[4], text[5]}),
            "lab-1                    Ready              us-east-1      2024-05-01T10:00:00.000Z dep-1\n"
            "lab-2                    unknown            us-east-1      2024-05-01T10:00:00.000Z dep-2");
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
            "Status:   Stopped Compute is off\n"
            "Region:   us-east-1\n"
            "Provider: aws-cli\n"
            "AMF N2:   10.0.1.10:38412\n"
            "UPF N3:\n"
            "\n"
            "2024-05-01T10:00:00Z  provider         stopped                       Instance stopped\n"
            "\n"
            "\n"
            "\n");
  const Line status = detailView(m)[3];
  ASSERT_EQ(status.spans.size(), 3u);
  EXPECT_EQ(status.spans[1].text, "Stopped");
  EXPECT_EQ(status.spans[1].style, Style{});  // a neutral tone is plain
  EXPECT_EQ(detailView(m)[7].plain(), "UPF N3:   ");  // the label keeps its spaces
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
  EXPECT_EQ(plainText(detailContent(m)), "\nstarting\n        core up\n\n");
}

TEST_F(ViewTest, EventsPanel) {
  EXPECT_EQ(plainText(detailContent(m)), "No events.");
  m.events = {{"2024-05-01T10:00:00Z", "provider-worker-long", "launching_aws_instance", "Launching"},
              {"2024-05-01T10:01:00Z", "hosted", "ready", "Up"}};
  EXPECT_EQ(plainText(detailContent(m)),
            "2024-05-01T10:00:00Z  provider-worker-long  launching_aws_instance        Launching\n"
            "2024-05-01T10:01:00Z  hosted           ready                         Up");
  m.events = {{"t", "\u00e9v\u00e9nement", "s", "m"}};  // padding counts characters, not bytes
  EXPECT_EQ(plainText(detailContent(m)), "t  \u00e9v\u00e9nement        s                             m");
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
  EXPECT_EQ(text.back().plain(), "Stop this hosted core? y/n");
  EXPECT_EQ(text.back().spans[0].style, statusStyle);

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
  EXPECT_EQ(detailView(m)[3].plain(), "Status:   Ready bad<U+009B>31m \uFFFD" "31m");
  EXPECT_EQ(plainText(detailContent(m)), "t  src              stage                         multi<U+000A>line");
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
  // At 94 cells the Name column has 25: twelve characters and the mark,
  // never half of the thirteenth.
  m = step(std::move(m), SizeMsg{94, 20});
  EXPECT_EQ(listView(m)[5].plain().substr(0, 12 * 3 + 4),
            "\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u2026 ");
}

}  // namespace
}  // namespace tui
