#include "tui/content.h"

#include <algorithm>

#include "core/text.h"
#include "tui/cells.h"
#include "tui/model.h"

namespace tui {

namespace {

/// What shows in place of a part that could not be loaded.
Line notLoaded(const model& m, std::string_view part) {
  const std::string why =
      m.detailStale ? "the deployment could not be read" : std::string(part) + " could not be loaded";
  return styled("Not loaded: " + why + "; r tries again.", mutedStyle);
}

}  // namespace

Text detailContent(const model& m) {
  Text out;
  if (m.panel == Panel::Logs) {
    if (core::isBlank(m.logs.Tail)) {
      out.push_back(m.logsMissing ? notLoaded(m, "the log tail") : styled("No log output yet.", mutedStyle));
      return out;
    }
    // Line feeds split the tail into lines; a carriage return before one
    // belongs to the line break. Every other control character is shown.
    std::string_view tail = m.logs.Tail;
    // The line break that ends the last line starts no line of its own.
    if (tail.ends_with('\n')) {
      tail.remove_suffix(1);
      if (tail.ends_with('\r')) tail.remove_suffix(1);
    }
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
    out.push_back(m.eventsMissing ? notLoaded(m, "the events") : styled("No events.", mutedStyle));
    return out;
  }
  out.reserve(m.events.size());
  // The source and stage columns are as wide as their widest text, up to
  // 15 and 28 cells; a longer text is shown whole and pushes the rest on.
  int sourceWidth = 0;
  int stageWidth = 0;
  for (const api::Event& e : m.events) {
    sourceWidth = std::max(sourceWidth, std::min(15, textWidth(oneLine(e.Source))));
    stageWidth = std::max(stageWidth, std::min(28, textWidth(oneLine(e.Stage))));
  }
  for (const api::Event& e : m.events) {
    // One line per event: a line feed inside a field is shown, not obeyed.
    // The columns are padded by the cells of the text as it shows.
    std::string line = oneLine(e.At) + "  " + padWidth(oneLine(e.Source), sourceWidth) + "  " +
                       padWidth(oneLine(e.Stage), stageWidth) + "  " + oneLine(e.Message);
    out.push_back(Line(Span::safe(std::move(line))));  // every field made safe above
  }
  return out;
}

Text errorBlock(const model& m, int width, int limit) {
  Text out;
  if (limit <= 0) return out;
  bool cut = false;
  for (const std::string& error : errorTexts(m)) {
    const std::string text = oneLine(error);
    if (width <= 0) {
      out.push_back(Line(Span::safe(text, errorStyle)));
    } else {
      for (const Piece& piece : wrapPieces(text, width, width)) {
        out.push_back(Line(Span::safe(text.substr(piece.begin, piece.end - piece.begin), errorStyle)));
      }
    }
    if (static_cast<int>(out.size()) > limit) {
      cut = true;
      break;
    }
  }
  if (static_cast<int>(out.size()) > limit) {
    out.resize(static_cast<std::size_t>(limit));
    cut = true;
  }
  if (cut && width > 0) {
    Span& last = out.back().spans.back();
    last.text = cutWidth(last.text, width - 1) + "\u2026";
  }
  return out;
}

Text helpLines() {
  struct Key {
    std::string_view keys;
    std::string_view what;
  };
  struct Group {
    std::string_view title;
    std::vector<Key> keys;
  };
  const Group groups[] = {
      {"On the list",
       {{"enter", "open the selected deployment"},
        {"/", "filter by name, id or status (enter keeps, esc clears)"},
        {"o", "sort: by status (failures first), newest first, by name"},
        {"e  l", "what the next deployment shows: events, log tail"}}},
      {"On a deployment",
       {{"s  u  a", "stop, resume, attach test; y confirms, n cancels"},
        {"e  l", "events, log tail"},
        {"w", "wrap long lines, or scroll sideways with \u2190 \u2192"},
        {"b  esc", "back to the list"}}},
      {"Everywhere",
       {{"\u2191 \u2193  k j", "move in the list, scroll the detail"},
        {"PgUp PgDn", "a page up, down"},
        {"ctrl+u ctrl+d", "half a page up, down"},
        {"Home End  g G", "first, last"},
        {"r", "refresh"},
        {"ctrl+l", "redraw the screen"},
        {"ctrl+z", "suspend; fg brings the view back"},
        {"?", "this help (\u2191 \u2193 scroll it)"},
        {"q  ctrl+c", "quit"}}},
  };
  Text out;
  // The way out stands on the first line, in view at any height.
  out.push_back(Line({Span("Keys", titleStyle), Span("   q or esc closes this help", mutedStyle)}));
  for (const Group& group : groups) {
    out.push_back(styled(group.title, mutedStyle));
    for (const Key& key : group.keys) {
      out.push_back(Line({Span("  " + padWidth(key.keys, 15), statusStyle), Span(key.what)}));
    }
  }
  out.push_back(styled("Any other key closes this help.", mutedStyle));
  return out;
}

}  // namespace tui
