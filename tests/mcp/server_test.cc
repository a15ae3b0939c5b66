// The protocol side of zqv-mcp over a scripted tool runner: framing, the two
// eras, confirmation in each, and cancellation.
#include "mcp/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/json.h"

namespace {

using namespace std::chrono_literals;
using core::json::Object;
using core::json::Value;

/// Collects the lines the server sends.
struct Lines final : mcp::MessageSink {
  std::mutex mutex;
  std::condition_variable added;
  std::vector<std::string> lines;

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

/// A runner whose tools are scripted: "quick" answers at once, "change"
/// asks first and counts what it did, "slow" waits until cancelled.
struct Runner final : mcp::ToolRunner {
  std::atomic<int> acted{0};
  mcp::Prepared prepare(const mcp::ToolCall& call) override {
    if (call.name == "zqv_deploy") {
      return mcp::ChangePlan{"Create it?", [this] {
                               ++acted;
                               return mcp::okResult(R"({"status":"done"})");
                             }};
    }
    if (call.name == "zqv_wait") {
      call.progress("one");
      call.cancellation->waitFor(60s);
      return mcp::okResult(R"({"status":"done"})");
    }
    return mcp::okResult(R"({"deployments":[]})");
  }
};

struct ServerTest : ::testing::Test {
  mcp::Mode mode;
  Lines out;
  Runner runner;
  mcp::RequestStateCodec codec{mcp::RequestStateCodec::Key{}};
  std::optional<mcp::ToolTable> table;
  std::optional<mcp::Server> server;

  void start(mcp::Access access = mcp::Access::ask, std::chrono::milliseconds questionTimeout = 10min) {
    mode.access = access;
    table.emplace(*mcp::ToolTable::forMode(mode));
    server.emplace(mcp::ServerSettings{mode, "1.2.3", questionTimeout}, *table, runner, codec, out);
  }
  void TearDown() override {
    if (server) {
      ASSERT_TRUE(server->finish(10s));
    }
  }
  void line(std::string text) { server->receive(mcp::Line{std::move(text), false}); }
  static Object parsed(const std::string& text) {
    auto v = core::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::get<Object>(v->data) : Object{};
  }
};

constexpr std::string_view kModernMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{"elicitation":{"form":{}}}})";

TEST_F(ServerTest, FramingErrorsAreAnsweredAndReadingGoesOn) {
  start();
  struct Case {
    std::string_view name;
    std::string line;
    std::string answer;
  };
  const Case cases[] = {
      {"not JSON", "{oops", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: invalid JSON: )"},
      {"not JSON-RPC 2.0", R"({"id":4,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC 2.0 message"}})"},
      {"an array", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,)"},
      {"an id that is an object", R"({"jsonrpc":"2.0","id":{},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string or a number"}})"},
      {"unknown method, string id", R"({"jsonrpc":"2.0","id":"req-\u00e9","method":"tools/nope"})",
       R"({"jsonrpc":"2.0","id":"req-é","error":{"code":-32601,"message":"Method not found: tools/nope"}})"},
      {"number id kept as spelled", R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1.50,"result":{}})"},
      {"string id", R"({"jsonrpc":"2.0","id":"7","method":"ping"})", R"({"jsonrpc":"2.0","id":"7","result":{}})"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    line(cases[i].line);
    EXPECT_TRUE(out.at(i).starts_with(cases[i].answer)) << cases[i].name << ": " << out.at(i);
  }
  server->receive(mcp::Line{"", true});
  EXPECT_EQ(out.at(std::size(cases)),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: line longer than 4 MiB"}})");
}

TEST_F(ServerTest, HandshakeEraNegotiatesAndListsTools) {
  start();
  line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_NE(out.at(0).find("-32602"), std::string::npos) << "no handshake and no _meta";
  line(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})");
  Object init = parsed(out.at(1));
  const Object& result = std::get<Object>(init["result"].data);
  EXPECT_EQ(result.at("protocolVersion"), Value("2025-06-18"));
  EXPECT_EQ(result.at("capabilities"), Value(Object{{"tools", Object{}}}));
  line(R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})");
  EXPECT_NE(out.at(2).find(R"("protocolVersion":"2025-11-25")"), std::string::npos);
  line(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})");
  EXPECT_TRUE(out.at(3).starts_with(R"({"jsonrpc":"2.0","id":4,"result":{"tools":[)")) << out.at(3);
  EXPECT_EQ(out.at(3).find("ttlMs"), std::string::npos);
  line(R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{"cursor":"x"}})");
  EXPECT_NE(out.at(4).find("-32602"), std::string::npos);
}

TEST_F(ServerTest, PerRequestEraIsJudgedOnEveryRequest) {
  start();
  line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{)" + std::string(kModernMeta) + "}}");
  Object list = parsed(out.at(0));
  const Object& result = std::get<Object>(list["result"].data);
  EXPECT_EQ(result.at("resultType"), Value("complete"));
  EXPECT_EQ(result.at("cacheScope"), Value("private"));
  EXPECT_TRUE(result.contains("ttlMs"));

  line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2030-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})");
  EXPECT_EQ(out.at(1),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32022,"message":"Unsupported protocol version: 2030-01-01","data":{"requested":"2030-01-01","supported":["2026-07-28"]}}})");
  line(R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})");
  EXPECT_NE(out.at(2).find("-32602"), std::string::npos);
  line(R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{)" + std::string(kModernMeta) + "}}");
  EXPECT_NE(out.at(3).find("-32601"), std::string::npos);
  line(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":7,)" + std::string(kModernMeta) + "}}");
  EXPECT_NE(out.at(4).find("-32602"), std::string::npos);
  line(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"zqv_nope",)" + std::string(kModernMeta) + "}}");
  EXPECT_NE(out.at(5).find("-32602"), std::string::npos);
}

TEST_F(ServerTest, PerRequestConfirmationActsOnceAndRefusesAReplay) {
  start();
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"},)" + std::string(kModernMeta) + "}}";
  line(call);
  Object first = parsed(out.at(0));
  const Object& asked = std::get<Object>(first["result"].data);
  ASSERT_EQ(asked.at("resultType"), Value("input_required"));
  const std::string state = std::get<std::string>(asked.at("requestState").data);
  EXPECT_EQ(runner.acted, 0);

  auto retry = [&](int id, std::string_view answer) {
    line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"},"inputResponses":{"confirm":)" +
         std::string(answer) + R"(},"requestState":")" + state + R"(",)" + std::string(kModernMeta) + "}}");
  };
  retry(2, R"({"action":"accept","content":{"confirm":true}})");
  EXPECT_NE(out.at(1).find(R"("status":"done")"), std::string::npos) << out.at(1);
  EXPECT_EQ(runner.acted, 1);
  retry(3, R"({"action":"accept","content":{"confirm":true}})");
  EXPECT_NE(out.at(2).find("-32602"), std::string::npos) << out.at(2);
  EXPECT_EQ(runner.acted, 1);
}

TEST_F(ServerTest, HandshakeConfirmationAsksThroughTheClient) {
  start();
  line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"elicitation":{}}}})");
  line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"}}})");
  Object question = parsed(out.at(1));
  ASSERT_EQ(question["method"], Value("elicitation/create")) << out.at(1);
  const std::string id = mcp::compact(question["id"]);
  line(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"action":"decline"}})");
  EXPECT_NE(out.at(2).find(R"("status":"declined")"), std::string::npos) << out.at(2);
  EXPECT_EQ(runner.acted, 0);
}

TEST_F(ServerTest, AnUnansweredQuestionCountsAsCancelled) {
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
  ASSERT_TRUE(server->finish(10s));
  EXPECT_EQ(runner.acted, 0);
  EXPECT_EQ(out.size(), 4u);
}

TEST_F(ServerTest, AClientThatCannotAskIsRefused) {
  start();
  line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{}}})");
  line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"}}})");
  EXPECT_NE(out.at(1).find("CONFIRMATION_UNAVAILABLE"), std::string::npos) << out.at(1);
  line(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"zqv_deploy","arguments":{"name":"lab"},"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})");
  EXPECT_EQ(out.at(2),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32021,"message":"Missing required client capabilities: elicitation (form): this change must be confirmed by the user","data":{"requiredCapabilities":{"elicitation":{"form":{}}}}}})");
  EXPECT_EQ(runner.acted, 0);
}

TEST_F(ServerTest, ACancelledCallSendsNothingMore) {
  start();
  line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  line(R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"zqv_wait","arguments":{"id":"d"},"_meta":{"progressToken":"p"}}})");
  EXPECT_EQ(out.at(1), R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"one","progress":0,"progressToken":"p"}})");
  line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"w"}})");
  line(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(out.at(2), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  ASSERT_TRUE(server->finish(10s));
  EXPECT_EQ(out.size(), 3u);
}

/// Lines longer than the limit are skipped whole, keeping nothing of them.
TEST(LineReader, SkipsALineOverTheLimitAndReadsTheNext) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([fd = fds[1]] {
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
  EXPECT_TRUE(first->tooLong);
  auto second = reader.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "next");
  auto exact = reader.next();
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->tooLong);
  EXPECT_EQ(exact->text.size(), mcp::kMaxLineBytes);
  auto last = reader.next();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->text, "last");
  EXPECT_FALSE(reader.next());
  writer.join();
  ::close(fds[0]);
}

}  // namespace
