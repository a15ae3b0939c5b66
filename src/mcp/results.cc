#include "mcp/results.h"

#include <cctype>

#include "core/terminal_text.h"

namespace mcp {

namespace {

/// The upper-case code that `text` begins with ("QUOTA_FULL: ..."), or empty.
std::string leadingCode(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (std::isupper(static_cast<unsigned char>(text[i])) ||
                             std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
    ++i;
  }
  if (i < 2 || !std::isupper(static_cast<unsigned char>(text[0])) || !text.substr(i).starts_with(": ")) return {};
  return std::string(text.substr(0, i));
}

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
  if (error.message.find("AUTHENTICATION_REQUIRED") != std::string::npos) {
    std::string detail = error.message;
    if (detail.starts_with("AUTHENTICATION_REQUIRED: ")) detail.erase(0, 25);
    return authenticationRequired(detail);
  }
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

}  // namespace mcp
