#pragma once
/// Runs code on a thread with a small stack, as the secondary threads of some
/// platforms have (512 KiB on macOS), to show that it does not recurse deeply.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace testing_support {

inline constexpr std::size_t kSmallStack = 512 * 1024;

/// Runs `body` on a new thread whose stack is `stackBytes` and waits for it.
inline void runOnSmallStack(const std::function<void()>& body, std::size_t stackBytes = kSmallStack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  auto start = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const int created = pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (created != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(thread, nullptr);
}

}  // namespace testing_support
