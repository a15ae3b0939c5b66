#include "tui/view.h"

#include <algorithm>

#include "core/text.h"
#include "tui/cells.h"

namespace tui {

namespace {

// Added to the help lines: the keys that came with the filter and the overlay.
constexpr std::string_view kListHelp = "enter detail  r refresh  q quit";
constexpr std::string_view kListHelpMore = "  / filter  ? help";
constexpr std::string_view kDetailHelp = "b back  e events  l logs  s stop  u resume  a attach  r refresh  q quit";
constexpr std::string_view kDetailHelpMore = "  ? help";
constexpr std::string_view kLoading = "  loading\u2026";

std::string fieldLine(std::string_view label, std::string_view value) {
  std::string line(label);
  line += value;
  return line;
}

Line titleLine(std::string_view title, bool loading) {
  Line line(Span(title, titleStyle));
  if (loading) line.spans.emplace_back(kLoading, mutedStyle);
  return line;
}

/// The help line. Where it does not fit, it keeps the keys that fit whole,
/// in order, and ends with the key that shows them all.
Line helpLine(std::string_view keys, std::string_view more, int room) {
  const std::string all = std::string(keys) + std::string(more);
  if (room <= 0 || textWidth(all) <= room) return Line({Span(keys, mutedStyle), Span(more, mutedStyle)});
  constexpr std::string_view kSeparator = "  ";
  constexpr std::string_view kHelpKey = "? help";
  std::string shown;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find(kSeparator, at);
    if (end == std::string::npos) end = all.size();
    const std::string_view item = std::string_view(all).substr(at, end - at);
    if (item == kHelpKey) break;
    const std::string next = shown.empty() ? std::string(item) : shown + std::string(kSeparator) + std::string(item);
    if (textWidth(next) + static_cast<int>(kSeparator.size() + kHelpKey.size()) > room) break;
    shown = next;
    at = end + kSeparator.size();
  }
  shown += shown.empty() ? std::string(kHelpKey) : std::string(kSeparator) + std::string(kHelpKey);
  return styled(shown, mutedStyle);
}

/// The cells a line of content has, inside the padding; 0 when not known.
int contentWidth(const model& m, const Layout& l) { return m.width > 0 ? m.width - 2 * l.padLeft : 0; }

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

/// `insert` drawn over `base` from column `at`.
Line overlayLine(const Line& base, int at, const Line& insert) {
  Line out = sliceLine(base, 0, at);
  const int have = out.width();
  if (have < at) out.spans.emplace_back(std::string(static_cast<std::size_t>(at - have), ' '));
  for (const Span& span : insert.spans) out.spans.push_back(span);
  const int end = at + insert.width();
  Line rest = sliceLine(base, end, std::max(end, base.width()));
  for (Span& span : rest.spans) out.spans.push_back(std::move(span));
  return out;
}

/// The key overlay in its frame.
Text helpBox() {
  const Text lines = helpLines();
  int inner = 0;
  for (const Line& line : lines) inner = std::max(inner, line.width());
  inner += 2;
  const Style frame = mutedStyle;
  std::string rule;
  for (int i = 0; i < inner; ++i) rule += "\u2500";
  Text box;
  box.push_back(styled("\u250c" + rule + "\u2510", frame));
  for (const Line& line : lines) {
    Line row(Span("\u2502 ", frame));
    for (const Span& span : line.spans) row.spans.push_back(span);
    row.spans.emplace_back(std::string(static_cast<std::size_t>(inner - 1 - line.width()), ' '));
    row.spans.emplace_back("\u2502", frame);
    box.push_back(std::move(row));
  }
  box.push_back(styled("\u2514" + rule + "\u2518", frame));
  return box;
}

}  // namespace

Text View(const model& m) {
  const Layout l = layout(m);
  // No padding on the right: it would only make lines wider than the terminal.
  Style shell = Style{}.withPadding(l.padTop, l.padLeft);
  shell.padRight = 0;
  Text screen = renderBlock(m.view == Screen::Detail ? detailView(m) : listView(m), shell);
  if (m.help) {
    // Over the screen, under the title and help line.
    const int top = l.padTop + 2;
    const Text box = helpBox();
    for (std::size_t i = 0; i < box.size(); ++i) {
      const std::size_t row = static_cast<std::size_t>(top) + i;
      if (m.height > 0 && static_cast<int>(row) >= m.height - l.padTop) break;
      while (screen.size() <= row) screen.emplace_back();
      screen[row] = overlayLine(screen[row], l.padLeft, box[i]);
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

Text listView(const model& m) {
  const Layout l = layout(m);
  Text out;
  // The mark shows for a deployment being opened from the list too.
  out.push_back(titleLine("zqv deployments", m.listLoading || m.detailLoading));
  out.push_back(helpLine(kListHelp, kListHelpMore, contentWidth(m, l)));
  if (m.filtering || !m.filter.empty()) out.push_back(filterLine(m));
  if (m.err && l.errorShown) out.push_back(styled(m.err->message, errorStyle));
  if (!m.deployments.empty() || m.err) {
    Text table = m.table.view();
    // The widget is sized by every update; this keeps a model changed by
    // other means from drawing past the terminal all the same.
    if (table.size() > static_cast<std::size_t>(l.tableHeight)) table.resize(static_cast<std::size_t>(l.tableHeight));
    for (Line& line : table) out.push_back(std::move(line));
  } else if (l.tableHeight > 0) {
    out.push_back(styled("No deployments.", mutedStyle));
  }
  return out;
}

Text detailView(const model& m) {
  const Layout l = layout(m);
  const api::Deployment& d = m.detail;
  Text out;
  // After a failed first load the fields are blank; the title still names
  // the deployment that was asked for.
  const std::string& title = !d.Name.empty() ? d.Name : !d.ID.empty() ? d.ID : m.detailID;
  out.push_back(titleLine(title, m.detailLoading));
  out.push_back(helpLine(kDetailHelp, kDetailHelpMore, contentWidth(m, l)));
  const Line fields[] = {
      styled(fieldLine("ID:       ", d.ID), {}),
      Line({Span("Status:   "), Span(d.lifecycle.Label, statusStyle), Span(" " + d.lifecycle.Detail)}),
      styled(fieldLine("Region:   ", d.Region), {}),
      styled(fieldLine("Provider: ", d.Provider), {}),
      styled(fieldLine("AMF N2:   ", d.endpoints.AMFN2), {}),
      styled(fieldLine("UPF N3:   ", d.endpoints.UPFN3), {}),
  };
  for (int i = 0; i < std::min(l.fieldLines, 6); ++i) out.push_back(fields[i]);
  if (l.blankLine) out.emplace_back();
  Text area = m.viewport.view();
  if (area.size() > static_cast<std::size_t>(l.viewportHeight)) area.resize(static_cast<std::size_t>(l.viewportHeight));
  for (Line& line : area) out.push_back(std::move(line));
  if (m.err && l.errorShown) out.push_back(styled(m.err->message, errorStyle));
  if (m.pending != Action::None && l.promptShown) {
    out.push_back(styled(confirmText(m.pending), statusStyle));
  } else if (!m.notice.empty() && l.noticeShown) {
    out.push_back(styled(m.notice, mutedStyle));
  }
  return out;
}

Text detailContent(const model& m) {
  Text out;
  if (m.panel == Panel::Logs) {
    if (core::isBlank(m.logs.Tail)) {
      out.push_back(styled("No log output yet.", mutedStyle));
      return out;
    }
    // Line feeds split the tail into lines; a carriage return before one
    // belongs to the line break. Every other control character is shown.
    std::string_view tail = m.logs.Tail;
    while (true) {
      const std::size_t end = tail.find('\n');
      std::string_view line = tail.substr(0, end);
      if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      out.push_back(styled(expandTabs(line), {}));
      if (end == std::string_view::npos) break;
      tail.remove_prefix(end + 1);
    }
    return out;
  }
  if (m.events.empty()) {
    out.push_back(styled("No events.", mutedStyle));
    return out;
  }
  out.reserve(m.events.size());
  for (const api::Event& e : m.events) {
    // One line per event: a line feed inside a field is shown, not obeyed.
    // The columns are padded by the cells of the text as it shows.
    std::string line = oneLine(e.At) + "  " + padWidth(oneLine(e.Source), 15) + "  " +
                       padWidth(oneLine(e.Stage), 28) + "  " + oneLine(e.Message);
    out.push_back(Line(Span::safe(std::move(line))));  // every field made safe above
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

Text helpLines() {
  const std::pair<std::string_view, std::string_view> keys[] = {
      {"enter", "open the selected deployment"},
      {"\u2191 \u2193  k j", "move in the list, scroll the detail"},
      {"PgUp PgDn", "a page up, down"},
      {"ctrl+u ctrl+d", "half a page up, down"},
      {"Home End  g G", "first, last"},
      {"/", "filter by name, id or status (enter keeps, esc clears)"},
      {"r", "refresh"},
      {"b  esc", "back to the list"},
      {"e  l", "events, log tail"},
      {"s  u  a", "stop, resume, attach test; y confirms, n cancels"},
      {"ctrl+l", "redraw the screen"},
      {"ctrl+z", "suspend; fg brings the view back"},
      {"?", "this help"},
      {"q  ctrl+c", "quit"},
  };
  Text out;
  out.push_back(styled("Keys", titleStyle));
  for (const auto& [key, what] : keys) {
    out.push_back(Line({Span(padWidth(key, 15), statusStyle), Span(what)}));
  }
  out.push_back(styled("Any key closes this help.", mutedStyle));
  return out;
}

}  // namespace tui
