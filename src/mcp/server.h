#pragma once
/// The protocol side of zqv-mcp: reads JSON-RPC messages line by line, tells
/// the two protocol eras apart request by request, runs each tool call on a
/// worker of its own (at most kMaxCallsAtOnce at once; up to
/// kMaxWaitingCalls more wait their turn, and beyond that a call is refused
/// as busy), asks the user before a change, and hands every outgoing line to
/// one sink.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "mcp/call.h"
#include "mcp/line_reader.h"
#include "mcp/protocol.h"
#include "mcp/request_state.h"
#include "mcp/tool_table.h"

namespace mcp {

inline constexpr int kMaxCallsAtOnce = 8;
/// Calls accepted and waiting for a worker; one more is answered "server busy".
inline constexpr std::size_t kMaxWaitingCalls = 64;
/// Questions waiting for the user's answer whose calls have given their
/// worker back, so that reads go on meanwhile. A question beyond these keeps
/// its worker.
inline constexpr int kMaxOpenQuestions = 64;
/// The longest progress token a call may carry: it is kept for the whole call.
inline constexpr std::size_t kMaxProgressTokenBytes = 1024;
/// How long a question waits for the user before it counts as cancelled.
inline constexpr std::chrono::minutes kQuestionTimeout{10};

/// The protocol versions served: the per-request one, then the handshake ones.
inline constexpr std::string_view kPerRequestVersion = "2026-07-28";
inline constexpr std::string_view kHandshakeVersions[] = {"2025-11-25", "2025-06-18"};

inline constexpr std::string_view kInstructions =
    "Creating or resuming a core bills the user's AWS account; at most 2 managed cores can be active. Waits are "
    "bounded: when a result says status \"running\", call zqv_wait with the deployment id. Do not destroy unless "
    "the user asked.";

/// Where whole protocol lines go, each written as one line.
struct MessageSink {
  virtual ~MessageSink() = default;
  virtual void send(std::string line) = 0;
};

struct ServerSettings {
  Mode mode;
  std::string version;  // of zqv-mcp, for serverInfo
  /// How long a question waits for the user's answer.
  std::chrono::steady_clock::duration questionTimeout = kQuestionTimeout;
};

class Server {
 public:
  Server(ServerSettings settings, const ToolTable& tools, ToolRunner& runner, RequestStateCodec& codec,
         MessageSink& out);
  /// Joins the workers: call only after finish() said they all ended.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Handles one line of input.
  void receive(const Line& line);

  /// The end of input: every call is cancelled and nothing more is sent for
  /// any of them. Waits up to `grace` for the workers; true when all ended.
  bool finish(std::chrono::milliseconds grace);

 private:
  struct Call;
  struct Answer;
  struct Pending;
  /// What a request says of the client: its era and what it can do.
  struct Peer {
    bool perRequest = false;  // the 2026 era: everything rides on the request
    std::string version;      // the protocol version in force
    bool canAsk = false;      // the client can put a form to the user
  };

  void request(Request r);
  void notification(const Notification& n);
  void response(Response r);

  void initialize(const Request& r);
  void toolsList(const Request& r, const Peer& peer);
  void discover(const Request& r);
  void toolsCall(Request r, Peer peer);

  // On a worker.
  void runCall(const std::shared_ptr<Call>& call, const Pending& p);
  std::optional<std::string> answerCall(const std::shared_ptr<Call>& call, const Pending& p);
  enum class Reply { yes, no, cancelled, failed };
  Reply askUser(const std::shared_ptr<Call>& call, const Peer& peer, const std::string& question);

  /// Sends `line` for `call` unless the call was cancelled or has had its
  /// result; true when sent.
  bool sendFor(Call& call, std::string line);
  /// Sends the call's last line, its result; nothing is sent for the call
  /// after it (no progress, no question).
  void finishCall(Call& call, std::string line);
  void send(std::string line) { out_.send(std::move(line)); }
  void cancel(const std::string& key);
  /// The result as sent: within the size limit (fitResult).
  std::string resultJSON(const ToolResult& whole, const Peer& peer) const;

  /// Queues a call's work; false when kMaxWaitingCalls already wait.
  bool enqueue(std::function<void()> job);
  void workerLoop();
  /// With queueMutex_ held: a thread for queued work that no idle thread can
  /// take while a worker is free.
  void addWorkerIfNeeded();
  /// A call's worker while its question waits for the user: given back, so
  /// that another call can run, and taken back once the answer is in (ahead
  /// of the calls still queued). False when kMaxOpenQuestions questions have
  /// given theirs back already: the call then keeps its worker.
  bool releaseWorker();
  void reclaimWorker();

  ServerSettings settings_;
  const ToolTable& tools_;
  ToolRunner& runner_;
  RequestStateCodec& codec_;
  MessageSink& out_;

  std::mutex mutex_;  // guards what follows up to the workers
  bool initialized_ = false;
  Peer handshake_;
  std::map<std::string, std::shared_ptr<Call>> calls_;     // by request id key
  std::map<std::string, std::shared_ptr<Answer>> asking_;  // our questions, by their id key
  std::uint64_t nextQuestion_ = 1;
  bool ended_ = false;

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<std::function<void()>> queue_;
  int running_ = 0;     // calls holding one of the kMaxCallsAtOnce workers
  int reclaiming_ = 0;  // calls whose question was answered, waiting for their worker back
  int questions_ = 0;   // calls that gave their worker back while their question waits
  int started_ = 0;     // calls taken from the queue and not yet ended
  int idle_ = 0;        // threads waiting for work
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace mcp
