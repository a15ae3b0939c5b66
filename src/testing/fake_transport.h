#pragma once
/// A scripted api::Transport for unit tests: replies are queued in order
/// (or computed by a handler once the queue is empty) and every request is
/// recorded. Safe to use from several threads at once.

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

  core::Result<api::HttpResponse> send(const api::HttpRequest& request) const override {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (!queue_.empty()) {
        core::Result<api::HttpResponse> next = std::move(queue_.front());
        queue_.pop_front();
        return next;
      }
      handler = handler_;
    }
    if (handler) return handler(request);
    return core::fail("fake transport: no reply queued for " + request.method + " " + request.url);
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
  mutable std::mutex mutex_;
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
