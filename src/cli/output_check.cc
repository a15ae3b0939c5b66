/*
 * Builds and recognises the error of lost plain output: a fixed message with one fixed cause.
 */
#include "cli/output_check.h"

namespace cli {

namespace {
constexpr const char* kMessage = "write error: standard output";
constexpr const char* kMark = "plain text";
}  // namespace

core::Error plainTextLost() { return core::Error(kMessage, core::Error(kMark)); }

bool isPlainTextLost(const core::Error& error) {
  // Only this exact two-link chain matches.
  return error.message == kMessage && error.cause && error.cause->message == kMark && !error.cause->cause;
}

}  // namespace cli
