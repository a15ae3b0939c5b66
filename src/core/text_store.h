#pragma once
/// Texts kept back to back in blocks that never move: growing the store
/// copies nothing, and a large store asks for large pages, so that keeping a
/// long reply's worth of text costs little more than writing it once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

class TextStore {
 public:
  /// Keeps `text` with a flag of the caller's. May throw std::bad_alloc.
  void add(std::string_view text, bool flag = false);
  /// Forgets every text and gives back the memory.
  void clear() { blocks_.clear(); }
  bool empty() const { return blocks_.empty(); }

  /// Calls visit(text, flag) for each text in the order kept, up to the
  /// first error, which it returns.
  template <class F>
  Status forEach(F&& visit) const {
    for (const Block& b : blocks_) {
      for (std::size_t at = 0; at < b.used;) {
        const Entry e = entryAt(b, at);
        ZQV_TRY(visit(e.text, e.flag));
      }
    }
    return ok();
  }

 private:
  struct Free {
    void operator()(char* p) const;
  };
  struct Block {
    std::unique_ptr<char, Free> data;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  struct Entry {
    std::string_view text;
    bool flag;
  };
  static Entry entryAt(const Block& b, std::size_t& at);
  Block& roomFor(std::size_t bytes);

  std::vector<Block> blocks_;
};

/// Asks the system to back [start, start + size) with large pages where it
/// offers them on request (Linux). On a virtual machine a page fault can
/// cost as much as reading the bytes that fill the page.
void adviseLargePages(void* start, std::size_t size);

}  // namespace core
