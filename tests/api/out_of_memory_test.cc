// Memory exhaustion during a request ends in an error value. This test
// program replaces the global operator new so that a test can make
// allocations fail on its own thread (the large ones, or one after a given
// number of others); everything else allocates as usual.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "api/client.h"
#include "api/curl_transport.h"
#include "api/deployment_list.h"
#include "api/records_json.h"
#include "testing/fake_transport.h"

namespace {

/// Allocations of at least this many bytes fail on this thread (0: none do).
thread_local std::size_t failFrom = 0;
/// Allocations to let through on this thread before one fails (negative: none fails).
thread_local long allocationsLeft = -1;

void* allocate(std::size_t size) {
  if (failFrom != 0 && size >= failFrom) throw std::bad_alloc();
  if (allocationsLeft >= 0 && allocationsLeft-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

/// Large allocations fail on this thread while it lives.
struct FailingLargeAllocations {
  explicit FailingLargeAllocations(std::size_t from) { failFrom = from; }
  ~FailingLargeAllocations() { failFrom = 0; }
};

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace api {
namespace {

TEST(OutOfMemory, ReplyThatCannotBeHeldIsAnError) {
  httplib::Server server;
  const std::string big(8 * 1024 * 1024, 'a');
  server.Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big";

  CurlTransport transport;
  core::Result<HttpResponse> res;
  {
    FailingLargeAllocations failing(1024 * 1024);
    res = transport.send(HttpRequest{"GET", url, {}, std::nullopt});
  }
  server.stop();
  thread.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message, "Get \"" + url + "\": out of memory");

  // The same transport still works once memory is there again.
  httplib::Server again;
  again.Get("/big", [&](const httplib::Request&, httplib::Response& r) { r.set_content(big, "text/plain"); });
  const int port2 = again.bind_to_any_port("127.0.0.1");
  std::thread thread2([&] { again.listen_after_bind(); });
  auto ok = transport.send(HttpRequest{"GET", "http://127.0.0.1:" + std::to_string(port2) + "/big", {}, std::nullopt});
  again.stop();
  thread2.join();
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body.size(), big.size());
}

TEST(OutOfMemory, BuildingARequestIsAnError) {
  auto fake = std::make_shared<testing_support::FakeTransport>();
  fake->setHandler([](const HttpRequest&) { return HttpResponse{200, R"({"ownerId":"o1"})"}; });
  Client client("https://api.example.test/" + std::string(4096, 'p'), "tok", fake);
  core::Result<AuthIdentity> identity;
  {
    FailingLargeAllocations failing(1024);
    identity = client.WhoAmI();
  }
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().message, "out of memory");
  EXPECT_EQ(fake->requestCount(), 0u);
}

/// Runs `decodeAll` on a fresh copy of `reply` with each of its allocations
/// failing in turn, until it runs through; every failed run must end in the
/// out-of-memory error.
template <class F>
void failEachAllocation(std::string_view name, const std::string& reply, F&& decodeAll) {
  for (long budget = 0;; ++budget) {
    std::string body = reply;
    allocationsLeft = budget;
    core::Status st = core::ok();
    try {
      st = decodeAll(body);
    } catch (const std::bad_alloc&) {
      allocationsLeft = -1;
      FAIL() << name << ": a failed allocation escaped, allocation " << budget;
    }
    allocationsLeft = -1;
    if (st) {
      EXPECT_GT(budget, 0) << name << " decoded without allocating";
      return;
    }
    ASSERT_EQ(st.error().message, "out of memory while decoding the reply") << name << ", allocation " << budget;
    ASSERT_LT(budget, 100000) << name;
  }
}

TEST(OutOfMemory, DecodingFailsWithAnErrorWhereverAllocationFails) {
  const std::string list =
      R"({"deployments":[{"id":"a-long-identifier-on-the-heap","name":"lab","providerJob":{"status":"running",)"
      R"("stage":"installing_core_and_more_words"},"providerReceipt":{"b":[1,{"c":"a text long enough for the heap"}],)"
      R"("a":{"d":[[],[{}]]}},"verification":[true,"x"]},{"id":"b","attachTestJob":null}],"updatedAt":"t",)"
      R"("counts":{"active":1,"stopped":1}})";
  failEachAllocation("whole list", list, [](std::string& body) {
    DeploymentListResponse out;
    return decode(body, out);
  });
  failEachAllocation("list read twice and written", list, [](std::string& body) -> core::Status {
    DeploymentListReader reader;
    ZQV_TRY(decodeReply(body, reader));
    std::string written;
    core::json::Writer w(written, core::json::Style::indented);
    return write(w, reader);
  });
  failEachAllocation("rows", list, [](std::string& body) {
    const DeploymentSink sink{[] {}, [](const Deployment&) { return core::ok(); }};
    DeploymentListSink rows{sink};
    return decodeReply(body, rows);
  });
  failEachAllocation("action", R"({"deployment":{"id":"x"},"runtime":{"phase":"booting","steps":[1,2,3]}})",
                     [](std::string& body) {
                       DeploymentActionResponse out;
                       return decode(body, out);
                     });
}

}  // namespace
}  // namespace api
