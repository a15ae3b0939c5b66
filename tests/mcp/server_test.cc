// The protocol side of zqv-mcp over a scripted tool runner: framing, the two
// eras, confirmation in each, and cancellation.
#include "mcp/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json.h"
#include "mcp/fd_writer.h"

namespace {

using namespace std::chrono_literals;
using core::json::Object;
using core::json::Value;

/// Collects the lines the server sends.
struct Lines final : mcp::MessageSink {
  // Guards lines, because send is called from server threads while the test reads.
  std::mutex mutex;
  std::condition_variable added;
  std::vector<std::string> lines;

  // Notifies after the lock is released, waking any at() that waits for more lines.
  void send(std::string line) override {
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    added.notify_all();
  }
  /// The `n`th line (from 0) once it has come.
  std::string at(std::size_t n) {
    std::unique_lock lock(mutex);
    added.wait_for(lock, 60s, [&] { return lines.size() > n; });
    return lines.size() > n ? lines[n] : std::string("(none)");
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
};

/// A runner whose tools are scripted: zqv_deploy asks first, counts what it
/// did and, acting, reports progress through every deploy call's callback
/// (the earlier calls' too); zqv_wait reports progress and waits until cancelled; zqv_show
/// waits until cancelled; zqv_resume answers at once and keeps its progress
/// callback, to be called after the result; the others answer at once.
struct Runner final : mcp::ToolRunner {
  // The number of confirmed deploy actions that ran.
  std::atomic<int> acted{0};
  // Counts every call a worker took to prepare; the busy test checks it.
  std::atomic<int> prepared{0};
  std::mutex mutex;
  std::condition_variable changed;
  int blocked = 0;  // zqv_show calls waiting for their cancel
  // The zqv_resume call's callback, kept past its result for the late-progress test.
  std::function<void(std::string_view)> lateProgress;
  // One entry for each deploy call that came with a callback. It is never cleared, so a later
  // action also reports through the callbacks of earlier calls.
  std::vector<std::function<void(std::string_view)>> deployProgress;

  /// Waits until `n` zqv_show calls are blocked.
  bool waitBlocked(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return blocked >= n; });
  }

  mcp::Prepared prepare(const mcp::ToolCall& call) override {
    ++prepared;
    // Counts itself as blocked before it waits, so waitBlocked sees it while it holds a worker
    // until its cancel arrives.
    if (call.name == "zqv_show") {
      {
        std::lock_guard lock(mutex);
        ++blocked;
      }
      changed.notify_all();
      call.cancellation->waitFor(60s);
      return mcp::okResult(R"({"status":"done"})");
    }
    if (call.name == "zqv_resume") {
      std::lock_guard lock(mutex);
      // Set under the mutex, because the test copies it from its own thread.
      lateProgress = call.progress;
      return mcp::okResult(R"({"status":"done"})");
    }
    if (call.name == "zqv_deploy") {
      // progress can be empty; only calls that carried a callback are recorded.
      if (call.progress) {
        std::lock_guard lock(mutex);
        deployProgress.push_back(call.progress);
      }
      // Returns the question and an action that runs only after the user confirms; prepare itself
      // changes nothing, so acted stays 0 until then.
      return mcp::ChangePlan{"Create it?", [this] {
                               ++acted;
                               // The callbacks are copied under the lock and called after it, so a
                               // callback that sends a line never runs while the runner's mutex is
                               // held.
                               std::vector<std::function<void(std::string_view)>> progress;
                               {
                                 std::lock_guard lock(mutex);
                                 progress = deployProgress;
                               }
                               for (const auto& report : progress) report("acting");
                               return mcp::okResult(R"({"status":"done"})");
                             }};
    }
    if (call.name == "zqv_wait") {
      // Reports once before blocking, so the cancel test can tell the call is running.
      call.progress("one");
      call.cancellation->waitFor(60s);
      return mcp::okResult(R"({"status":"done"})");
    }
    // zqv_list and every other tool answer at once with an empty list.
    return mcp::okResult(R"({"deployments":[]})");
  }
};

struct ServerTest : ::testing::Test {
  mcp::Mode mode;
  Lines out;
  Runner runner;
  mcp::RequestStateCodec codec{mcp::RequestStateCodec::Key{}};
  // Both are optional so start can build them with the test's access and question timeout. server
  // is declared after everything passed to it, so it is destroyed before them.
  std::optional<mcp::ToolTable> table;
  std::optional<mcp::Server> server;

  // The 10-minute default keeps questions open for the whole test unless a test shortens it.
  void start(mcp::Access access = mcp::Access::ask, std::chrono::milliseconds questionTimeout = 10min) {
    mode.access = access;
    table.emplace(*mcp::ToolTable::forMode(mode));
    server.emplace(mcp::ServerSettings{mode, "1.2.3", questionTimeout}, *table, runner, codec, out);
  }
  // Every test must end with the server finishing within 10s, open questions and queued or blocked
  // calls included.
  void TearDown() override {
    if (server) {
      ASSERT_TRUE(server->finish(10s));
    }
  }
  // false: the line is within the length limit.
  void line(std::string text) { server->receive(mcp::Line{std::move(text), false}); }
  // A line that does not parse fails the check and gives an empty Object.
  static Object parsed(const std::string& text) {
    auto v = core::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::get<Object>(v->data) : Object{};
  }
};

// This _meta alone makes a request belong to the per-request era: it carries a protocol version
// and client capabilities that include form elicitation.
constexpr std::string_view kModernMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{"elicitation":{"form":{}}}})";

TEST_F(ServerTest, FramingErrorsAreAnsweredAndReadingGoesOn) {
  start();
  std::string manyValues;  // with the object and the array around them, one too many
  // Writes kMaxValues − 3 copies of "0,", and one more "0" follows. With a kMaxValues of 10 that
  // is seven copies and eight numbers.
  for (std::size_t i = 0; i + 3 < mcp::kMaxValues; ++i) manyValues += "0,";
  struct Case {
    std::string_view name;
    std::string line;
    std::string answer;
  };
  // Answers are compared with starts_with, so a case given only as a prefix leaves the detail
  // open. Ids come back exactly as written, 1.50 and -2e3 included. A message the server cannot
  // read or hold gets id null.
  const Case cases[] = {
      {"not JSON", "{oops", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: invalid JSON: )"},
      {"not JSON-RPC 2.0", R"({"id":4,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC 2.0 message"}})"},
      {"an array", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,)"},
      {"an id that is an object", R"({"jsonrpc":"2.0","id":{},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string or a number"}})"},
      {"unknown method, string id", R"({"jsonrpc":"2.0","id":"req-\u00e9","method":"tools/nope"})",
       R"({"jsonrpc":"2.0","id":"req-\u00e9","error":{"code":-32601,"message":"Method not found: tools/nope"}})"},
      {"number id kept as spelled", R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1.50,"result":{}})"},
      {"string id", R"({"jsonrpc":"2.0","id":"7","method":"ping"})", R"({"jsonrpc":"2.0","id":"7","result":{}})"},
      // An id goes back as it was written, escapes and a lone surrogate included.
      {"lone surrogate id", R"({"jsonrpc":"2.0","id":"a\ud800\u0041 \/","method":"tools/nope"})",
       R"({"jsonrpc":"2.0","id":"a\ud800\u0041 \/","error":{"code":-32601,)"},
      {"id with spaces around", R"({"jsonrpc":"2.0", "id" :  -2e3 , "method":"ping"})",
       R"({"jsonrpc":"2.0","id":-2e3,"result":{}})"},
      {"not UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":\"\xff\",\"method\":\"ping\"}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the line is not valid UTF-8"}})"},
      {"an encoded surrogate is no UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xed\xa0\x80\"}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)"},
      {"too many values to hold", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"p":[)" + manyValues + "0]}}",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: more than 100000 JSON )"
       R"(values in one message"}})"},
      {"an id too long to keep",
       R"({"jsonrpc":"2.0","id":")" + std::string(mcp::kMaxIdBytes, 'i') + R"(","method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id longer than 1024 bytes"}})"},
  };
  // Each line gets exactly one answer, in order, so answer i belongs to case i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    line(cases[i].line);
    EXPECT_TRUE(out.at(i).starts_with(cases[i].answer)) << cases[i].name << ": " << out.at(i);
  }
  // A line flagged too long keeps no text, so its answer has a null id.
  server->receive(mcp::Line{"", true});
  EXPECT_EQ(out.at(std::size(cases)),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: line longer than 4 MiB"}})");
}

TEST_F(ServerTest, HandshakeEraNegotiatesAndListsTools) {
  start();
  // Before initialize and without _meta, the request fits neither era and is refused as invalid
  // params.
  line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_NE(out.at(0).find("-32602"), std::string::npos) << "no handshake and no _meta";
  line(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})");
  Object init = parsed(out.at(1));
  const Object& result = std::get<Object>(init["result"].data);
  EXPECT_EQ(result.at("protocolVersion"), Value("2025-06-18"));
  EXPECT_EQ(result.at("capabilities"), Value(Object{{"tools", Object{}}}));
  // An unknown version is not refused in this era; the server answers with the version it offers
  // instead.
  line(R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})");
  EXPECT_NE(out.at(2).find(R"("protocolVersion":"2025-11-25")"), std::string::npos);
  line(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})");
  EXPECT_TRUE(out.at(3).starts_with(R"({"jsonrpc":"2.0","id":4,"result":{"tools":[)")) << out.at(3);
  // ttlMs appears only in per-request listings, as the next test shows.
  EXPECT_EQ(out.at(3).find("ttlMs"), std::string::npos);
  // The tool list has a single page, so any cursor is invalid.
  line(R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{"cursor":"x"}})");
  EXPECT_NE(out.at(4).find("-32602"), std::string::npos);
}

TEST_F(ServerTest, PerRequestEraIsJudgedOnEveryRequest) {
  start();
  // No initialize came first, yet the _meta alone makes this a per-request call.
  line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{)" + std::string(kModernMeta) + "}}");
  Object list = parsed(out.at(0));
  const Object& result = std::get<Object>(list["result"].data);
  EXPECT_EQ(result.at("resultType"), Value("complete"));
  EXPECT_EQ(result.at("cacheScope"), Value("private"));
  EXPECT_TRUE(result.contains("ttlMs"));

  // An unsupported version gets -32022, with the supported versions listed in data.
  line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2030-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})");
  EXPECT_EQ(out.at(1),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32022,"message":"Unsupported protocol version: 2030-01-01","data":{"requested":"2030-01-01","supported":["2026-07-28"]}}})");
  // A version without clientCapabilities is incomplete, so it counts as invalid params.
  line(R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})");
  EXPECT_NE(out.at(2).find("-32602"), std::string::npos);
  // ping is not a method of this era, so it gets method not found.
  line(R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{)" + std::string(kModernMeta) + "}}");
  EXPECT_NE(out.at(3).find("-32601"), std::string::npos);
  // A name that is not a string and a name no tool has are both invalid params.
  line(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":7,)" + std::string(kModernMeta) + "}}");
  EXPECT_NE(out.at(4).find("-32602"), std::string::npos);
  line(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"zqv_nope",)" + std::string(kModernMeta) + "}}");
  EXPECT_NE(out.at(5).find("-32602"), std::string::npos);
}

TEST_F(ServerTest, PerRequestConfirmationActsOnceAndRefusesAReplay) {
  start();
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"},)" + std::string(kModernMeta) + "}}";
  // The first call only asks: its result carries a requestState, and nothing has acted yet.
  line(call);
  Object first = parsed(out.at(0));
  const Object& asked = std::get<Object>(first["result"].data);
  ASSERT_EQ(asked.at("resultType"), Value("input_required"));
  const std::string state = std::get<std::string>(asked.at("requestState").data);
  EXPECT_EQ(runner.acted, 0);

  // Resends the same call with the user's answer under "confirm" and the state taken from the
  // question.
  auto retry = [&](int id, std::string_view answer) {
    line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"},"inputResponses":{"confirm":)" +
         std::string(answer) + R"(},"requestState":")" + state + R"(",)" + std::string(kModernMeta) + "}}");
  };
  retry(2, R"({"action":"accept","content":{"confirm":true}})");
  EXPECT_NE(out.at(1).find(R"("status":"done")"), std::string::npos) << out.at(1);
  EXPECT_EQ(runner.acted, 1);
  // The same state a second time is refused as a replay, so the action does not run again.
  retry(3, R"({"action":"accept","content":{"confirm":true}})");
  EXPECT_NE(out.at(2).find("-32602"), std::string::npos) << out.at(2);
  EXPECT_EQ(runner.acted, 1);
}

TEST_F(ServerTest, HandshakeConfirmationAsksThroughTheClient) {
  start();
  line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"elicitation":{}}}})");
  // After a handshake that declared elicitation, the server sends its own request,
  // elicitation/create, as the second line out.
  line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"}}})");
  Object question = parsed(out.at(1));
  ASSERT_EQ(question["method"], Value("elicitation/create")) << out.at(1);
  // compact gives the id as JSON text, so it can be written back unchanged whether it is a number
  // or a string.
  const std::string id = mcp::compact(question["id"]);
  line(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"action":"decline"}})");
  EXPECT_NE(out.at(2).find(R"("status":"declined")"), std::string::npos) << out.at(2);
  EXPECT_EQ(runner.acted, 0);
}

TEST_F(ServerTest, AnUnansweredQuestionCountsAsCancelled) {
  // With a 20ms timeout, the question expires almost at once.
  start(mcp::Access::ask, 20ms);
  line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"elicitation":{"form":{}}}}})");
  line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"}}})");
  Object question = parsed(out.at(1));
  ASSERT_EQ(question["method"], Value("elicitation/create"));
  // The client is told the question is withdrawn, then the call answers.
  EXPECT_EQ(out.at(2), R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"no answer in time; nothing was sent to the service","requestId":)" +
                           mcp::compact(question["id"]) + "}}");
  EXPECT_NE(out.at(3).find(R"("status":"declined")"), std::string::npos) << out.at(3);
  // A late answer is ignored.
  line(R"({"jsonrpc":"2.0","id":)" + mcp::compact(question["id"]) + R"(,"result":{"action":"accept","content":{"confirm":true}}})");
  // After finish, exactly four lines have gone out: the initialize result, the question, the
  // cancel and the declined result; the late answer adds nothing.
  ASSERT_TRUE(server->finish(10s));
  EXPECT_EQ(runner.acted, 0);
  EXPECT_EQ(out.size(), 4u);
}

TEST_F(ServerTest, AClientThatCannotAskIsRefused) {
  start();
  line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{}}})");
  line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"}}})");
  // In the handshake era the refusal is a tool result with CONFIRMATION_UNAVAILABLE. The
  // per-request call below gets a JSON-RPC error, -32021, that names the required capability.
  EXPECT_NE(out.at(1).find("CONFIRMATION_UNAVAILABLE"), std::string::npos) << out.at(1);
  line(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"},"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})");
  EXPECT_EQ(out.at(2),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32021,"message":"this change must be confirmed by the user, and this client cannot ask; use a client with elicitation, or start zqv-mcp with --yes","data":{"requiredCapabilities":{"elicitation":{"form":{}}}}}})");
  EXPECT_EQ(runner.acted, 0);
}

TEST_F(ServerTest, ACancelledCallSendsNothingMore) {
  start();
  line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  // A string id with a progress token; zqv_wait reports once and then blocks until it is
  // cancelled.
  line(R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"zqv_wait","arguments":{"id":"d"},"_meta":{"progressToken":"p"}}})");
  EXPECT_EQ(out.at(1), R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"one","progress":0,"progressToken":"p"}})");
  // A notification has no id and gets no answer, so the next line out is the ping's.
  line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w"}})");
  line(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(out.at(2), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  // After finish the wait has returned, yet only three lines went out: a cancelled call's result
  // is dropped.
  ASSERT_TRUE(server->finish(10s));
  EXPECT_EQ(out.size(), 3u);
}

TEST_F(ServerTest, NoProgressAfterTheResult) {
  start();
  line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zqv_resume","arguments":{"id":"d"},"_meta":{"progressToken":"p"}}})");
  EXPECT_NE(out.at(1).find(R"("id":2,"result")"), std::string::npos) << out.at(1);
  // The call's progress callback outlives its result, as a wait's last
  // report can: it sends nothing any more.
  std::function<void(std::string_view)> progress;
  {
    std::lock_guard lock(runner.mutex);
    progress = runner.lateProgress;
  }
  // The callback must exist; the server passes one because the call carried a token.
  ASSERT_TRUE(progress);
  progress("too late");
  ASSERT_TRUE(server->finish(10s));
  // gtest builds the streamed message only on failure, so at(2) and its 60s wait run only when the
  // count is wrong.
  EXPECT_EQ(out.size(), 2u) << out.at(2);
}

TEST_F(ServerTest, ARetryReusingTheProgressTokenOfItsQuestionGetsOnlyItsOwnProgress) {
  start();
  const std::string meta =
      R"("_meta":{"progressToken":"p","io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{"elicitation":{"form":{}}}})";
  // The first request, with token p, gets input_required, and its callback stays recorded in the
  // runner.
  line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"},)" + meta + "}}");
  Object first = parsed(out.at(0));
  const Object& asked = std::get<Object>(first["result"].data);
  ASSERT_EQ(asked.at("resultType"), Value("input_required")) << out.at(0);
  // The retry carries the same token; while it acts, the first request's
  // callback reports too, after that request had its result.
  line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"},"inputResponses":{"confirm":{"action":"accept","content":{"confirm":true}}},"requestState":")" +
       std::get<std::string>(asked.at("requestState").data) + R"(",)" + meta + "}}");
  // The action reports through both recorded callbacks, yet only one progress line comes out. The
  // first request already has its result, so its callback sends nothing, though the token is the
  // same.
  Object progress = parsed(out.at(1));
  ASSERT_EQ(progress["method"], Value("notifications/progress")) << out.at(1);
  EXPECT_EQ(std::get<Object>(progress["params"].data).at("message"), Value("acting"));
  EXPECT_NE(out.at(2).find(R"("id":2,"result")"), std::string::npos) << out.at(2);
  ASSERT_TRUE(server->finish(10s));
  EXPECT_EQ(runner.acted, 1);
  // Three lines in all: the question, one progress line and the result.
  EXPECT_EQ(out.size(), 3u) << out.at(3);
}

TEST_F(ServerTest, OpenQuestionsHoldNoWorker) {
  start();
  line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"elicitation":{}}}})");
  // More questions than workers, all left open.
  const int questions = mcp::kMaxCallsAtOnce + 2;
  for (int i = 0; i < questions; ++i) {
    line(R"({"jsonrpc":"2.0","id":"d)" + std::to_string(i) +
         R"(","method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"}}})");
  }
  std::vector<std::string> asked;
  // Every question is sent although they outnumber the workers, so an open question holds none.
  // The first line out is the initialize result.
  for (int i = 0; i < questions; ++i) {
    Object question = parsed(out.at(static_cast<std::size_t>(1 + i)));
    ASSERT_EQ(question["method"], Value("elicitation/create"));
    asked.push_back(mcp::compact(question["id"]));
  }
  // A read is answered meanwhile.
  line(R"({"jsonrpc":"2.0","id":"l","method":"tools/call","params":{"name":"zqv_list","arguments":{}}})");
  // The list's answer comes right after the questions.
  const std::size_t listed = static_cast<std::size_t>(1 + questions);
  EXPECT_TRUE(out.at(listed).starts_with(R"({"jsonrpc":"2.0","id":"l","result":)")) << out.at(listed);
  // An answer takes a worker back and acts.
  line(R"({"jsonrpc":"2.0","id":)" + asked[3] + R"(,"result":{"action":"accept","content":{"confirm":true}}})");
  EXPECT_TRUE(out.at(listed + 1).starts_with(R"({"jsonrpc":"2.0","id":"d)")) << out.at(listed + 1);
  EXPECT_NE(out.at(listed + 1).find(R"("status":"done")"), std::string::npos) << out.at(listed + 1);
  EXPECT_EQ(runner.acted, 1);
}

TEST_F(ServerTest, CallsBeyondTheQueueAreRefusedAsBusy) {
  start();
  line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  auto call = [&](int id) {
    line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"zqv_show","arguments":{"id":"d"}}})");
  };
  // These calls fill every worker, each zqv_show blocking until it is cancelled.
  for (int i = 0; i < mcp::kMaxCallsAtOnce; ++i) call(100 + i);
  ASSERT_TRUE(runner.waitBlocked(mcp::kMaxCallsAtOnce));
  // These wait in the queue and get no answer yet.
  for (std::size_t i = 0; i < mcp::kMaxWaitingCalls; ++i) call(200 + static_cast<int>(i));
  EXPECT_EQ(out.size(), 1u) << "the queued calls wait without an answer";
  // One call past a full queue is refused at once with -32603.
  call(999);
  EXPECT_EQ(out.at(1), R"({"jsonrpc":"2.0","id":999,"error":{"code":-32603,"message":"server busy"}})");
  // Invalid arguments need no worker: answered at once, however full the queue.
  line(R"({"jsonrpc":"2.0","id":1000,"method":"tools/call","params":{"name":"zqv_show","arguments":{"id":7}}})");
  // The answer is a tool result, not a JSON-RPC error, and prepare is never called for it.
  EXPECT_NE(out.at(2).find(R"("id":1000,"result":{"content")"), std::string::npos) << out.at(2);
  EXPECT_NE(out.at(2).find("INVALID_ARGUMENT: id must be a string"), std::string::npos) << out.at(2);
  // One worker free: the first queued call runs, and there is room for one more.
  line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":100}})");
  // The first queued call, 200, takes the freed worker and leaves one place in the queue: 1001
  // takes it and 1002 is refused.
  ASSERT_TRUE(runner.waitBlocked(mcp::kMaxCallsAtOnce + 1));
  call(1001);
  call(1002);
  EXPECT_EQ(out.at(3), R"({"jsonrpc":"2.0","id":1002,"error":{"code":-32603,"message":"server busy"}})");
  // Only the calls that got a worker reached prepare: the invalid call and the queued ones did
  // not.
  EXPECT_EQ(runner.prepared, mcp::kMaxCallsAtOnce + 1);
  // The end of input drops the queued calls unstarted.
  ASSERT_TRUE(server->finish(10s));
  // finish drops the queued calls, 1001 among them, without preparing them.
  EXPECT_EQ(runner.prepared, mcp::kMaxCallsAtOnce + 1);
}

/// Lines longer than the limit are skipped whole, keeping nothing of them.
TEST(LineReader, SkipsALineOverTheLimitAndReadsTheNext) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A thread writes, because the input is larger than a pipe holds and must be read meanwhile.
  // Closing the write end gives the reader its end of input.
  std::thread writer([fd = fds[1]] {
    // Ten bytes over the limit, then "next", then a line of exactly the limit, then "last" with no
    // newline.
    std::string big(mcp::kMaxLineBytes + 10, 'x');
    big += "\nnext\n";
    big += std::string(mcp::kMaxLineBytes, 'y');
    big += "\nlast";
    std::size_t done = 0;
    while (done < big.size()) done += static_cast<std::size_t>(::write(fd, big.data() + done, big.size() - done));
    ::close(fd);
  });
  mcp::LineReader reader(fds[0]);
  auto first = reader.next();
  ASSERT_TRUE(first);
  // Only the flag comes back; nothing of the long line leaks into the next one.
  EXPECT_TRUE(first->tooLong);
  auto second = reader.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "next");
  auto exact = reader.next();
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->tooLong);
  // A line of exactly kMaxLineBytes is kept whole, so the limit is inclusive.
  EXPECT_EQ(exact->text.size(), mcp::kMaxLineBytes);
  auto last = reader.next();
  ASSERT_TRUE(last);
  // The last line comes back at end of input though no newline ends it; after it, next gives
  // nothing.
  EXPECT_EQ(last->text, "last");
  EXPECT_FALSE(reader.next());
  writer.join();
  ::close(fds[0]);
}

/// The writer's queue is what tells the reader of input to wait: it has no
/// room while the client reads nothing, and room again once it reads.
TEST(FdWriter, HasNoRoomWhileTheClientReadsNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A limit of 1 MiB; the four sends of half of it queue 2 MiB.
  constexpr std::size_t kLimit = 1024 * 1024;
  {
    mcp::FdWriter writer(fds[1]);
    // Nothing is queued yet, so there is room at once, even with no wait.
    EXPECT_TRUE(writer.waitForRoom(0ms, kLimit));
    // Far more than a pipe holds: most of it stays queued.
    for (int i = 0; i < 4; ++i) writer.send(std::string(kLimit / 2, 'x'));
    // With no reader, most of the 2 MiB cannot leave, and room does not come within 100ms.
    EXPECT_FALSE(writer.waitForRoom(100ms, kLimit));
    std::thread reader([fd = fds[0]] {
      char buffer[65536];
      std::size_t total = 0;
      // Reads until it has 2*kLimit + 4 bytes, the four sends of kLimit/2 bytes plus four more, or
      // until read fails or reaches the end.
      while (total < 2 * kLimit + 4) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
      }
    });
    // Once the reader drains the pipe, room comes back, and drain must finish before the writer is
    // destroyed.
    EXPECT_TRUE(writer.waitForRoom(60s, kLimit));
    EXPECT_TRUE(writer.drain(60s));
    reader.join();
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

/// While no line is taken, the reader still sees the end of input.
TEST(LineReader, ReadAheadSeesTheEndOfInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  mcp::LineReader reader(fds[0]);
  // readAhead returns while the input is still open with nothing to read, rather than waiting for
  // data.
  EXPECT_TRUE(reader.readAhead(64 * 1024)) << "nothing has arrived: still open";
  ASSERT_EQ(::write(fds[1], "one\ntwo", 7), 7);
  ::close(fds[1]);
  bool open = true;
  // Up to three tries, since the data and the end may need more than one read to arrive.
  for (int i = 0; i < 3 && open; ++i) open = reader.readAhead(64 * 1024);
  EXPECT_FALSE(open);
  ::close(fds[0]);
}

}  // namespace
