// Memory exhaustion while a request is built or a reply decoded ends in an
// error value.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "api/client.h"
#include "api/deployment_list.h"
#include "api/records_json.h"
#include "testing/failing_allocations.h"
#include "testing/fake_transport.h"

using testing_support::allocationsLeft;
using testing_support::FailingLargeAllocations;

namespace api {
namespace {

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
