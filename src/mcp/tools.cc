// The nine tools. Each call reads the configuration and the token afresh
// (a `zqv auth login` in a terminal takes effect at once), makes its own
// client over the one shared transport, and never writes where the protocol
// goes: the command line's context it hands to the waits and the receipt
// writes into strings.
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

/// Sleeps until the call is cancelled, at the latest.
class CancellableSleeper final : public core::Sleeper {
 public:
  explicit CancellableSleeper(const Cancellation* cancellation) : cancellation_(cancellation) {}
  void sleep(std::chrono::nanoseconds d) const override {
    if (cancellation_ != nullptr) {
      cancellation_->sleepFor(d);
    } else {
      core::ThreadSleeper().sleep(d);
    }
  }

 private:
  const Cancellation* cancellation_;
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
  if (auto sendable = cli::sendableToken(c.token, s.env); !sendable) {
    return authenticationRequired(sendable.error().message);
  }
  return c;
}

/// One call's view of the service.
struct Session {
  config::Config config;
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
  return Session{c.config, transport, api::Client(c.config.APIURL, c.token.Token, transport)};
}

/// The command line's context for one call: nothing is read, and what the
/// command line would print stays in strings.
struct CallContext {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  CancellableSleeper sleeper;
  cli::Context ctx;

  CallContext(const ToolServices& s, const ToolCall& call, std::shared_ptr<const api::Transport> transport)
      : sleeper(call.cancellation), ctx{in, out, err, s.clock, sleeper, s.env, std::move(transport)} {}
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

  // Too large a result loses the log's older lines first, then the oldest
  // events, then the free-form verification; the flags say so.
  for (;;) {
    const std::string tail = tailFrom(fullTail, logBytes);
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
        w.beginArray();
        for (const api::Event& e : events) api::write(w, e);
        w.endArray();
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
    const std::size_t shownTail = std::min(logBytes, fullTail.size());
    if (withLog && shownTail > 0) {
      logBytes = shownTail > over ? shownTail - over : 0;
    } else if (!events.empty()) {
      events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, events.size() / 4)));
      eventsCut = true;
    } else if (d.Verification) {
      d.Verification.reset();
    } else {
      return okResult(std::move(out));
    }
  }
}

// --- Receipts ---------------------------------------------------------------------

/// The receipt of `deployment` as zqv prints it (the record read once more),
/// with the provider's receipt left out of the record.
std::function<void(Writer&)> receiptOf(CallContext& cc, const api::Client& client, const api::Deployment& deployment,
                                       const std::optional<cli::CleanupRecord>& cleanup) {
  cc.out.str("");
  if (!cli::printDeploymentReceipt(cc.ctx, client, deployment, cleanup)) return nullptr;
  auto parsed = core::json::parse(cc.out.str());
  if (!parsed) return nullptr;
  if (auto* doc = std::get_if<core::json::Object>(&parsed->data)) {
    if (auto found = doc->find("deployment"); found != doc->end()) {
      if (auto* record = std::get_if<core::json::Object>(&found->second.data)) record->erase("providerReceipt");
    }
  }
  return [value = std::move(*parsed)](Writer& w) { w.value(value); };
}

// --- Changes ----------------------------------------------------------------------

ChangeResult afterAction(CallContext& cc, const api::Client& client, const api::Deployment& d) {
  ChangeResult r;
  r.status = api::workUnderWay(d) ? "running" : "done";
  r.deploymentId = d.ID;
  r.waitedFor = "none";
  r.stage = cli::deploymentStage(d);
  r.receipt = receiptOf(cc, client, d, std::nullopt);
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
    CallContext cc(s, call, session->transport);
    auto created = session->client.CreateDeployment(request);
    if (!created) return changeResult(failed(session->error(created.error())));
    if (!wait) return changeResult(afterAction(cc, session->client, created->deployment));
    return changeResult(failed(ToolError{"NOT_IMPLEMENTED", "waiting deploys are not built yet"}));
  };
  return plan;
}

/// Reads the deployment a change is about; its error is the answer.
std::variant<api::Deployment, ToolResult> target(const Session& session, const std::string& id) {
  auto d = session.client.Deployment(id);
  if (!d) return changeResult(failed(session.error(d.error())));
  return std::move(*d);
}

Prepared stop(const ToolServices& s, const ToolCall& call) {
  auto opened = openSession(s);
  if (auto* e = std::get_if<ToolError>(&opened)) return changeResult(failed(*e));
  auto session = std::make_shared<Session>(std::move(std::get<Session>(opened)));
  auto found = target(*session, textArgument(call.arguments, "id"));
  if (auto* r = std::get_if<ToolResult>(&found)) return std::move(*r);
  const api::Deployment d = std::get<api::Deployment>(found);

  if (auto done = api::stopped(d); done && *done) {
    // Already stopped: nothing to ask and nothing to send.
    CallContext cc(s, call, session->transport);
    ChangeResult r;
    r.status = "done";
    r.deploymentId = d.ID;
    r.waitedFor = "stopped";
    r.stage = cli::deploymentStage(d);
    r.receipt = receiptOf(cc, session->client, d, cli::CleanupRecord{"stop", true, std::nullopt});
    return changeResult(r);
  }
  ChangePlan plan;
  plan.question = stopQuestion(d);
  plan.act = [s, call, session, d]() -> ToolResult {
    auto current = cli::requestStop(session->client, d.ID);
    if (!current) return changeResult(failed(session->error(current.error())));
    return changeResult(failed(ToolError{"NOT_IMPLEMENTED", "stop waits are not built yet"}));
  };
  return plan;
}

Prepared resume(const ToolServices& s, const ToolCall& call) {
  auto opened = openSession(s);
  if (auto* e = std::get_if<ToolError>(&opened)) return changeResult(failed(*e));
  auto session = std::make_shared<Session>(std::move(std::get<Session>(opened)));
  auto found = target(*session, textArgument(call.arguments, "id"));
  if (auto* r = std::get_if<ToolResult>(&found)) return std::move(*r);
  const api::Deployment d = std::get<api::Deployment>(found);
  auto deployments = session->client.ListDeployments();
  if (!deployments) return changeResult(failed(session->error(deployments.error())));

  ChangePlan plan;
  plan.question = resumeQuestion(d, activeCores(*deployments));
  plan.act = [s, call, session, d]() -> ToolResult {
    CallContext cc(s, call, session->transport);
    auto resumed = session->client.ResumeResponse(d.ID);
    if (!resumed) return changeResult(failed(session->error(resumed.error())));
    if (!booleanArgument(call.arguments, "wait", false)) {
      return changeResult(afterAction(cc, session->client, resumed->deployment));
    }
    return changeResult(failed(ToolError{"NOT_IMPLEMENTED", "resume waits are not built yet"}));
  };
  return plan;
}

Prepared attachTest(const ToolServices& s, const ToolCall& call) {
  auto opened = openSession(s);
  if (auto* e = std::get_if<ToolError>(&opened)) return changeResult(failed(*e));
  auto session = std::make_shared<Session>(std::move(std::get<Session>(opened)));
  auto found = target(*session, textArgument(call.arguments, "id"));
  if (auto* r = std::get_if<ToolResult>(&found)) return std::move(*r);
  const api::Deployment d = std::get<api::Deployment>(found);

  ChangePlan plan;
  plan.question = attachTestQuestion(d);
  plan.act = [s, call, session, d]() -> ToolResult {
    CallContext cc(s, call, session->transport);
    auto started = session->client.RunAttachTestResponse(d.ID);
    if (!started) return changeResult(failed(session->error(started.error())));
    if (!booleanArgument(call.arguments, "wait", false)) {
      return changeResult(afterAction(cc, session->client, started->deployment));
    }
    return changeResult(failed(ToolError{"NOT_IMPLEMENTED", "attach waits are not built yet"}));
  };
  return plan;
}

Prepared destroy(const ToolServices& s, const ToolCall& call) {
  auto opened = openSession(s);
  if (auto* e = std::get_if<ToolError>(&opened)) return changeResult(failed(*e));
  auto session = std::make_shared<Session>(std::move(std::get<Session>(opened)));
  auto found = target(*session, textArgument(call.arguments, "id"));
  if (auto* r = std::get_if<ToolResult>(&found)) return std::move(*r);
  const api::Deployment d = std::get<api::Deployment>(found);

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

ToolResult waitTool(const ToolServices& s, const ToolCall& call) {
  (void)s;
  (void)waitSeconds(call);
  return changeResult(failed(ToolError{"NOT_IMPLEMENTED", "waits are not built yet"}));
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
