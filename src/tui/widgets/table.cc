/*
 * Draws a table as lines of text and keeps its cursor and scroll offset in step with its rows. An
 * optional list of shown indices filters the rows, so the cursor and offset count shown rows while
 * shownIndex maps them back into rows_. Each change to the rows, the filter, the cursor or the
 * height either clamps the offset or calls scrollToCursor, so the cursor's row stays inside the
 * body. view draws the titles, an optional rule under them, then only the body's worth of rows
 * from offset_, each through rowLine.
 */
#include "tui/widgets/table.h"

#include <algorithm>

#include "tui/cells.h"

namespace tui {

namespace {

// Columns are separated by one space.
constexpr std::string_view kSeparator = " ";

/// The row as one line: a span per styled cell, cells cut ("…") and padded
/// to their columns, hidden columns left out.
Line rowLine(const std::vector<Column>& columns, const Row& row, const Style& base, bool uniform,
             const CellText& cellText) {
  // Plain cells gather in `run` and become one span in the base style only when a differently
  // styled cell breaks in, so an unstyled row is a single span.
  Line line;
  std::string run;
  bool first = true;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].width <= 0) continue;
    if (!first) run += kSeparator;
    first = false;
    std::optional<std::string> replaced = cellText ? cellText(row, i) : std::nullopt;
    // A replacement from cellText wins over the cell's own text; a row with fewer cells than
    // columns shows empty text in the rest.
    const std::string text = replaced ? oneLine(*replaced) : i < row.cells.size() ? oneLine(row.cells[i]) : std::string();
    std::string cell = fitCell(text, columns[i].width);
    // A uniform row (the titles, the selected row) ignores per-cell styles and takes the base
    // style throughout.
    if (!uniform && i < row.styles.size() && row.styles[i] != base) {
      if (!run.empty()) line.spans.push_back(Span::safe(std::move(run), base));
      run.clear();
      // The style covers the text; the padding stays plain, so that an
      // underline or a coloured block ends with the text.
      const int shown = textWidth(text);
      if (shown < columns[i].width) {
        line.spans.push_back(Span::safe(text, row.styles[i]));  // made safe by oneLine
        // The padding starts the next run, joining later plain cells. Example: width 8, text "ok"
        // → a styled "ok", then 6 plain spaces.
        run.assign(static_cast<std::size_t>(columns[i].width - shown), ' ');
      } else {
        line.spans.push_back(Span::safe(std::move(cell), row.styles[i]));
      }
    } else {
      run += cell;
    }
  }
  // A row with every column hidden still gets one span, so no line is left without spans.
  if (!run.empty() || line.spans.empty()) line.spans.push_back(Span::safe(std::move(run), base));
  return line;
}

}  // namespace

void Table::setWidths(const std::vector<int>& widths) {
  for (std::size_t i = 0; i < columns_.size() && i < widths.size(); ++i) columns_[i].width = widths[i];
}

void Table::setRows(std::vector<Row> rows) {
  rows_ = std::move(rows);
  shown_.reset();
  // Keep the offset sensible for the new length; the cursor itself stays.
  offset_ = std::clamp(offset_, 0, std::max(0, shownCount() - bodyHeight()));
}

void Table::setShown(std::optional<std::vector<std::uint32_t>> indices) {
  shown_ = std::move(indices);
  offset_ = std::clamp(offset_, 0, std::max(0, shownCount() - bodyHeight()));
  scrollToCursor();
}

int Table::shownCount() const { return static_cast<int>(shown_ ? shown_->size() : rows_.size()); }

std::size_t Table::shownIndex(int i) const {
  return shown_ ? (*shown_)[static_cast<std::size_t>(i)] : static_cast<std::size_t>(i);
}

void Table::setCursor(int cursor) {
  cursor_ = cursor;
  scrollToCursor();
}

const Row* Table::selectedRow() const {
  if (cursor_ < 0 || cursor_ >= shownCount()) return nullptr;
  return &rows_[shownIndex(cursor_)];
}

void Table::setHeight(int height) {
  height_ = height;
  scrollToCursor();
}

// Two lines with the border, one without, never more than height_, so a height of 1 shows the
// titles alone.
int Table::headerHeight() const { return std::clamp(height_, 0, styles_.header.borderBottom ? 2 : 1); }

int Table::bodyHeight() const { return std::max(0, height_ - headerHeight()); }

void Table::moveBy(int delta) {
  const int last = shownCount() - 1;
  if (last < 0) return;
  // Taking min(cursor_, last) first pulls a cursor left past the end by setRows back to the last
  // row: cursor 12 over 5 rows moved up lands on row 3.
  cursor_ = std::clamp(std::min(cursor_, last) + delta, 0, last);
  scrollToCursor();
}

void Table::scrollToCursor() {
  const int body = bodyHeight();
  if (body <= 0) return;
  // The max guards against a negative cursor set through setCursor.
  if (cursor_ < offset_) offset_ = std::max(0, cursor_);
  if (cursor_ >= offset_ + body) offset_ = cursor_ - body + 1;
}

void Table::update(std::string_view key) {
  if (!focused_) return;
  const int page = std::max(1, bodyHeight());
  const int half = std::max(1, page / 2);
  if (key == "up" || key == "k") {
    moveBy(-1);
  } else if (key == "down" || key == "j") {
    moveBy(1);
  } else if (key == "pgup") {
    moveBy(-page);
  } else if (key == "pgdown") {
    moveBy(page);
  } else if (key == "ctrl+u") {
    moveBy(-half);
  } else if (key == "ctrl+d") {
    moveBy(half);
  } else if (key == "home" || key == "g") {
    // Moving by the whole count always reaches the first or last row through moveBy's clamp.
    moveBy(-shownCount());
  } else if (key == "end" || key == "G") {
    moveBy(shownCount());
  }
}

int Table::rowsInView() const {
  const int count = shownCount();
  // Uses the same first and end as view, so the count matches the rows drawn.
  const int first = std::clamp(offset_, 0, std::max(0, count - 1));
  return std::max(0, std::min(count, first + bodyHeight()) - first);
}

Text Table::view(const CellText& cellText) const {
  Text out;
  const int body = bodyHeight();
  out.reserve(static_cast<std::size_t>(body + 2));
  if (height_ <= 0) return out;

  Row titles;
  titles.cells.reserve(columns_.size());
  for (const Column& column : columns_) titles.cells.push_back(column.title);
  out.push_back(rowLine(columns_, titles, styles_.header, true, nullptr));
  if (styles_.header.borderBottom && headerHeight() > 1) {
    int width = 0;
    int shown = 0;
    for (const Column& column : columns_) {
      if (column.width <= 0) continue;
      width += column.width;
      ++shown;
    }
    // Example: widths 10, 0 and 6 show two columns, 16 cells plus one separator, a rule of 17.
    width += static_cast<int>(kSeparator.size()) * std::max(0, shown - 1);
    std::string rule;
    for (int i = 0; i < width; ++i) rule += "\u2500";
    // The border takes the header's colour but not its weight.
    out.push_back(styled(rule, styles_.header.withBold(false)));
  }

  const int count = shownCount();
  const int first = std::clamp(offset_, 0, std::max(0, count - 1));
  const int end = std::min(count, first + body);
  for (int i = first; i < end; ++i) {
    // The cursor counts shown rows, so it is compared with i, not with the index in rows_.
    const bool selected = i == cursor_;
    out.push_back(
        rowLine(columns_, rows_[shownIndex(i)], selected ? styles_.selected : styles_.cell, selected, cellText));
  }
  return out;
}

}  // namespace tui
