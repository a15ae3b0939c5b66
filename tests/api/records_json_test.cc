#include "api/records_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "testing/small_stack.h"

namespace api {
namespace {

template <class T>
T decodeOk(std::string_view body) {
  T out;
  auto st = decode(body, out);
  EXPECT_TRUE(st) << st.error().message;
  return out;
}

template <class T>
std::string decodeError(std::string_view body) {
  T out;
  auto st = decode(body, out);
  EXPECT_FALSE(st) << "decoded without error: " << body;
  return st ? std::string() : st.error().message;
}

template <class T>
std::string reencode(std::string_view body) {
  std::string out;
  core::json::Writer w(out, core::json::Style::compact);
  api::write(w, decodeOk<T>(body));
  return out;
}

constexpr std::string_view kEmptyDeployment =
    R"({"id":"d1","name":"","region":"","provider":"","coreImplementation":"","coreProfile":"","state":"",)"
    R"("serviceStatus":"","createdAt":"","updatedAt":"","radioSourceCidr":"","endpoints":{"amfN2":"","upfN3":""},)"
    R"("lifecycle":{"label":"","detail":"","tone":""},"providerJob":null,"attachTestJob":null,"attachVerified":false})";

TEST(RecordsDecode, MissingOrNullJobsStayAbsentAndPrintAsNull) {
  for (std::string_view body : {std::string_view(R"({"id":"d1"})"),
                                std::string_view(R"({"id":"d1","providerJob":null,"attachTestJob":null})")}) {
    auto d = decodeOk<Deployment>(body);
    EXPECT_FALSE(d.ProviderJob.has_value());
    EXPECT_FALSE(d.AttachTestJob.has_value());
    EXPECT_EQ(core::json::encode(d), kEmptyDeployment) << body;
  }
}

TEST(RecordsDecode, AnyJsonFieldsAreOmittedOnlyWhenAbsentOrNull) {
  struct Case {
    std::string_view name;
    std::string_view body;
    std::string_view tail;  // what follows "attachVerified":false in the output
  };
  const Case cases[] = {
      {"absent", R"({"id":"d1"})", "}"},
      {"null", R"({"id":"d1","providerReceipt":null,"verification":null})", "}"},
      {"empty objects", R"({"id":"d1","providerReceipt":{},"verification":{}})",
       R"(,"providerReceipt":{},"verification":{}})"},
      {"falsy scalars", R"({"id":"d1","providerReceipt":false,"verification":0})",
       R"(,"providerReceipt":false,"verification":0})"},
      {"empty text", R"({"id":"d1","verification":""})", R"(,"verification":""})"},
  };
  for (const Case& c : cases) {
    std::string out = reencode<Deployment>(c.body);
    std::string prefix(kEmptyDeployment.substr(0, kEmptyDeployment.size() - 1));
    EXPECT_EQ(out, prefix + std::string(c.tail)) << c.name;
  }
}

TEST(RecordsDecode, AnyJsonKeepsValuesWithSortedKeysAndDoubleNumbers) {
  auto d = decodeOk<Deployment>(
      R"({"providerReceipt":{"z":12345678901234567890,"a":[1,2.5,-0.0,"x",true,null,{"k":{}}],"m":1e21,)"
      R"("e\u0301":"\u00e9"}})");
  ASSERT_TRUE(d.ProviderReceipt.has_value());
  EXPECT_EQ(core::json::encode(*d.ProviderReceipt),
            "{\"a\":[1,2.5,-0,\"x\",true,null,{\"k\":{}}],\"e\xcc\x81\":\"\xc3\xa9\",\"m\":1e+21,"
            "\"z\":12345678901234567000}");
}

TEST(RecordsDecode, IdentityNullsAndLists) {
  EXPECT_EQ(reencode<AuthIdentity>(R"({"ownerId":"o","email":null})"),
            R"({"ownerId":"o","actorId":"","email":null,"authMethod":"","scopes":null})");
  EXPECT_EQ(reencode<AuthIdentity>(R"({"ownerId":"o","email":"a@b","scopes":[]})"),
            R"({"ownerId":"o","actorId":"","email":"a@b","authMethod":"","scopes":[]})");
  EXPECT_EQ(reencode<AuthIdentity>(R"({"email":"","scopes":["a",null,"b"],"authMethod":"device"})"),
            R"({"ownerId":"","actorId":"","email":"","authMethod":"device","scopes":["a","","b"]})");
}

TEST(RecordsDecode, ListReplyPrintsOnlyWhatItHas) {
  struct Case {
    std::string_view body;
    std::string_view out;
  };
  const Case cases[] = {
      {R"({"deployments":[],"counts":{},"updatedAt":""})", R"({"deployments":[]})"},
      {R"({"deployments":[]})", R"({"deployments":[]})"},
      {R"({})", R"({"deployments":null})"},
      {R"({"deployments":null,"counts":null})", R"({"deployments":null})"},
      {R"({"deployments":[],"counts":{"running":2,"active":1},"updatedAt":"t"})",
       R"({"deployments":[],"updatedAt":"t","counts":{"active":1,"running":2}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(reencode<DeploymentListResponse>(c.body), c.out) << c.body;
}

TEST(RecordsDecode, ListKeepsOrderAndNestedRecords) {
  auto list = decodeOk<DeploymentListResponse>(
      R"({"deployments":[{"id":"b","providerJob":{"status":"running","stage":"s","message":"m","error":"e"}},)"
      R"({"id":"a","endpoints":{"amfN2":"10.0.0.1:38412"},"lifecycle":{"label":"Ready"},"attachVerified":true}]})");
  ASSERT_TRUE(list.Deployments.has_value());
  ASSERT_EQ(list.Deployments->size(), 2u);
  const Deployment& first = (*list.Deployments)[0];
  EXPECT_EQ(first.ID, "b");
  ASSERT_TRUE(first.ProviderJob.has_value());
  EXPECT_EQ(first.ProviderJob->Status, "running");
  EXPECT_EQ(first.ProviderJob->Error, "e");
  const Deployment& second = (*list.Deployments)[1];
  EXPECT_EQ(second.ID, "a");
  EXPECT_EQ(second.endpoints.AMFN2, "10.0.0.1:38412");
  EXPECT_EQ(second.lifecycle.Label, "Ready");
  EXPECT_TRUE(second.AttachVerified);
}

TEST(RecordsDecode, UnknownKeysAndNullsAreIgnored) {
  auto s = decodeOk<DeviceLoginSession>(
      R"({"extra":{"deep":[1,{"x":[null,true]}],"n":-1.5e3},"deviceCode":"dc","userCode":null,)"
      R"("intervalSeconds":5,"verificationUriComplete":"https://x/y?c=1","another":"v","expiresAt":"t"})");
  EXPECT_EQ(s.DeviceCode, "dc");
  EXPECT_EQ(s.UserCode, "");
  EXPECT_EQ(s.IntervalSeconds, 5);
  EXPECT_EQ(s.VerificationURIComplete, "https://x/y?c=1");
  EXPECT_EQ(s.ExpiresAt, "t");

  auto poll = decodeOk<DeviceLoginPoll>(R"({"status":"approved","token":{"bearerToken":"tok","kind":"x"}})");
  EXPECT_EQ(poll.Status, "approved");
  EXPECT_EQ(poll.Token.BearerToken, "tok");

  auto logs = decodeOk<DeploymentLogsResponse>(R"({"log":null})");
  EXPECT_EQ(logs.Log.Tail, "");

  // A number no double can hold is no reason to refuse a reply that only
  // carries it under a key nobody reads.
  auto huge = decodeOk<Deployment>(R"({"id":"d","metrics":{"bytes":1e999,"drift":-1e400},"name":"n"})");
  EXPECT_EQ(huge.ID, "d");
  EXPECT_EQ(huge.Name, "n");
}

TEST(RecordsDecode, EscapedKeysAndTexts) {
  auto e = decodeOk<DeploymentEventsResponse>(
      R"({"ev\u0065nts":[{"at":"t","message":"line\n\"quoted\" \u00e9 \ud83d\ude00"}]})");
  ASSERT_TRUE(e.Events.has_value());
  ASSERT_EQ(e.Events->size(), 1u);
  EXPECT_EQ((*e.Events)[0].Message, "line\n\"quoted\" \xc3\xa9 \xf0\x9f\x98\x80");
}

TEST(RecordsDecode, OnlyTheFirstValueIsRead) {
  const char* bodies[] = {
      R"({"status":"approved"} trailing garbage)",
      R"({"status":"approved"}{"status":"second"})",
      " \n{\"status\":\"approved\"}\n\"unterminated",
      R"({"status":"appr}oved\"}"}]]])",
  };
  for (const char* body : bodies) {
    auto poll = decodeOk<DeviceLoginPoll>(body);
    EXPECT_TRUE(poll.Status.starts_with("appr")) << body;
  }
}

TEST(RecordsDecode, Errors) {
  struct Case {
    std::string_view name;
    std::string_view body;
    std::string_view error;
  };
  const Case cases[] = {
      {"empty body", "", "invalid JSON reply: unexpected end of input"},
      {"blank body", " \n ", "invalid JSON reply: unexpected end of input"},
      {"fraction for an integer", R"({"intervalSeconds":1.5})",
       R"(json: cannot decode "intervalSeconds": expected an integer)"},
      {"text for an integer", R"({"intervalSeconds":"5"})",
       R"(json: cannot decode "intervalSeconds": expected an integer)"},
      {"number for a text", R"({"deviceCode":5})", R"(json: cannot decode "deviceCode": expected a string)"},
      {"array as the reply", "[1,2]", "json: cannot decode reply: expected an object"},
      {"truncated", R"({"deviceCode":"a")", "invalid JSON reply: unexpected end of input"},
      {"html", "<html><body>Bad gateway</body></html>", ""},
      {"bare word", "not json", ""},
      {"broken null", R"({"deviceCode":nul})", ""},
  };
  for (const Case& c : cases) {
    std::string error = decodeError<DeviceLoginSession>(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(error.starts_with("invalid JSON reply: ")) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
  EXPECT_TRUE(decodeError<Deployment>(R"({"providerReceipt":{"y":[tru]}})").starts_with("invalid JSON reply: "));
  EXPECT_EQ(decodeError<Deployment>(R"({"endpoints":"10.0.0.1"})"),
            R"(json: cannot decode "endpoints": expected an object)");
  EXPECT_EQ(decodeError<Deployment>(R"({"attachVerified":"true"})"),
            R"(json: cannot decode "attachVerified": expected a boolean)");
  EXPECT_EQ(decodeError<DeploymentListResponse>(R"({"deployments":{}})"),
            R"(json: cannot decode "deployments": expected an array)");
  EXPECT_EQ(decodeError<DeploymentListResponse>(R"({"deployments":["x"]})"),
            R"(json: cannot decode "deployments": expected an object)");
  EXPECT_EQ(decodeError<DeploymentListResponse>(R"({"counts":{"running":1.5}})"),
            R"(json: cannot decode "running": expected an integer)");
  EXPECT_EQ(decodeError<AuthIdentity>(R"({"scopes":[1]})"), R"(json: cannot decode "scopes": expected a string)");
}

TEST(RecordsDecode, LargeListDecodesCompletely) {
  std::string body = R"({"deployments":[)";
  constexpr int kCount = 10000;
  for (int i = 0; i < kCount; ++i) {
    if (i) body += ',';
    body += R"({"id":"dep-)" + std::to_string(i) +
            R"(","name":"lab","region":"eu-west-1","provider":"aws-cli","coreImplementation":"fivegc",)"
            R"("coreProfile":"minimal-sa-lab","state":"provider_infrastructure_ready","serviceStatus":"running",)"
            R"("createdAt":"2026-07-16T22:34:32Z","updatedAt":"2026-07-16T22:34:32.123Z",)"
            R"("radioSourceCidr":"203.0.113.7/32","endpoints":{"amfN2":"10.0.0.1:38412","upfN3":"10.0.0.2:2152"},)"
            R"("lifecycle":{"label":"Ready","detail":"core is up","tone":"good"},)"
            R"("providerJob":{"status":"succeeded","stage":"provider_infrastructure_ready","message":"done"},)"
            R"("attachTestJob":null,"attachVerified":true,"providerReceipt":{"instanceId":"i-0123","cost":0.42}})";
  }
  body += R"(],"updatedAt":"t","counts":{"total":10000}})";
  auto list = decodeOk<DeploymentListResponse>(body);
  ASSERT_TRUE(list.Deployments.has_value());
  ASSERT_EQ(list.Deployments->size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(list.Deployments->back().ID, "dep-9999");
  EXPECT_EQ(list.Deployments->back().endpoints.UPFN3, "10.0.0.2:2152");
  EXPECT_EQ(list.Counts.at("total"), 10000);
}

// A record's field list is all there is to its JSON form: one more line
// reads and writes one more field.
struct Widget {
  std::string Name;
  std::optional<core::json::Any> Extra;
};
template <class V>
void fields(V& v, Widget& w) {
  v.text("name", w.Name);
  v.any("extra", w.Extra);
}
struct SizedWidget : Widget {
  std::int64_t Size = 0;
};
template <class V>
void fields(V& v, SizedWidget& w) {
  fields(v, static_cast<Widget&>(w));
  v.integer("size", w.Size);  // the one line that adds the field
}

TEST(RecordsDecode, OneLineAddsAField) {
  constexpr std::string_view body = R"({"size":3,"extra":{"b":1,"a":0},"name":"w","other":[1]})";
  EXPECT_EQ(reencode<Widget>(body), R"({"name":"w","extra":{"a":0,"b":1}})");
  EXPECT_EQ(reencode<SizedWidget>(body), R"({"name":"w","extra":{"a":0,"b":1},"size":3})");
  EXPECT_EQ(decodeOk<SizedWidget>(body).Size, 3);
  EXPECT_EQ(decodeError<SizedWidget>(R"({"size":"3"})"), R"(json: cannot decode "size": expected an integer)");
}

TEST(RecordsDecode, MalformedValuesUnderIgnoredKeysAreErrors) {
  struct Case {
    std::string_view name;
    std::string_view body;
    std::string_view error;
  };
  const Case cases[] = {
      {"missing comma", R"({"id":"d","x":[1 2],"name":"n"})", "expected ',' or ']'"},
      {"bad literal", R"({"id":"d","x":{"y":tru}})", "invalid literal"},
      {"bad number", R"({"x":-01,"id":"d"})", "invalid number"},
      {"comment", R"({"x":/* note */1})", "unexpected character"},
      {"unclosed string", R"({"id":"d","x":"abc)", "unexpected end of input"},
      {"control character", "{\"x\":\"a\nb\"}", "control character inside a string"},
      {"bad escape", R"({"x":"\x41"})", "invalid string escape"},
      {"inside a free-form field", R"({"providerReceipt":{"a":[1,,2]}})", "unexpected character"},
      {"inside a nested record", R"({"lifecycle":{"label":"Ready","x":nul}})", "invalid literal"},
      {"after the last field read", R"({"id":"d","name":"n","zzz":[{"a":1}}})", "expected ',' or ']'"},
      {"not closed", R"({"id":"d")", "unexpected end of input"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeError<Deployment>(c.body), "invalid JSON reply: " + std::string(c.error)) << c.name;
  }
  // In a list reply, also after the last deployment.
  EXPECT_EQ(decodeError<DeploymentListResponse>(R"({"deployments":[{"id":"a"}],"counts":{"x":1},"u":[1,]})"),
            "invalid JSON reply: unexpected character");
}

TEST(RecordsDecode, BadTextInStringsReadsAsReplacementCharacters) {
  auto d = decodeOk<Deployment>("{\"id\":\"d\xff" "1\",\"name\":\"a\\ud800b\",\"region\":\"\\udc00\","
                                "\"state\":\"x\\ud800\\u0041\","
                                "\"providerReceipt\":{\"k\\udfff\":\"\xc3\"}}");
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(d.ID, "d" + fffd + "1");
  EXPECT_EQ(d.Name, "a" + fffd + "b");
  EXPECT_EQ(d.Region, fffd);
  EXPECT_EQ(d.State, "x" + fffd + "A");
  EXPECT_EQ(core::json::encode(*d.ProviderReceipt), "{\"k" + fffd + "\":\"" + fffd + "\"}");
}

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// Any depth ends in a record or an error, also on a thread with a 512 KiB
// stack: free-form values are read, copied, written and destroyed without
// recursion.
TEST(RecordsDecode, DeepNestingOnASmallStack) {
  const std::string tooDeep = nested(100000);
  // The reply, its list and the deployment take three levels of the limit.
  const std::string deepest = nested(core::json::kMaxDepth - 3);
  testing_support::runOnSmallStack([&] {
    for (std::string_view key : {"providerReceipt", "verification", "unknown"}) {
      const std::string body = R"({"deployments":[{"id":"a",")" + std::string(key) + "\":" + tooDeep + "}]}";
      EXPECT_EQ(decodeError<DeploymentListResponse>(body), "invalid JSON reply: nesting deeper than 1000 levels")
          << key;
      EXPECT_EQ(decodeError<DeploymentActionResponse>(R"({"runtime":)" + tooDeep + "}"),
                "invalid JSON reply: nesting deeper than 1000 levels");
    }
    auto list = decodeOk<DeploymentListResponse>(R"({"deployments":[{"id":"a","providerReceipt":)" + deepest +
                                                 R"(,"verification":)" + deepest + "}]}");
    ASSERT_TRUE(list.Deployments && list.Deployments->size() == 1);
    DeploymentListResponse copy = list;
    std::string written;
    {
      core::json::Writer w(written, core::json::Style::indented);
      write(w, copy);
    }
    EXPECT_EQ(core::json::encode(*copy.Deployments->front().ProviderReceipt), deepest);
    auto reread = decodeOk<DeploymentListResponse>(written);
    EXPECT_EQ(core::json::encode(*reread.Deployments->front().Verification), deepest);
    list = DeploymentListResponse{};
  });
}

TEST(RecordsEncode, CreateRequestBytes) {
  CreateDeploymentRequest request;
  request.Name = "lab";
  EXPECT_EQ(core::json::encode(request),
            R"({"name":"lab","managedAws":true,"radioSourceCidr":"","coreImplementation":"fivegc",)"
            R"("coreProfile":"minimal-sa-lab"})");
  request.Name = "a<b>&c";
  request.RadioSourceCIDR = "198.51.100.4/32";
  request.CoreImplementation = "free5gc";
  EXPECT_EQ(core::json::encode(request),
            R"({"name":"a\u003cb\u003e\u0026c","managedAws":true,"radioSourceCidr":"198.51.100.4/32",)"
            R"("coreImplementation":"free5gc","coreProfile":"minimal-sa-lab"})");
}

TEST(RecordsEncode, FullDeploymentFieldOrderAndRoundTrip) {
  Deployment d;
  d.ID = "d1";
  d.Name = "lab";
  d.Region = "eu-west-1";
  d.Provider = "aws-cli";
  d.CoreImplementation = "fivegc";
  d.CoreProfile = "minimal-sa-lab";
  d.State = "attach_verified";
  d.ServiceStatus = "running";
  d.CreatedAt = "2026-07-16T22:00:00Z";
  d.UpdatedAt = "2026-07-16T22:34:32+02:00";
  d.RadioSourceCIDR = "203.0.113.7/32";
  d.endpoints = {"10.0.0.1:38412", "10.0.0.2:2152"};
  d.lifecycle = {"Ready", "core is up", "good"};
  d.ProviderJob = JobSummary{"succeeded", "provider_infrastructure_ready", "done", ""};
  d.AttachTestJob = JobSummary{"failed", "attach", "", "no PDU session"};
  d.AttachVerified = true;
  d.ProviderReceipt = core::json::Object{{"b", 2}, {"a", "x"}};
  d.Verification = core::json::Array{true};
  const std::string expected =
      R"({"id":"d1","name":"lab","region":"eu-west-1","provider":"aws-cli","coreImplementation":"fivegc",)"
      R"("coreProfile":"minimal-sa-lab","state":"attach_verified","serviceStatus":"running",)"
      R"("createdAt":"2026-07-16T22:00:00Z","updatedAt":"2026-07-16T22:34:32+02:00",)"
      R"("radioSourceCidr":"203.0.113.7/32","endpoints":{"amfN2":"10.0.0.1:38412","upfN3":"10.0.0.2:2152"},)"
      R"("lifecycle":{"label":"Ready","detail":"core is up","tone":"good"},)"
      R"("providerJob":{"status":"succeeded","stage":"provider_infrastructure_ready","message":"done"},)"
      R"("attachTestJob":{"status":"failed","stage":"attach","message":"","error":"no PDU session"},)"
      R"("attachVerified":true,"providerReceipt":{"a":"x","b":2},"verification":[true]})";
  EXPECT_EQ(core::json::encode(d), expected);
  EXPECT_EQ(reencode<Deployment>(expected), expected);
}

TEST(RecordsEncode, WrappersAndSmallRecords) {
  DeploymentActionResponse action;
  action.deployment.ID = "d1";
  std::string noRuntime = core::json::encode(action);
  EXPECT_TRUE(noRuntime.ends_with(R"("attachVerified":false}})")) << noRuntime;
  action.Runtime = core::json::Object{{"phase", "booting"}};
  EXPECT_TRUE(core::json::encode(action).ends_with(R"("attachVerified":false},"runtime":{"phase":"booting"}})"));

  EXPECT_EQ(core::json::encode(DeploymentDestroyResponse{"d1", "t"}), R"({"deploymentId":"d1","deletedAt":"t"})");
  EXPECT_EQ(core::json::encode(DeploymentEventsResponse{}), R"({"events":null})");
  EXPECT_EQ(core::json::encode(DeploymentEventsResponse{std::vector<Event>{{"t", "src", "st", "m"}}}),
            R"({"events":[{"at":"t","source":"src","stage":"st","message":"m"}]})");
  EXPECT_EQ(core::json::encode(DeploymentLogsResponse{{"a\nb"}}), R"({"log":{"tail":"a\nb"}})");
  EXPECT_EQ(core::json::encode(DeviceLoginSession{"dc", "uc", "https://v", "t", 5}),
            R"({"deviceCode":"dc","userCode":"uc","verificationUriComplete":"https://v","expiresAt":"t",)"
            R"("intervalSeconds":5})");
  EXPECT_EQ(core::json::encode(DeviceLoginPoll{"approved", {"tok"}}),
            R"({"status":"approved","token":{"bearerToken":"tok"}})");
  EXPECT_EQ(core::json::encode(apiError{"C", "m"}), R"({"code":"C","message":"m"})");
}

}  // namespace
}  // namespace api
