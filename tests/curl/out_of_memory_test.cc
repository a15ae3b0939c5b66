// Memory exhaustion while a reply arrives ends in an error value, and the
// transport works again once there is memory.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "api/curl_transport.h"
#include "testing/failing_allocations.h"

namespace api {
namespace {

using testing_support::FailingLargeAllocations;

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

}  // namespace
}  // namespace api
