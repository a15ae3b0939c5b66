/*
 * Turns each input line into a request, notification or response and answers it through one output
 * sink. A request counts as the per-request era when its _meta carries the version or capabilities
 * key; otherwise it relies on an earlier initialize handshake. A tools/call is checked on the
 * reading thread and registered in calls_ by its id key. It then runs as a queued job on a pool of
 * worker threads that never hold more than kMaxCallsAtOnce slots. A change asks the user for
 * confirmation in one of two ways: a nested elicitation request that the worker waits on, or an
 * input_required result whose requestState is redeemed on a later call. Cancellation and finish()
 * stop a call through its token, and every line sent for a call goes under its mutex so that
 * nothing follows its result.
 */
#include "mcp/server.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "core/text.h"
#include "mcp/arguments.h"
#include "mcp/confirmation.h"

namespace mcp {

namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;

// These keys are looked up in a request's _meta and written into the discovery answer.
constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";
/// How long a client may keep the tool list and the discovery answer.
constexpr std::int64_t kCacheMilliseconds = 5 * 60 * 1000;
// This single key names the confirmation question in inputRequests and its answer in
// inputResponses.
constexpr std::string_view kConfirmKey = "confirm";
/// Far longer than any requestState this server issues.
constexpr std::size_t kMaxRequestStateBytes = 4096;

// Any other method gets Method not found before any check on the era or the handshake.
bool knownMethod(std::string_view m) {
  return m == "initialize" || m == "ping" || m == "tools/list" || m == "tools/call" || m == "server/discover";
}

// Only the handshake versions count here, so an initialize that asks for the per-request version
// falls back to the first handshake version.
bool servedHandshakeVersion(std::string_view v) {
  return std::ranges::find(kHandshakeVersions, v) != std::end(kHandshakeVersions);
}

// Gives the text as a JSON string literal, quotes and escapes included, as appendQuoted builds it.
std::string quotedJSON(std::string_view text) {
  std::string out;
  core::json::appendQuoted(out, text);
  return out;
}

// The per-request version comes first, then each handshake version in table order: three quoted
// strings in one JSON array.
std::string supportedVersionsJSON() {
  std::string out = "[";
  out += quotedJSON(kPerRequestVersion);
  for (std::string_view v : kHandshakeVersions) {
    out += ',';
    out += quotedJSON(v);
  }
  return out + "]";
}

std::string serverInfoJSON(const std::string& version) {
  return R"({"name":"zqv-mcp","title":"zqv","version":)" + quotedJSON(version) + "}";
}

/// True when the client can put a form to the user: an elicitation
/// capability that offers forms (an empty one means forms, as first defined).
bool canAskForms(const Object& capabilities) {
  // A client that declares no elicitation at all cannot be asked.
  const Object* elicitation = objectMember(capabilities, "elicitation");
  if (elicitation == nullptr) return false;
  // For example, {} gives true, {"url":{}} gives false, and {"url":{},"form":{}} gives true.
  return elicitation->contains("form") || !elicitation->contains("url");
}

/// The user's answer to a question: only "accept" with confirm true agrees.
bool agreed(const Value& answer) {
  // Any answer that is not an object, such as null, counts as not agreed.
  const auto* object = std::get_if<Object>(&answer.data);
  if (object == nullptr) return false;
  const std::string* action = stringMember(*object, "action");
  const Object* content = objectMember(*object, "content");
  const Value* confirm = content == nullptr ? nullptr : member(*content, "confirm");
  // Both a "decline" and an "accept" whose confirm is missing or is not the boolean true count as
  // refusal.
  return action != nullptr && *action == "accept" && confirm != nullptr && *confirm == Value(true);
}

}  // namespace

/// One tool call in flight.
struct Server::Call {
  // Its key identifies the call in calls_, and cancel() looks it up by that key.
  RequestId id;
  // The tool is handed a pointer to this token; cancel() and finish() request the stop.
  core::StopToken cancellation;
  std::mutex mutex;  // orders sending against cancelling
  // Only a string or number token is kept; a call without one sends no progress.
  std::optional<Value> progressToken;
  // This is the base for the seconds reported in progress.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // It starts at -1, so the first progress number is at least 0.
  std::int64_t lastProgress = -1;
  bool finished = false;           // the result is on its way: nothing more is sent for the call
  std::shared_ptr<Answer> asking;  // the question waiting for the user, if any
};

/// A call accepted and waiting for its worker: only what the worker needs,
/// taken from the request on arrival (the request itself may have been
/// megabytes of JSON; what is kept here is small).
struct Server::Pending {
  std::string name;
  Object arguments;                  // valid against the tool's input schema
  std::optional<std::string> state;  // the requestState of a per-request answer
  bool agreed = false;               // what that answer said
  // This is a copy of the handshake peer taken on arrival, so a later initialize does not change a
  // call that is already queued.
  Peer peer;
};

/// The client's answer to a question we sent.
struct Server::Answer {
  std::mutex mutex;
  std::condition_variable arrived;
  // It is set only when the client answered with a result.
  std::optional<Value> result;
  bool failed = false;     // the client answered with an error
  bool abandoned = false;  // the call was cancelled meanwhile
};

// The tool table, runner, codec and sink are held by reference, so each must outlive the server.
Server::Server(ServerSettings settings, const ToolTable& tools, ToolRunner& runner, RequestStateCodec& codec,
               MessageSink& out)
    : settings_(std::move(settings)), tools_(tools), runner_(runner), codec_(codec), out_(out) {}

Server::~Server() {
  {
    std::lock_guard lock(queueMutex_);
    // The flag is set under queueMutex_ so that no waiting worker misses it between its check and
    // its wait.
    stopping_ = true;
  }
  queueChanged_.notify_all();
  for (std::thread& t : workers_) {
    // Each join waits for any job still running on that thread.
    if (t.joinable()) t.join();
  }
}

// --- Workers ---------------------------------------------------------------------

bool Server::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(queueMutex_);
    // Only the jobs still waiting are counted here; running jobs left the queue.
    if (queue_.size() >= kMaxWaitingCalls) return false;
    queue_.push_back(std::move(job));
    // This is called with queueMutex_ still held, as addWorkerIfNeeded requires.
    addWorkerIfNeeded();
  }
  queueChanged_.notify_all();
  return true;
}

void Server::addWorkerIfNeeded() {
  // Threads: one per call holding a worker or asking, and the idle ones (no
  // more idle ones than there are free workers); never more than the
  // workers and the open questions together.
  const int free = kMaxCallsAtOnce - running_ - reclaiming_;
  // With 3 queued, 1 idle and 2 free, one thread is started and idle_ becomes 2. The next enqueue
  // then has 4 queued but idle_ equals free, so no thread starts. The total is capped at 8 + 64
  // threads.
  if (static_cast<int>(queue_.size()) > idle_ && idle_ < free && !stopping_ &&
      workers_.size() < static_cast<std::size_t>(kMaxCallsAtOnce + kMaxOpenQuestions)) {
    ++idle_;  // counted at once, so that the next job does not start another
    workers_.emplace_back([this] { workerLoop(); });
  }
}

void Server::workerLoop() {
  // The lock is held except while a job runs.
  std::unique_lock lock(queueMutex_);
  for (;;) {
    // idle_ already counts this thread.
    queueChanged_.wait(lock, [&] {
      // Reclaiming calls count as taken slots, so a slot freed by a finished job goes to a call
      // whose user has answered, not to a queued job.
      return stopping_ || (!queue_.empty() && running_ + reclaiming_ < kMaxCallsAtOnce);
    });
    // The predicate leaves the queue empty here only when stopping_ is set, so the thread ends.
    if (queue_.empty() || stopping_) {
      --idle_;
      return;
    }
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    ++running_;
    // started_ stays counted while the job gives its slot back to ask a question, and finish()
    // waits on it.
    ++started_;
    lock.unlock();
    job();
    // The job's captures, the Call pointer and the Pending copy, are destroyed here, outside
    // queueMutex_.
    job = nullptr;
    lock.lock();
    // askUser pairs releaseWorker with reclaimWorker, so the job holds its slot again by the time
    // it returns.
    --running_;
    --started_;
    ++idle_;
    // This wakes idle workers, reclaiming calls and finish() alike.
    queueChanged_.notify_all();
  }
}

bool Server::releaseWorker() {
  {
    std::lock_guard lock(queueMutex_);
    if (questions_ >= kMaxOpenQuestions) return false;
    ++questions_;
    // The slot is freed; addWorkerIfNeeded may start a thread for queued work while this one
    // blocks on its question.
    --running_;
    addWorkerIfNeeded();
  }
  queueChanged_.notify_all();
  return true;
}

void Server::reclaimWorker() {
  std::unique_lock lock(queueMutex_);
  --questions_;
  ++reclaiming_;
  // Ahead of the calls still queued: the user has answered.
  queueChanged_.wait(lock, [&] { return running_ < kMaxCallsAtOnce; });
  --reclaiming_;
  ++running_;
}

bool Server::finish(std::chrono::milliseconds grace) {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mutex_);
    // Once ended_ is set, toolsCall drops new calls without an answer.
    ended_ = true;
    // The keys are collected under mutex_ and cancelled after it is released, because cancel()
    // takes mutex_ itself.
    for (const auto& [key, call] : calls_) keys.push_back(key);
  }
  // Calls still queued are dropped unstarted, before a cancelled call's
  // worker could take one.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queueMutex_);
    dropped.swap(queue_);
  }
  // The dropped jobs, and the Call pointers they hold, are destroyed outside queueMutex_.
  dropped.clear();
  // Cancelling also abandons open questions, so a worker waiting in askUser wakes at once.
  for (const std::string& key : keys) cancel(key);
  std::unique_lock lock(queueMutex_);
  // The result is false when the grace runs out while a taken job is still running.
  return queueChanged_.wait_for(lock, grace, [&] { return started_ == 0; });
}

// --- Reading ---------------------------------------------------------------------

void Server::receive(const Line& line) {
  // An over-long line is not parsed; it gets the error that lineTooLong builds.
  if (line.tooLong) {
    const Invalid e = lineTooLong();
    send(errorLine(e.id, e.code, e.message));
    return;
  }
  // Blank lines get no answer at all.
  if (core::isBlank(line.text)) return;
  Message message = decodeMessage(line.text);
  if (auto* r = std::get_if<Request>(&message)) return request(std::move(*r));
  if (auto* n = std::get_if<Notification>(&message)) return notification(*n);
  if (auto* r = std::get_if<Response>(&message)) return response(std::move(*r));
  const Invalid& e = std::get<Invalid>(message);
  send(errorLine(e.id, e.code, e.message));
}

void Server::request(Request r) {
  if (!knownMethod(r.method)) {
    send(errorLine(r.id, codes::kMethodNotFound, "Method not found: " + r.method));
    return;
  }
  if (r.method == "initialize") return initialize(r);

  const Object* meta = objectMember(r.params, "_meta");
  // Either key is enough to mark a per-request call, and then both must be well formed.
  const bool perRequest = meta != nullptr && (meta->contains(std::string(kVersionKey)) ||
                                               meta->contains(std::string(kCapabilitiesKey)));
  Peer peer;
  if (perRequest) {
    const std::string* version = stringMember(*meta, kVersionKey);
    const Object* capabilities = objectMember(*meta, kCapabilitiesKey);
    if (version == nullptr || capabilities == nullptr) {
      send(errorLine(r.id, codes::kInvalidParams,
                     "Invalid params: _meta needs io.modelcontextprotocol/protocolVersion (a string) and "
                     "io.modelcontextprotocol/clientCapabilities (an object)"));
      return;
    }
    // For example, a request for a handshake version here gets an error whose data lists that
    // version as requested and only the per-request version as supported.
    if (*version != kPerRequestVersion) {
      const std::string data =
          R"({"requested":)" + quotedJSON(*version) + R"(,"supported":[)" + quotedJSON(kPerRequestVersion) + "]}";
      send(errorLine(r.id, codes::kUnsupportedProtocolVersion, "Unsupported protocol version: " + *version, data));
      return;
    }
    // The fields are set in order: per-request, version, then whether the client can ask.
    peer = Peer{true, *version, canAskForms(*capabilities)};
  } else {
    std::lock_guard lock(mutex_);
    // ping is the only method served before initialize.
    if (!initialized_ && r.method != "ping") {
      send(errorLine(r.id, codes::kInvalidParams,
                     "Invalid params: no _meta with io.modelcontextprotocol/protocolVersion, and no initialize "
                     "handshake before it"));
      return;
    }
    // The handshake peer is copied under mutex_, the lock initialize writes it under.
    peer = handshake_;
  }

  if (r.method == "ping") {
    // ping exists only in the handshake era, and server/discover only in the per-request era.
    if (peer.perRequest) {
      send(errorLine(r.id, codes::kMethodNotFound, "Method not found: ping"));
    } else {
      send(resultLine(r.id, "{}"));
    }
    return;
  }
  if (r.method == "server/discover") {
    if (!peer.perRequest) {
      send(errorLine(r.id, codes::kMethodNotFound, "Method not found: server/discover"));
      return;
    }
    return discover(r);
  }
  if (r.method == "tools/list") return toolsList(r, peer);
  // knownMethod leaves only tools/call at this point.
  return toolsCall(std::move(r), std::move(peer));
}

void Server::notification(const Notification& n) {
  // Every other notification is ignored.
  if (n.method != "notifications/cancelled") return;
  if (const Value* id = member(n.params, "requestId")) {
    // An id that idOf cannot read, or one that matches no call in flight, is ignored.
    if (auto requestId = idOf(*id)) cancel(requestId->key);
  }
}

void Server::response(Response r) {
  std::shared_ptr<Answer> answer;
  {
    std::lock_guard lock(mutex_);
    auto found = asking_.find(r.id.key);
    if (found == asking_.end()) return;  // not ours, or given up already
    answer = found->second;
    // The entry is erased here, so askUser's own erase finds nothing and knows the question was
    // answered.
    asking_.erase(found);
  }
  {
    std::lock_guard lock(answer->mutex);
    if (r.result) answer->result = std::move(*r.result);
    // A response without a result is an error answer.
    answer->failed = !answer->result.has_value();
  }
  answer->arrived.notify_all();
}

void Server::cancel(const std::string& key) {
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(mutex_);
    auto found = calls_.find(key);
    if (found == calls_.end()) return;
    call = found->second;
  }
  std::shared_ptr<Answer> asking;
  {
    // The stop is set under the call's lock, so no progress, question or result can be sent after
    // it. The open question is read under the same lock askUser sets it under.
    std::lock_guard lock(call->mutex);
    call->cancellation.requestStop();
    asking = call->asking;
  }
  if (asking) {
    {
      std::lock_guard lock(asking->mutex);
      // This wakes askUser with Reply::cancelled, and no result is then sent for the call.
      asking->abandoned = true;
    }
    asking->arrived.notify_all();
  }
}

// --- The methods ---------------------------------------------------------------------

void Server::initialize(const Request& r) {
  const std::string* requested = stringMember(r.params, "protocolVersion");
  Peer peer;
  // A missing or unserved version falls back to the first handshake version.
  peer.version = requested != nullptr && servedHandshakeVersion(*requested) ? *requested
                                                                           : std::string(kHandshakeVersions[0]);
  // Without capabilities, canAsk stays false.
  if (const Object* capabilities = objectMember(r.params, "capabilities")) peer.canAsk = canAskForms(*capabilities);
  {
    std::lock_guard lock(mutex_);
    // A later initialize replaces handshake_ for calls that arrive after it.
    initialized_ = true;
    handshake_ = peer;
  }
  send(resultLine(r.id, R"({"capabilities":{"tools":{}},"instructions":)" + quotedJSON(kInstructions) +
                            R"(,"protocolVersion":)" + quotedJSON(peer.version) +
                            R"(,"serverInfo":)" + serverInfoJSON(settings_.version) + "}"));
}

void Server::discover(const Request& r) {
  send(resultLine(r.id, R"({"_meta":{")" + std::string(kServerInfoKey) + R"(":)" +
                            serverInfoJSON(settings_.version) +
                            R"(},"cacheScope":"private","capabilities":{"tools":{}},"instructions":)" +
                            quotedJSON(kInstructions) + R"(,"resultType":"complete","supportedVersions":)" +
                            supportedVersionsJSON() + R"(,"ttlMs":)" + std::to_string(kCacheMilliseconds) + "}"));
}

void Server::toolsList(const Request& r, const Peer& peer) {
  // Any cursor member is refused, even a null one.
  if (r.params.contains("cursor")) {
    send(errorLine(r.id, codes::kInvalidParams, "Invalid params: the tool list has a single page; no cursor applies"));
    return;
  }
  std::string result = R"({"tools":)" + tools_.listJSON();
  // The cache fields are sent only in the per-request era.
  if (peer.perRequest) {
    result += R"(,"cacheScope":"private","resultType":"complete","ttlMs":)" + std::to_string(kCacheMilliseconds);
  }
  send(resultLine(r.id, result + "}"));
}

void Server::toolsCall(Request r, Peer peer) {
  const std::string* name = stringMember(r.params, "name");
  const Value* arguments = member(r.params, "arguments");
  // Arguments may be absent, but null arguments or arguments of any other non-object type are
  // refused.
  if (name == nullptr || (arguments != nullptr && !std::holds_alternative<Object>(arguments->data))) {
    send(errorLine(r.id, codes::kInvalidParams,
                   "Invalid params: tools/call needs a string name and, if any, an object of arguments"));
    return;
  }
  if (tools_.find(*name) == nullptr) {
    send(errorLine(r.id, codes::kInvalidParams, "Invalid params: unknown tool: " + *name));
    return;
  }

  auto call = std::make_shared<Call>();
  call->id = r.id;
  if (const Object* meta = objectMember(r.params, "_meta")) {
    // Tokens of any other type are ignored, and the call then sends no progress.
    if (const Value* token = member(*meta, "progressToken");
        token != nullptr && (std::holds_alternative<std::string>(token->data) ||
                             std::holds_alternative<double>(token->data))) {
      const auto* text = std::get_if<std::string>(&token->data);
      // Only string tokens are limited in length.
      if (text != nullptr && text->size() > kMaxProgressTokenBytes) {
        send(errorLine(r.id, codes::kInvalidParams,
                       "Invalid params: progressToken longer than " + std::to_string(kMaxProgressTokenBytes) +
                           " bytes"));
        return;
      }
      call->progressToken = *token;
    }
  }

  // What the worker needs, checked now: arguments that break the schema are
  // answered at once, and nothing large waits in the queue.
  Pending p;
  p.name = *name;
  // Absent arguments are validated as an empty object.
  if (arguments != nullptr) p.arguments = std::get<Object>(arguments->data);
  // A schema failure comes back as a tool result, not a protocol error. A change tool wraps it as
  // a failed change.
  if (auto valid = validateArguments(tools_.find(p.name)->inputSchema, p.arguments); !valid) {
    ToolError error{std::string(errors::kInvalidArgument), oneLine("INVALID_ARGUMENT: " + valid.error().message)};
    send(resultLine(r.id, resultJSON(isChange(p.name) ? changeResult(failed(error)) : errorResult(error), peer)));
    return;
  }
  // The answer to a question asked in the per-request era comes back on a
  // new request with the state it was asked under.
  if (const std::string* state = peer.perRequest ? stringMember(r.params, "requestState") : nullptr) {
    const Object* responses = objectMember(r.params, "inputResponses");
    const Value* answer = responses == nullptr ? nullptr : member(*responses, kConfirmKey);
    if (answer == nullptr) {
      send(errorLine(r.id, codes::kInvalidParams, "Invalid params: inputResponses.confirm is missing"));
      return;
    }
    // Only the size is checked here. Whether the state is genuine is checked on the worker when
    // the codec redeems it.
    if (state->size() > kMaxRequestStateBytes) {
      send(errorLine(r.id, codes::kInvalidParams, "Invalid params: requestState is not one this server issued"));
      return;
    }
    p.state = *state;
    p.agreed = agreed(*answer);
  }
  p.peer = std::move(peer);
  // The name and arguments were copied into p, so the request's params are no longer needed.
  r.params.clear();

  {
    std::lock_guard lock(mutex_);
    // After finish(), a new call gets no reply at all.
    if (ended_) return;
    // A second call with the id of a call still in calls_ is refused.
    if (calls_.contains(r.id.key)) {
      send(errorLine(r.id, codes::kInvalidRequest, "Invalid Request: a call with this id is still running"));
      return;
    }
    // The call is registered before it is queued, so a cancellation can reach it even before it
    // starts.
    calls_[r.id.key] = call;
  }
  // The job keeps the Call alive and removes its entry once runCall returns, whether or not the
  // call was cancelled.
  const bool queued = enqueue([this, call, p = std::move(p)] {
    runCall(call, p);
    std::lock_guard lock(mutex_);
    calls_.erase(call->id.key);
  });
  if (!queued) {
    {
      std::lock_guard lock(mutex_);
      calls_.erase(call->id.key);
    }
    // The busy error goes straight to the sink, because no worker holds the call.
    send(errorLine(call->id, codes::kInternalError, "server busy"));
  }
}

// --- A call, on its worker -------------------------------------------------------------

bool Server::sendFor(Call& call, std::string line) {
  std::lock_guard lock(call.mutex);
  if (call.cancellation.stopRequested() || call.finished) return false;
  out_.send(std::move(line));
  return true;
}

void Server::finishCall(Call& call, std::string line) {
  // Under the lock that progress is sent under: once the result is queued,
  // no progress can follow it.
  std::lock_guard lock(call.mutex);
  // A cancelled call gets no result at all.
  if (call.cancellation.stopRequested() || call.finished) return;
  call.finished = true;
  out_.send(std::move(line));
}

std::string Server::resultJSON(const ToolResult& whole, const Peer& peer) const {
  // Every tool's result within the size limit, however long the service's texts.
  const ToolResult result = fitResult(whole);
  std::string out = R"({"content":[)";
  for (std::size_t i = 0; i < result.texts.size(); ++i) {
    if (i > 0) out += ',';
    out += R"({"type":"text","text":)" + quotedJSON(result.texts[i]) + "}";
  }
  out += R"(],"isError":)";
  out += result.isError ? "true" : "false";
  if (peer.perRequest) out += R"(,"resultType":"complete")";
  // structured is inserted as raw JSON text, not quoted.
  out += R"(,"structuredContent":)" + result.structured + "}";
  return out;
}

void Server::runCall(const std::shared_ptr<Call>& call, const Pending& p) {
  // A call cancelled while it was queued sends nothing.
  if (call->cancellation.stopRequested()) return;
  // A fault of our own is told to the client as such, with the details on
  // standard error only.
  std::optional<std::string> reply;
  try {
    // answerCall returns nullopt when nothing is to be sent.
    reply = answerCall(call, p);
  } catch (const std::exception& e) {
    std::cerr << "zqv-mcp: " << e.what() << '\n';
    finishCall(*call, errorLine(call->id, codes::kInternalError, "Internal error"));
    return;
  }
  if (reply) finishCall(*call, std::move(*reply));
}

std::optional<std::string> Server::answerCall(const std::shared_ptr<Call>& call, const Pending& p) {
  const RequestId& id = call->id;
  const Peer& peer = p.peer;
  const std::string& name = p.name;

  ToolCall toolCall;
  toolCall.name = name;
  // The pointer stays valid because the job's shared pointer keeps the Call alive.
  toolCall.cancellation = &call->cancellation;
  toolCall.hasProgressToken = call->progressToken.has_value();
  if (call->progressToken) {
    toolCall.progress = [this, call](std::string_view message) {
      std::lock_guard lock(call->mutex);
      if (call->cancellation.stopRequested() || call->finished) return;
      // Whole seconds since the call began, strictly increasing.
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                              call->started)
                               .count();
      // For example, elapsed values 0, 0, 3 and 3 are sent as 0, 1, 3 and 4.
      call->lastProgress = std::max<std::int64_t>(elapsed, call->lastProgress + 1);
      out_.send(notificationLine(
          "notifications/progress", R"({"message":)" + quotedJSON(message) + R"(,"progress":)" +
                                        std::to_string(call->lastProgress) + R"(,"progressToken":)" +
                                        compact(*call->progressToken) + "}"));
    };
  }
  toolCall.arguments = p.arguments;

  const std::optional<std::string>& state = p.state;
  if (state) {
    // The compact arguments tie the state to this tool with exactly these arguments.
    const std::string canonical = compact(Value(toolCall.arguments));
    // If the codec refuses the state, the call gets a protocol error rather than a tool result.
    if (auto redeemed = codec_.redeem(*state, name, canonical, std::chrono::system_clock::now()); !redeemed) {
      return errorLine(id, codes::kInvalidParams, "Invalid params: " + redeemed.error().message);
    }
    // A refusal is answered before prepare, so nothing is planned.
    if (!p.agreed) {
      return resultLine(id, resultJSON(changeResult(declined(std::nullopt)), peer));
    }
  }

  Prepared prepared = runner_.prepare(toolCall);
  if (auto* done = std::get_if<ToolResult>(&prepared)) return resultLine(id, resultJSON(*done, peer));
  ChangePlan& plan = std::get<ChangePlan>(prepared);
  // A plan acts without asking when the user already agreed through a redeemed state, or when the
  // mode grants access.
  if (state || settings_.mode.access == Access::yes) return resultLine(id, resultJSON(plan.act(), peer));

  // In the per-request era the question becomes an input_required result. The client's next
  // tools/call brings back the issued state with inputResponses.confirm.
  if (peer.perRequest) {
    if (!peer.canAsk) {
      // Some clients show the model only this message: it carries the remedy.
      return errorLine(id, codes::kMissingRequiredClientCapability,
                       "this change must be confirmed by the user, and this client cannot ask; use a client with "
                       "elicitation, or start zqv-mcp with --yes",
                       R"({"requiredCapabilities":{"elicitation":{"form":{}}}})");
    }
    const std::string issued =
        codec_.issue(name, compact(Value(toolCall.arguments)), std::chrono::system_clock::now());
    return resultLine(id, R"({"inputRequests":{")" + std::string(kConfirmKey) +
                                R"(":{"method":"elicitation/create","params":{"message":)" +
                                quotedJSON(plan.question) + R"(,"mode":"form","requestedSchema":)" +
                                confirmationSchemaJSON() + R"(}}},"requestState":)" + quotedJSON(issued) +
                                R"(,"resultType":"input_required"})");
  }

  // In the handshake era, a client that cannot ask gets a failed change as its tool result.
  if (!peer.canAsk) {
    return resultLine(
        id, resultJSON(changeResult(failed(ToolError{
                             std::string(errors::kConfirmationUnavailable),
                             "CONFIRMATION_UNAVAILABLE: this client cannot ask the user to confirm; use a client "
                             "with elicitation, or start zqv-mcp with --yes"})),
                         peer));
  }
  switch (askUser(call, peer, plan.question)) {
    case Reply::yes: return resultLine(id, resultJSON(plan.act(), peer));
    case Reply::no: return resultLine(id, resultJSON(changeResult(declined(std::nullopt)), peer));
    // A cancelled question sends nothing; finishCall would drop it anyway.
    case Reply::cancelled: return std::nullopt;
    case Reply::failed: break;
  }
  return resultLine(id, resultJSON(changeResult(failed(ToolError{
                                         std::string(errors::kConfirmationUnavailable),
                                         "CONFIRMATION_UNAVAILABLE: the client could not ask the user to "
                                         "confirm; nothing was sent to the service"})),
                                     peer));
}

Server::Reply Server::askUser(const std::shared_ptr<Call>& call, const Peer& peer, const std::string& question) {
  // The Answer is shared by asking_, call->asking and this wait.
  auto answer = std::make_shared<Answer>();
  RequestId id;
  {
    std::lock_guard lock(mutex_);
    // The counter under mutex_ keeps question ids unique. The quoted text serves as both the key
    // and the JSON id.
    const std::string text = quotedJSON("zqv-mcp-question-" + std::to_string(nextQuestion_++));
    id = RequestId{text, text};
    // The question is registered before it is sent, so a quick response finds it.
    asking_[id.key] = answer;
  }
  {
    std::lock_guard lock(call->mutex);
    // This lets cancel() mark the question abandoned.
    call->asking = answer;
  }
  std::string params = R"({"message":)" + quotedJSON(question);
  // The form mode was named in 2025-11-25; earlier clients know forms only.
  if (peer.version != "2025-06-18") params += R"(,"mode":"form")";
  params += R"(,"requestedSchema":)" + confirmationSchemaJSON() + "}";

  Reply reply = Reply::cancelled;
  // If the call was cancelled before the question went out, nothing is sent and the reply stays
  // cancelled.
  if (sendFor(*call, requestLine(id, "elicitation/create", params))) {
    // While the user thinks, the worker serves other calls.
    const bool released = releaseWorker();
    std::unique_lock lock(answer->mutex);
    const bool settled = answer->arrived.wait_for(lock, settings_.questionTimeout, [&] {
      return answer->result.has_value() || answer->failed || answer->abandoned;
    });
    // The answer's lock is released before reclaimWorker, which may block until a slot is free, so
    // response() and cancel() are not held up meanwhile.
    lock.unlock();
    if (released) reclaimWorker();
    lock.lock();
    if (!settled) {
      // A timeout is treated as a refusal.
      reply = Reply::no;  // given up, as a cancel
    } else if (answer->abandoned) {
      reply = Reply::cancelled;
    } else if (answer->failed) {
      reply = Reply::failed;
    } else {
      reply = agreed(*answer->result) ? Reply::yes : Reply::no;
    }
  }
  bool unanswered = false;
  {
    std::lock_guard lock(mutex_);
    // A remaining entry means no response took it: the wait timed out or the question was
    // abandoned.
    unanswered = asking_.erase(id.key) > 0;
  }
  {
    std::lock_guard lock(call->mutex);
    // The pointer is cleared so that a later cancel no longer touches this Answer.
    call->asking.reset();
  }
  // The client is told that the question no longer stands.
  if (unanswered && reply == Reply::no) {
    sendFor(*call, notificationLine("notifications/cancelled",
                                    R"({"reason":"no answer in time; nothing was sent to the service","requestId":)" + id.json + "}"));
  }
  return reply;
}

}  // namespace mcp
