/*
 * Keeps texts in a list of heap blocks. Each entry is a varint header followed by the text's
 * bytes: add finds room through roomFor and copies the entry in, and entryAt reads one entry in
 * place for forEach and moves its cursor past it. Blocks are not reallocated, so the views stay
 * valid until clear.
 */
#include "core/text_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/varint.h"

namespace core {

namespace {

constexpr std::size_t kFirstBlock = 64 * 1024;
constexpr std::size_t kLargestBlock = 8 * 1024 * 1024;
constexpr std::size_t kLargePage = 2 * 1024 * 1024;

}  // namespace

void adviseLargePages(void* start, std::size_t size) {
#ifdef MADV_HUGEPAGE
  const auto from = reinterpret_cast<std::uintptr_t>(start);
  // Rounds the start up and the end down to 2 MiB boundaries, so only whole large pages are
  // advised. An aligned 3 MiB block is advised for its first 2 MiB, and a range with no whole page
  // is skipped.
  const std::uintptr_t begin = (from + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (from + size) & ~(kLargePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

void TextStore::Free::operator()(char* p) const { std::free(p); }

TextStore::Block& TextStore::roomFor(std::size_t bytes) {
  if (!blocks_.empty() && blocks_.back().size - blocks_.back().used >= bytes) return blocks_.back();
  // Each block twice the last, up to a limit; a text longer than that gets
  // a block of its own size.
  const std::size_t last = blocks_.empty() ? kFirstBlock / 2 : blocks_.back().size;
  // Sizes run 64 KiB, 128 KiB and so on up to 8 MiB, then stay there; a 20 MiB entry gets a 20 MiB
  // block.
  const std::size_t size = std::max(bytes, std::min(last * 2, kLargestBlock));
  // Growing the vector first means that if it throws, no block has been allocated yet to be lost.
  blocks_.reserve(blocks_.size() + 1);
  const bool large = size >= kLargePage;
  void* p = large ? std::aligned_alloc(kLargePage, (size + kLargePage - 1) & ~(kLargePage - 1)) : std::malloc(size);
  if (!p) throw std::bad_alloc();
  if (large) adviseLargePages(p, size);
  blocks_.push_back(Block{std::unique_ptr<char, Free>(static_cast<char*>(p)), size, 0});
  return blocks_.back();
}

void TextStore::add(std::string_view text, bool flag) {
  std::string prefix;
  // The length is shifted left one bit with the flag in bit 0: a 5-byte text with the flag set
  // gives 11, which takes one byte.
  appendVarint(prefix, (static_cast<std::uint64_t>(text.size()) << 1) | (flag ? 1 : 0));
  // Header and text ask for room together, so an entry never spans two blocks; a block's tail that
  // is too small is left unused.
  Block& b = roomFor(prefix.size() + text.size());
  std::memcpy(b.data.get() + b.used, prefix.data(), prefix.size());
  b.used += prefix.size();
  if (!text.empty()) std::memcpy(b.data.get() + b.used, text.data(), text.size());
  b.used += text.size();
}

TextStore::Entry TextStore::entryAt(const Block& b, std::size_t& at) {
  const std::string_view bytes(b.data.get(), b.used);
  const std::uint64_t v = readVarint(bytes, at);
  Entry e{bytes.substr(at, static_cast<std::size_t>(v >> 1)), (v & 1) != 0};
  at += e.text.size();
  return e;
}

}  // namespace core
