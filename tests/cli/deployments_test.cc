// The deployments commands over a fake transport, and the list table.
#include "cli/deployments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/columns.h"
#include "cli_harness.h"

namespace {

/// The harness with the deployments command to run.
struct Commands : cli_test::Harness {
  using Harness::Harness;

  // Builds fresh options from the arguments on each call, so one Commands can run several commands
  // against the same reply queue.
  core::Status run(std::vector<std::string> args, bool json = false, bool yes = false) {
    cli::options opts;
    opts.args = std::move(args);
    opts.json = json;
    opts.yes = yes;
    return cli::deploymentsCommand(ctx, client, opts);
  }
};

// Fills only the five fields the list table shows: name, status label, region, updated time and
// id.
api::Deployment row(std::string name, std::string label, std::string region, std::string updatedAt, std::string id) {
  api::Deployment d;
  d.Name = std::move(name);
  d.lifecycle.Label = std::move(label);
  d.Region = std::move(region);
  d.UpdatedAt = std::move(updatedAt);
  d.ID = std::move(id);
  return d;
}

// Width counts code points, not bytes or display cells: each complete UTF-8 sequence counts once,
// including wide CJK. Each byte that is not part of a complete sequence counts once. A sequence
// cut off at the end therefore counts two: a, two stray bytes and one space make width 4.
TEST(Columns, PadAndCutByCodePoints) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t width;
    std::string fitted;
  };
  const std::vector<Case> cases = {
      {"short ascii", "ab", 4, "ab  "},
      {"exact", "abcd", 4, "abcd"},
      {"long ascii", "abcdef", 4, "abcd"},
      {"two-byte letters count once", "ÄÖÜ", 4, "ÄÖÜ "},
      {"cut between two-byte letters", "ÄÖÜß", 3, "ÄÖÜ"},
      {"three-byte CJK cut whole", "東京大阪", 3, "東京大"},
      {"four-byte emoji", "a🙂b", 2, "a🙂"},
      {"invalid bytes count one each", "\xff\xfe" "ab", 3, "\xff\xfe" "a"},
      {"truncated sequence at the end", "a\xe6\x9d", 4, "a\xe6\x9d "},
      {"empty", "", 2, "  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::fitColumn(c.text, c.width), c.fitted);
  }
  EXPECT_EQ(cli::padRight("東京大阪", 2), "東京大阪");  // padding alone never cuts
  // One two-byte, one three-byte and one four-byte character give 3.
  EXPECT_EQ(cli::countCodePoints("Ä東🙂"), 3u);
}

TEST(PrintDeployments, ColumnsStartAtFixedCharacterPositions) {
  Commands h;
  // Fields are fitted to 24, 18, 14 and 24 code points with two spaces between, and the id
  // follows. Long values are cut: a 30-character name keeps 24 and the label keeps Provisioning
  // infra. The name is not escaped. Wide characters still count one each, so their row looks
  // misaligned on screen.
  cli::printDeployments(h.ctx, {
                                   row("abcdefghijklmnopqrstuvwxyz0123", "Provisioning infrastructure", "us-east-1",
                                       "2026-07-02T10:00:00.123456789Z", "dep-1"),
                                   row("ÄÖÜ実験室", "Ready", "eu-central-1-long-region", "", ""),
                                   row("a<b&c", "Stopped", "us-east-1", "2026-07-02T10:00:00Z", "dep-3"),
                               });
  EXPECT_EQ(h.out.str(),
            "Name                      Status              Region          Updated                   ID\n"
            "abcdefghijklmnopqrstuvwx  Provisioning infra  us-east-1       2026-07-02T10:00:00.1234  dep-1\n"
            "ÄÖÜ実験室                    Ready               eu-central-1-l                            \n"
            "a<b&c                     Stopped             us-east-1       2026-07-02T10:00:00Z      dep-3\n");
}

TEST(PrintDeployments, EmptyListPrintsTheHeaderAlone) {
  Commands h;
  // With no rows only the header line is written.
  cli::printDeployments(h.ctx, {});
  EXPECT_EQ(h.out.str(), "Name                      Status              Region          Updated                   ID\n");
}

TEST(PrintDeployments, TerminalOutputShowsControlCharacters) {
  Commands h;
  h.ctx.out = cli::Output(h.out, /*isTerminal=*/true);
  // On a terminal, ESC and BEL never reach the stream, and an embedded line feed is rendered
  // rather than emitted.
  cli::printDeployments(h.ctx, {row("\x1b]0;pwned\a", "Ready\nforged row", "r", "u", "id\x1b[2J")});
  const std::string text = h.out.str();
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\a'), std::string::npos) << text;
  // Header and one row: the line feed in the label did not start a line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST(DeploymentsCommand, DispatchErrorsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The id check comes before the subcommand check. A lone word other than lowercase list,
  // including bogus and LIST, asks for an id. Only with an id does an unknown or miscased word
  // give unknown deployments command.
  const std::vector<Case> cases = {
      {{"deployments", "show"}, "deployment id is required for deployments show"},
      {{"deployments", "bogus"}, "deployment id is required for deployments bogus"},
      {{"deployments", "stop"}, "deployment id is required for deployments stop"},
      {{"deployments", "bogus", "x"}, "unknown deployments command: bogus"},
      {{"deployments", "Show", "x"}, "unknown deployments command: Show"},
      {{"deployments", "LIST"}, "deployment id is required for deployments LIST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Commands h;
    auto result = h.run(c.args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(h.transport->requestCount(), 0u);
  }
}

TEST(DeploymentsCommand, ListIgnoresExtraWordsAndPrintsTheReplyWithJson) {
  // Both list and a bare deployments send one GET, and words after list are ignored. The table
  // shows the name unescaped. --json reprints the decoded reply with < escaped and top-level keys
  // in the order deployments, updatedAt, counts rather than sorted.
  const std::string body = R"({"deployments":[{"id":"d1","name":"a<b","lifecycle":{"label":"Ready"}}],)"
                           R"("updatedAt":"2026-07-02T10:00:00Z","counts":{"total":1}})";
  Commands table;
  table.transport->reply(200, body);
  ASSERT_TRUE(table.run({"deployments", "list", "extra"}).has_value());
  EXPECT_EQ(table.sent(), std::vector<std::string>{"GET /api/v1/deployments"});
  EXPECT_NE(table.out.str().find("\na<b                       Ready  "), std::string::npos) << table.out.str();

  Commands json;
  json.transport->reply(200, body);
  ASSERT_TRUE(json.run({"deployments"}, /*json=*/true).has_value());
  const std::string out = json.out.str();
  EXPECT_TRUE(out.starts_with("{\n  \"deployments\": [\n    {\n      \"id\": \"d1\",\n      \"name\": \"a\\u003cb\",")) << out;
  EXPECT_TRUE(out.ends_with("  \"updatedAt\": \"2026-07-02T10:00:00Z\",\n  \"counts\": {\n    \"total\": 1\n  }\n}\n"))
      << out;
}

// The list is printed only once the whole reply has been read: a reply that
// turns out malformed after its first deployments prints nothing at all.
TEST(DeploymentsCommand, ListPrintsNothingOfAReplyThatTurnsOutMalformed) {
  std::string good;
  // Fifty valid records come before the bad tail, so any row printed early would show up in out.
  for (int i = 0; i < 50; ++i) good += R"({"id":"d)" + std::to_string(i) + R"(","name":"lab"},)";
  struct Case {
    std::string tail;
    std::string error;
  };
  // Syntax errors read invalid JSON reply; type mismatches read json: cannot decode with the field
  // name. Both output modes give the same text.
  const std::vector<Case> cases = {
      {R"({"id":"x","name":tru}]})", "invalid JSON reply: invalid literal"},
      {R"({"id":"x","attachVerified":"yes"}]})", R"(json: cannot decode "attachVerified": expected a boolean)"},
      {R"({"id":"x","providerReceipt":{"a":[1,}}]})", "invalid JSON reply: unexpected character"},
      {R"({"id":"x"}],"counts":{"total":"many"}})", R"(json: cannot decode "total": expected an integer)"},
      {R"({"id":"x"})", "invalid JSON reply: unexpected end of input"},
  };
  for (const Case& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(c.tail + (json ? " --json" : ""));
      Commands h;
      h.transport->reply(200, R"({"deployments":[)" + good + c.tail);
      auto result = h.run({"deployments"}, json);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_EQ(h.out.str(), "");
    }
  }
}

TEST(DeploymentsCommand, LogsAndEventsPlainAndJson) {
  {
    Commands h;
    h.transport->reply(200, R"({"log":{"tail":""}})");
    // The id is percent-encoded into the path, / becoming %2F. An empty tail prints a single line
    // feed.
    ASSERT_TRUE(h.run({"deployments", "logs", "d/1"}).has_value());
    EXPECT_EQ(h.out.str(), "\n");
    EXPECT_EQ(h.sent(), std::vector<std::string>{"GET /api/v1/deployments/d%2F1/logs"});
  }
  {
    Commands h;
    h.transport->reply(200, R"({"log":{"tail":"one\n\u001b[31mtwo\n"}})");
    ASSERT_TRUE(h.run({"deployments", "logs", "d1"}).has_value());
    // The tail is followed by one line feed, so a tail that already ends in one leaves a blank
    // last line.
    EXPECT_EQ(h.out.str(), "one\n\x1b[31mtwo\n\n");  // a pipe gets the bytes as sent
  }
  {
    Commands h;
    h.transport->reply(200, R"({"log":{"tail":"x"}})");
    ASSERT_TRUE(h.run({"deployments", "logs", "d1"}, /*json=*/true).has_value());
    EXPECT_EQ(h.out.str(), "{\n  \"log\": {\n    \"tail\": \"x\"\n  }\n}\n");
  }
  {
    Commands h;
    h.transport->reply(200, R"({"events":[{"at":"t1","source":"aws","stage":"queued","message":"Queued  launch"},)"
                            R"({"at":"t2","source":"core","stage":"","message":""}]})");
    // Each event joins at, source, stage and message with single spaces. Empty fields stay empty,
    // and spacing inside the message survives.
    ASSERT_TRUE(h.run({"deployments", "events", "d1"}).has_value());
    EXPECT_EQ(h.out.str(), "t1 aws queued Queued  launch\nt2 core  \n");
  }
  struct JsonCase {
    std::string reply;
    std::string printed;
  };
  // A missing events field prints as null under --json and an empty list as []. Without --json,
  // both print nothing.
  for (const JsonCase& c : std::vector<JsonCase>{{"{}", "{\n  \"events\": null\n}\n"},
                                                 {R"({"events":[]})", "{\n  \"events\": []\n}\n"}}) {
    Commands h;
    h.transport->reply(200, c.reply);
    ASSERT_TRUE(h.run({"deployments", "events", "d1"}, /*json=*/true).has_value());
    EXPECT_EQ(h.out.str(), c.printed);
    Commands plain;
    plain.transport->reply(200, c.reply);
    ASSERT_TRUE(plain.run({"deployments", "events", "d1"}).has_value());
    EXPECT_EQ(plain.out.str(), "");
  }
}

TEST(DeploymentsCommand, ShowPrintsTheRecordOrTheWholeReply) {
  // Plain show prints only the deployment object and ignores extra words. --json prints the whole
  // reply, including the deployment wrapper.
  const std::string body = R"({"deployment":{"id":"d1","name":"lab"}})";
  Commands plain;
  plain.transport->reply(200, body);
  ASSERT_TRUE(plain.run({"deployments", "show", "d1", "ignored"}).has_value());
  EXPECT_TRUE(plain.out.str().starts_with("{\n  \"id\": \"d1\",\n  \"name\": \"lab\",\n")) << plain.out.str();
  Commands json;
  json.transport->reply(200, body);
  ASSERT_TRUE(json.run({"deployments", "show", "d1"}, /*json=*/true).has_value());
  EXPECT_TRUE(json.out.str().starts_with("{\n  \"deployment\": {\n    \"id\": \"d1\",\n")) << json.out.str();
}

TEST(DeploymentsCommand, DeclinedQuestionsSendNothing) {
  struct Case {
    const char* command;
    const char* question;
  };
  // Each mutating command asks its own question first. Answering no still succeeds but sends no
  // request.
  for (const Case& c : std::vector<Case>{
           {"stop", "Stopping may affect a running hosted core."},
           {"resume", "Resuming may create or restart billable AWS infrastructure."},
           {"destroy", "Destroying removes deployment-owned cloud resources and cannot be undone."},
       }) {
    SCOPED_TRACE(c.command);
    Commands h("no\n");
    ASSERT_TRUE(h.run({"deployments", c.command, "d1"}).has_value());
    EXPECT_EQ(h.out.str(), std::string(c.question) + " Type yes to continue: ");
    EXPECT_EQ(h.transport->requestCount(), 0u);
  }
}

TEST(DeploymentsCommand, DestroyPrintsTheSummary) {
  // The confirmation is trimmed and case-insensitive. The DELETE body confirms deletion, and the
  // summary adds billing.remaining none with keys sorted.
  Commands h(" YES \n");
  h.transport->reply(200, R"({"deploymentId":"d1","deletedAt":"2026-07-02T10:00:00Z"})");
  ASSERT_TRUE(h.run({"deployments", "destroy", "d1"}).has_value());
  EXPECT_EQ(h.out.str(),
            "Destroying removes deployment-owned cloud resources and cannot be undone. Type yes to continue: "
            "{\n  \"billing\": {\n    \"remaining\": \"none\"\n  },\n  \"deletedAt\": \"2026-07-02T10:00:00Z\",\n"
            "  \"deploymentId\": \"d1\"\n}\n");
  ASSERT_EQ(h.transport->requestCount(), 1u);
  EXPECT_EQ(h.transport->lastRequest().method, "DELETE");
  EXPECT_EQ(h.transport->lastRequest().body.value_or(""), R"({"confirmDelete":true})");
}

TEST(DeploymentsCommand, RefusedStopOfAStoppedDeploymentEndsWithTheReceipt) {
  Commands h;
  // After a 409 the command reads the deployment. Finding it already stopped, it succeeds with the
  // stop receipt and never shows the refusal.
  h.transport->reply(409, R"({"code":"INVALID_STATE","message":"already stopped"})");
  const std::string stopped = R"({"deployment":{"id":"d1","serviceStatus":"stopped","updatedAt":"u1",)"
                              R"("providerJob":{"status":"succeeded","stage":"stopped","message":""}}})";
  h.transport->reply(200, stopped);  // the fallback read
  h.transport->reply(200, stopped);  // the receipt's refresh
  ASSERT_TRUE(h.run({"deployments", "stop", "d1"}, false, /*yes=*/true).has_value());
  EXPECT_EQ(h.sent(), (std::vector<std::string>{"POST /api/v1/deployments/d1/stop", "GET /api/v1/deployments/d1",
                                                "GET /api/v1/deployments/d1"}));
  EXPECT_EQ(h.err.str(), "");  // the wait ended at its first test; the refusal is shown nowhere
  const std::string out = h.out.str();
  EXPECT_NE(out.find("\"cleanup\": {\n    \"completed\": true,\n    \"mode\": \"stop\"\n  }"), std::string::npos) << out;
  EXPECT_NE(out.find("\"remaining\": \"30 GiB gp3 storage\""), std::string::npos) << out;
  EXPECT_EQ(out.find("already stopped"), std::string::npos);
}

TEST(DeploymentsCommand, RefusedStopOfARunningDeploymentReturnsTheRefusal) {
  Commands h;
  // If the fallback read shows it still running, or the read itself fails, the original refusal is
  // returned unchanged and nothing is printed.
  h.transport->reply(409, R"({"code":"INVALID_STATE","message":"cannot stop now"})");
  h.transport->reply(200, R"({"deployment":{"id":"d1","serviceStatus":"running",)"
                          R"("providerJob":{"status":"running","stage":"installing_core","message":""}}})");
  auto result = h.run({"deployments", "stop", "d1"}, false, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "INVALID_STATE: cannot stop now");
  EXPECT_EQ(h.out.str(), "");

  Commands unreadable;
  unreadable.transport->reply(409, R"({"code":"INVALID_STATE","message":"cannot stop now"})");
  unreadable.transport->reply(404, R"({"code":"NOT_FOUND","message":"gone"})");
  result = unreadable.run({"deployments", "stop", "d1"}, false, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "INVALID_STATE: cannot stop now");
}

TEST(DeploymentsCommand, ResumePrintsTheWholeReply) {
  Commands h("yes\n");
  // The whole reply is printed with nested keys sorted, and the request body confirms the billable
  // launch.
  h.transport->reply(200, R"({"deployment":{"id":"d1"},"runtime":{"b":1,"a":"x"}})");
  ASSERT_TRUE(h.run({"deployments", "resume", "d1"}).has_value());
  const std::string out = h.out.str();
  EXPECT_TRUE(out.ends_with("  \"runtime\": {\n    \"a\": \"x\",\n    \"b\": 1\n  }\n}\n")) << out;
  EXPECT_EQ(h.transport->lastRequest().body.value_or(""), R"({"confirmBillableLaunch":true})");
}

}  // namespace
