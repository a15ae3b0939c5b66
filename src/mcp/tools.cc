// The nine tools over the operations layer. Each call opens its own session
// (the configuration and the token read afresh, so a `zqv auth login` in a
// terminal takes effect at once) over the one shared transport, bounds its
// requests by its deadline and its cancellation, and never writes where the
// protocol goes: the waits report through their hooks.
#include "mcp/tools.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <variant>

#include "api/address.h"
#include "api/client.h"
#include "api/completion.h"
#include "api/records_json.h"
#include "core/text.h"
#include "mcp/arguments.h"
#include "mcp/confirmation.h"
#include "mcp/protocol.h"
#include "ops/call.h"
#include "ops/changes.h"
#include "ops/document.h"
#include "ops/receipt.h"
#include "ops/session.h"
#include "ops/waits.h"

namespace mcp {

namespace {

using core::json::Writer;

constexpr std::int64_t kDefaultWaitSeconds = 600;
/// Without a progress token a client commonly gives up after 60 seconds
/// without a word, so a wait ends well before that.
constexpr std::int64_t kSilentWaitSeconds = 50;

/// Notes whether the last exchange failed in the transport itself, so that
/// an error can be told apart from a refusal by the service.
class NotingTransport final : public api::Transport {
 public:
  explicit NotingTransport(std::shared_ptr<const api::Transport> inner) : inner_(std::move(inner)) {}
  core::Result<api::HttpResponse> send(const api::HttpRequest& request) const override {
    auto response = inner_->send(request);
    failed_ = !response.has_value();
    return response;
  }
  bool lastFailed() const { return failed_; }

 private:
  std::shared_ptr<const api::Transport> inner_;
  mutable std::atomic<bool> failed_{false};
};

/// One call's view of the service: its session, and its client over a
/// transport that notes failures of its own.
struct Session {
  std::shared_ptr<NotingTransport> transport;
  ops::Session opened;
  api::Client client;

  ToolError error(const core::Error& e) const { return classify(e, transport->lastFailed()); }
};

/// The error of a session that could not be opened, or of its token.
ToolError sessionError(const core::Error& e) {
  if (ops::isConfigurationError(e)) return ToolError{std::string(errors::kConfigurationError), oneLine(e.message)};
  return authenticationRequired(e.message);
}

/// The configuration and the token, read afresh for the call.
std::variant<ops::Session, ToolError> readSession(const ToolServices& s, std::shared_ptr<const api::Transport> transport) {
  auto opened = ops::openSession(s.env, std::move(transport), s.apiURL);
  if (!opened) return sessionError(opened.error());
  if (!opened->token) return sessionError(opened->token.error());
  return std::move(*opened);
}

std::variant<Session, ToolError> openSession(const ToolServices& s) {
  auto transport = std::make_shared<NotingTransport>(s.transport);
  auto read = readSession(s, transport);
  if (auto* e = std::get_if<ToolError>(&read)) return *e;
  auto& opened = std::get<ops::Session>(read);
  auto client = opened.client();
  if (!client) {
    if (opened.stored.Token.empty()) return authenticationRequired("no token found");
    return sessionError(client.error());
  }
  api::Client made = std::move(*client);
  return Session{transport, std::move(opened), std::move(made)};
}

/// The record as tools show it: without the provider's receipt, which is
/// large and of no use to an agent.
api::Deployment shown(api::Deployment d) {
  d.ProviderReceipt.reset();
  return d;
}

std::int64_t waitSeconds(const ToolCall& call) {
  const std::int64_t asked = integerArgument(call.arguments, "timeoutSeconds", kDefaultWaitSeconds);
  return call.hasProgressToken ? asked : std::min(asked, kSilentWaitSeconds);
}

/// The call's time, deadline and cancellation: every request made for it
/// gets at most the time left, and none is sent once it is cancelled. A
/// change's own part (after the question) starts a deadline of its own: the
/// time the user takes to answer is not the service's.
ops::Call callOf(const ToolServices& s, const ToolCall& call) {
  return ops::Call{s.clock, s.sleeper, ops::Deadline::after(s.clock, std::chrono::seconds(waitSeconds(call))),
                   call.cancellation};
}

/// `session`'s client for the requests of `call`.
api::Client bounded(const Session& session, const ops::Call& call) { return ops::forCall(session.client, call); }

// --- zqv_whoami ------------------------------------------------------------------

ToolResult whoami(const ToolServices& s, const ToolCall& call) {
  auto transport = std::make_shared<NotingTransport>(s.transport);
  auto read = readSession(s, transport);
  if (auto* e = std::get_if<ToolError>(&read)) return errorResult(*e);
  const ops::Session& session = std::get<ops::Session>(read);

  std::string state = "missing";
  std::optional<api::AuthIdentity> identity;
  if (!session.stored.Token.empty()) {
    auto client = session.client();
    if (!client) return errorResult(sessionError(client.error()));
    auto who = ops::forCall(*client, callOf(s, call)).WhoAmI();
    if (who) {
      identity = std::move(*who);
      state = "valid";
    } else if (ops::isAuthenticationError(who.error())) {
      state = "expired";
    } else {
      return errorResult(classify(who.error(), transport->lastFailed()));
    }
  }

  std::string out;
  {
    Writer w(out, core::json::Style::compact);
    w.beginObject();
    w.key("apiUrl");
    w.string(api::maskAddress(session.config.APIURL));
    w.key("authenticated");
    w.boolean(state == "valid");
    if (identity) {
      w.key("identity");
      api::write(w, *identity);
    }
    w.key("serverMode");
    w.string(accessName(s.mode.access));
    w.key("sessionState");
    w.string(state);
    w.key("tokenSource");
    if (session.stored.Source.empty()) {
      w.null();
    } else {
      w.string(session.stored.Source);
    }
    w.endObject();
    w.finish();
  }
  return okResult(std::move(out));
}

// --- zqv_list ---------------------------------------------------------------------

void writeRow(Writer& w, const api::Deployment& d, bool active) {
  w.beginObject();
  w.key("active");
  w.boolean(active);
  w.key("attachVerified");
  w.boolean(d.AttachVerified);
  w.key("id");
  w.string(d.ID);
  w.key("name");
  w.string(d.Name);
  w.key("region");
  w.string(d.Region);
  w.key("serviceStatus");
  w.string(d.ServiceStatus);
  w.key("stage");
  w.string(ops::deploymentStage(d));
  w.key("state");
  w.string(d.State);
  w.key("status");
  w.string(core::firstNonEmpty({d.lifecycle.Label, "unknown"}));
  w.key("updatedAt");
  w.string(d.UpdatedAt);
  w.endObject();
}

ToolResult list(const ToolServices& s, const Session& session, const ToolCall& call) {
  const bool activeOnly = booleanArgument(call.arguments, "activeOnly", false);
  const std::string nameContains = textArgument(call.arguments, "nameContains");
  const auto limit = static_cast<std::size_t>(integerArgument(call.arguments, "limit", 50));

  std::vector<std::string> rows;
  std::size_t rowBytes = 0;
  std::int64_t total = 0;
  std::int64_t active = 0;
  bool cut = false;  // rows left out to keep the result small
  api::DeploymentSink sink;
  sink.startList = [&] {
    rows.clear();
    rowBytes = 0;
    total = active = 0;
    cut = false;
  };
  sink.deployment = [&](const api::Deployment& d) -> core::Status {
    const bool isActive = ops::isActiveManagedCore(d);
    active += isActive;
    if (activeOnly && !isActive) return core::ok();
    if (!nameContains.empty() && d.Name.find(nameContains) == std::string::npos) return core::ok();
    ++total;
    if (rows.size() >= limit || cut) return core::ok();
    std::string row;
    {
      Writer w(row, core::json::Style::compact);
      writeRow(w, d, isActive);
      w.finish();
    }
    // A row too large by itself is skipped; the rows after it still come,
    // as long as there is room.
    if (row.size() + 256 > kMaxStructuredBytes) return core::ok();
    if (rowBytes + row.size() + 256 > kMaxStructuredBytes) {
      cut = true;
      return core::ok();
    }
    rowBytes += row.size() + 1;
    rows.push_back(std::move(row));
    return core::ok();
  };
  if (auto listed = bounded(session, callOf(s, call)).ListDeploymentsInto(sink); !listed) {
    return errorResult(session.error(listed.error()));
  }

  std::string out = R"({"activeManagedCoreLimit":)";
  out += std::to_string(ops::kActiveManagedCoreLimit);
  out += R"(,"activeManagedCores":)";
  out += std::to_string(active);
  out += R"(,"deployments":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    out += rows[i];
  }
  out += R"(],"total":)" + std::to_string(total) + R"(,"truncated":)" +
         (static_cast<std::int64_t>(rows.size()) < total ? "true" : "false") + "}";
  return okResult(std::move(out));
}

// --- zqv_show ---------------------------------------------------------------------

/// The last `limit` bytes of `tail`, starting at a line start (or, when the
/// window holds no line feed, at a character start).
std::string tailFrom(const std::string& tail, std::size_t limit) {
  if (tail.size() <= limit) return tail;
  std::size_t start = tail.size() - limit;
  const std::size_t lf = tail.find('\n', start > 0 ? start - 1 : 0);
  if (lf != std::string::npos && lf + 1 < tail.size()) {
    start = lf + 1;
  } else {
    while (start < tail.size() && (static_cast<unsigned char>(tail[start]) & 0xC0) == 0x80) ++start;
  }
  return tail.substr(start);
}

ToolResult show(const ToolServices& s, const Session& session, const ToolCall& call) {
  const std::string id = textArgument(call.arguments, "id");
  const std::vector<std::string> include = textListArgument(call.arguments, "include");
  const bool withEvents = std::ranges::find(include, "events") != include.end();
  const bool withLog = std::ranges::find(include, "logs") != include.end();
  const auto eventLimit = static_cast<std::size_t>(integerArgument(call.arguments, "eventLimit", 50));
  std::size_t logBytes = static_cast<std::size_t>(integerArgument(call.arguments, "logBytes", 8192));

  const api::Client client = bounded(session, callOf(s, call));
  auto detail = client.DeploymentResponse(id);
  if (!detail) return errorResult(session.error(detail.error()));
  api::Deployment d = shown(std::move(detail->deployment));

  std::vector<api::Event> events;
  bool eventsCut = false;
  if (withEvents) {
    auto reply = client.EventsResponse(id);
    if (!reply) return errorResult(session.error(reply.error()));
    if (reply->Events) events = std::move(*reply->Events);
    if (events.size() > eventLimit) {
      events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(eventLimit));
      eventsCut = true;
    }
  }
  std::string fullTail;
  if (withLog) {
    auto log = client.Logs(id);
    if (!log) return errorResult(session.error(log.error()));
    fullTail = std::move(log->Tail);
  }

  const std::string stage = ops::deploymentStage(d);
  const bool active = ops::isActiveManagedCore(d);
  const std::string billing = ops::remainingBilling(d, ops::CleanupRecord{});
  const std::string dashboard = ops::dashboardUrl(session.client, d.ID);

  // Too large a result loses the oldest part of whichever is larger, the
  // events or the log, then the free-form verification; the flags say so.
  for (;;) {
    const std::string tail = tailFrom(fullTail, logBytes);
    std::size_t eventBytes = 0;
    std::string out;
    {
      Writer w(out, core::json::Style::compact);
      w.beginObject();
      w.key("active");
      w.boolean(active);
      w.key("billingRemaining");
      w.string(billing);
      w.key("dashboardUrl");
      w.string(dashboard);
      w.key("deployment");
      api::write(w, d);
      if (withEvents) {
        w.key("events");
        const std::size_t before = out.size();
        w.beginArray();
        for (const api::Event& e : events) api::write(w, e);
        w.endArray();
        eventBytes = out.size() - before;
        w.key("eventsTruncated");
        w.boolean(eventsCut);
      }
      if (withLog) {
        w.key("log");
        w.beginObject();
        w.key("tail");
        w.string(tail);
        w.key("truncated");
        w.boolean(tail.size() < fullTail.size());
        w.endObject();
      }
      w.key("stage");
      w.string(stage);
      w.endObject();
      w.finish();
    }
    if (out.size() <= kMaxStructuredBytes) return okResult(std::move(out));
    const std::size_t over = out.size() - kMaxStructuredBytes;
    if (withLog && !tail.empty() && tail.size() >= eventBytes) {
      logBytes = tail.size() > over ? tail.size() - over : 0;
    } else if (!events.empty()) {
      const std::size_t average = std::max<std::size_t>(1, eventBytes / events.size());
      const std::size_t drop = std::min(events.size(), std::max<std::size_t>(1, (over + average - 1) / average));
      events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(drop));
      eventsCut = true;
    } else if (d.Verification) {
      d.Verification.reset();
    } else {
      return okResult(std::move(out));
    }
  }
}

// --- Receipts ---------------------------------------------------------------------

/// zqv's receipt of `deployment` after `cleanup` (the record read once more,
/// within the call), without the provider's receipt in the record.
ops::DeploymentReceipt receiptOf(const api::Client& client, const api::Deployment& deployment,
                                 const std::optional<ops::CleanupRecord>& cleanup) {
  ops::DeploymentReceipt receipt = ops::buildDeploymentReceipt(client, deployment, cleanup);
  receipt.deployment.ProviderReceipt.reset();
  return receipt;
}

/// A change's result around a receipt: its deployment id and stage come
/// from the receipt's record.
ChangeResult withReceipt(std::string status, std::string waitedFor, ops::DeploymentReceipt receipt) {
  ChangeResult r;
  r.status = std::move(status);
  r.deploymentId = receipt.deployment.ID;
  r.waitedFor = std::move(waitedFor);
  r.stage = ops::deploymentStage(receipt.deployment);
  r.receipt = [receipt = std::move(receipt)](Writer& w) { ops::write(w, receipt); };
  return r;
}

// --- Waits ---------------------------------------------------------------------------

/// The waits' hooks for a call: its progress notifications; a read-only
/// server never resumes a stalled worker; the wait ends at the call's
/// deadline, so that the answer comes within its bound.
ops::WaitHooks hooksFor(const ToolServices& s, const ToolCall& call) {
  ops::WaitHooks hooks;
  hooks.resumeStaleWorker = s.mode.access != Access::readOnly;
  hooks.atDeadline = ops::WaitHooks::AtDeadline::endAtDeadline;
  if (call.progress) {
    hooks.progress = [progress = call.progress](const ops::Progress& p) {
      progress(p.kind == ops::Progress::Kind::stage ? p.stage : p.line());
    };
  }
  return hooks;
}

bool cancelled(const ToolCall& call) { return call.cancellation != nullptr && call.cancellation->stopRequested(); }

/// What a cancelled call answers: nothing is sent for it, so nothing is
/// asked of the service to build it either.
ChangeResult dropped() {
  ChangeResult r;
  r.status = "failed";
  r.error = ToolError{"CANCELLED", "cancelled"};
  return r;
}

/// The result of a wait that ended: done, running when the time ran out
/// (not an error), or failed with the receipt of the last record seen.
ChangeResult afterWait(const Session& session, const ops::Call& call, const ops::WaitResult& waited,
                       std::string waitedFor, const std::optional<ops::CleanupRecord>& cleanup) {
  if (waited.end == ops::WaitEnd::stopped || call.stopped()) return dropped();
  const bool transportFailed = session.transport->lastFailed();
  ChangeResult r = withReceipt(waited.end == ops::WaitEnd::complete ? "done"
                               : waited.end == ops::WaitEnd::timedOut ? "running"
                                                                      : "failed",
                               std::move(waitedFor), receiptOf(bounded(session, call), waited.deployment, cleanup));
  if (waited.end == ops::WaitEnd::failed) {
    r.error = ToolError{std::string(errors::kOperationFailed), oneLine(waited.status.error().message)};
  } else if (waited.end == ops::WaitEnd::requestFailed) {
    r.error = classify(waited.status.error(), transportFailed);
  }
  return r;
}

/// After a change that was not waited for: running while the record shows
/// work under way, else done.
ChangeResult afterAction(const Session& session, const ops::Call& call, const api::Deployment& d) {
  return withReceipt(api::workUnderWay(d) ? "running" : "done", "none",
                     receiptOf(bounded(session, call), d, std::nullopt));
}

std::string waitedForName(api::CurrentOperation op) {
  switch (op) {
    case api::CurrentOperation::Stop: return "stopped";
    case api::CurrentOperation::Attach: return "attach";
    case api::CurrentOperation::Runtime: break;
  }
  return "runtime";
}

ToolResult waitTool(const ToolServices& s, const ToolCall& call) {
  auto opened = openSession(s);
  if (auto* e = std::get_if<ToolError>(&opened)) return changeResult(failed(*e));
  const Session& session = std::get<Session>(opened);
  const ops::Call bound = callOf(s, call);
  const std::string id = textArgument(call.arguments, "id");
  auto detail = bounded(session, bound).DeploymentResponse(id);
  if (bound.stopped()) return changeResult(dropped());
  if (!detail && ops::cutByDeadline(detail.error())) {
    // The time ran out before the service answered: still under way, as far
    // as anyone knows.
    ChangeResult r;
    r.status = "running";
    r.deploymentId = id;
    r.waitedFor = "none";
    return changeResult(r);
  }
  if (!detail) return changeResult(failed(session.error(detail.error())));

  // The wait that `zqv operations wait` picks for the record.
  const api::CurrentOperation op = api::currentOperation(detail->deployment);
  const ops::WaitResult waited = ops::waitForCurrentOperation(session.client, detail->deployment, bound, hooksFor(s, call));
  return changeResult(afterWait(session, bound, waited, waitedForName(op), std::nullopt));
}

// --- Changes ----------------------------------------------------------------------

/// zqv's deploy pipeline after the create, within the call's deadline: the
/// readiness wait, the attach test, the clean-up and the receipt. When the
/// time runs out the core is left as it is (no clean-up) and the answer is
/// running; a cancelled call stops at once and cleans nothing up.
ChangeResult deployPipeline(const ToolServices& s, const ToolCall& call, const Session& session,
                            api::Deployment created, const ops::Call& bound) {
  const bool verifyAttach = booleanArgument(call.arguments, "verifyAttach", false);
  const std::string cleanup = textArgument(call.arguments, "cleanup", "keep");
  const ops::CleanupRecord notCleaned{cleanup, cleanup == "keep", std::nullopt};
  const ops::WaitHooks hooks = hooksFor(s, call);

  std::string waitedFor = "runtime";
  ops::WaitResult waited = ops::waitForRuntime(session.client, std::move(created), bound, hooks);
  if (waited.end == ops::WaitEnd::complete && verifyAttach && !waited.deployment.AttachVerified && !bound.stopped()) {
    waitedFor = "attach";
    waited = ops::runAttachVerification(session.client, std::move(waited.deployment), bound, hooks);
  }
  if (waited.end == ops::WaitEnd::stopped || bound.stopped()) return dropped();
  if (waited.end == ops::WaitEnd::timedOut) return afterWait(session, bound, waited, waitedFor, notCleaned);
  std::optional<ToolError> operationError;
  std::optional<core::Error> operationErr;
  if (!waited.status) {
    operationErr = waited.status.error();
    operationError = waited.end == ops::WaitEnd::failed
                         ? ToolError{std::string(errors::kOperationFailed), oneLine(operationErr->message)}
                         : session.error(*operationErr);
  }

  ops::CleanupResult cleaned = ops::cleanUpDeployment(session.client, std::move(waited.deployment), cleanup, bound, hooks);
  if (bound.stopped()) return dropped();
  if (cleanup == "stop") waitedFor = "stopped";
  if (!cleaned.status) {
    if (cleaned.status.error().message.starts_with("OPERATION_TIMEOUT: ")) {
      // The stop is under way; the time ran out waiting for it.
      return afterWait(session, bound, {cleaned.deployment, cleaned.status, ops::WaitEnd::timedOut}, waitedFor,
                       cleaned.record);
    }
    ChangeResult r = failed(ToolError{std::string(errors::kCleanupFailed),
                                      oneLine(ops::cleanupError(operationErr, cleanup, cleaned.status.error()).message)});
    r.deploymentId = cleaned.deployment.ID;
    r.waitedFor = waitedFor;
    r.stage = ops::deploymentStage(cleaned.deployment);
    return r;
  }
  ChangeResult r = withReceipt(operationError ? "failed" : "done", waitedFor,
                               receiptOf(bounded(session, bound), cleaned.deployment, cleaned.record));
  r.error = operationError;
  return r;
}

Prepared deploy(const ToolServices& s, const ToolCall& call) {
  api::CreateDeploymentRequest request;
  request.Name = textArgument(call.arguments, "name");
  request.CoreImplementation = textArgument(call.arguments, "core", "fivegc");
  const std::string radio = textArgument(call.arguments, "radioSource", "auto");
  if (radio != "auto") request.RadioSourceCIDR = radio;
  const bool wait = booleanArgument(call.arguments, "wait", true);
  const bool verifyAttach = booleanArgument(call.arguments, "verifyAttach", false);
  const std::string cleanup = textArgument(call.arguments, "cleanup", "keep");
  if (s.mode.noDestroy && cleanup == "destroy") {
    return changeResult(failed(ToolError{std::string(errors::kInvalidArgument),
                                         "INVALID_ARGUMENT: cleanup destroy is not allowed: this server was started "
                                         "with --no-destroy"}));
  }
  if (auto checked = ops::checkCreateRequest(request, true); !checked) {
    return changeResult(failed(
        ToolError{std::string(errors::kInvalidArgument), oneLine("INVALID_ARGUMENT: " + checked.error().message)}));
  }

  auto opened = openSession(s);
  if (auto* e = std::get_if<ToolError>(&opened)) return changeResult(failed(*e));
  auto session = std::make_shared<Session>(std::move(std::get<Session>(opened)));

  // The same preflight as zqv's: a create that would pass the limit of
  // active cores is refused before anyone is asked.
  auto deployments = ops::preflightDeploymentLimit(session->client, callOf(s, call));
  if (cancelled(call)) return changeResult(dropped());
  if (!deployments) return changeResult(failed(session->error(deployments.error())));

  ChangePlan plan;
  plan.question = deployQuestion({request, ops::activeManagedCores(*deployments), wait, verifyAttach, cleanup});
  plan.act = [s, call, session, request, wait]() -> ToolResult {
    const ops::Call bound = callOf(s, call);
    // Nothing is created for a call that has gone.
    if (bound.stopped()) return changeResult(dropped());
    api::CreateReply created = bounded(*session, bound).CreateDeployment(request);
    if (!created.result) {
      // Unless the service refused it, the create may have been carried out.
      if (created.refused) return changeResult(failed(session->error(created.result.error())));
      const core::Error& error = created.result.error();
      return changeResult(failed(session->error(
          core::Error(error.message + "; " + ops::unconfirmedCreateHint(request.Name), error))));
    }
    if (bound.stopped()) return changeResult(dropped());
    if (!wait) return changeResult(afterAction(*session, bound, created.result->deployment));
    return changeResult(deployPipeline(s, call, *session, std::move(created.result->deployment), bound));
  };
  return plan;
}

/// The session and the record of a change about one deployment, or the
/// answer when either cannot be had (a cancelled call answers nothing).
struct Subject {
  std::shared_ptr<Session> session;
  api::Deployment deployment;
};
std::variant<Subject, ToolResult> subject(const ToolServices& s, const ToolCall& call) {
  auto opened = openSession(s);
  if (auto* e = std::get_if<ToolError>(&opened)) return changeResult(failed(*e));
  auto session = std::make_shared<Session>(std::move(std::get<Session>(opened)));
  auto found = bounded(*session, callOf(s, call)).Deployment(textArgument(call.arguments, "id"));
  if (cancelled(call)) return changeResult(dropped());
  if (!found) return changeResult(failed(session->error(found.error())));
  return Subject{session, std::move(*found)};
}

Prepared stop(const ToolServices& s, const ToolCall& call) {
  auto got = subject(s, call);
  if (auto* r = std::get_if<ToolResult>(&got)) return std::move(*r);
  auto [session, d] = std::get<Subject>(std::move(got));

  const ops::CleanupRecord stopped{"stop", true, std::nullopt};
  if (auto done = api::stopped(d); done && *done) {
    // Already stopped: nothing to ask and nothing to send.
    return changeResult(withReceipt("done", "stopped", receiptOf(bounded(*session, callOf(s, call)), d, stopped)));
  }
  ChangePlan plan;
  plan.question = stopQuestion(d);
  plan.act = [s, call, session, d, stopped]() -> ToolResult {
    const ops::Call bound = callOf(s, call);
    if (bound.stopped()) return changeResult(dropped());
    auto waited = ops::stopAndWait(session->client, d.ID, bound, hooksFor(s, call));
    if (!waited) {
      if (bound.stopped()) return changeResult(dropped());
      return changeResult(failed(session->error(waited.error())));
    }
    return changeResult(afterWait(*session, bound, *waited, "stopped",
                                  waited->end == ops::WaitEnd::complete
                                      ? stopped
                                      : ops::CleanupRecord{"stop", false, std::nullopt}));
  };
  return plan;
}

/// A resume or an attach test the service accepted (or refused): answered
/// at once, or with wait on, once `done` says the operation ended.
ToolResult startedOperation(const ToolServices& s, const ToolCall& call, const Session& session, const ops::Call& bound,
                            core::Result<api::DeploymentActionResponse> started, const ops::CompletionTest& done,
                            std::string waitedFor) {
  if (bound.stopped()) return changeResult(dropped());
  if (!started) return changeResult(failed(session.error(started.error())));
  if (!booleanArgument(call.arguments, "wait", false)) {
    return changeResult(afterAction(session, bound, started->deployment));
  }
  ops::WaitResult waited =
      ops::waitForDeployment(session.client, std::move(started->deployment), bound, done, hooksFor(s, call));
  return changeResult(afterWait(session, bound, waited, std::move(waitedFor), std::nullopt));
}

Prepared resume(const ToolServices& s, const ToolCall& call) {
  auto got = subject(s, call);
  if (auto* r = std::get_if<ToolResult>(&got)) return std::move(*r);
  auto [session, d] = std::get<Subject>(std::move(got));
  auto deployments = bounded(*session, callOf(s, call)).ListDeployments();
  if (cancelled(call)) return changeResult(dropped());
  if (!deployments) return changeResult(failed(session->error(deployments.error())));

  ChangePlan plan;
  plan.question = resumeQuestion(d, ops::activeManagedCores(*deployments));
  plan.act = [s, call, session, d]() -> ToolResult {
    const ops::Call bound = callOf(s, call);
    if (bound.stopped()) return changeResult(dropped());
    return startedOperation(s, call, *session, bound, bounded(*session, bound).ResumeResponse(d.ID),
                            ops::runtimeReady, "runtime");
  };
  return plan;
}

Prepared attachTest(const ToolServices& s, const ToolCall& call) {
  auto got = subject(s, call);
  if (auto* r = std::get_if<ToolResult>(&got)) return std::move(*r);
  auto [session, d] = std::get<Subject>(std::move(got));

  ChangePlan plan;
  plan.question = attachTestQuestion(d);
  plan.act = [s, call, session, d]() -> ToolResult {
    const ops::Call bound = callOf(s, call);
    if (bound.stopped()) return changeResult(dropped());
    return startedOperation(s, call, *session, bound, bounded(*session, bound).RunAttachTestResponse(d.ID),
                            ops::attachVerified, "attach");
  };
  return plan;
}

Prepared destroy(const ToolServices& s, const ToolCall& call) {
  auto got = subject(s, call);
  if (auto* r = std::get_if<ToolResult>(&got)) return std::move(*r);
  auto [session, d] = std::get<Subject>(std::move(got));

  ChangePlan plan;
  plan.question = destroyQuestion(d);
  plan.act = [s, call, session, d]() -> ToolResult {
    const ops::Call bound = callOf(s, call);
    if (bound.stopped()) return changeResult(dropped());
    auto destroyed = ops::destroyDeployment(session->client, d.ID, bound);
    if (!destroyed) {
      if (bound.stopped()) return changeResult(dropped());
      return changeResult(failed(session->error(destroyed.error())));
    }
    ChangeResult r;
    r.status = "done";
    r.deploymentId = d.ID;
    r.waitedFor = "none";
    r.destroyed = [summary = std::move(*destroyed)](Writer& w) { ops::write(w, summary); };
    return changeResult(r);
  };
  return plan;
}

}  // namespace

Prepared ServiceTools::prepare(const ToolCall& call) {
  const ToolServices& s = services_;
  if (call.name == tool::kWhoAmI) return whoami(s, call);
  if (call.name == tool::kDeploy) return deploy(s, call);
  if (call.name == tool::kStop) return stop(s, call);
  if (call.name == tool::kResume) return resume(s, call);
  if (call.name == tool::kAttachTest) return attachTest(s, call);
  if (call.name == tool::kDestroy) return destroy(s, call);
  if (call.name == tool::kWait) return waitTool(s, call);

  auto opened = openSession(s);
  if (auto* e = std::get_if<ToolError>(&opened)) return errorResult(*e);
  const Session& session = std::get<Session>(opened);
  if (call.name == tool::kList) return list(s, session, call);
  if (call.name == tool::kShow) return show(s, session, call);
  return errorResult(ToolError{std::string(errors::kInvalidArgument), "INVALID_ARGUMENT: unknown tool " + call.name});
}

}  // namespace mcp
