/*
 * Turns tool outcomes into ToolResult values and keeps them within the size limit. classify maps a
 * core::Error to a code, trying in turn transport failure, authentication, the first leading
 * upper-case code along the cause chain, and finally SERVICE_ERROR. okResult, errorResult and
 * changeResult write compact structured JSON plus text blocks. fitResult measures the written size
 * and, only when it is over kMaxResultBytes, binary-searches one length cap applied to every long
 * string. It then rewrites the text blocks that copied the structured JSON or the error message.
 */
#include "mcp/results.h"

#include <cctype>
#include <vector>

#include "core/json.h"
#include "core/terminal_text.h"
#include "ops/session.h"

namespace mcp {

namespace {

/// The upper-case code that `text` begins with ("QUOTA_FULL: ..."), or empty.
std::string leadingCode(std::string_view text) {
  // A code counts only if it is at least two characters, starts with a letter and is followed by
  // ": ": "QUOTA_FULL: x" gives QUOTA_FULL, while "A: x" and "9X: x" give empty.
  std::size_t i = 0;
  while (i < text.size() && (std::isupper(static_cast<unsigned char>(text[i])) ||
                             std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
    ++i;
  }
  if (i < 2 || !std::isupper(static_cast<unsigned char>(text[0])) || !text.substr(i).starts_with(": ")) return {};
  return std::string(text.substr(0, i));
}

// Writes the "error" key into an object the caller has already opened, so errorResult and
// changeResult share one error shape.
void writeError(core::json::Writer& w, const ToolError& error) {
  w.key("error");
  w.beginObject();
  w.key("code");
  w.string(error.code);
  w.key("message");
  w.string(error.message);
  w.endObject();
}

}  // namespace

std::string oneLine(std::string_view text) { return core::terminalText(text, core::TerminalLayout::oneLine); }

ToolError authenticationRequired(std::string_view detail) {
  std::string message = "AUTHENTICATION_REQUIRED: ";
  message += detail;
  message += "; ask the user to run zqv auth login";
  return ToolError{std::string(errors::kAuthenticationRequired), oneLine(message)};
}

ToolError classify(const core::Error& error, bool transportFailed) {
  const std::string line = oneLine(error.message);
  if (transportFailed) return ToolError{std::string(errors::kNetworkError), line};
  if (ops::isAuthenticationError(error)) {
    std::string detail = error.message;
    // Strips the 25-character prefix so authenticationRequired does not repeat it.
    if (detail.starts_with("AUTHENTICATION_REQUIRED: ")) detail.erase(0, 25);
    return authenticationRequired(detail);
  }
  // The first message on the cause chain with a leading code supplies the code, but the reported
  // text stays the outer error's line.
  for (const core::Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (std::string code = leadingCode(e->message); !code.empty()) return ToolError{code, line};
  }
  return ToolError{std::string(errors::kServiceError), line};
}

ToolResult okResult(std::string structured) {
  ToolResult r;
  r.texts.push_back(structured);
  r.structured = std::move(structured);
  return r;
}

ToolResult errorResult(const ToolError& error) {
  ToolResult r;
  {
    core::json::Writer w(r.structured, core::json::Style::compact);
    w.beginObject();
    writeError(w, error);
    w.endObject();
    w.finish();
  }
  // The text block carries only the message; the JSON lives in structured.
  r.texts.push_back(error.message);
  r.isError = true;
  return r;
}

ChangeResult declined(std::optional<std::string> deploymentId) {
  ChangeResult r;
  r.status = "declined";
  r.deploymentId = std::move(deploymentId);
  return r;
}

ChangeResult failed(ToolError error) {
  ChangeResult r;
  r.status = "failed";
  r.error = std::move(error);
  return r;
}

ToolResult changeResult(const ChangeResult& c) {
  ToolResult r;
  {
    core::json::Writer w(r.structured, core::json::Style::compact);
    w.beginObject();
    w.key("status");
    w.string(c.status);
    if (c.deploymentId) {
      w.key("deploymentId");
      w.string(*c.deploymentId);
    }
    if (c.waitedFor) {
      w.key("waitedFor");
      w.string(*c.waitedFor);
    }
    if (c.stage) {
      w.key("stage");
      w.string(*c.stage);
    }
    if (c.receipt) {
      w.key("receipt");
      c.receipt(w);
    }
    if (c.destroyed) {
      w.key("destroyed");
      c.destroyed(w);
    }
    if (c.error) writeError(w, *c.error);
    w.endObject();
    w.finish();
  }
  // isError depends on status alone; a failed change with no error object gets the structured JSON
  // as its text.
  r.isError = c.status == "failed";
  if (r.isError && c.error) {
    r.texts.push_back(c.error->message);
  } else {
    r.texts.push_back(r.structured);
    if (c.status == "running" && c.deploymentId) {
      r.texts.push_back("still under way; call zqv_wait with id " + *c.deploymentId);
    } else if (c.status == "declined") {
      r.texts.push_back("The user declined; nothing was sent to the service.");
    }
  }
  return r;
}

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …
/// What the result object adds around its parts: its keys and values
/// ("content", "isError", "resultType", "structuredContent").
constexpr std::size_t kEnvelopeBytes = 160;
/// Texts this short are left alone: cutting them would say nothing.
constexpr std::size_t kShortestCut = 64;

// Measures the JSON-quoted length, escapes included, by quoting into a scratch string.
std::size_t quotedSize(std::string_view text) {
  std::string quoted;
  core::json::appendQuoted(quoted, text);
  return quoted.size();
}

// An estimate: the envelope constant, the structured JSON once, and each text quoted plus 32 bytes
// per block.
std::size_t writtenSize(const ToolResult& r) {
  std::size_t size = kEnvelopeBytes + r.structured.size();
  for (const std::string& text : r.texts) size += quotedSize(text) + 32;
  return size;
}

/// Every string in `v` (keys aside) longer than kShortestCut. Depth is
/// bounded by the reader's nesting limit.
std::vector<std::string*> longStrings(core::json::Value& v) {
  // Depth-first walk using an explicit stack; the returned pointers point into v and are written
  // through by fitResult.
  std::vector<std::string*> found;
  std::vector<core::json::Value*> pending{&v};
  while (!pending.empty()) {
    core::json::Value* at = pending.back();
    pending.pop_back();
    if (auto* s = std::get_if<std::string>(&at->data)) {
      if (s->size() > kShortestCut) found.push_back(s);
    } else if (auto* a = std::get_if<core::json::Array>(&at->data)) {
      for (core::json::Value& e : *a) pending.push_back(&e);
    } else if (auto* o = std::get_if<core::json::Object>(&at->data)) {
      for (auto& [key, member] : *o) pending.push_back(&member);
    }
  }
  return found;
}

std::string compactText(const core::json::Value& v) {
  std::string out;
  core::json::Writer w(out, core::json::Style::compact);
  core::json::write(w, v);
  w.finish();
  return out;
}

}  // namespace

std::string cutText(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // Leaves room for the 3-byte ellipsis, then backs up over UTF-8 continuation bytes (10xxxxxx) so
  // the cut starts a character: 20 ASCII bytes with maxBytes 10 keep 7 bytes plus the ellipsis.
  std::size_t end = maxBytes > kEllipsis.size() ? maxBytes - kEllipsis.size() : 0;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string cut(text.substr(0, end));
  cut += kEllipsis;
  return cut;
}

ToolResult fitResult(ToolResult result) {
  if (writtenSize(result) <= kMaxResultBytes) return result;
  auto parsed = core::json::parse(result.structured);
  auto* object = parsed ? std::get_if<core::json::Object>(&parsed->data) : nullptr;
  // Structured content that does not parse as an object comes back unchanged.
  if (object == nullptr) return result;
  auto errorMessage = [&]() -> const std::string* {
    const core::json::Value* error = parsed->find("error");
    const core::json::Value* message = error == nullptr ? nullptr : error->find("message");
    return message == nullptr ? nullptr : message->string();
  };
  const std::string* message = errorMessage();
  // The uncut message is copied now, so text blocks equal to it can still be recognised after the
  // strings are cut.
  const std::string originalMessage = message == nullptr ? std::string() : *message;

  (*object)["truncated"] = core::json::Value(true);
  std::vector<std::string*> strings = longStrings(*parsed);
  std::vector<std::string> originals;
  std::size_t longest = kShortestCut;
  for (const std::string* text : strings) {
    // Each trial cap cuts from these originals, not from an earlier trial's output.
    originals.push_back(*text);
    longest = std::max(longest, text->size());
  }
  // Every text cut to at most `cap` bytes; the size of the result then.
  ToolResult fitted = result;
  // Remaps each text block by what it was: the old structured JSON becomes the new one, the old
  // error message becomes the cut message, and any other text is cut to 4096 bytes.
  auto cutTo = [&](std::size_t cap) {
    for (std::size_t i = 0; i < strings.size(); ++i) *strings[i] = cutText(originals[i], cap);
    fitted.structured = compactText(*parsed);
    const std::string* cutMessage = errorMessage();
    for (std::size_t i = 0; i < fitted.texts.size(); ++i) {
      const std::string& was = result.texts[i];
      if (was == result.structured) {
        fitted.texts[i] = fitted.structured;
      } else if (cutMessage != nullptr && !originalMessage.empty() && was == originalMessage) {
        fitted.texts[i] = *cutMessage;
      } else {
        fitted.texts[i] = cutText(was, 4096);
      }
    }
    return writtenSize(fitted);
  };
  // The longest cap that fits; the shortest one when none does.
  std::size_t low = kShortestCut;
  // Searches [kShortestCut, longest] for the largest cap that fits; mid rounds up so low = mid
  // always moves: with low 64 and high 65, mid is 65 and either branch ends the loop.
  std::size_t high = longest;
  // When even the shortest cap is too large, the search is skipped and the shortest cap is used.
  if (cutTo(low) <= kMaxResultBytes) {
    while (low < high) {
      const std::size_t mid = low + (high - low + 1) / 2;
      if (cutTo(mid) <= kMaxResultBytes) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
  }
  // The last trial may have been a failing mid, so the chosen cap is applied again before
  // returning.
  cutTo(low);
  return fitted;
}

}  // namespace mcp
