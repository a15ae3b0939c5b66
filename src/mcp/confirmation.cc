/*
 * Builds the questions put to the user before a change, from facts the server holds and from the
 * ops constants for region, instance, address and storage. Service text passes through
 * terminalText in one-line layout, and names also pass through quoted. Small helpers supply the
 * sentences that several questions share: the running charges, the inactivity stop and the
 * active-core count.
 */
#include "mcp/confirmation.h"

#include "core/terminal_text.h"
#include "ops/billing.h"
#include "ops/changes.h"

namespace mcp {

namespace {

/// "<name>" (<id>), the way a deployment is named in a question.
std::string named(const api::Deployment& d) { return quoted(d.Name) + " (" + core::terminalText(d.ID, core::TerminalLayout::oneLine) + ")"; }

/// "<instance> compute and a <address> address": what a running core bills
/// on top of its storage.
std::string runningCharges() {
  std::string out{ops::kInstanceType};
  out += " compute and a ";
  out += ops::kPublicAddress;
  out += " address";
  return out;
}

std::string inactivityStop() {
  std::string out = "stops itself after ";
  out += std::to_string(ops::kInactivityAutoStopMinutes);
  out += " minutes of inactivity";
  return out;
}

// For 2 active cores this gives "2 of <limit> active managed cores in use.", with the limit taken
// from ops.
std::string coresInUse(int active) {
  return std::to_string(active) + " of " + std::to_string(ops::kActiveManagedCoreLimit) +
         " active managed cores in use.";
}

}  // namespace

// terminalText runs first, so escaping works on the text as it will be shown: the name a"b comes
// out as "a\"b", with any control characters already replaced.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : core::terminalText(text, core::TerminalLayout::oneLine)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The clean-up and attach-test sentences are added only when the deploy waits. A cleanup of
// "keep", or any text other than "stop" or "destroy", adds no sentence, and an empty
// RadioSourceCIDR drops the reachability clause.
std::string deployQuestion(const DeployFacts& f) {
  std::string q = "Create managed 5G core " + quoted(f.request.Name) + " (" +
                  core::terminalText(f.request.CoreImplementation, core::TerminalLayout::oneLine) +
                  ") on AWS ";
  q += ops::kManagedRegion;
  if (!f.request.RadioSourceCIDR.empty()) {
    q += ", reachable from " + core::terminalText(f.request.RadioSourceCIDR, core::TerminalLayout::oneLine);
  }
  q += "? It bills ";
  q += ops::kInstanceType;
  q += " compute, a ";
  q += ops::kPublicAddress;
  q += " address and ";
  q += ops::kRootVolume;
  q += " storage until it is stopped or destroyed, and ";
  q += inactivityStop();
  q += '.';
  if (f.wait && f.verifyAttach) q += " Once ready it runs the hosted UERANSIM attach test.";
  if (f.wait && f.cleanup == "stop") q += " At the end it is stopped.";
  if (f.wait && f.cleanup == "destroy") q += " At the end it is destroyed.";
  q += ' ';
  q += coresInUse(f.activeCores);
  return q;
}

std::string stopQuestion(const api::Deployment& d) {
  std::string q = "Stop managed 5G core " + named(d);
  q += "? Its radio sessions end; afterwards only its ";
  q += ops::kRootVolume;
  q += " storage bills until it is resumed or destroyed.";
  return q;
}

std::string resumeQuestion(const api::Deployment& d, int activeCores) {
  std::string q = "Resume managed 5G core " + named(d);
  q += "? It bills ";
  q += runningCharges();
  q += " again while it runs, and ";
  q += inactivityStop();
  q += ". ";
  q += coresInUse(activeCores);
  return q;
}

std::string attachTestQuestion(const api::Deployment& d) {
  return "Run the hosted UERANSIM attach test against managed 5G core " + named(d) + "?";
}

std::string destroyQuestion(const api::Deployment& d) {
  return "Destroy deployment " + named(d) +
         " and every cloud resource it owns? This cannot be undone; afterwards nothing bills.";
}

// Two adjacent raw string literals, which the compiler joins into one JSON schema text.
std::string confirmationSchemaJSON() {
  return R"({"type":"object","properties":{"confirm":{"type":"boolean","title":"Confirm","description":)"
         R"("Tick to go ahead; leave it to send nothing.","default":false}},"required":["confirm"]})";
}

}  // namespace mcp
