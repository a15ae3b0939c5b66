#include "tui/view.h"

#include "core/text.h"
#include "tui/cells.h"

namespace tui {

namespace {

std::string fieldLine(std::string_view label, std::string_view value) {
  std::string line(label);
  line += value;
  return line;
}

}  // namespace

Text View(const model& m) { return renderBlock(m.view == "detail" ? detailView(m) : listView(m), shellStyle); }

Text listView(const model& m) {
  Text out;
  out.push_back(styled("zqv deployments", titleStyle));
  out.push_back(styled("enter detail  r refresh  q quit", mutedStyle));
  if (m.err) out.push_back(styled(m.err->message, errorStyle));
  if (!m.deployments.empty() || m.err) {
    Text table = m.table.view();
    for (Line& line : table) out.push_back(std::move(line));
  } else {
    out.push_back(styled("No deployments.", mutedStyle));
  }
  return out;
}

Text detailView(const model& m) {
  const api::Deployment& d = m.detail;
  Text out;
  out.push_back(styled(d.Name.empty() ? d.ID : d.Name, titleStyle));
  out.push_back(styled("b back  e events  l logs  s stop  u resume  a attach  r refresh  q quit", mutedStyle));
  out.push_back(styled(fieldLine("ID:       ", d.ID), {}));
  out.push_back(Line({Span("Status:   "), Span(d.lifecycle.Label, statusStyle), Span(" " + d.lifecycle.Detail)}));
  out.push_back(styled(fieldLine("Region:   ", d.Region), {}));
  out.push_back(styled(fieldLine("Provider: ", d.Provider), {}));
  out.push_back(styled(fieldLine("AMF N2:   ", d.endpoints.AMFN2), {}));
  out.push_back(styled(fieldLine("UPF N3:   ", d.endpoints.UPFN3), {}));
  out.emplace_back();
  Text area = m.viewport.view();
  for (Line& line : area) out.push_back(std::move(line));
  if (m.err) out.push_back(styled(m.err->message, errorStyle));
  if (!m.pending.empty()) {
    out.push_back(styled(confirmText(m.pending), statusStyle));
  } else if (!m.notice.empty()) {
    out.push_back(styled(m.notice, mutedStyle));
  }
  return out;
}

Text detailContent(const model& m) {
  Text out;
  if (m.panel == "logs") {
    if (core::isBlank(m.logs.Tail)) {
      out.push_back(styled("No log output yet.", mutedStyle));
      return out;
    }
    // Line feeds split the tail into lines; a carriage return before one
    // belongs to the line break. Every other control character is shown.
    std::string_view tail = m.logs.Tail;
    while (true) {
      const std::size_t end = tail.find('\n');
      std::string_view line = tail.substr(0, end);
      if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      out.push_back(styled(expandTabs(line), {}));
      if (end == std::string_view::npos) break;
      tail.remove_prefix(end + 1);
    }
    return out;
  }
  if (m.events.empty()) {
    out.push_back(styled("No events.", mutedStyle));
    return out;
  }
  out.reserve(m.events.size());
  for (const api::Event& e : m.events) {
    // One line per event: a line feed inside a field is shown, not obeyed.
    std::string line = e.At + "  " + padCodePoints(e.Source, 15) + "  " + padCodePoints(e.Stage, 28) + "  " + e.Message;
    out.push_back(styled(line, {}));
  }
  return out;
}

std::string confirmText(std::string_view action) {
  if (action == "stop") return "Stop this hosted core? y/n";
  if (action == "attach") return "Run hosted UERANSIM attach validation? y/n";
  if (action == "resume") return "Resume may create or restart billable AWS infrastructure. Continue? y/n";
  return "Continue? y/n";
}

}  // namespace tui
