#pragma once
/// A table of text cells with a cursor over its rows. A value type: `update`
/// takes a key name, `view` draws the header and only the rows in view, so a
/// table of many thousands of rows stays as fast as a small one.

#include <cstdint>
#include <functional>
#include <initializer_list>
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

/// One row: its text cells, and the styles of the first cells (a cell past
/// the end of `styles` takes the table's cell style). The selected row is
/// drawn whole in the selected style.
struct Row {
  std::vector<std::string> cells;
  std::vector<Style> styles;

  Row() = default;
  Row(std::initializer_list<std::string> list) : cells(list) {}
  Row(std::vector<std::string> c, std::vector<Style> s = {}) : cells(std::move(c)), styles(std::move(s)) {}
  std::size_t size() const { return cells.size(); }
  const std::string& operator[](std::size_t i) const { return cells[i]; }
  friend bool operator==(const Row&, const Row&) = default;
};

/// The text that a cell shows in place of the one it holds (a time shown as
/// an age); nullopt keeps the cell's own. Asked only for the rows in view.
using CellText = std::function<std::optional<std::string>(const Row& row, std::size_t column)>;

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
  /// Sets the columns' widths, in order; a column of width 0 is not shown.
  void setWidths(const std::vector<int>& widths);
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
  /// The first row in view.
  int offset() const { return offset_; }
  /// How many rows are in view: the rows shown that fit below the header.
  int rowsInView() const;
  void setCursor(int cursor);
  /// The row under the cursor, or null when the cursor lies outside the rows.
  const Row* selectedRow() const;

  bool focused() const { return focused_; }
  void setFocused(bool focused) { focused_ = focused; }

  /// Lines the table takes, its header (and the header's border) included;
  /// a height below that of the header shows what fits of it. A height
  /// without room for rows leaves the scroll position alone.
  int height() const { return height_; }
  void setHeight(int height);

  const TableStyles& styles() const { return styles_; }
  void setStyles(TableStyles styles) { styles_ = std::move(styles); }

  /// Moves the cursor when focused: up/k, down/j, pgup/pgdown, ctrl+u/ctrl+d
  /// (half a page), home/g, end/G. Other keys are ignored.
  void update(std::string_view key);

  /// The header and the rows in view. A styled cell's style covers its
  /// text, not the spaces that pad it to its column.
  Text view(const CellText& cellText = nullptr) const;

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
