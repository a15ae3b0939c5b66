// The command line's own JSON documents: every object they build has its
// keys in ascending byte order.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/auth.h"
#include "cli/deployments.h"
#include "cli/console.h"
#include "ops/receipt.h"
#include "cli_harness.h"
#include "core/json.h"

namespace {

using cli_test::Harness;

/// Each key of `json` that does not come after the key before it in byte
/// order, as "before > key". The values under `carried` keys (records and
/// free-form values, written in their own order) are not looked into.
std::vector<std::string> keysOutOfOrder(std::string_view json, const std::set<std::string, std::less<>>& carried) {
  core::json::Reader r(json, core::json::Rest::whiteSpace);
  std::vector<std::string> wrong;
  std::vector<std::optional<std::string>> open;  // per open container: the object's last key, none for arrays
  for (;;) {
    const auto t = r.next();
    // An unreadable document comes back as a single entry naming the reader's error, so the
    // expected empty list fails and shows why.
    if (!t) return {"unreadable: " + t.error().message};
    switch (*t) {
      case core::json::Token::beginObject:
        // An object starts with no key recorded, so its first key is compared with nothing. Arrays
        // hold none because they have no keys.
        open.emplace_back("");
        break;
      case core::json::Token::beginArray:
        open.emplace_back(std::nullopt);
        break;
      case core::json::Token::endObject:
      case core::json::Token::endArray:
        open.pop_back();
        break;
      case core::json::Token::key: {
        std::string key(r.text());
        // Equal keys count as out of order too, since only a strictly greater key passes; after
        // "c", the key "b" gives "c > b".
        if (!open.back()->empty() && !(*open.back() < key)) wrong.push_back(*open.back() + " > " + key);
        open.back() = key;
        // For a carried key, the reader takes the value's first token and skips the rest of that
        // value, so keys nested inside it are never compared. The carried key itself is still
        // checked against its neighbours.
        if (carried.contains(key)) {
          const auto first = r.next();
          if (!first || !r.skip(*first)) return {"unreadable value of " + key};
        }
        break;
      }
      case core::json::Token::end:
        return wrong;
      default:
        break;
    }
  }
}

api::Deployment fullRecord() {
  api::Deployment d = cli_test::launching("dep-1");
  d.AttachTestJob = cli_test::job("succeeded", "attach_verified");
  d.AttachVerified = true;
  d.Verification = core::json::Value(core::json::Object{{"ue", "imsi-1"}, {"pingMs", 23.4}});
  return d;
}

TEST(Documents, EveryObjectTheyBuildHasItsKeysInByteOrder) {
  // Each of these keys holds a record or a free-form value whose fields keep their own order, such
  // as the deployment's "id", "name", "region".
  const std::set<std::string, std::less<>> carried{"deployment", "identity", "verification"};
  struct Case {
    std::string name;
    std::function<core::Status(Harness&)> print;
  };
  const Case cases[] = {
      {"receipt after a destroy",
       [](Harness& h) {
         // The 404 makes the receipt's refresh fail, so the receipt is built from fullRecord().
         // The cleanup record's deletion time adds a third cleanup key.
         h.transport->reply(404, R"({"code":"NOT_FOUND","message":"gone"})");
         return cli::printDeploymentReceipt(h.ctx, h.client, fullRecord(),
                                            ops::CleanupRecord{"destroy", true, "2026-03-01T12:10:00Z"});
       }},
      {"receipt of a kept core",
       [](Harness& h) {
         h.transport->reply(200, cli_test::detailBody(fullRecord()));
         return cli::printDeploymentReceipt(h.ctx, h.client, fullRecord());
       }},
      {"auth status, signed in",
       [](Harness& h) {
         h.transport->reply(200, R"({"ownerId":"o","actorId":"a","email":"e@x.test","authMethod":"device_code",)"
                                 R"("scopes":["deployments:read"]})");
         return cli::authStatus(h.ctx, {std::string(cli_test::kServiceURL), ""}, {"tok", "env", ""}, true);
       }},
      {"auth status, signed out",
       [](Harness& h) { return cli::authStatus(h.ctx, {std::string(cli_test::kServiceURL), ""}, {"", "", ""}, true); }},
      {"destroy summary",
       [](Harness& h) {
         h.transport->reply(200, R"({"deploymentId":"d1","deletedAt":"2026-07-02T10:00:00Z"})");
         cli::options opts;
         opts.args = {"deployments", "destroy", "d1"};
         opts.yes = true;
         return cli::deploymentsCommand(h.ctx, h.client, opts);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    ASSERT_TRUE(c.print(h).has_value());
    ASSERT_FALSE(h.out.str().empty());
    EXPECT_EQ(keysOutOfOrder(h.out.str(), carried), std::vector<std::string>{}) << h.out.str();
  }
}

TEST(Documents, TheOrderCheckFindsAKeyOutOfPlace) {
  // Traced: "a" then "d" pass at the top level. Inside "a", "c" then "b" fails, and the object in
  // the array gives "y > x"; each open container keeps its own last key.
  EXPECT_EQ(keysOutOfOrder(R"({"a":{"c":1,"b":[{"y":1,"x":2}]},"d":0})", {}),
            (std::vector<std::string>{"c > b", "y > x"}));
  // With "a" carried, its inner "z" before "b" goes unchecked, and the top-level "a" before "b"
  // passes.
  EXPECT_EQ(keysOutOfOrder(R"({"a":{"z":1,"b":2},"b":0})", {"a"}), std::vector<std::string>{});
}

}  // namespace
