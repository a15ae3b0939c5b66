#include "api/transport.h"

namespace api {

namespace {

// The marks kept behind the two errors: plain texts that no service reply
// can place there, since a reply's error is never a cause.
constexpr std::string_view kDeadlineMark = "the call's time ran out";
constexpr std::string_view kStoppedMark = "the call was stopped";

bool marked(const core::Error& error, std::string_view mark) {
  for (const core::Error* e = &error; e->cause; e = e->cause.get()) {
    if (e->cause->message == mark && !e->cause->cause) return true;
  }
  return false;
}

}  // namespace

core::Error deadlineReached(std::string text) { return core::Error(std::move(text), core::Error(std::string(kDeadlineMark))); }

core::Error callStopped(std::string text) { return core::Error(std::move(text), core::Error(std::string(kStoppedMark))); }

bool isDeadlineReached(const core::Error& error) { return marked(error, kDeadlineMark); }

bool isCallStopped(const core::Error& error) { return marked(error, kStoppedMark); }

}  // namespace api
