// How the screen is divided: which lines show at a terminal size, and how
// wide the list's columns are.
#include <algorithm>

#include "tui/cells.h"
#include "tui/content.h"
#include "tui/list.h"
#include "tui/model.h"

namespace tui {

namespace {

constexpr int kTitleAndHelp = 2;
/// The most lines that the error text takes.
constexpr int kMaxErrorLines = 4;
/// The table's header, its border and one row.
constexpr int kSmallestTable = 3;

enum ColumnIndex : std::size_t { kName, kStatus, kRegion, kAge, kID };

int totalWidth(const std::vector<int>& widths) {
  int total = 0;
  int shown = 0;
  for (int w : widths) {
    if (w <= 0) continue;
    total += w;
    ++shown;
  }
  return total + std::max(0, shown - 1);  // one space between columns
}

}  // namespace

std::vector<int> columnWidths(int room, const std::array<int, 5>& cells) {
  std::vector<int> widths(kListColumns.size());
  std::vector<int> needed(kListColumns.size());
  std::vector<int> title(kListColumns.size());
  for (std::size_t i = 0; i < kListColumns.size(); ++i) {
    title[i] = textWidth(kListColumns[i].title);
    needed[i] = std::max(title[i], cells[i]);
    widths[i] = kListColumns[i].width;
  }
  widths[kID] = needed[kID];  // whole, when it fits
  const auto narrow = [&](std::size_t i, int floor) {
    const int over = totalWidth(widths) - room;
    if (over <= 0 || widths[i] <= floor) return;
    widths[i] = std::max(floor, widths[i] - over);
  };
  // First what no cell needs, then whole columns, then text.
  for (std::size_t i : {kStatus, kRegion, kAge, kName}) narrow(i, needed[i]);
  for (std::size_t i : {kRegion, kAge}) {
    if (totalWidth(widths) > room) widths[i] = 0;
  }
  narrow(kName, std::min(needed[kName], 12));
  narrow(kStatus, title[kStatus]);
  if (totalWidth(widths) > room) widths[kID] = 0;
  narrow(kName, title[kName]);
  // Room to spare goes to the statuses that need it (what the list is read
  // for), then to the names.
  for (std::size_t i : {kStatus, kName}) {
    const int spare = room - totalWidth(widths);
    if (spare > 0 && widths[i] > 0 && needed[i] > widths[i]) widths[i] += std::min(spare, needed[i] - widths[i]);
  }
  return widths;
}

int contentWidth(const model& m) {
  if (m.height <= 0 || m.width <= 0) return 1 << 16;
  const int padLeft = m.width >= 30 ? 2 : 0;
  return std::max(1, m.width - 2 * padLeft);
}

Layout layout(const model& m) {
  Layout l;
  if (m.height <= 0) {
    // No size yet: the sizes the view starts with.
    l.errorLines = static_cast<int>(errorTexts(m).size());
    l.promptShown = m.pending != Action::None;
    l.noticeShown = !l.promptShown && !m.notice.empty();
    l.columnWidths = columnWidths(contentWidth(m), m.cellWidths);
    return l;
  }
  const int h = m.height;
  l.padLeft = m.width >= 30 ? 2 : 0;
  const int content = contentWidth(m);
  l.viewportWidth = content;
  const int errorsWanted = static_cast<int>(errorBlock(m, content, kMaxErrorLines).size());
  const int firstError = std::min(errorsWanted, 1);

  if (m.view == Screen::List) {
    const int filterLine = m.filtering || !m.filter.empty() ? 1 : 0;
    // The table wants its header, border and a row; padding goes first.
    const int needed = kTitleAndHelp + filterLine + firstError + kSmallestTable;
    l.padTop = h >= needed + 2 ? 1 : 0;
    int room = h - 2 * l.padTop - kTitleAndHelp - filterLine;
    if (firstError > 0 && room > 0) {
      l.errorLines = 1;
      --room;
    }
    while (l.errorLines < errorsWanted && room > kSmallestTable) {
      ++l.errorLines;
      --room;
    }
    l.headerLine = room > kSmallestTable + 1;
    if (l.headerLine) --room;
    l.tableHeight = std::max(0, room);
    l.columnWidths = columnWidths(content, m.cellWidths);
    l.fieldLines = 0;
    l.blankLine = false;
    l.viewportHeight = 0;
    return l;
  }

  const bool prompt = m.pending != Action::None;
  const bool promptOrNotice = prompt || !m.notice.empty();
  // Title, help, the six fields, the blank line and one line of the viewport.
  const int needed = kTitleAndHelp + firstError + (promptOrNotice ? 1 : 0) + 6 + 1 + 1;
  l.padTop = h >= needed + 2 ? 1 : 0;
  int room = h - 2 * l.padTop - kTitleAndHelp;
  // The prompt, or the notice, has room before the error and the fields: a
  // "y" must see what it confirms, under the deployment's name.
  if (promptOrNotice && room > 0) {
    --room;
    l.promptShown = prompt;
    l.noticeShown = !prompt;
  }
  if (firstError > 0 && room > 0) {
    --room;
    l.errorLines = 1;
  }
  l.fieldLines = std::clamp(room, 0, 6);
  room -= l.fieldLines;
  l.blankLine = room >= 2;
  if (l.blankLine) --room;
  // The rest of a long error, while the events keep a few lines.
  while (l.errorLines < errorsWanted && room > 3) {
    ++l.errorLines;
    --room;
  }
  l.viewportHeight = std::max(0, room);
  l.tableHeight = 0;
  return l;
}

}  // namespace tui
