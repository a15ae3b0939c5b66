// The list screen's rows: tones, orders, ages, the marks of new rows, the
// failing count and the position in the header line.

#include "tui/list.h"

#include <gtest/gtest.h>

#include "fake_client.h"
#include "tui/model.h"
#include "tui/view.h"

namespace tui {
namespace {

using namespace std::chrono_literals;

// Label and Tone are both set to the tone string, so the Status column shows that word, for
// example "danger". UpdatedAt is fixed and CreatedAt is the given text, which may be empty.
api::DeploymentRow listRow(std::string id, std::string tone, std::string created, bool coreUp = false) {
  api::DeploymentRow r;
  r.ID = id;
  r.Name = "lab-" + id;
  r.Label = tone;
  r.Tone = std::move(tone);
  r.CreatedAt = std::move(created);
  r.UpdatedAt = "2026-12-14T00:00:00Z";
  r.CoreUp = coreUp;
  return r;
}

// Joins IDs with single spaces, with no leading or trailing space, so whole orders compare as one
// string.
std::string listIDs(const std::vector<api::DeploymentRow>& rows) {
  std::string out;
  for (const api::DeploymentRow& r : rows) out += (out.empty() ? "" : " ") + r.ID;
  return out;
}

// A "danger" record whose service is running, whose provider job succeeded and whose only failure
// is the attach test counts as a warning. A record whose launch itself failed is a failure. Each
// is checked through both the full Deployment and its rowOf row, so both routes must agree.
TEST(ListTest, AFailureOnACoreThatIsUpIsAWarning) {
  api::Deployment attach = tui_test::deployment("dep-1", "lab");
  attach.ServiceStatus = "running";
  attach.lifecycle.Tone = "danger";
  attach.ProviderJob = api::JobSummary{"succeeded", "provider_infrastructure_ready", "Core is ready", ""};
  attach.AttachTestJob = api::JobSummary{"failed", "registering_ue", "Registration rejected", "5GMM cause #7"};
  EXPECT_EQ(toneOf(attach), Tone::Warning);
  EXPECT_EQ(toneOf(api::rowOf(attach)), Tone::Warning);

  api::Deployment launch = tui_test::deployment("dep-2", "lab");
  launch.State = "failed";
  launch.ServiceStatus = "failed";
  launch.lifecycle.Tone = "danger";
  launch.ProviderJob = api::JobSummary{"failed", "installing_core", "", "disk full"};
  EXPECT_EQ(toneOf(launch), Tone::Failure);
  EXPECT_EQ(toneOf(api::rowOf(launch)), Tone::Failure);

  // Rows carry only the tone word, and each plain word maps to its own Tone.
  EXPECT_EQ(toneOf(listRow("a", "warning", "")), Tone::Warning);  // "Degraded …"
  EXPECT_EQ(toneOf(listRow("a", "progress", "")), Tone::Working);
  EXPECT_EQ(toneOf(listRow("a", "success", "")), Tone::Ready);
  EXPECT_EQ(toneOf(listRow("a", "neutral", "")), Tone::None);
}

// The rows mix tones, creation times and one row without any time, so each sort key's rules show
// in a single order.
TEST(ListTest, EachOrder) {
  std::vector<api::DeploymentRow> rows = {
      listRow("ready-old", "success", "2026-12-01T00:00:00Z"),
      listRow("stopped", "neutral", "2026-12-10T00:00:00Z"),
      listRow("failed-old", "danger", "2026-12-02T00:00:00Z"),
      listRow("attach", "danger", "2026-12-03T00:00:00Z", true),
      listRow("no-time", "success", ""),
      listRow("failed-new", "danger", "2026-12-09T00:00:00.500+02:00"),
      listRow("launching", "progress", "2026-12-12T00:00:00Z"),
      listRow("ready-new", "success", "2026-12-11T00:00:00Z"),
  };
  // With both times empty, "no-time" has nothing to sort by in the newest order and comes last.
  rows[4].UpdatedAt.clear();  // no time at all
  struct Case {
    SortKey key;
    std::string order;
  };
  // By status the order is failure ("danger" with the core down), warning ("attach", danger with
  // the core up), working, ready, then none, and rows within a tone keep their input order. By
  // newest, offsets count: failed-new at +02:00 is 2026-12-08T22:00:00.5Z, which still sorts after
  // 12-03.
  for (const Case& c : std::vector<Case>{
           {SortKey::Status, "failed-old failed-new attach launching ready-old no-time ready-new stopped"},
           {SortKey::Newest, "launching ready-new stopped failed-new attach failed-old ready-old no-time"},
           {SortKey::Name, "lab-attach lab-failed-new lab-failed-old lab-launching lab-no-time lab-ready-new "
                           "lab-ready-old lab-stopped"},
       }) {
    // Each key sorts its own copy, so every case starts from the service's order.
    std::vector<api::DeploymentRow> sorted = rows;
    sortRows(sorted, c.key);
    if (c.key == SortKey::Name) {
      std::string names;
      for (const api::DeploymentRow& r : sorted) names += (names.empty() ? "" : " ") + r.Name;
      EXPECT_EQ(names, c.order);
    } else {
      EXPECT_EQ(listIDs(sorted), c.order) << sortName(c.key);
    }
  }
  // Equals keep the service's order; names ignore the case of letters.
  std::vector<api::DeploymentRow> same = {listRow("b", "success", ""), listRow("a", "success", "")};
  sortRows(same, SortKey::Status);
  EXPECT_EQ(listIDs(same), "b a");
  same[0].Name = "Zeta";
  same[1].Name = "alpha";
  // Compared byte by byte, "Zeta" would come first because 'Z' (0x5A) is below 'a' (0x61). Sorting
  // by name ignores case, so "alpha" comes first.
  sortRows(same, SortKey::Name);
  EXPECT_EQ(listIDs(same), "a b");
  // The sort keys cycle from status to newest to name and back to status, which is the cycle the
  // "o" key steps through.
  EXPECT_EQ(nextSortKey(SortKey::Status), SortKey::Newest);
  EXPECT_EQ(nextSortKey(SortKey::Newest), SortKey::Name);
  EXPECT_EQ(nextSortKey(SortKey::Name), SortKey::Status);
}

TEST(ListTest, Ages) {
  struct Case {
    std::chrono::system_clock::duration age;
    std::string text;
  };
  // Negative ages read "0s". Under a minute the cell shows seconds, under an hour minutes, and
  // under a day hours plus any non-zero minutes, with seconds dropped (3h12m59s gives "3h12m").
  // Under ten days it shows days plus any non-zero hours, and from ten days on days alone (12d5h
  // gives "12d").
  for (const Case& c : std::vector<Case>{{-5s, "0s"},
                                         {0s, "0s"},
                                         {59s, "59s"},
                                         {60s, "1m"},
                                         {3599s, "59m"},
                                         {3h, "3h"},
                                         {3h + 12min + 59s, "3h12m"},
                                         {23h + 59min, "23h59m"},
                                         {24h, "1d"},
                                         {4 * 24h + 5h + 30min, "4d5h"},
                                         {9 * 24h + 23h, "9d23h"},
                                         {12 * 24h + 5h, "12d"},
                                         {400 * 24h, "400d"}}) {
    EXPECT_EQ(ageCell(c.age), c.text);
  }
  // The clock here is 2026-12-14 20:00Z. 16:48Z is 3h12m earlier, and 18:00+01:00 is 17:00Z, three
  // hours earlier. Text that does not parse as a time, or no text at all, gives an empty cell.
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + 20h;
  EXPECT_EQ(ageCell("2026-12-14T16:48:00.000Z", now), "3h12m");
  EXPECT_EQ(ageCell("2026-12-14T18:00:00+01:00", now), "3h");
  EXPECT_EQ(ageCell("yesterday", now), "");
  EXPECT_EQ(ageCell("", now), "");
}

TEST(ListTest, SpareWidthGoesToTheStatusFirst) {
  // Name, Status, Region, Age, ID as the widest cells need them: a long
  // status and a long name.
  const std::array<int, 5> cells = {40, 30, 9, 6, 10};
  EXPECT_EQ(columnWidths(200, cells), (std::vector<int>{40, 30, 14, 6, 10}));
  EXPECT_EQ(columnWidths(100, cells), (std::vector<int>{36, 30, 14, 6, 10}));  // the status whole, the name cut
  // At 80: 80 − 4 − (14 + 6 + 10) leaves 46 for name and status, which come out as 24 and 22, so
  // the status no longer fits whole.
  EXPECT_EQ(columnWidths(80, cells), (std::vector<int>{24, 22, 14, 6, 10}));   // what is left to the status
}

/// A list model of the given size with rows whose ages and tones are known.
struct ListScreen {
  tui_test::FakeClient client;
  model m = New(client);
  std::uint64_t batch = 0;
  // A fixed wall clock, 2026-12-14 20:00, which send() copies into the model before every update,
  // so ages on screen are known in advance.
  std::chrono::system_clock::time_point wall = std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + 20h;

  ListScreen(int width, int height) { send(SizeMsg{width, height}); }
  void send(const Msg& msg) {
    m.wallNow = wall;
    m = Update(std::move(m), msg).next;
  }
  void key(const std::string& k) { send(KeyMsg{k, ++batch}); }
  void list(std::vector<api::DeploymentRow> rows) { send(listMsg{std::move(rows), std::nullopt}); }
  std::string text() const { return tui_test::screen(View(m)); }
  /// The screen line that holds `part`.
  Line lineWith(const std::string& part) const {
    for (const Line& line : View(m))
      if (line.plain().find(part) != std::string::npos) return line;
    // With no matching line an empty Line comes back, whose spans and text match nothing.
    return {};
  }
};

std::vector<api::DeploymentRow> listFleet() {
  // In status order these are dep-2 (failure), dep-3 (danger with the core up, so warning), dep-1
  // (ready) and dep-4 (none).
  return {
      listRow("dep-1", "success", "2026-12-14T16:48:00Z", true),
      listRow("dep-2", "danger", "2026-12-14T19:00:00Z"),
      listRow("dep-3", "danger", "2026-12-13T10:00:00Z", true),
      listRow("dep-4", "neutral", "2026-12-01T00:00:00Z"),
  };
}

TEST(ListTest, HeaderCountsFailuresAndSaysWhereTheViewIs) {
  // At height 10 three of the four rows fit.
  ListScreen s(100, 10);
  s.list(listFleet());
  const std::string text = s.text();
  // Failures first, then the warning, then the rest; 3 of 4 rows fit.
  EXPECT_NE(text.find("1 failing \u00b7 1 warning \u00b7 4 total"), std::string::npos) << text;
  EXPECT_NE(text.find("by status \u00b7 1\u20133 of 4"), std::string::npos) << text;
  EXPECT_NE(text.find("Name                     Status             Region         Age    ID"), std::string::npos)
      << text;
  EXPECT_NE(text.find("lab-dep-2                danger             "), std::string::npos) << text;
  // dep-3 was created at 10:00 the day before: 34 hours earlier, shown as "1d10h".
  EXPECT_NE(text.find("1h     dep-2"), std::string::npos) << text;       // created at 19:00, now 20:00
  EXPECT_NE(text.find("1d10h  dep-3"), std::string::npos) << text;       // a day and 10 hours before
  int toned = 0;
  for (const Span& span : s.lineWith("failing").spans) {
    if (span.text == "1 failing") {
      EXPECT_EQ(span.style, toneStyle(Tone::Failure));
      ++toned;
    } else if (span.text == "1 warning") {
      EXPECT_EQ(span.style, toneStyle(Tone::Warning));
      ++toned;
    }
  }
  // The count of 2 proves that both styled spans exist, and not just that their styles are right
  // when present.
  EXPECT_EQ(toned, 2);
  // "end" moves the cursor to the last row, and the window scrolls to rows 2–4.
  s.key("end");
  EXPECT_NE(s.text().find("2\u20134 of 4"), std::string::npos) << s.text();

  ListScreen calm(100, 10);
  calm.list({listRow("dep-1", "success", "")});
  EXPECT_NE(calm.text().find("0 failing \u00b7 1 total"), std::string::npos) << calm.text();
  for (const Span& span : calm.lineWith("failing").spans) {
    if (span.text == "0 failing") {
      // With no failures the count is muted rather than drawn in the failure tone.
      EXPECT_EQ(span.style, mutedStyle);
    }
  }
}

TEST(ListTest, TheSortKeyChangesTheOrderAndKeepsTheSelection) {
  ListScreen s(100, 12);
  s.list(listFleet());
  // From dep-2, first in status order, "down" reaches dep-3.
  s.key("down");  // dep-3, the warning
  ASSERT_EQ(selectedID(s.m.table), "dep-3");
  s.key("o");
  EXPECT_EQ(s.m.sort, SortKey::Newest);
  // The selection follows the deployment's ID and not the row index: dep-3 is third in the newest
  // order.
  EXPECT_EQ(selectedID(s.m.table), "dep-3");
  EXPECT_NE(s.text().find("by newest"), std::string::npos) << s.text();
  std::string order;
  for (const Row& row : s.m.table.rows()) order += row[kListID] + " ";
  // Newest first: dep-2 (19:00), dep-1 (16:48), dep-3 (the day before), dep-4 (the 1st).
  EXPECT_EQ(order, "dep-2 dep-1 dep-3 dep-4 ");
  s.key("o");
  EXPECT_EQ(s.m.sort, SortKey::Name);
  s.key("o");
  EXPECT_EQ(s.m.sort, SortKey::Status);
  // A refresh keeps the order chosen, and the selection.
  s.key("o");
  s.list(listFleet());
  EXPECT_EQ(s.m.sort, SortKey::Newest);
  EXPECT_EQ(selectedID(s.m.table), "dep-3");
  // In the detail, "o" does nothing to the list.
  s.m.view = Screen::Detail;
  s.key("o");
  EXPECT_EQ(s.m.sort, SortKey::Newest);
}

TEST(ListTest, RowsThatAppearAreMarkedUntilTheCursorComesToThem) {
  ListScreen s(100, 14);
  // The first list sets the baseline, and only later lists mark IDs not seen before.
  s.list(listFleet());  // the first list: nothing is new
  EXPECT_TRUE(s.m.unseen.empty());
  std::vector<api::DeploymentRow> more = listFleet();
  more.push_back(listRow("dep-5", "progress", "2026-12-14T19:59:00Z"));
  more.push_back(listRow("dep-6", "neutral", "2026-12-14T19:58:00Z"));
  s.list(more);
  EXPECT_EQ(s.m.unseen, (std::unordered_set<std::string>{"dep-5", "dep-6"}));
  // The mark in the margin, and no other row's.
  EXPECT_EQ(s.lineWith("dep-5").plain().substr(0, 4), "\u2022 ");
  EXPECT_EQ(s.lineWith("dep-6").plain().substr(0, 4), "\u2022 ");
  EXPECT_EQ(s.lineWith("dep-4").plain().substr(0, 2), "  ");
  EXPECT_EQ(selectedID(s.m.table), "dep-2");  // the cursor stays with what it was on
  // Working is third: failure, warning, then dep-5.
  s.key("down");
  s.key("down");
  EXPECT_EQ(selectedID(s.m.table), "dep-5");
  // Reaching dep-5 with the cursor clears its mark, and only its own.
  EXPECT_EQ(s.m.unseen, (std::unordered_set<std::string>{"dep-6"}));
  EXPECT_EQ(s.lineWith("dep-5").plain().substr(0, 2), "  ");
  // A deployment that goes is forgotten; the next refresh marks nothing more.
  more.pop_back();
  // dep-6 leaves the list, so its mark is forgotten and unseen empties.
  s.list(more);
  EXPECT_TRUE(s.m.unseen.empty());
}

TEST(ListTest, AStyledCellIsStyledOverItsTextAlone) {
  // Two columns, 6 and 10 wide. Only row "a" has a styled status, and the cursor is put on "b" so
  // that row "a" is drawn without the cursor's style.
  Table t({{"Name", 6}, {"Status", 10}}, 4);
  t.setRows({Row({"a", "Failed"}, {Style{}, toneStyle(Tone::Failure)}), Row({"b", "Ready"})});
  t.setCursor(1);
  // Index 2 is the first data row here.
  const Line line = t.view()[2];
  ASSERT_EQ(line.spans.size(), 3u);
  EXPECT_EQ(line.spans[1].text, "Failed");
  EXPECT_EQ(line.spans[1].style, toneStyle(Tone::Failure));
  // The padding after "Failed" fills the 10-wide column (10 − 6 = 4 spaces). It forms its own
  // unstyled span, so the tone colours only the text.
  EXPECT_EQ(line.spans[2].text, "    ");
  EXPECT_EQ(line.spans[2].style, Style{});
}

TEST(ListTest, PromptsNameTheCoreInTheWarningTone) {
  api::Deployment d = tui_test::deployment("dep-000001", "lab-0001");
  EXPECT_EQ(confirmText(Action::Stop, d), "Stop the hosted core lab-0001 (dep-000001)? y/n");
  EXPECT_EQ(confirmText(Action::Resume, d),
            "Resume lab-0001 (dep-000001)? May restart billable AWS infrastructure. y/n");
  EXPECT_EQ(confirmText(Action::Attach, d), "Run hosted UERANSIM attach validation on lab-0001 (dep-000001)? y/n");
  // Without a name, the prompt names the core by ID alone.
  d.Name.clear();
  EXPECT_EQ(confirmText(Action::Stop, d), "Stop the hosted core dep-000001? y/n");
  EXPECT_EQ(confirmStyle(Action::Stop).tone, Tone::Warning);
  EXPECT_EQ(confirmStyle(Action::Resume).tone, Tone::Warning);
}

}  // namespace
}  // namespace tui
