#include "tui/view.h"

#include <algorithm>
#include <array>
#include <vector>

#include "api/completion.h"
#include "core/text.h"
#include "tui/cells.h"
#include "tui/detail.h"
#include "tui/list.h"

namespace tui {

namespace {

constexpr std::string_view kLoading = "  loading\u2026";
constexpr std::string_view kSeparator = "  ";
constexpr std::string_view kQuit = "q quit";
constexpr std::string_view kHelp = "? help";
/// The mark of a row that is new since the last look: bold, in the
/// terminal's own colour.
constexpr Style kNewRowStyle = Style{}.withBold(true);
constexpr std::array<std::string_view, 10> kSpinner = {"\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
                                                        "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};

std::string fieldLine(std::string_view label, std::string_view value) {
  std::string line(label);
  line += value;
  return line;
}

/// A field of the detail; a blank value says why there is none.
Line detailField(const model& m, std::string_view label, std::string_view value, std::string_view blank) {
  if (!core::isBlank(value)) return styled(fieldLine(label, value), {});
  // Both texts are this file's own: nothing in them to make safe.
  return Line({Span::safe(std::string(label)),
               Span::safe(std::string(m.detailStale ? "not loaded" : blank), mutedStyle)});
}

Line titleLine(std::string_view title, bool loading) {
  Line line(Span(title, titleStyle));
  if (loading) line.spans.emplace_back(kLoading, mutedStyle);
  return line;
}

/// One key of a help line, and whether it does anything in the state shown.
struct HelpItem {
  std::string_view text;
  bool applies = true;
};

int itemsWidth(const std::vector<HelpItem>& items) {
  int width = 0;
  for (const HelpItem& item : items) width += textWidth(item.text);
  return width + static_cast<int>(kSeparator.size()) * std::max(0, static_cast<int>(items.size()) - 1);
}

/// The help line. Where it does not fit, keys are left out from the end,
/// "q quit" and "? help" last of all; keys that do nothing in the state
/// shown are dimmed.
Line helpLine(std::vector<HelpItem> items, int room) {
  const auto optional = [](const HelpItem& item) { return item.text != kQuit && item.text != kHelp; };
  while (room > 0 && items.size() > 1 && itemsWidth(items) > room) {
    const auto last = std::find_if(items.rbegin(), items.rend(), optional);
    if (last == items.rend()) {
      items.erase(items.begin());  // "q quit" goes before "? help", which names it
    } else {
      items.erase(std::next(last).base());
    }
  }
  Line line;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) line.spans.push_back(Span::safe(std::string(kSeparator), mutedStyle));
    const std::string_view text = items[i].text;
    if (!items[i].applies) {
      line.spans.push_back(Span::safe(std::string(text), unavailableStyle));
      continue;
    }
    // A key that does something stands out in the terminal's own colour;
    // one that does nothing now stays grey.
    const std::size_t space = text.find(' ');
    line.spans.push_back(Span::safe(std::string(text.substr(0, space)), keyStyle));
    if (space != std::string_view::npos) line.spans.push_back(Span::safe(std::string(text.substr(space)), mutedStyle));
  }
  return line;
}

/// The cells a line of content has, inside the padding; 0 when not known.
int contentWidth(const model& m, const Layout& l) { return m.width > 0 ? m.width - 2 * l.padLeft : 0; }

/// The list's header line: the service, the failures and warnings, the
/// counts and how old the list is, as much of it as fits.
Line headerLine(const model& m, int room) {
  std::vector<Span> parts;
  if (!m.service.empty()) parts.push_back(Span(m.service, mutedStyle));
  const auto count = [&](const char* key) -> std::optional<std::int64_t> {
    const auto it = m.counts.find(key);
    if (it == m.counts.end()) return std::nullopt;
    return it->second;
  };
  if (m.listLoaded) {
    parts.push_back(Span::safe(std::to_string(m.failing) + " failing",
                               m.failing > 0 ? toneStyle(Tone::Failure) : mutedStyle));
    if (m.warnings > 0) {
      parts.push_back(Span::safe(std::to_string(m.warnings) + (m.warnings == 1 ? " warning" : " warnings"),
                                 toneStyle(Tone::Warning)));
    }
  }
  if (const auto active = count("active")) parts.push_back(Span::safe(std::to_string(*active) + " active", mutedStyle));
  if (const auto stopped = count("stopped")) {
    parts.push_back(Span::safe(std::to_string(*stopped) + " stopped", mutedStyle));
  }
  const std::int64_t total = count("total").value_or(static_cast<std::int64_t>(m.deployments.size()));
  if (m.listLoaded) parts.push_back(Span::safe(std::to_string(total) + " total", mutedStyle));
  if (m.listLoadedAt) parts.push_back(Span::safe(ageText(m.now - *m.listLoadedAt), mutedStyle));

  Line line;
  int used = 0;
  for (const Span& part : parts) {
    const int separator = line.spans.empty() ? 0 : 3;
    const int width = textWidth(part.text);
    if (room > 0 && used + separator + width > room) {
      if (line.spans.empty()) line.spans.push_back(Span::safe(cutMarked(part.text, room), part.style));
      break;
    }
    if (separator > 0) line.spans.push_back(Span::safe(" \u00b7 ", mutedStyle));
    line.spans.push_back(part);
    used += separator + width;
  }
  if (line.spans.empty()) line.spans.push_back(Span::safe("", mutedStyle));
  return line;
}

/// Puts the order and the rows in view ("by status · 1–17 of 782") at the
/// right end of the rule under the table's header, or as much of it as fits.
void markPosition(const model& m, Line& rule) {
  const int shown = m.table.shownCount();
  const int inView = m.table.rowsInView();
  if (rule.spans.size() != 1) return;
  std::string where;
  if (shown > 0 && inView > 0) {
    const int first = std::clamp(m.table.offset(), 0, shown - 1) + 1;
    where = std::to_string(first) + "\u2013" + std::to_string(first + inView - 1) + " of " + std::to_string(shown);
  }
  const std::string order = "by " + std::string(sortName(m.sort));
  const int width = rule.width();
  std::string mark = where.empty() ? order : order + " \u00b7 " + where;
  constexpr int kEnds = 4;  // a dash and a space on either side
  if (textWidth(mark) + kEnds > width) mark = where;
  if (mark.empty() || textWidth(mark) + kEnds > width) return;
  const Style line = rule.spans[0].style;
  std::string dashes;
  for (int i = textWidth(mark) + kEnds - 1; i < width; ++i) dashes += "\u2500";
  rule.spans = {Span::safe(std::move(dashes) + " ", line), Span::safe(std::move(mark), mutedStyle),
                Span::safe(" \u2500", line)};
}

/// The filter line: what is typed, a block cursor while it is edited, and
/// how many deployments match.
Line filterLine(const model& m) {
  Line line(Span("/" + m.filter));
  if (m.filtering) line.spans.emplace_back(" ", Style{}.withBackground(8));
  const std::string count =
      "  " + std::to_string(m.table.shownCount()) + " of " + std::to_string(m.table.rows().size());
  line.spans.emplace_back(count, mutedStyle);
  return line;
}

/// The line above the detail's viewport: empty, or, when the text is longer
/// than the viewport, where the view is ("42–61 of 200") at its right end,
/// with "wrap off" when long lines are not wrapped.
Line positionLine(const model& m, int room) {
  const Viewport& v = m.viewport;
  std::string mark;
  if (!m.wrap) mark = "wrap off";
  // Scrolled sideways: the first column in view, and that more lies left.
  if (!m.wrap && v.xOffset() > 0) mark += "  \u2190 column " + std::to_string(v.xOffset() + 1);
  if (v.rowCount() > v.height() && v.height() > 0) {
    const int first = v.yOffset() + 1;
    const int last = std::min(v.rowCount(), v.yOffset() + v.height());
    if (!mark.empty()) mark += "  ";
    mark += std::to_string(first) + "\u2013" + std::to_string(last) + " of " + std::to_string(v.rowCount());
  }
  if (mark.empty() || room <= 0) return Line();
  const int width = textWidth(mark);
  if (width > room) return Line();
  return Line({Span::safe(std::string(static_cast<std::size_t>(room - width), ' ')), Span::safe(mark, mutedStyle)});
}

/// The cells [from, to) of a line. A wide character cut by either edge
/// becomes spaces, so that what stays keeps its columns.
Line sliceLine(const Line& line, int from, int to) {
  Line out;
  int x = 0;
  for (const Span& span : line.spans) {
    std::string piece;
    for (std::size_t pos = 0; pos < span.text.size() && x < to;) {
      const Cluster cluster = nextCluster(span.text, pos);
      const int end = x + cluster.width;
      if (x >= from && end <= to) {
        piece.append(span.text, pos, cluster.end - pos);
      } else if (end > from && x < to) {
        piece.append(static_cast<std::size_t>(std::min(end, to) - std::max(x, from)), ' ');
      }
      x = end;
      pos = cluster.end;
    }
    if (!piece.empty()) out.spans.push_back(Span::safe(std::move(piece), span.style));
    if (x >= to) break;
  }
  return out;
}

/// The key overlay in its frame, `rows` lines high at most: a taller one
/// shows the lines from `offset` on, with marks where more lies above or
/// below.
Text helpBox(int rows, int offset) {
  const Text lines = helpLines();
  int inner = 0;
  for (const Line& line : lines) inner = std::max(inner, line.width());
  inner += 2;
  const Style frame = mutedStyle;
  const int room = std::max(1, rows - 2);
  const int last = std::max(0, static_cast<int>(lines.size()) - room);
  offset = std::clamp(offset, 0, last);
  const auto rule = [&](std::string_view left, std::string_view mark, std::string_view right) {
    std::string text(left);
    text += mark;
    for (int i = textWidth(mark); i < inner; ++i) text += "\u2500";
    text += right;
    return styled(text, frame);
  };
  Text box;
  box.push_back(rule("\u250c", offset > 0 ? "\u2500 \u2191 more " : "", "\u2510"));
  const int end = std::min(static_cast<int>(lines.size()), offset + room);
  for (int i = offset; i < end; ++i) {
    const Line& line = lines[static_cast<std::size_t>(i)];
    Line row(Span("\u2502 ", frame));
    for (const Span& span : line.spans) row.spans.push_back(span);
    row.spans.emplace_back(std::string(static_cast<std::size_t>(inner - 1 - line.width()), ' '));
    row.spans.emplace_back("\u2502", frame);
    box.push_back(std::move(row));
  }
  box.push_back(rule("\u2514", end < static_cast<int>(lines.size()) ? "\u2500 \u2193 more " : "", "\u2518"));
  return box;
}

/// The status line of the detail: the label in the colour of its tone,
/// a spinner and the time since the work was first seen while it is under
/// way, then the lifecycle's detail.
Line statusLine(const model& m) {
  const api::Deployment& d = m.detail;
  Line line({Span("Status:   "), Span(d.lifecycle.Label, toneStyle(detailTone(m)))});
  if (m.workSince && !d.ID.empty() && api::workUnderWay(d)) {
    const Clock::duration elapsed = std::max(Clock::duration::zero(), m.now - *m.workSince);
    const auto step = std::max<std::int64_t>(1, m.intervals.clock.count());
    const auto frame = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / step;
    line.spans.push_back(Span::safe(" " + std::string(kSpinner[static_cast<std::size_t>(frame) % kSpinner.size()]) +
                                        " " + elapsedText(elapsed),
                                    mutedStyle));
  }
  if (m.detailStale) {
    line.spans.push_back(Span::safe(" \u00b7 could not be read; as the list showed it", mutedStyle));
  } else if (!core::isBlank(d.lifecycle.Detail)) {
    line.spans.emplace_back(" \u00b7 " + d.lifecycle.Detail);
  }
  return line;
}

/// The list screen; `tableTop`, when given, learns the line of the table's
/// header (-1 when no table shows).
Text listLines(const model& m, int* tableTop) {
  const Layout l = layout(m);
  const int room = contentWidth(m, l);
  Text out;
  // The mark shows for a deployment being opened from the list too.
  out.push_back(titleLine("zqv deployments", m.listLoading || m.detailLoading));
  const bool selected = !selectedID(m.table).empty();
  out.push_back(
      helpLine({{"enter detail", selected}, {"r refresh"}, {kQuit}, {"/ filter"}, {"o sort"}, {kHelp}}, room));
  if (l.headerLine) out.push_back(headerLine(m, room));
  if (m.filtering || !m.filter.empty()) out.push_back(filterLine(m));
  for (Line& line : errorBlock(m, room, l.errorLines)) out.push_back(std::move(line));
  if (tableTop != nullptr) *tableTop = -1;
  if (!m.deployments.empty() || m.err) {
    // The Age cells hold times; they show as ages on the model's clock.
    const auto ages = [&](const Row& row, std::size_t column) -> std::optional<std::string> {
      if (column != kListAge || row.size() <= kListAge) return std::nullopt;
      return ageCell(row[kListAge], m.wallNow);
    };
    Text table = m.table.view(ages);
    if (table.size() >= 2 && m.table.styles().header.borderBottom) markPosition(m, table[1]);
    // The widget is sized by every update; this keeps a model changed by
    // other means from drawing past the terminal all the same.
    if (table.size() > static_cast<std::size_t>(l.tableHeight)) table.resize(static_cast<std::size_t>(l.tableHeight));
    if (tableTop != nullptr && !table.empty()) *tableTop = static_cast<int>(out.size());
    for (Line& line : table) out.push_back(std::move(line));
  } else if (l.tableHeight > 0) {
    out.push_back(styled("No deployments.", mutedStyle));
  }
  return out;
}

/// Marks the rows in view that are new since the last look ("•" in the
/// margin left of the row). `top` is the screen line of the table's header.
void markNewRows(Text& screen, const model& m, int top, int padLeft) {
  if (m.unseen.empty() || padLeft < 2 || top < 0) return;
  const Table& t = m.table;
  const int header = std::min(t.height(), t.styles().header.borderBottom ? 2 : 1);
  const int first = std::clamp(t.offset(), 0, std::max(0, t.shownCount() - 1));
  for (int i = 0; i < t.rowsInView(); ++i) {
    const std::size_t line = static_cast<std::size_t>(top + header + i);
    if (line >= screen.size() || screen[line].spans.empty()) break;
    const Row& row = t.rows()[t.shownIndex(first + i)];
    if (row.size() <= kListID || !m.unseen.contains(row[kListID])) continue;
    Span& margin = screen[line].spans.front();  // the padding
    margin = Span::safe("\u2022" + std::string(margin.text.size() - 1, ' '), kNewRowStyle);
  }
}

}  // namespace

Text View(const model& m) {
  const Layout l = layout(m);
  // No padding on the right: it would only make lines wider than the terminal.
  Style shell = Style{}.withPadding(l.padTop, l.padLeft);
  shell.padRight = 0;
  int tableTop = -1;
  Text screen = renderBlock(m.view == Screen::Detail ? detailView(m) : listLines(m, &tableTop), shell);
  if (tableTop >= 0) markNewRows(screen, m, l.padTop + tableTop, l.padLeft);
  if (m.help) {
    // Over the screen, under the title and help line; the lines it covers
    // show nothing else.
    const int top = l.padTop + 2;
    const int rows = m.height > 0 ? m.height - top - l.padTop : 1 << 16;
    const Text box = helpBox(rows, m.helpOffset);
    for (std::size_t i = 0; i < box.size(); ++i) {
      const std::size_t row = static_cast<std::size_t>(top) + i;
      while (screen.size() <= row) screen.emplace_back();
      Line line(Span::safe(std::string(static_cast<std::size_t>(l.padLeft), ' ')));
      for (const Span& span : box[i].spans) line.spans.push_back(span);
      screen[row] = std::move(line);
    }
  }
  if (m.height > 0 && screen.size() > static_cast<std::size_t>(m.height)) {
    screen.resize(static_cast<std::size_t>(m.height));
  }
  if (m.width > 0) {
    for (Line& line : screen) {
      if (line.width() > m.width) line = sliceLine(line, 0, m.width);
    }
  }
  return screen;
}

Text listView(const model& m) { return listLines(m, nullptr); }

Text detailView(const model& m) {
  const Layout l = layout(m);
  const int room = contentWidth(m, l);
  const api::Deployment& d = m.detail;
  Text out;
  // After a failed first load the fields are blank; the title still names
  // the deployment that was asked for.
  const std::string& title = !d.Name.empty() ? d.Name : !d.ID.empty() ? d.ID : m.detailID;
  out.push_back(titleLine(title, m.detailLoading));
  if (m.detailStale) out.back().spans.emplace_back("  stale", mutedStyle);
  out.push_back(helpLine({{"b back"},
                          {"e events"},
                          {"l logs"},
                          {"s stop", actionApplies(m, Action::Stop)},
                          {"u resume", actionApplies(m, Action::Resume)},
                          {"a attach", actionApplies(m, Action::Attach)},
                          {"r refresh"},
                          {kQuit},
                          {"w wrap"},
                          {kHelp}},
                         room));
  const Line fields[] = {
      styled(fieldLine("ID:       ", d.ID), {}),
      statusLine(m),
      styled(fieldLine("Region:   ", d.Region), {}),
      detailField(m, "Provider: ", d.Provider, "\u2014"),
      detailField(m, "AMF N2:   ", d.endpoints.AMFN2, "not yet assigned"),
      detailField(m, "UPF N3:   ", d.endpoints.UPFN3, "not yet assigned"),
  };
  for (int i = 0; i < std::min(l.fieldLines, 6); ++i) out.push_back(fields[i]);
  if (l.blankLine) out.push_back(positionLine(m, room));
  Text area = m.viewport.view();
  if (area.size() > static_cast<std::size_t>(l.viewportHeight)) area.resize(static_cast<std::size_t>(l.viewportHeight));
  for (Line& line : area) out.push_back(std::move(line));
  for (Line& line : errorBlock(m, room, l.errorLines)) out.push_back(std::move(line));
  if (m.pending != Action::None && l.promptShown) {
    out.push_back(styled(confirmText(m.pending, d, room), confirmStyle(m.pending)));
  } else if (!m.notice.empty() && l.noticeShown) {
    out.push_back(styled(m.notice, mutedStyle));
  }
  return out;
}

std::string confirmText(Action action) {
  switch (action) {
    case Action::Stop: return "Stop this hosted core? y/n";
    case Action::Attach: return "Run hosted UERANSIM attach validation? y/n";
    case Action::Resume: return "Resume may create or restart billable AWS infrastructure. Continue? y/n";
    case Action::None: break;
  }
  return "Continue? y/n";
}

namespace {

/// A way to word a prompt: the text before the core and after it.
struct PromptWords {
  std::string_view lead;
  std::string_view tail;
};

/// The ways to word each action's prompt, longest first.
std::vector<PromptWords> promptWords(Action action) {
  switch (action) {
    case Action::Stop: return {{"Stop the hosted core ", "? y/n"}, {"Stop ", "? y/n"}};
    case Action::Attach:
      return {{"Run hosted UERANSIM attach validation on ", "? y/n"}, {"Attach test on ", "? y/n"}};
    case Action::Resume:
      return {{"Resume ", "? May restart billable AWS infrastructure. y/n"},
              {"Resume ", "? May bill. y/n"},
              {"Resume ", "? y/n"}};
    case Action::None: break;
  }
  return {};
}

/// The last cells of `text` that fit in `width - 1`, after "…".
std::string keepEnd(std::string_view text, int width) {
  if (textWidth(text) <= width) return std::string(text);
  if (width <= 0) return {};
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < text.size(); pos = nextCluster(text, pos).end) starts.push_back(pos);
  for (std::size_t start : starts) {
    if (textWidth(text.substr(start)) <= width - 1) return "\u2026" + std::string(text.substr(start));
  }
  return "\u2026";
}

}  // namespace

std::string confirmText(Action action, const api::Deployment& d, int room) {
  const std::vector<PromptWords> words = promptWords(action);
  if (words.empty()) return confirmText(action);
  const std::string name = oneLine(d.Name);
  const std::string id = oneLine(d.ID);
  const auto fits = [&](const std::string& text) { return room <= 0 || textWidth(text) <= room; };
  const auto join = [](const PromptWords& w, std::string_view core) {
    return std::string(w.lead) + std::string(core) + std::string(w.tail);
  };
  if (name.empty()) {
    for (const PromptWords& w : words)
      if (std::string text = join(w, id); fits(text)) return text;
  } else {
    // The name gives way first, down to a few cells of it; then the words
    // around it; then the name itself. The id and "y/n" stay.
    constexpr int kLeastName = 8;
    const std::string idPart = " (" + id + ")";
    for (const PromptWords& w : words) {
      if (std::string text = join(w, name + idPart); fits(text)) return text;
      const int spare = room - textWidth(join(w, idPart));
      if (spare >= std::min(kLeastName, textWidth(name))) return join(w, cutMarked(name, spare) + idPart);
    }
    for (const PromptWords& w : words)
      if (std::string text = join(w, id); fits(text)) return text;
  }
  // Narrower still: the id and the question, cut at the left.
  return keepEnd(id + std::string(words.back().tail), room);
}

Style confirmStyle(Action action) {
  return action == Action::Attach ? Style{}.withBold(true) : promptStyle;
}

std::string ageText(Clock::duration age) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
  if (seconds < 1) return "updated just now";
  if (seconds < 60) return "updated " + std::to_string(seconds) + " s ago";
  if (seconds < 3600) return "updated " + std::to_string(seconds / 60) + " min ago";
  return "updated " + std::to_string(seconds / 3600) + " h ago";
}

std::string elapsedText(Clock::duration elapsed) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  const auto two = [](long long n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 2) digits.insert(digits.begin(), '0');
    return digits;
  };
  if (total >= 3600) return std::to_string(total / 3600) + ":" + two(total / 60 % 60) + ":" + two(total % 60);
  return std::to_string(total / 60) + ":" + two(total % 60);
}

std::string serviceHost(std::string_view url) {
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

}  // namespace tui
