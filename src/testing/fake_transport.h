#pragma once
/// A scripted api::Transport for unit tests: replies are queued in order
/// (or computed by a handler once the queue is empty) and every request that
/// would go out is recorded, with its time bound and stop. A request whose
/// stop is raised is not sent, as with the real transport; stall() makes a
/// server that never answers. Safe to use from several threads at once.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/transport.h"
#include "core/error.h"
#include "core/text.h"

namespace testing_support {

class FakeTransport final : public api::Transport {
 public:
  using Handler = std::function<core::Result<api::HttpResponse>(const api::HttpRequest&)>;

  /// Queues a reply with `status` and `body`.
  void reply(long status, std::string body = {}) {
    std::lock_guard lock(mutex_);
    queue_.push_back(api::HttpResponse{status, std::move(body)});
  }

  /// Queues a transport failure with the given text.
  void failWith(std::string message) {
    std::lock_guard lock(mutex_);
    queue_.push_back(core::fail(std::move(message)));
  }

  /// Answers every request once the queue is empty.
  void setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  /// Once the queue is empty, requests are not answered: each waits until
  /// its stop is raised or its time bound runs out (in real time), and
  /// fails as the real transport would then.
  void stall() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
  }

  core::Result<api::HttpResponse> send(const api::HttpRequest& request) const override {
    if (request.stop != nullptr && request.stop->stopRequested()) {
      return core::fail(api::callStopped(what(request) + ": not sent: the call was stopped"));
    }
    Handler handler;
    bool stalled = false;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      arrived_.notify_all();
      if (!queue_.empty()) {
        core::Result<api::HttpResponse> next = std::move(queue_.front());
        queue_.pop_front();
        return next;
      }
      handler = handler_;
      stalled = stalled_;
    }
    if (stalled) return stallOn(request);
    if (handler) return handler(request);
    return core::fail("fake transport: no reply queued for " + what(request));
  }

  /// Blocks until `count` requests have been sent in all.
  void waitForRequests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return requests_.size() >= count; });
  }

  /// Every request sent so far, in order.
  std::vector<api::HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  /// The most recent request; an empty one when none was sent.
  api::HttpRequest lastRequest() const {
    std::lock_guard lock(mutex_);
    return requests_.empty() ? api::HttpRequest{} : requests_.back();
  }

  std::size_t requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

  /// Replies queued and not yet used.
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }


 private:
  static std::string what(const api::HttpRequest& request) { return request.method + " " + request.url; }

  static core::Result<api::HttpResponse> stallOn(const api::HttpRequest& request) {
    const bool bounded = request.timeout > std::chrono::nanoseconds::zero();
    if (request.stop != nullptr) {
      if (request.stop->waitFor(bounded ? request.timeout : std::chrono::nanoseconds::max())) {
        return core::fail(api::callStopped(what(request) + ": abandoned: the call was stopped"));
      }
    } else if (bounded) {
      std::this_thread::sleep_for(request.timeout);
    } else {
      return core::fail("fake transport: " + what(request) + " stalled with no bound and no stop");
    }
    return core::fail(api::deadlineReached(what(request) + ": Timeout was reached"));
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  bool stalled_ = false;
  mutable std::deque<core::Result<api::HttpResponse>> queue_;
  mutable std::vector<api::HttpRequest> requests_;
  Handler handler_;
};

/// The value of header `name` (matched case-insensitively), if present.
inline std::optional<std::string> header(const api::HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (core::equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace testing_support
