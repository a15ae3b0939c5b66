/*
 * Builds the JSON values and text lines that a deployment record holds, creates deployments, and
 * decides whether one counts as active. newDeployment writes every record key at its starting
 * value. seededDeployment starts from newDeployment and overwrites keys to give a ready or stopped
 * deployment with a history. refresh copies the id, the active flag and the stopped flag out of
 * the record. Any code that changes a record must call refresh afterwards, or those cached fields
 * go stale.
 */
#include "sim/deployment.h"

#include <cstdint>
#include <cstdio>

#include "core/json.h"

namespace sim {

namespace {

using core::json::Style;
using core::json::Writer;

}  // namespace

// Writes one compact object with the keys label, detail and tone, in that order. Callers in this
// code pass the tones "neutral", "progress", "success" and "danger".
std::string lifecycleJson(std::string_view label, std::string_view detail, std::string_view tone) {
  std::string out;
  Writer w(out, Style::compact);
  w.beginObject();
  w.key("label");
  w.string(label);
  w.key("detail");
  w.string(detail);
  w.key("tone");
  w.string(tone);
  w.endObject();
  w.finish();
  return out;
}

// When the core is down, both values are empty strings rather than absent keys. The object
// therefore always carries amfN2 and upfN3.
std::string endpointsJson(bool up) {
  std::string out;
  Writer w(out, Style::compact);
  w.beginObject();
  w.key("amfN2");
  w.string(up ? "10.0.1.10:38412" : "");
  w.key("upfN3");
  w.string(up ? "10.0.1.10:2152" : "");
  w.endObject();
  w.finish();
  return out;
}

std::string receiptJson(std::string_view id) {
  // A stable, plausible instance id derived from the deployment id.
  std::uint64_t h = 1469598103934665603ull;
  // Each byte is XORed into h, and h is then multiplied by the constant, with unsigned wraparound.
  // The same id always gives the same value, so a deployment's receipt stays the same when it is
  // rebuilt.
  for (char c : id) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char instance[32];
  // Gives "i-0" followed by exactly 16 lowercase hex digits, which is 19 characters. The 32-byte
  // buffer holds that with room to spare.
  std::snprintf(instance, sizeof instance, "i-0%016llx", static_cast<unsigned long long>(h));
  std::string out;
  Writer w(out, Style::compact);
  w.beginObject();
  w.key("instanceId");
  w.string(instance);
  w.key("instanceType");
  w.string("t3.small");
  w.key("region");
  w.string(kRegion);
  w.key("volume");
  w.string("30 GiB gp3");
  w.endObject();
  w.finish();
  return out;
}

std::string verificationJson() {
  std::string out;
  Writer w(out, Style::compact);
  w.beginObject();
  w.key("ue");
  w.string("imsi-001010000000001");
  w.key("pduSession");
  w.string("established");
  w.key("pingMs");
  w.number(23.4);
  w.endObject();
  w.finish();
  return out;
}

std::string eventJson(std::string_view at, std::string_view source, std::string_view stage, std::string_view message) {
  std::string out;
  Writer w(out, Style::compact);
  w.beginObject();
  w.key("at");
  w.string(at);
  w.key("source");
  w.string(source);
  w.key("stage");
  w.string(stage);
  w.key("message");
  w.string(message);
  w.endObject();
  w.finish();
  return out;
}

std::string logLine(std::string_view at, std::string_view source, std::string_view stage, std::string_view message) {
  std::string line(at);
  line += ' ';
  line += source;
  line += " [";
  line += stage;
  line += "] ";
  line += message;
  return line;
}

// refresh runs before returning, so the cached id, active and stopped fields already match the
// record. providerJob and attachTestJob start as JSON null.
Deployment newDeployment(std::string id, std::string name) {
  Deployment d;
  Record& r = d.record;
  r.setText("id", id);
  r.setText("name", name);
  r.setText("region", kRegion);
  r.setText("provider", kProvider);
  r.setText("coreImplementation", "fivegc");
  r.setText("coreProfile", "minimal-sa-lab");
  r.setText("state", "pending");
  r.setText("serviceStatus", "pending");
  r.setText("createdAt", "");
  r.setText("updatedAt", "");
  r.setText("radioSourceCidr", "");
  r.setRaw("endpoints", endpointsJson(false));
  r.setRaw("lifecycle", lifecycleJson("Pending", "", "neutral"));
  r.setRaw("providerJob", "null");
  r.setRaw("attachTestJob", "null");
  r.setBool("attachVerified", false);
  refresh(d);
  return d;
}

Deployment seededDeployment(long index, std::string id, std::chrono::system_clock::time_point created) {
  using namespace std::chrono;
  char name[32];
  // For example, index 7 gives "lab-0007". A long of any size still fits in the 32-byte buffer.
  std::snprintf(name, sizeof name, "lab-%04ld", index);
  Deployment d = newDeployment(std::move(id), name);
  Record& r = d.record;
  std::string createdAt = formatTimestamp(created);
  std::string readyAt = formatTimestamp(created + seconds(20));
  std::string updatedAt = formatTimestamp(created + seconds(40));
  r.setText("coreImplementation", index % 3 == 0 ? "free5gc" : "fivegc");
  r.setText("createdAt", createdAt);
  r.setText("updatedAt", updatedAt);
  r.setText("radioSourceCidr", "198.51.100." + std::to_string(index % 250 + 1) + "/32");
  r.setRaw("providerReceipt", receiptJson(r.text("id")));
  d.events.push_back(eventJson(createdAt, "api", "queued", "Deployment requested"));
  d.events.push_back(eventJson(readyAt, "provider", "provider_infrastructure_ready", "Core is ready"));
  bool verified = index % 4 == 0;
  if (verified) {
    r.setJob("attachTestJob", Job{"succeeded", "attach_verified", "UE attached and PDU session established", ""});
    r.setBool("attachVerified", true);
    r.setRaw("verification", verificationJson());
    d.events.push_back(eventJson(readyAt, "attach-test", "attach_verified", "UE attached and PDU session established"));
  }
  d.logLines.push_back(logLine(createdAt, "api", "queued", "Deployment requested"));
  d.logLines.push_back(logLine(readyAt, "provider", "provider_infrastructure_ready", "Core is ready"));
  if (index == 1) {
    r.setText("state", verified ? "attach_verified" : "provider_infrastructure_ready");
    r.setText("serviceStatus", "running");
    r.setRaw("endpoints", endpointsJson(true));
    r.setRaw("lifecycle", lifecycleJson("Ready", "Core running; attach test not run yet", "success"));
    r.setJob("providerJob", Job{"succeeded", "provider_infrastructure_ready", "Core is ready", ""});
  } else {
    // Every seed after the first ends stopped, including a verified one. Such a deployment keeps
    // attachVerified true while its state is "stopped".
    r.setText("state", "stopped");
    r.setText("serviceStatus", "stopped");
    r.setRaw("lifecycle", lifecycleJson("Stopped", "Instance stopped; storage retained", "neutral"));
    r.setJob("providerJob", Job{"succeeded", "stopped", "Instance stopped; storage retained", ""});
    d.events.push_back(eventJson(updatedAt, "provider", "stopped", "Instance stopped; storage retained"));
    d.logLines.push_back(logLine(updatedAt, "provider", "stopped", "Instance stopped; storage retained"));
  }
  refresh(d);
  return d;
}

bool isActive(const Record& r) {
  // A deployment from another provider never counts. A missing provider job, or one whose stage is
  // "stopped", does not count either, whatever the state says. A failed job counts only if the
  // state is still a ready one.
  if (r.text("provider") != kProvider) return false;
  auto job = r.job("providerJob");
  if (!job || job->stage == "stopped") return false;
  std::string state = r.text("state");
  return job->status == "queued" || job->status == "running" || state == "provider_infrastructure_ready" ||
         state == "attach_verified";
}

// The list code reads these cached fields instead of the record. Every record change must
// therefore be followed by a call here.
void refresh(Deployment& d) {
  d.id = d.record.text("id");
  d.active = isActive(d.record);
  d.stopped = d.record.text("serviceStatus") == "stopped";
}

}  // namespace sim
