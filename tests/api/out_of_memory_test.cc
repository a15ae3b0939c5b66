// Memory exhaustion during a request ends in an error value. This test
// program replaces the global operator new so that a test can make large
// allocations fail on its own thread; everything else allocates as usual.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "api/client.h"
#include "api/curl_transport.h"
#include "testing/fake_transport.h"

namespace {

/// Allocations of at least this many bytes fail on this thread (0: none do).
thread_local std::size_t failFrom = 0;

void* allocate(std::size_t size) {
  if (failFrom != 0 && size >= failFrom) throw std::bad_alloc();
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

}  // namespace
}  // namespace api
