// Decoding when memory runs out: every allocation of this test program goes
// through the operator new below, which can be told to fail the allocation
// after a number of others. Whichever allocation fails, decoding ends in an
// error value, never in an abort.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "api/deployment_list.h"
#include "api/records_json.h"

namespace {

/// Allocations to let through before one fails; negative: none fails.
thread_local long allocationsLeft = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (allocationsLeft >= 0 && allocationsLeft-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace api {
namespace {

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
