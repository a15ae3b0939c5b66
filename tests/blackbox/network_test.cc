// The built zqv against scripted servers that misbehave on purpose
// (tests/servers/hostile_server.py): replies without end, compressed bombs,
// huge error bodies, connections closed after a request was written,
// redirects of a DELETE; and against bad base URLs and deployment ids, the
// environment's proxies and a trust store of its own over real TLS. Every
// failure ends with exit status 1 and one line on standard error.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/harness.h"
#include "testing/scripted_server.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::ScriptedServer;
using testing_support::ServerEvent;
using testing_support::TempDir;

// The token that against() puts in ZQV_API_TOKEN; the TLS and redirect tests expect it back as
// "Bearer test-token" in the Authorization header the server logged.
constexpr char kToken[] = "test-token";
// The whole of standard error expected from four of the five ReplyLimits cases, however the
// oversized reply was built.
const std::string kTooLarge = "reply from 127.0.0.1 is larger than 256 MiB\n";

/// A signed-in run of zqv with "--api-url <url>" ahead of `words`.
RunOptions against(const TempDir& home, const std::string& url, const std::vector<std::string>& words) {
  // The global --api-url option goes ahead of the command words, so every run here points zqv at
  // the given URL whatever subcommand follows.
  RunOptions o;
  o.args = {"--api-url", url};
  o.args.insert(o.args.end(), words.begin(), words.end());
  o.env = testing_support::baseEnv(home.path());
  // Configuration lives inside the per-test home, so runs in one TempDir share it while separate
  // tests never see each other's files.
  o.env["ZQV_CONFIG_DIR"] = home.file("cfg");
  o.env["ZQV_API_TOKEN"] = kToken;
  // Standard input is closed so that any prompt reads end of input at once instead of hanging; the
  // 60 s limit bounds a run that would otherwise never end.
  o.closedStdin = true;
  o.timeoutSeconds = 60;
  return o;
}

// Keeps only the server events whose name matches, in the order the server logged them.
std::vector<ServerEvent> eventsNamed(const ScriptedServer& server, const std::string& name) {
  std::vector<ServerEvent> out;
  for (ServerEvent& e : server.events()) {
    if (e.event == name) out.push_back(std::move(e));
  }
  return out;
}

/// Waits briefly for the server to log the end of a streamed reply: the
/// client may exit before the server notices that it went away.
std::vector<ServerEvent> waitForStreamEnd(const ScriptedServer& server) {
  // Up to 100 checks 100 ms apart, about ten seconds in all. It returns as soon as either an
  // "aborted" or a "finished" event exists, and gives back only the aborted ones: a reply read to
  // its end therefore yields an empty list, the same as a server that logged neither in time.
  for (int i = 0; i < 100; ++i) {
    auto aborted = eventsNamed(server, "aborted");
    if (!aborted.empty() || !eventsNamed(server, "finished").empty()) return aborted;
    usleep(100 * 1000);
  }
  return {};
}

// ------------------------------------------------------------ reply limits

struct LimitCase {
  // Used both as the generated test name and by PrintTo, so it must be unique and a valid
  // identifier.
  std::string_view name;
  std::vector<std::string> serverArgs;
  // Compared with EXPECT_EQ, so a single extra character or missing newline fails the case.
  std::string error;  // the whole of standard error
};

// Lets gtest print just the case name in failure messages instead of the server arguments and the
// expected text.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ReplyLimits : public ::testing::TestWithParam<LimitCase> {};

// The reply is cut off where the limit is reached: the server sees the client
// go away long before its reply would end.
TEST_P(ReplyLimits, FailEarlyWithOneLine) {
  const LimitCase& c = GetParam();
  ScriptedServer server(c.serverArgs);
  TempDir home;
  // Each case runs the plain deployments listing once in a fresh home.
  const RunResult r = runZqv(against(home, server.url(), {"deployments"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.error);
  // Exactly one request: a reply that is too large is not retried.
  EXPECT_EQ(server.requests().size(), 1u);
  // Needs the "aborted" event: a "finished" event, or none within the wait, fails the case with
  // the message given.
  EXPECT_EQ(waitForStreamEnd(server).size(), 1u) << "the reply was read to its end";
}

// The lambda names each instance after LimitCase::name, e.g.
// Hostile/ReplyLimits.GzipBomb/EndlessBody style names come from it.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ReplyLimits,
    ::testing::Values(LimitCase{"EndlessBody", {"--mode", "endless"}, kTooLarge},
                      // 1 GiB announced by its Content-Length: refused before it is read.
                      LimitCase{"OneGiBWithLength", {"--mode", "sized", "--size-mib", "1024"}, kTooLarge},
                      // 16 GiB of zeros in 17 MB: counted as it expands.
                      LimitCase{"GzipBomb", {"--mode", "gzip-bomb", "--expand-mib", "16384"}, kTooLarge},
                      LimitCase{"EndlessGzip", {"--mode", "gzip-endless"}, kTooLarge},
                      // Only the first 64 KiB of an error body is read.
                      LimitCase{"EndlessErrorBody",
                                {"--mode", "huge-error", "--status", "502"},
                                "unexpected zqv API error (502)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyLimits, LongErrorMessageIsCut) {
  // The service's error message is 50 000 bytes long; the command must still print only one short
  // line.
  ScriptedServer server({"--mode", "long-message", "--status", "503", "--message-bytes", "50000"});
  TempDir home;
  const RunResult r = runZqv(against(home, server.url(), {"deployments", "show", "dep-1"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // ASSERT stops the test here, so the end check below only runs on output that at least has the
  // expected start; the first 200 bytes are shown on failure.
  ASSERT_TRUE(r.err.starts_with("SERVICE_FAILURE: \xC3\xA9xxxx")) << r.err.substr(0, 200);
  EXPECT_TRUE(r.err.ends_with("x\xE2\x80\xA6 (cut)\n")) << r.err.substr(r.err.size() - 50);
  // 50 000 bytes of message shrink to at most 532 bytes of standard error.
  EXPECT_LE(r.err.size(), 512u + 20u);
}

// ------------------------------------------------------------ where requests go

TEST(BaseURL, WithoutHttpSchemeOrHostNothingIsSent) {
  ScriptedServer server({"--mode", "json"});
  const std::string hostPort = server.hostPort();
  const std::string port = hostPort.substr(hostPort.find(':') + 1);
  // Eight URLs, each tried with three commands, 24 runs in all; every one of them must be refused
  // with the same line.
  const std::vector<std::string> urls = {hostPort,      "ftp://" + hostPort, "file:///etc/passwd", "http://:" + port,
                                        "http:///api", "//" + hostPort,     "http//" + hostPort,  "https://"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    TempDir home;
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"deployments"}, {"auth", "whoami"}, {"deployments", "destroy", "d1", "--yes"}}) {
      const RunResult r = runZqv(against(home, url, words));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "API URL \"" + url + "\" must begin with http:// or https:// and name a host\n");
    }
  }
  // The server is started only so that a stray connection would show up in its event log.
  EXPECT_TRUE(server.events().empty()) << "a connection was made";
}

TEST(BaseURL, SchemeInUpperCaseAndPathPrefixAreKept) {
  ScriptedServer server({"--mode", "json"});
  TempDir home;
  // Upper-case scheme plus a path prefix ending in a slash: the expected target shows the prefix
  // kept and joined with "api/v1/deployments" without a doubled slash.
  const std::string url = "HTTP://" + server.hostPort() + "/prefix/";
  const RunResult r = runZqv(against(home, url, {"deployments"}));
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/prefix/api/v1/deployments");
}

TEST(DeploymentIds, DotsStayOneSegment) {
  ScriptedServer server(
      {"--mode", "json", "--body", R"({"deployment":{"id":"x","serviceStatus":"stopped"},"events":[],"log":{}})"});
  struct Case {
    std::vector<std::string> words;
    std::string method, target;
  };
  // "." and ".." are sent percent-encoded as %2E so they cannot be collapsed into the parent path,
  // "..." stays literal, and a slash inside an id becomes %2F so "../stop" stays one segment
  // instead of reaching the stop endpoint.
  const Case cases[] = {
      {{"deployments", "show", "."}, "GET", "/api/v1/deployments/%2E"},
      {{"deployments", "show", ".."}, "GET", "/api/v1/deployments/%2E%2E"},
      {{"deployments", "events", ".."}, "GET", "/api/v1/deployments/%2E%2E/events"},
      {{"deployments", "logs", "."}, "GET", "/api/v1/deployments/%2E/logs"},
      {{"deployments", "stop", ".", "--yes"}, "POST", "/api/v1/deployments/%2E/stop"},
      {{"deployments", "resume", "..", "--yes"}, "POST", "/api/v1/deployments/%2E%2E/resume"},
      {{"deployments", "destroy", "..", "--yes"}, "DELETE", "/api/v1/deployments/%2E%2E"},
      {{"deployments", "show", "..."}, "GET", "/api/v1/deployments/..."},
      {{"deployments", "show", "../stop"}, "GET", "/api/v1/deployments/..%2Fstop"},
  };
  TempDir home;
  // Number of requests logged before the current command; a command may send more than one, so
  // only the first request after its predecessors is checked.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The exit status is ignored: only the request that went out matters here.
    runZqv(against(home, server.url(), c.words));
    const auto requests = server.requests();
    ASSERT_GT(requests.size(), seen);
    EXPECT_EQ(requests[seen].method, c.method);
    EXPECT_EQ(requests[seen].target, c.target);
    seen = requests.size();
  }
}

TEST(DeploymentIds, EmptyIdIsRefusedBeforeSending) {
  ScriptedServer server({"--mode", "json"});
  TempDir home;
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"deployments", "show", ""},
        {"deployments", "events", ""},
        {"deployments", "logs", ""},
        {"deployments", "stop", "", "--yes"},
        {"deployments", "resume", "", "--yes"},
        {"deployments", "destroy", "", "--yes"},
        {"operations", "wait", ""}}) {
    // Names the subcommand, e.g. "show" or "wait", in failure output.
    SCOPED_TRACE(words[1]);
    const RunResult r = runZqv(against(home, server.url(), words));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "deployment id is empty\n");
  }
  // No request at all across the seven runs: the empty id is rejected before any connection.
  EXPECT_TRUE(server.requests().empty());
}

// ------------------------------------------------------------ once only

// A GET goes first and leaves its connection open; the POST that follows is
// read whole by the server, which then closes without a reply. The service
// may have acted on it: it is never sent again.
TEST(SentOnce, PostWhoseConnectionClosesAfterWritingIsNotRepeated) {
  // The GET is answered with this body; the POST after it is read whole and the connection is then
  // closed with no reply.
  ScriptedServer server({"--mode", "close-after-write", "--body", R"({"deployments":[],"ownerId":"o1"})"});
  TempDir home;
  const RunResult r = runZqv(against(home, server.url(), {"deployments", "create", "--name", "lab", "--yes"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Only the end is checked: the line names the method and URL, the transport error, the
  // deployment that may have been created, and the command to check it.
  EXPECT_TRUE(r.err.ends_with("Post \"" + server.url() +
                              "/api/v1/deployments\": Server returned nothing (no headers, no data); the service may "
                              "have created deployment \"lab\"; check with `zqv deployments`\n"))
      << r.err;
  int posts = 0;
  // Counts POSTs among every request the server logged; GETs may come and go, but the create must
  // appear exactly once.
  for (const ServerEvent& e : server.requests()) posts += e.method == "POST";
  EXPECT_EQ(posts, 1);
}

TEST(SentOnce, DeleteAndStopAreNotRepeated) {
  ScriptedServer server(
      {"--mode", "close-after-write", "--body", R"({"deployment":{"id":"dep-1","serviceStatus":"running"}})"});
  TempDir home;
  // destroy, stop and resume each meet a connection closed after their request was written.
  for (const std::string word : {"destroy", "stop", "resume"}) {
    SCOPED_TRACE(word);
    // Only requests logged after this point belong to the current command.
    const auto before = server.requests().size();
    const RunResult r = runZqv(against(home, server.url(), {"deployments", word, "dep-1", "--yes"}));
    EXPECT_EQ(r.status, 1);
    const auto requests = server.requests();
    int changes = 0;
    // Every non-GET request counts as a change; exactly one per command means reads may repeat but
    // the change is never sent twice.
    for (std::size_t i = before; i < requests.size(); ++i) changes += requests[i].method != "GET";
    EXPECT_EQ(changes, 1);
  }
}

// ------------------------------------------------------------ redirects

TEST(Redirects, SeeOtherAfterDeleteFailsAndNamesTheLocation) {
  // For 301, 302 and 303 the DELETE must not be followed.
  for (const std::string status : {"301", "302", "303"}) {
    SCOPED_TRACE(status);
    // The server redirects to its own URL with "/landed" put ahead of the original path, as the
    // expected message shows.
    ScriptedServer server({"--mode", "redirect", "--status", status});
    TempDir home;
    const RunResult r = runZqv(against(home, server.url(), {"deployments", "destroy", "dep-1", "--yes"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Delete \"" + server.url() + "/api/v1/deployments/dep-1\": redirect " + status + " to \"" +
                         server.url() + "/landed/api/v1/deployments/dep-1\" not followed: a DELETE is never repeated "
                         "as a GET\n");
    // Only the original DELETE reached the server: nothing went to the location.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "DELETE");
  }
}

TEST(Redirects, TemporaryRedirectKeepsTheDeleteAndItsBody) {
  // 307 and 308 keep the method, so the DELETE is repeated at the new location.
  for (const std::string status : {"307", "308"}) {
    SCOPED_TRACE(status);
    ScriptedServer server({"--mode", "redirect", "--status", status, "--body",
                           R"({"deploymentId":"dep-1","deletedAt":"2026-03-01T12:00:00Z"})"});
    TempDir home;
    const RunResult r = runZqv(against(home, server.url(), {"deployments", "destroy", "dep-1", "--yes"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto requests = server.requests();
    // The first DELETE got the redirect, the second is the one sent to the location.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].target, "/landed/api/v1/deployments/dep-1");
    // The confirmation body, its content type and the bearer token are all carried over to the
    // second request.
    EXPECT_EQ(requests[1].body, R"({"confirmDelete":true})");
    EXPECT_EQ(requests[1].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[1].headers.at("authorization"), std::string("Bearer ") + kToken);
  }
}

TEST(Redirects, SeeOtherAfterGetIsFollowed) {
  // A 303 after a GET is followed: reading again with GET changes nothing.
  ScriptedServer server({"--mode", "redirect", "--status", "303"});
  TempDir home;
  const RunResult r = runZqv(against(home, server.url(), {"deployments"}));
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].target, "/landed/api/v1/deployments");
}

// ------------------------------------------------------------ the environment

// Nothing listens on port 1: a request that is not sent through the proxy
// fails to connect.
TEST(Proxies, EnvironmentDecidesTheProxy) {
  // A JSON-mode server stands in as the proxy: a proxied request reaches it with the full URL of
  // the unreachable target as its request target.
  ScriptedServer proxy({"--mode", "json"});
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> env;
    bool proxied;
  };
  const std::string at = proxy.url();
  const Case cases[] = {
      {"UpperCase", {{"HTTP_PROXY", at}}, true},
      {"LowerCase", {{"http_proxy", at}}, true},
      {"LowerCaseWinsOverUpper", {{"http_proxy", at}, {"HTTP_PROXY", "http://127.0.0.1:1"}}, true},
      {"UpperCaseIgnoredUnderCgi", {{"HTTP_PROXY", at}, {"REQUEST_METHOD", "GET"}}, false},
      {"LowerCaseKeptUnderCgi", {{"http_proxy", at}, {"REQUEST_METHOD", "GET"}}, true},
      {"AllProxy", {{"ALL_PROXY", at}}, true},
      {"HttpsProxyNotForHttp", {{"HTTPS_PROXY", at}}, false},
      {"NoProxyUpper", {{"HTTP_PROXY", at}, {"NO_PROXY", "127.0.0.1"}}, false},
      {"NoProxyLower", {{"http_proxy", at}, {"no_proxy", "localhost,127.0.0.1"}}, false},
      {"NoProxyOtherHost", {{"HTTP_PROXY", at}, {"NO_PROXY", "example.com"}}, true},
      {"Blank", {{"HTTP_PROXY", "  "}}, false},
  };
  TempDir home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = proxy.requests().size();
    RunOptions o = against(home, "http://127.0.0.1:1", {"deployments"});
    // Each run adds only its case's variables to the environment built by against().
    for (const auto& [name, value] : c.env) o.env[name] = value;
    const RunResult r = runZqv(o);
    const auto requests = proxy.requests();
    if (c.proxied) {
      EXPECT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(requests.size(), before + 1);
      // back() is the request this case added, since the count before it was taken above.
      EXPECT_EQ(requests.back().target, "http://127.0.0.1:1/api/v1/deployments");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Get \"http://127.0.0.1:1/api/v1/deployments\": Couldn't connect to server\n");
      // The failed connection must not have reached the proxy either.
      EXPECT_EQ(requests.size(), before);
    }
  }
}

/// A certificate authority and a server certificate for 127.0.0.1 signed by
/// it, made with openssl; a second authority that signed nothing; and a
/// hashed directory holding the first authority, as SSL_CERT_DIR expects.
struct TestPki {
  // Declared first, so the directory exists before the constructor body writes into it.
  TempDir dir;
  std::string ca() const { return dir.file("ca.pem"); }
  std::string otherCa() const { return dir.file("other-ca.pem"); }
  std::string certDir() const { return dir.file("certs"); }
  std::string cert() const { return dir.file("server.pem"); }
  std::string key() const { return dir.file("server.key"); }

  TestPki() {
    const std::string script = R"(set -e
cd ")" + dir.path() + R"("
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
key ca.key; key other-ca.key; key server.key
for name in ca other-ca; do
  openssl req -x509 -new -key $name.key -out $name.pem -days 2 -subj "/CN=zqv test $name" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
done
openssl req -new -key server.key -out server.csr -subj /CN=127.0.0.1
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile ext.cnf 2>/dev/null
mkdir certs
cp ca.pem "certs/$(openssl x509 -hash -noout -in ca.pem).0"
)";
    RunOptions o;
    // A fixed PATH to find openssl, and HOME inside the directory so openssl writes nothing into
    // the real home.
    o.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", dir.path()}};
    o.closedStdin = true;
    const RunResult r = testing_support::runProgram({"/bin/sh", "-c", script}, o);
    // Throws so the test that builds the PKI fails with openssl's own error text.
    if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
  }
};

TEST(TrustStore, TestAuthorityFromTheEnvironmentOverRealTls) {
  TestPki pki;
  // Given a certificate and key, the server serves TLS, which the next line checks through its
  // https URL.
  ScriptedServer server({"--mode", "json", "--cert", pki.cert(), "--key", pki.key()});
  ASSERT_TRUE(server.url().starts_with("https://"));
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> env;
    bool trusted;
  };
  // Five cases, two of them trusted: the test authority is in no system store, the other authority
  // never signed the server certificate, and a blank SSL_CERT_FILE adds nothing.
  const Case cases[] = {
      {"SystemStoreOnly", {}, false},
      {"CertFile", {{"SSL_CERT_FILE", pki.ca()}}, true},
      {"CertDir", {{"SSL_CERT_DIR", pki.certDir()}}, true},
      {"CertFileOfAnotherAuthority", {{"SSL_CERT_FILE", pki.otherCa()}}, false},
      {"BlankCertFile", {{"SSL_CERT_FILE", " "}}, false},
  };
  TempDir home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o = against(home, server.url(), {"deployments"});
    for (const auto& [name, value] : c.env) o.env[name] = value;
    const RunResult r = runZqv(o);
    if (c.trusted) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      // Untrusted cases fail in the handshake, before any request is written.
      EXPECT_TRUE(r.err.starts_with("Get \"" + server.url() + "/api/v1/deployments\": SSL certificate problem"))
          << r.err;
    }
  }
  // The requests that were trusted arrived, with the token, over TLS.
  const auto requests = server.requests();
  // Two requests: one from each trusted case, none from the three that failed the handshake.
  ASSERT_EQ(requests.size(), 2u);
  for (const ServerEvent& e : requests) EXPECT_EQ(e.headers.at("authorization"), std::string("Bearer ") + kToken);
}

TEST(TrustStore, MissingCertFileIsAClearError) {
  TestPki pki;
  ScriptedServer server({"--mode", "json", "--cert", pki.cert(), "--key", pki.key()});
  TempDir home;
  RunOptions o = against(home, server.url(), {"deployments"});
  // A path in the PKI directory that was never created.
  o.env["SSL_CERT_FILE"] = pki.dir.file("missing.pem");
  const RunResult r = runZqv(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Get \"" + server.url() + "/api/v1/deployments\": ")) << r.err;
  // The error must name the file so the cause is visible from the single line.
  EXPECT_NE(r.err.find("missing.pem"), std::string::npos) << r.err;
  // The run stops before any request reaches the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
