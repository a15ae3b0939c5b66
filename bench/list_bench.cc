// Reading a list reply of 10,000 deployments as it arrives, in pieces of
// 256 KiB as libcurl hands them over: for the table (deployments decoded,
// free-form fields checked) and for --json (each deployment kept compact),
// and writing the kept list out indented.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <string>

#include "api/deployment_list.h"

namespace {

/// A reply like the simulator's for `count` deployments.
std::string listReply(int count) {
  // Each id is the five digits after the leading 1 of 100000 + i, so i = 7 gives "100007" and then
  // "00007", and i = 9999 gives "09999"; every id and name is distinct and zero-padded.
  std::string body = R"({"deployments":[)";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(100000 + i).substr(1);
    // A comma goes before every deployment except the first, which keeps the array valid JSON.
    if (i) body += ',';
    body += R"({"id":"dep-)" + n + R"(","name":"lab-)" + n +
            R"(","region":"us-east-1","provider":"aws-cli","coreImplementation":"fivegc","coreProfile":"minimal-sa-lab",)"
            R"("state":"stopped","serviceStatus":"stopped","createdAt":"2026-12-07T18:08:00.241Z",)"
            R"("updatedAt":"2026-12-07T18:08:40.241Z","radioSourceCidr":"198.51.100.3/32","endpoints":{"amfN2":"",)"
            R"("upfN3":""},"lifecycle":{"label":"Stopped","detail":"Instance stopped; storage retained",)"
            R"("tone":"neutral"},"providerJob":{"status":"succeeded","stage":"stopped","message":"Instance stopped; )"
            R"(storage retained"},"attachTestJob":null,"attachVerified":false,"providerReceipt":{"instanceId":)"
            R"("i-020f9262715c227f5","instanceType":"t3.small","region":"us-east-1","volume":"30 GiB gp3"}})";
  }
  // The array is closed and the top-level fields that follow the deployments are appended.
  return body + R"(],"updatedAt":"2026-12-14T16:46:40.241Z","counts":{"active":1,"stopped":9999,"total":10000}})";
}

// The reply is built once, on the first call, and every later call returns that same string, so
// all the benchmarks feed and count identical bytes.
const std::string& reply() {
  static const std::string body = listReply(10000);
  return body;
}

void feed(api::ReplyReader& reader) {
  // The pieces are 262,144 bytes each; substr clamps at the end, so the last piece is whatever
  // remains.
  constexpr std::size_t kPiece = 256 * 1024;
  const std::string& body = reply();
  for (std::size_t at = 0; at < body.size(); at += kPiece) reader.take(std::string_view(body).substr(at, kPiece));
}

// Discards everything written: overflow returns the character rather than EOF and xsputn reports
// all n bytes taken, so the ostream never enters a failed state.
struct NullBuffer : std::streambuf {
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_ListForTheTable(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t count = 0;
    // The second callback counts each decoded deployment and returns ok.
    api::DeploymentListStream stream(api::DeploymentListStream::FreeForm::checked, [] {},
                                     [&](const api::Deployment&, std::string_view) {
                                       ++count;
                                       return core::ok();
                                     });
    feed(stream);
    // A failed finish, or a deployment count other than 10,000, marks the run as skipped instead
    // of reporting a time.
    if (!stream.finish() || count != 10000) state.SkipWithError("not read");
  }
  // Throughput is iterations times the reply's size, in input bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_ListForTheTable)->Unit(benchmark::kMillisecond);

void BM_ListKeptForJSON(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh reader each iteration keeps the kept list from growing across iterations.
    api::DeploymentListReader list;
    api::DeploymentListReader::Stream stream(list);
    feed(stream);
    if (!stream.finish()) state.SkipWithError("not read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_ListKeptForJSON)->Unit(benchmark::kMillisecond);

void BM_ListWrittenIndented(benchmark::State& state) {
  // Reading happens once, outside the timed loop, so only writeIndented is measured.
  api::DeploymentListReader list;
  api::DeploymentListReader::Stream stream(list);
  feed(stream);
  if (!stream.finish()) state.SkipWithError("not read");
  NullBuffer null;
  std::ostream out(&null);
  for (auto _ : state) {
    if (!list.writeIndented(out)) state.SkipWithError("not written");
  }
  // Bytes are counted against the input reply, not the size of the indented output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_ListWrittenIndented)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
