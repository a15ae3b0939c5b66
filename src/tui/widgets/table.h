#pragma once
/// A table of text cells with a cursor over its rows. A value type: `update`
/// takes a key name, `view` draws the header and only the rows in view, so a
/// table of many thousands of rows stays as fast as a small one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/styles.h"

namespace tui {

struct Column {
  std::string title;
  int width = 0;  // terminal columns
};

using Row = std::vector<std::string>;

struct TableStyles {
  Style header = Style{}.withBold(true).withBorderBottom(true);
  Style cell;
  Style selected = Style{}.withBold(true).withForeground(212);
};

class Table {
 public:
  Table() = default;
  Table(std::vector<Column> columns, int height) : columns_(std::move(columns)) { setHeight(height); }

  const std::vector<Column>& columns() const { return columns_; }
  const std::vector<Row>& rows() const { return rows_; }
  /// Replaces the rows and shows them all; the cursor stays where it was,
  /// even past the end.
  void setRows(std::vector<Row> rows);

  /// Shows only the rows at `indices`, in that order (a filter); nullopt
  /// shows them all. The cursor counts the rows shown.
  void setShown(std::optional<std::vector<std::uint32_t>> indices);
  /// The number of rows shown, and the index in rows() of the i-th of them.
  int shownCount() const;
  std::size_t shownIndex(int i) const;

  int cursor() const { return cursor_; }
  void setCursor(int cursor);
  /// The row under the cursor, or null when the cursor lies outside the rows.
  const Row* selectedRow() const;

  bool focused() const { return focused_; }
  void setFocused(bool focused) { focused_ = focused; }

  /// Lines the table takes, its header (and the header's border) included;
  /// a height below that of the header shows what fits of it.
  int height() const { return height_; }
  void setHeight(int height);

  const TableStyles& styles() const { return styles_; }
  void setStyles(TableStyles styles) { styles_ = std::move(styles); }

  /// Moves the cursor when focused: up/k, down/j, pgup/pgdown, ctrl+u/ctrl+d
  /// (half a page), home/g, end/G. Other keys are ignored.
  void update(std::string_view key);

  Text view() const;

 private:
  int headerHeight() const;
  int bodyHeight() const;
  void moveBy(int delta);
  void scrollToCursor();

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::optional<std::vector<std::uint32_t>> shown_;
  int cursor_ = 0;
  int offset_ = 0;  // first row in view
  bool focused_ = false;
  int height_ = 0;
  TableStyles styles_;
};

}  // namespace tui
