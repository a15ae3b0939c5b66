#include "tui/widgets/table.h"

#include <algorithm>

#include "tui/cells.h"

namespace tui {

namespace {

// Columns are separated by one space.
constexpr std::string_view kSeparator = " ";

std::string rowText(const std::vector<Column>& columns, const Row& cells) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += kSeparator;
    const std::string cell = i < cells.size() ? sanitize(cells[i]) : std::string();
    out += fitWidth(cell, columns[i].width);
  }
  return out;
}

}  // namespace

void Table::setRows(std::vector<Row> rows) {
  rows_ = std::move(rows);
  // Keep the offset sensible for the new length; the cursor itself stays.
  offset_ = std::clamp(offset_, 0, std::max(0, static_cast<int>(rows_.size()) - bodyHeight()));
}

void Table::setCursor(int cursor) {
  cursor_ = cursor;
  scrollToCursor();
}

const Row* Table::selectedRow() const {
  if (cursor_ < 0 || cursor_ >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<std::size_t>(cursor_)];
}

void Table::setHeight(int height) {
  height_ = height;
  scrollToCursor();
}

int Table::bodyHeight() const {
  const int header = styles_.header.borderBottom ? 2 : 1;
  return std::max(1, height_ - header);
}

void Table::moveBy(int delta) {
  const int last = static_cast<int>(rows_.size()) - 1;
  if (last < 0) return;
  cursor_ = std::clamp(std::min(cursor_, last) + delta, 0, last);
  scrollToCursor();
}

void Table::scrollToCursor() {
  const int body = bodyHeight();
  if (cursor_ < offset_) offset_ = std::max(0, cursor_);
  if (cursor_ >= offset_ + body) offset_ = cursor_ - body + 1;
}

void Table::update(std::string_view key) {
  if (!focused_) return;
  const int page = bodyHeight();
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
    moveBy(-static_cast<int>(rows_.size()));
  } else if (key == "end" || key == "G") {
    moveBy(static_cast<int>(rows_.size()));
  }
}

Text Table::view() const {
  Text out;
  const int body = bodyHeight();
  out.reserve(static_cast<std::size_t>(body + 2));

  Row titles;
  titles.reserve(columns_.size());
  for (const Column& column : columns_) titles.push_back(column.title);
  out.push_back(styled(rowText(columns_, titles), styles_.header));
  if (styles_.header.borderBottom) {
    int width = 0;
    for (const Column& column : columns_) width += column.width;
    width += static_cast<int>(kSeparator.size()) * std::max(0, static_cast<int>(columns_.size()) - 1);
    std::string rule;
    for (int i = 0; i < width; ++i) rule += "\u2500";
    // The border takes the header's colour but not its weight.
    out.push_back(styled(rule, styles_.header.withBold(false)));
  }

  const int count = static_cast<int>(rows_.size());
  const int first = std::clamp(offset_, 0, std::max(0, count - 1));
  const int end = std::min(count, first + body);
  for (int i = first; i < end; ++i) {
    const Style& style = i == cursor_ ? styles_.selected : styles_.cell;
    out.push_back(styled(rowText(columns_, rows_[static_cast<std::size_t>(i)]), style));
  }
  return out;
}

}  // namespace tui
