// The list replies read one deployment at a time.
#include "api/deployment_list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "api/records_json.h"
#include "core/json.h"

namespace api {
namespace {

DeploymentListResponse decodeOk(std::string_view body) {
  DeploymentListResponse out;
  auto st = decode(body, out);
  EXPECT_TRUE(st) << st.error().message;
  return out;
}

/// A list reply of `count` deployments, each with a free-form receipt.
std::string listReply(int count, std::string_view tail = R"(,"updatedAt":"t","counts":{"total":2})") {
  std::string body = R"({"deployments":[)";
  for (int i = 0; i < count; ++i) {
    if (i) body += ',';
    body += R"({"id":"d)" + std::to_string(i) + R"(","name":"n<)" + std::to_string(i) +
            R"(>","lifecycle":{"label":"Ready"},"providerReceipt":{"b":[1,2.5],"a":null},"attachTestJob":)"
            R"({"status":"running"}})";
  }
  return body + "]" + std::string(tail) + "}";
}

// The list commands read the reply one deployment at a time; what they write
// is what writing the whole decoded reply gives.
TEST(DeploymentListReader, WritesWhatTheWholeReplyWrites) {
  const std::string cases[] = {
      listReply(3),
      listReply(0),
      listReply(2, ""),
      R"({"counts":{"b":1,"a":2},"deployments":[{"id":"x"}],"updatedAt":"u"})",
      R"({"deployments":null})",
      "{}",
      "null",
      R"({"deployments":[{"id":"first"}],"deployments":[{"id":"second"},{"id":"third"}]})",
      R"({"deployments":[{"id":"first"}],"deployments":null})",
  };
  for (const std::string& body : cases) {
    std::string whole;
    {
      core::json::Writer w(whole, core::json::Style::indented);
      write(w, decodeOk(body));
    }
    DeploymentListReader reader;
    std::string copy = body;
    ASSERT_TRUE(decodeReply(copy, reader)) << body;
    std::string streamed;
    {
      core::json::Writer w(streamed, core::json::Style::indented);
      ASSERT_TRUE(write(w, reader)) << body;
    }
    EXPECT_EQ(streamed, whole) << body;
    // The kept list written indented, as zqv deployments --json writes it.
    std::ostringstream indented;
    ASSERT_TRUE(reader.writeIndented(indented)) << body;
    EXPECT_EQ(indented.str(), whole) << body;
  }
}

// Each deployment is kept as it will be written or as it came, whichever is
// shorter; both come out as the whole reply's writing gives them.
TEST(DeploymentListReader, BothKeptFormsWriteAlike) {
  const std::string body =
      R"({ "deployments" : [ {}, null, {"id":"a<&>\u00e9\ud83d\ude80\u2028","name":"x\"y\\z\n",)"
      R"("providerJob":{"status":"failed","error":"boom"},"attachTestJob":null,"attachVerified":true,)"
      R"("providerReceipt":{"z":[1,2.50,1e3,{}],"a":{"b":[]},"a":"last"},"verification":[true,null,"\t"]},)"
      "\n  {\"id\" : \"spaced\" ,\n \"lifecycle\" : { \"label\" : \"Ready\" } , \"unknown\":[1,{\"k\":2}]},"
      "{\"id\":\"bad\xFF\"}],\"counts\":{}}";
  std::string whole;
  {
    core::json::Writer w(whole, core::json::Style::indented);
    write(w, decodeOk(body));
  }
  DeploymentListReader reader;
  std::string copy = body;
  ASSERT_TRUE(decodeReply(copy, reader));
  std::ostringstream indented;
  ASSERT_TRUE(reader.writeIndented(indented));
  EXPECT_EQ(indented.str(), whole);
  std::vector<std::string> ids;
  ASSERT_TRUE(reader.forEach([&](const Deployment& d) {
    ids.push_back(d.ID);
    return core::ok();
  }));
  EXPECT_EQ(ids, (std::vector<std::string>{"", "", "a<&>\u00e9\U0001F680\u2028", "spaced", "bad\uFFFD"}));
}

/// What reading `body` in pieces of `piece` bytes gives: the ids of each
/// list and the error, if any.
std::string readInPieces(const std::string& body, std::size_t piece) {
  std::string seen;
  DeploymentListStream stream(
      DeploymentListStream::FreeForm::checked, [&] { seen += "| "; },
      [&](const Deployment& d, std::string_view text) {
        Deployment again;
        EXPECT_TRUE(decode(text, again)) << text;  // the text is the deployment's own
        EXPECT_EQ(again.ID, d.ID);
        seen += d.ID + " ";
        return core::ok();
      });
  for (std::size_t at = 0; at < body.size(); at += piece) stream.take(std::string_view(body).substr(at, piece));
  core::Status st = stream.finish();
  return st ? seen : seen + "! " + st.error().message;
}

// Wherever the pieces of a reply end, it reads as it reads whole: the same
// deployments, and the same error when it is malformed.
TEST(DeploymentListStream, PiecesReadAsTheWholeReply) {
  const std::string cases[] = {
      listReply(3),
      listReply(0, ""),
      R"({"counts":{"b":1,"a":2},"deployments":[{"id":"x"}],"updatedAt":"u"})",
      R"({"deployments":[{"id":"first"}],"deployments":[{"id":"\u00e9\ud83d\ude80"},{"id":"third"}]})",
      R"({"deployments":null})",
      "null",
      "",
      "[]",
      listReply(5, R"(,"updatedAt":tru)"),
      listReply(5, R"(,"extra":[1 2])"),
      listReply(5, R"(,"counts":{"a":1.5})"),
      R"({"deployments":[{"id":"a"},{"id":"b"},{"id":"c","attachVerified":"yes"}]})",
      R"({"deployments":[{"id":"a"},{"id":"b"})",
      R"({"deployments":{"id":"a"}})",
      R"({"deployments":[{"id":"a"},7]})",
      R"({"deployments":[{"id":"a"}]} and then anything)",
  };
  for (const std::string& body : cases) {
    const std::string whole = readInPieces(body, body.size() + 1);
    for (std::size_t piece : {1, 2, 3, 7, 64}) EXPECT_EQ(readInPieces(body, piece), whole) << body << " / " << piece;
  }
  EXPECT_EQ(readInPieces(listReply(2), 5), "| d0 d1 ");
  EXPECT_EQ(readInPieces("", 5), "! invalid JSON reply: unexpected end of input");
}

// A member far larger than the pieces that bring it (here 300 KB in pieces
// of 100 bytes) arrives whole.
TEST(DeploymentListStream, LargeMembersArriveWhole) {
  const std::string big(300 * 1000, 'x');
  const std::string body = R"({"unknown":")" + big + R"(","deployments":[{"id":")" + big + R"("}]})";
  std::string id;
  DeploymentListStream stream(DeploymentListStream::FreeForm::checked, [] {},
                              [&](const Deployment& d, std::string_view) {
                                id = d.ID;
                                return core::ok();
                              });
  for (std::size_t at = 0; at < body.size(); at += 100) stream.take(std::string_view(body).substr(at, 100));
  ASSERT_TRUE(stream.finish());
  EXPECT_EQ(id, big);
}

TEST(DeploymentListReader, ChecksTheWholeReplyBeforeAnyDeploymentIsVisited) {
  const std::string cases[] = {
      listReply(5, R"(,"updatedAt":tru)"),
      listReply(5, R"(,"extra":[1 2])"),
      listReply(5, R"(,"counts":{"a":1.5})"),
      R"({"deployments":[{"id":"a"},{"id":"b"},{"id":"c","attachVerified":"yes"}]})",
      R"({"deployments":[{"id":"a"},{"id":"b","providerReceipt":{"x":[}}]})",
      R"({"deployments":[{"id":"a"},{"id":"b"})",
  };
  for (const std::string& body : cases) {
    DeploymentListReader reader;
    std::string copy = body;
    EXPECT_FALSE(decodeReply(copy, reader)) << body;
  }
}

TEST(DeploymentListReader, SinkTakesTheDeploymentsOfTheLastList) {
  std::vector<std::string> ids;
  const DeploymentSink sink{[&] { ids.clear(); },
                            [&](const Deployment& d) {
                              ids.push_back(d.ID);
                              EXPECT_FALSE(d.ProviderReceipt) << "free-form fields are only checked";
                              return core::ok();
                            }};
  DeploymentListSink reply{sink};
  std::string body = listReply(3);
  ASSERT_TRUE(decodeReply(body, reply));
  EXPECT_EQ(ids, (std::vector<std::string>{"d0", "d1", "d2"}));
  body = R"({"deployments":[{"id":"x"}],"deployments":[{"id":"y","providerReceipt":[1]}]})";
  ASSERT_TRUE(decodeReply(body, reply));
  EXPECT_EQ(ids, std::vector<std::string>{"y"});
  body = R"({"deployments":[{"id":"a"},{"id":"b","lifecycle":[]}]})";
  EXPECT_EQ(decodeReply(body, reply).error().message, R"(json: cannot decode "lifecycle": expected an object)");
}

}  // namespace
}  // namespace api
