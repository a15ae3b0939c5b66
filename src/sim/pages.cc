/*
 * Builds the HTML replies for the device-login approval flow and for the read-only deployment
 * dashboard. Each public page passes a title and a body fragment to htmlPage, which wraps them in
 * a minimal document. The html helper then puts that document in a Reply with the given status and
 * an HTML content type. Caller-supplied text and record values are passed through escapeHtml
 * before they enter markup; the fixed markup around them is not escaped.
 */
#include "sim/pages.h"

namespace sim {

namespace {

// Only the title is escaped here; bodyHtml is inserted as it is. Callers must therefore escape any
// text they build into the body.
std::string htmlPage(std::string_view title, std::string_view bodyHtml) {
  std::string out = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>";
  out += escapeHtml(title);
  out += "</title></head>\n<body>\n";
  out += bodyHtml;
  out += "\n</body></html>\n";
  return out;
}

Reply html(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = "text/html; charset=utf-8";
  return r;
}

}  // namespace

// Works byte by byte. Multi-byte UTF-8 passes through unchanged, because none of its bytes equals
// these five ASCII characters. For example, "a<b" becomes "a&lt;b". Escaping both quote kinds lets
// the result sit inside an attribute value in either kind of quote.
std::string escapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

Reply approvalPage(std::string_view userCode) {
  // The code is escaped once and used twice: as visible text and as the hidden input's value. The
  // browser decodes the entities, so the form posts the original code back.
  std::string code = escapeHtml(userCode);
  return html(200, htmlPage("Approve zqv sign-in",
                            "<h1>Approve sign-in</h1>\n<p>Confirm that this code matches the one in your terminal: "
                            "<strong>" + code + "</strong></p>\n"
                            "<form method=\"post\" action=\"/device/approve\">\n"
                            "<input type=\"hidden\" name=\"user_code\" value=\"" + code + "\">\n"
                            "<button type=\"submit\">Approve</button>\n</form>"));
}

Reply unknownCodePage(std::string_view userCode) {
  return html(404, htmlPage("Unknown code", "<h1>Unknown or expired code</h1>\n<p>The code <code>" +
                                                escapeHtml(userCode) + "</code> is not waiting for approval.</p>"));
}

Reply approvedPage() {
  return html(200, htmlPage("Signed in", "<h1>Done</h1>\n<p>The terminal is now signed in. You can close this page.</p>"));
}

Reply approvalRefusedPage() {
  return html(404, htmlPage("Unknown code", "<h1>Unknown or expired code</h1>\n<p>Start the login again in your terminal.</p>"));
}

// A key that is missing or is not a string shows as an empty cell, because text and member return
// empty strings.
Reply dashboardPage(const Deployment& d) {
  const Record& r = d.record;
  std::string rows;
  auto row = [&](std::string_view label, const std::string& value) {
    rows += "<tr><th>" + escapeHtml(label) + "</th><td>" + escapeHtml(value) + "</td></tr>\n";
  };
  row("Id", r.text("id"));
  row("Name", r.text("name"));
  row("Status", r.member("lifecycle", "label"));
  row("Detail", r.member("lifecycle", "detail"));
  row("State", r.text("state"));
  row("Service", r.text("serviceStatus"));
  row("Region", r.text("region"));
  row("Core", r.text("coreImplementation"));
  row("AMF N2", r.member("endpoints", "amfN2"));
  row("UPF N3", r.member("endpoints", "upfN3"));
  row("Updated", r.text("updatedAt"));
  std::string log;
  // The log lines are joined with newlines and escaped as one block inside pre, which keeps their
  // line breaks.
  for (const std::string& line : d.logLines) log += line + "\n";
  // htmlPage escapes the name in the title. The heading is built inside the body, so the name is
  // escaped here explicitly.
  return html(200, htmlPage("Deployment " + r.text("name"), "<h1>" + escapeHtml(r.text("name")) + "</h1>\n<table>\n" +
                                                              rows + "</table>\n<h2>Log</h2>\n<pre>" + escapeHtml(log) +
                                                              "</pre>"));
}

Reply dashboardNotFoundPage(std::string_view id) {
  return html(404, htmlPage("Not found", "<h1>Deployment not found</h1>\n<p><code>" + escapeHtml(id) + "</code></p>"));
}

}  // namespace sim
