#pragma once
/// Replaces the global operator new of a test program so that a test can
/// make allocations fail on its own thread: the large ones, or one after a
/// given number of others; everything else allocates as usual. Include it in
/// exactly one source file of a program.

#include <cstdlib>
#include <new>

namespace testing_support {

/// Allocations of at least this many bytes fail on this thread (0: none do).
thread_local std::size_t failFrom = 0;
/// Allocations to let through on this thread before one fails (negative: none fails).
thread_local long allocationsLeft = -1;

void* allocate(std::size_t size) {
  if (failFrom != 0 && size >= failFrom) throw std::bad_alloc();
  if (allocationsLeft >= 0 && allocationsLeft-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

/// Large allocations fail on this thread while it lives.
struct FailingLargeAllocations {
  explicit FailingLargeAllocations(std::size_t from) { failFrom = from; }
  ~FailingLargeAllocations() { failFrom = 0; }
};

}  // namespace testing_support

void* operator new(std::size_t size) { return testing_support::allocate(size); }
void* operator new[](std::size_t size) { return testing_support::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return testing_support::allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

