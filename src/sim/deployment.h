#pragma once
/// A deployment as the simulator keeps it: the record it serves, the events
/// and log lines beside it, and how far its running operation has got. Also
/// the parts of a record that the simulator writes itself (endpoints,
/// lifecycle label, receipt, verification, events).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sim/record.h"

namespace sim {

/// The provider of the managed cores that the simulator runs.
inline constexpr std::string_view kProvider = "aws-cli";
inline constexpr std::string_view kRegion = "us-east-1";

/// The long operations a deployment goes through.
enum class Operation { none, launch, resume, attach, stop };

/// How far a deployment's operation has got.
struct Progress {
  Operation operation = Operation::none;
  std::chrono::steady_clock::time_point start;  // when its first step was due
  std::size_t stepsApplied = 0;
  bool halted = false;  // stalled by a fault; waits for nothing
};

struct Deployment {
  Record record;
  // Derived from the record by refresh() after every change, so that a
  // list of thousands does not re-read every record.
  std::string id;
  bool active = false;
  bool stopped = false;

  std::vector<std::string> events;  // raw JSON objects, oldest first
  std::vector<std::string> logLines;
  /// False for a record inserted frozen: an action applies its first step
  /// and nothing moves after that.
  bool simulate = true;
  Progress progress;
};

/// A new deployment with every record key at its starting value.
Deployment newDeployment(std::string id, std::string name);

/// The `index`-th (from 1) of the deployments seeded at start, created at
/// `created`: ready when it is the first, stopped otherwise; every fourth one
/// has a verified attach test.
Deployment seededDeployment(long index, std::string id, std::chrono::system_clock::time_point created);

/// Sets the fields derived from the record.
void refresh(Deployment& d);

/// True for a managed core that counts against the quota: its provider job
/// is under way, or it is ready and not stopped.
bool isActive(const Record& record);

/// The JSON texts of record values.
std::string lifecycleJson(std::string_view label, std::string_view detail, std::string_view tone);
std::string endpointsJson(bool up);
std::string receiptJson(std::string_view id);
std::string verificationJson();
/// One entry of the events reply.
std::string eventJson(std::string_view at, std::string_view source, std::string_view stage, std::string_view message);
/// One line of the log tail.
std::string logLine(std::string_view at, std::string_view source, std::string_view stage, std::string_view message);

}  // namespace sim
