// The nine tools. Each call reads the configuration and the token afresh
// (a `zqv auth login` in a terminal takes effect at once), makes its own
// client over the one shared transport, and never writes where the protocol
// goes: the waits report through their hooks, and the command line's context
// they are handed writes into strings.
#include "mcp/tools.h"

#include <algorithm>
#include <atomic>
#include <sstream>
#include <utility>
#include <variant>

#include "api/client.h"
#include "api/completion.h"
#include "api/records_json.h"
#include "cli/context.h"
#include "cli/create.h"
#include "cli/receipt.h"
#include "cli/run.h"
#include "cli/waits.h"
#include "config/config.h"
#include "config/token_store.h"
#include "core/text.h"
#include "mcp/arguments.h"
#include "mcp/confirmation.h"
#include "mcp/protocol.h"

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

struct Credentials {
  config::Config config;
  config::StoredToken token;
};

std::variant<Credentials, ToolError> readCredentials(const ToolServices& s) {
  auto loaded = config::Load(s.env);
  if (!loaded) {
    return ToolError{std::string(errors::kConfigurationError), oneLine("config: " + loaded.error().message)};
  }
  Credentials c{*loaded, {}};
  if (!s.apiURL.empty()) c.config.APIURL = s.apiURL;
  auto stored = config::ReadStoredToken(c.config, s.env);
  if (!stored) return authenticationRequired("auth: " + stored.error().message);
  c.token = *stored;
  if (auto own = config::tokenToSend(c.token, c.config.APIURL); !own) {
    return authenticationRequired("auth: " + own.error().message);
  }
  if (auto sendable = cli::sendableToken(c.token, s.env); !sendable) {
    return authenticationRequired(sendable.error().message);
  }
  return c;
}

/// One call's view of the service.
struct Session {
  std::shared_ptr<NotingTransport> transport;
  api::Client client;

  ToolError error(const core::Error& e) const { return classify(e, transport->lastFailed()); }
};

std::variant<Session, ToolError> openSession(const ToolServices& s) {
  auto credentials = readCredentials(s);
  if (auto* e = std::get_if<ToolError>(&credentials)) return *e;
  auto& c = std::get<Credentials>(credentials);
  if (c.token.Token.empty()) return authenticationRequired("no token found");
  auto transport = std::make_shared<NotingTransport>(s.transport);
  return Session{transport, api::Client(c.config.APIURL, c.token.Token, transport)};
}

/// The command line's context for one call: nothing is read, and what the
/// command line would print stays in strings.
struct CallContext {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  cli::Context ctx;

  CallContext(const ToolServices& s, std::shared_ptr<const api::Transport> transport)
      : ctx{in, {out, false}, {err, false}, s.clock, s.sleeper, s.env, std::move(transport)} {}
};

std::string dashboardURL(const api::Client& client, const std::string& id) {
  return client.BaseURL() + "/dashboard/deployments/" + id;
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

int activeCores(const std::vector<api::Deployment>& deployments) {
  return static_cast<int>(std::ranges::count_if(deployments, cli::isActiveManagedCore));
}

// --- zqv_whoami ------------------------------------------------------------------

ToolResult whoami(const ToolServices& s) {
  auto credentials = readCredentials(s);
  if (auto* e = std::get_if<ToolError>(&credentials)) return errorResult(*e);
  const auto& c = std::get<Credentials>(credentials);

  std::string state = "missing";
  std::optional<api::AuthIdentity> identity;
  if (!c.token.Token.empty()) {
    auto transport = std::make_shared<NotingTransport>(s.transport);
    api::Client client(c.config.APIURL, c.token.Token, transport);
    auto who = client.WhoAmI();
    if (who) {
      identity = std::move(*who);
      state = "valid";
    } else if (who.error().message.find("AUTHENTICATION_REQUIRED") != std::string::npos) {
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
    w.string(c.config.APIURL);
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
    if (c.token.Source.empty()) {
      w.null();
    } else {
      w.string(c.token.Source);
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
  w.string(cli::deploymentStage(d));
  w.key("state");
  w.string(d.State);
  w.key("status");
  w.string(core::firstNonEmpty({d.lifecycle.Label, "unknown"}));
  w.key("updatedAt");
  w.string(d.UpdatedAt);
  w.endObject();
}

ToolResult list(const Session& session, const ToolCall& call) {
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
    const bool isActive = cli::isActiveManagedCore(d);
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
  if (auto listed = session.client.ListDeploymentsInto(sink); !listed) {
    return errorResult(session.error(listed.error()));
  }

  std::string out = R"({"activeManagedCoreLimit":2,"activeManagedCores":)" + std::to_string(active) +
                    R"(,"deployments":[)";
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

ToolResult show(const Session& session, const ToolCall& call) {
  const std::string id = textArgument(call.arguments, "id");
  const std::vector<std::string> include = textListArgument(call.arguments, "include");
  const bool withEvents = std::ranges::find(include, "events") != include.end();
  const bool withLog = std::ranges::find(include, "logs") != include.end();
  const auto eventLimit = static_cast<std::size_t>(integerArgument(call.arguments, "eventLimit", 50));
  std::size_t logBytes = static_cast<std::size_t>(integerArgument(call.arguments, "logBytes", 8192));

  auto detail = session.client.DeploymentResponse(id);
  if (!detail) return errorResult(session.error(detail.error()));
  api::Deployment d = shown(std::move(detail->deployment));

  std::vector<api::Event> events;
  bool eventsCut = false;
  if (withEvents) {
    auto reply = session.client.EventsResponse(id);
    if (!reply) return errorResult(session.error(reply.error()));
    if (reply->Events) events = std::move(*reply->Events);
    if (events.size() > eventLimit) {
      events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(eventLimit));
      eventsCut = true;
    }
  }
  std::string fullTail;
  if (withLog) {
    auto log = session.client.Logs(id);
    if (!log) return errorResult(session.error(log.error()));
    fullTail = std::move(log->Tail);
  }

  const std::string stage = cli::deploymentStage(d);
  const bool active = cli::isActiveManagedCore(d);
  const std::string billing = cli::remainingBilling(d, cli::CleanupRecord{});
  const std::string dashboard = dashboardURL(session.client, d.ID);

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

/// zqv's receipt of `deployment` after `cleanup` (the record read once more),
/// without the provider's receipt in the record.
cli::DeploymentReceipt receiptOf(const api::Client& client, const api::Deployment& deployment,
                                 const std::optional<cli::CleanupRecord>& cleanup) {
  cli::DeploymentReceipt receipt = cli::buildDeploymentReceipt(client, deployment, cleanup);
  receipt.deployment.ProviderReceipt.reset();
  return receipt;
}

/// A change's result around a receipt: its deployment id and stage come
/// from the receipt's record.
ChangeResult withReceipt(std::string status, std::string waitedFor, cli::DeploymentReceipt receipt) {
  ChangeResult r;
  r.status = std::move(status);
  r.deploymentId = receipt.deployment.ID;
  r.waitedFor = std::move(waitedFor);
  r.stage = cli::deploymentStage(receipt.deployment);
  r.receipt = [receipt = std::move(receipt)](Writer& w) { cli::write(w, receipt); };
  return r;
}

// --- Waits ---------------------------------------------------------------------------

/// The time a call's waits may take together: timeoutSeconds, and no more
/// than the silent bound without a progress token.
class CallDeadline {
 public:
  CallDeadline(const core::Clock& clock, const ToolCall& call)
      : clock_(clock), end_(clock.now() + std::chrono::seconds(waitSeconds(call))) {}
  std::chrono::nanoseconds left() const {
    return std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), end_ - clock_.now());
  }

 private:
  const core::Clock& clock_;
  std::chrono::steady_clock::time_point end_;
};

/// The waits' hooks for a call: its progress notifications and its
/// cancellation; a read-only server never resumes a stalled worker.
cli::WaitHooks hooksFor(const ToolServices& s, const ToolCall& call) {
  cli::WaitHooks hooks;
  hooks.stop = call.cancellation;
  hooks.resumeStaleWorker = s.mode.access != Access::readOnly;
  if (call.progress) {
    hooks.progress = [progress = call.progress](const cli::Progress& p) {
      progress(p.kind == cli::Progress::Kind::stage ? p.stage : p.line());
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
ChangeResult afterWait(const Session& session, const ToolCall& call, const cli::WaitResult& waited,
                       std::string waitedFor, const std::optional<cli::CleanupRecord>& cleanup) {
  if (waited.end == cli::WaitEnd::stopped || cancelled(call)) return dropped();
  const bool transportFailed = session.transport->lastFailed();
  ChangeResult r = withReceipt(waited.end == cli::WaitEnd::complete ? "done"
                               : waited.end == cli::WaitEnd::timedOut ? "running"
                                                                      : "failed",
                               std::move(waitedFor), receiptOf(session.client, waited.deployment, cleanup));
  if (waited.end == cli::WaitEnd::failed) {
    r.error = ToolError{std::string(errors::kOperationFailed), oneLine(waited.status.error().message)};
  } else if (waited.end == cli::WaitEnd::requestFailed) {
    r.error = classify(waited.status.error(), transportFailed);
  }
  return r;
}

/// After a change that was not waited for: running while the record shows
/// work under way, else done.
ChangeResult afterAction(const Session& session, const api::Deployment& d) {
  return withReceipt(api::workUnderWay(d) ? "running" : "done", "none", receiptOf(session.client, d, std::nullopt));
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
  const CallDeadline deadline(s.clock, call);
  auto detail = session.client.DeploymentResponse(textArgument(call.arguments, "id"));
  if (!detail) return changeResult(failed(session.error(detail.error())));

  // The wait that `zqv operations wait` picks for the record.
  CallContext cc(s, session.transport);
  const api::CurrentOperation op = api::currentOperation(detail->deployment);
  const cli::WaitHooks hooks = hooksFor(s, call);
  cli::WaitResult waited;
  switch (op) {
    case api::CurrentOperation::Stop:
      waited = cli::waitForStopped(cc.ctx, session.client, detail->deployment, deadline.left(), hooks);
      break;
    case api::CurrentOperation::Attach:
      waited = cli::waitForAttach(cc.ctx, session.client, detail->deployment, deadline.left(), hooks);
      break;
    case api::CurrentOperation::Runtime:
      waited = cli::waitForRuntime(cc.ctx, session.client, detail->deployment, deadline.left(), hooks);
      break;
  }
  return changeResult(afterWait(session, call, waited, waitedForName(op), std::nullopt));
}

// --- Changes ----------------------------------------------------------------------

/// zqv's deploy pipeline after the create, within the call's deadline: the
/// readiness wait, the attach test, the clean-up and the receipt. When the
/// time runs out the core is left as it is (no clean-up) and the answer is
/// running; a cancelled call stops at once and cleans nothing up.
ChangeResult deployPipeline(const ToolServices& s, const ToolCall& call, const Session& session,
                            api::Deployment created, const CallDeadline& deadline) {
  const bool verifyAttach = booleanArgument(call.arguments, "verifyAttach", false);
  const std::string cleanup = textArgument(call.arguments, "cleanup", "keep");
  const cli::CleanupRecord notCleaned{cleanup, cleanup == "keep", std::nullopt};
  CallContext cc(s, session.transport);
  const cli::WaitHooks hooks = hooksFor(s, call);

  std::string waitedFor = "runtime";
  cli::WaitResult waited = cli::waitForRuntime(cc.ctx, session.client, std::move(created), deadline.left(), hooks);
  if (waited.end == cli::WaitEnd::complete && verifyAttach && !waited.deployment.AttachVerified && !cancelled(call)) {
    waitedFor = "attach";
    waited = cli::runAttachVerification(cc.ctx, session.client, std::move(waited.deployment), deadline.left(), hooks);
  }
  if (waited.end == cli::WaitEnd::stopped || cancelled(call)) return dropped();
  if (waited.end == cli::WaitEnd::timedOut) return afterWait(session, call, waited, waitedFor, notCleaned);
  std::optional<ToolError> operationError;
  std::optional<core::Error> operationErr;
  if (!waited.status) {
    operationErr = waited.status.error();
    operationError = waited.end == cli::WaitEnd::failed
                         ? ToolError{std::string(errors::kOperationFailed), oneLine(operationErr->message)}
                         : session.error(*operationErr);
  }

  cli::CleanupResult cleaned =
      cli::cleanUpDeployment(cc.ctx, session.client, std::move(waited.deployment), cleanup, deadline.left(), hooks);
  if (cancelled(call)) return dropped();
  if (cleanup == "stop") waitedFor = "stopped";
  if (!cleaned.status) {
    if (cleaned.status.error().message.starts_with("OPERATION_TIMEOUT: ")) {
      // The stop is under way; the time ran out waiting for it.
      return afterWait(session, call, {cleaned.deployment, cleaned.status, cli::WaitEnd::timedOut}, waitedFor,
                       cleaned.record);
    }
    ChangeResult r = failed(ToolError{std::string(errors::kCleanupFailed),
                                      oneLine(cli::cleanupError(operationErr, cleanup, cleaned.status.error()).message)});
    r.deploymentId = cleaned.deployment.ID;
    r.waitedFor = waitedFor;
    r.stage = cli::deploymentStage(cleaned.deployment);
    return r;
  }
  ChangeResult r =
      withReceipt(operationError ? "failed" : "done", waitedFor, receiptOf(session.client, cleaned.deployment, cleaned.record));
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
  if (auto checked = cli::checkCreateRequest(request, true); !checked) {
    return changeResult(failed(
        ToolError{std::string(errors::kInvalidArgument), oneLine("INVALID_ARGUMENT: " + checked.error().message)}));
  }

  auto opened = openSession(s);
  if (auto* e = std::get_if<ToolError>(&opened)) return changeResult(failed(*e));
  auto session = std::make_shared<Session>(std::move(std::get<Session>(opened)));

  // The same preflight as zqv's: a create that would pass the limit of
  // active cores is refused before anyone is asked.
  auto deployments = session->client.ListDeployments();
  if (!deployments) {
    return changeResult(failed(session->error(core::wrap("deployment preflight failed: ", deployments.error()))));
  }
  if (auto limit = cli::deploymentLimitError(*deployments); !limit) {
    return changeResult(failed(session->error(limit.error())));
  }

  ChangePlan plan;
  plan.question = deployQuestion({request, activeCores(*deployments), wait, verifyAttach, cleanup});
  plan.act = [s, call, session, request, wait]() -> ToolResult {
    const CallDeadline deadline(s.clock, call);
    api::CreateReply created = session->client.CreateDeployment(request);
    if (!created.result) {
      // Unless the service refused it, the create may have been carried out.
      if (created.refused) return changeResult(failed(session->error(created.result.error())));
      const core::Error& error = created.result.error();
      return changeResult(failed(session->error(
          core::Error(error.message + "; " + cli::unconfirmedCreateHint(request.Name), error))));
    }
    if (cancelled(call)) return changeResult(dropped());
    if (!wait) return changeResult(afterAction(*session, created.result->deployment));
    return changeResult(deployPipeline(s, call, *session, std::move(created.result->deployment), deadline));
  };
  return plan;
}

/// Reads the deployment a change is about; its error is the answer.
std::variant<api::Deployment, ToolResult> target(const Session& session, const std::string& id) {
  auto d = session.client.Deployment(id);
  if (!d) return changeResult(failed(session.error(d.error())));
  return std::move(*d);
}

/// The session and the record of a change about one deployment, or the
/// answer when either cannot be had.
struct Subject {
  std::shared_ptr<Session> session;
  api::Deployment deployment;
};
std::variant<Subject, ToolResult> subject(const ToolServices& s, const ToolCall& call) {
  auto opened = openSession(s);
  if (auto* e = std::get_if<ToolError>(&opened)) return changeResult(failed(*e));
  auto session = std::make_shared<Session>(std::move(std::get<Session>(opened)));
  auto found = target(*session, textArgument(call.arguments, "id"));
  if (auto* r = std::get_if<ToolResult>(&found)) return std::move(*r);
  return Subject{session, std::move(std::get<api::Deployment>(found))};
}

Prepared stop(const ToolServices& s, const ToolCall& call) {
  auto got = subject(s, call);
  if (auto* r = std::get_if<ToolResult>(&got)) return std::move(*r);
  auto [session, d] = std::get<Subject>(std::move(got));

  const cli::CleanupRecord stopped{"stop", true, std::nullopt};
  if (auto done = api::stopped(d); done && *done) {
    // Already stopped: nothing to ask and nothing to send.
    return changeResult(withReceipt("done", "stopped", receiptOf(session->client, d, stopped)));
  }
  ChangePlan plan;
  plan.question = stopQuestion(d);
  plan.act = [s, call, session, d, stopped]() -> ToolResult {
    const CallDeadline deadline(s.clock, call);
    auto current = cli::requestStop(session->client, d.ID);
    if (!current) return changeResult(failed(session->error(current.error())));
    CallContext cc(s, session->transport);
    cli::WaitResult waited = cli::waitForStopped(cc.ctx, session->client, std::move(*current), deadline.left(), hooksFor(s, call));
    return changeResult(afterWait(*session, call, waited, "stopped",
                                  waited.end == cli::WaitEnd::complete ? stopped
                                                                       : cli::CleanupRecord{"stop", false, std::nullopt}));
  };
  return plan;
}

/// A resume or an attach test the service accepted (or refused): answered
/// at once, or with wait on, once `done` says the operation ended.
ToolResult startedOperation(const ToolServices& s, const ToolCall& call, const Session& session,
                            const CallDeadline& deadline, core::Result<api::DeploymentActionResponse> started,
                            const cli::CompletionTest& done, std::string waitedFor) {
  if (!started) return changeResult(failed(session.error(started.error())));
  if (cancelled(call)) return changeResult(dropped());
  if (!booleanArgument(call.arguments, "wait", false)) return changeResult(afterAction(session, started->deployment));
  CallContext cc(s, session.transport);
  cli::WaitResult waited = cli::waitForDeployment(cc.ctx, session.client, std::move(started->deployment),
                                                  deadline.left(), done, hooksFor(s, call));
  return changeResult(afterWait(session, call, waited, std::move(waitedFor), std::nullopt));
}

Prepared resume(const ToolServices& s, const ToolCall& call) {
  auto got = subject(s, call);
  if (auto* r = std::get_if<ToolResult>(&got)) return std::move(*r);
  auto [session, d] = std::get<Subject>(std::move(got));
  auto deployments = session->client.ListDeployments();
  if (!deployments) return changeResult(failed(session->error(deployments.error())));

  ChangePlan plan;
  plan.question = resumeQuestion(d, activeCores(*deployments));
  plan.act = [s, call, session, d]() -> ToolResult {
    const CallDeadline deadline(s.clock, call);
    return startedOperation(s, call, *session, deadline, session->client.ResumeResponse(d.ID), api::runtimeReady,
                            "runtime");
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
    const CallDeadline deadline(s.clock, call);
    return startedOperation(s, call, *session, deadline, session->client.RunAttachTestResponse(d.ID),
                            api::attachVerified, "attach");
  };
  return plan;
}

Prepared destroy(const ToolServices& s, const ToolCall& call) {
  auto got = subject(s, call);
  if (auto* r = std::get_if<ToolResult>(&got)) return std::move(*r);
  auto [session, d] = std::get<Subject>(std::move(got));

  ChangePlan plan;
  plan.question = destroyQuestion(d);
  plan.act = [session, d]() -> ToolResult {
    auto destroyed = session->client.Destroy(d.ID);
    if (!destroyed) return changeResult(failed(session->error(destroyed.error())));
    ChangeResult r;
    r.status = "done";
    r.deploymentId = d.ID;
    r.waitedFor = "none";
    r.destroyed = [summary = std::move(*destroyed)](Writer& w) {
      w.beginObject();
      w.key("billing");
      w.beginObject();
      w.key("remaining");
      w.string("none");
      w.endObject();
      w.key("deletedAt");
      w.string(summary.DeletedAt);
      w.key("deploymentId");
      w.string(summary.DeploymentID);
      w.endObject();
    };
    return changeResult(r);
  };
  return plan;
}

}  // namespace

Prepared ServiceTools::prepare(const ToolCall& call) {
  const ToolServices& s = services_;
  if (call.name == tool::kWhoAmI) return whoami(s);
  if (call.name == tool::kDeploy) return deploy(s, call);
  if (call.name == tool::kStop) return stop(s, call);
  if (call.name == tool::kResume) return resume(s, call);
  if (call.name == tool::kAttachTest) return attachTest(s, call);
  if (call.name == tool::kDestroy) return destroy(s, call);
  if (call.name == tool::kWait) return waitTool(s, call);

  auto opened = openSession(s);
  if (auto* e = std::get_if<ToolError>(&opened)) return errorResult(*e);
  const Session& session = std::get<Session>(opened);
  if (call.name == tool::kList) return list(session, call);
  if (call.name == tool::kShow) return show(session, call);
  return errorResult(ToolError{std::string(errors::kInvalidArgument), "INVALID_ARGUMENT: unknown tool " + call.name});
}

}  // namespace mcp
