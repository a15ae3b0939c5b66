// Cost of one key press in the interactive view: Update and View with a list
// of 10,000 deployments, in the list screen, the detail screen and while a
// filter is typed over the whole list; and of what the view does by itself:
// taking in a reloaded list of 10,000, and the once-a-second redraw of the
// list's age mark.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "api/client.h"
#include "tui/model.h"
#include "tui/view.h"

namespace {

/// The view never calls the client in these runs; every operation fails.
struct NoClient final : api::apiClient {
  core::Result<api::Deployment> Deployment(const std::string&) const override { return core::fail("offline"); }
  core::Result<std::optional<api::DeploymentDetailResponse>> DeploymentResponseSince(const std::string&,
                                                                                      const std::string&) const override {
    return core::fail("offline");
  }
  core::Result<std::vector<api::Event>> Events(const std::string&) const override { return core::fail("offline"); }
  core::Result<api::DeploymentRows> ListDeploymentRows() const override { return core::fail("offline"); }
  core::Result<api::LogTail> Logs(const std::string&) const override { return core::fail("offline"); }
  core::Result<api::Deployment> Resume(const std::string&) const override { return core::fail("offline"); }
  core::Result<api::Deployment> RunAttachTest(const std::string&) const override { return core::fail("offline"); }
  core::Result<api::Deployment> Stop(const std::string&) const override { return core::fail("offline"); }
};

std::vector<api::DeploymentRow> manyDeployments(int count) {
  std::vector<api::DeploymentRow> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    api::DeploymentRow d;
    d.ID = "dep-" + std::to_string(100000 + i);
    d.Name = "lab-" + std::to_string(i);
    d.Region = "us-east-1";
    d.UpdatedAt = "2024-05-01T10:00:00.000Z";
    d.Label = i % 3 == 0 ? "Ready" : "Stopped";
    d.Tone = i % 3 == 0 ? "success" : "neutral";
    out.push_back(std::move(d));
  }
  return out;
}

tui::model loaded(const api::apiClient& client) {
  tui::model m = tui::New(client);
  m = tui::Update(std::move(m), tui::SizeMsg{120, 40}).next;
  return tui::Update(std::move(m), tui::listMsg{manyDeployments(10000), std::nullopt}).next;
}

void runKeys(benchmark::State& state, tui::model m, const std::vector<std::string>& keys) {
  std::size_t i = 0;
  std::uint64_t batch = 0;
  for (auto _ : state) {
    tui::Step step = tui::Update(std::move(m), tui::KeyMsg{keys[i++ % keys.size()], ++batch});
    m = std::move(step.next);
    benchmark::DoNotOptimize(step.command);
    tui::Text screen = tui::View(m);
    benchmark::DoNotOptimize(screen);
  }
}

void BM_ListKeyPress(benchmark::State& state) {
  NoClient client;
  runKeys(state, loaded(client), {"down", "pgdown", "down", "end", "up", "pgup", "home", "j"});
}
BENCHMARK(BM_ListKeyPress);

void BM_DetailKeyPress(benchmark::State& state) {
  NoClient client;
  tui::model m = loaded(client);
  std::string tail;
  for (int i = 0; i < 2000; ++i) tail += "2024-05-01T10:00:00Z core: line " + std::to_string(i) + "\n";
  m = tui::Update(std::move(m), tui::KeyMsg{"l"}).next;
  api::Deployment d;
  d.ID = "dep-100000";
  d.Name = "lab-0";
  tui::detailMsg msg;
  msg.id = d.ID;
  msg.deployment = d;
  msg.logs.Tail = tail;
  m.detailID = d.ID;
  m = tui::Update(std::move(m), msg).next;
  runKeys(state, std::move(m), {"down", "pgdown", "end", "up", "home"});
}
BENCHMARK(BM_DetailKeyPress);

// Each key changes the filter, so every press matches all 10,000 rows again.
void BM_FilterKeyPress(benchmark::State& state) {
  NoClient client;
  tui::model m = loaded(client);
  m = tui::Update(std::move(m), tui::KeyMsg{"/", 1}).next;
  m = tui::Update(std::move(m), tui::KeyMsg{"l", 2}).next;
  runKeys(state, std::move(m), {"a", "b", "-", "9", "backspace", "backspace", "backspace", "backspace"});
}
BENCHMARK(BM_FilterKeyPress);

// A list reload arriving: the rows, their widths and tones, then the screen.
void BM_ListReload(benchmark::State& state) {
  NoClient client;
  tui::model m = loaded(client);
  const std::vector<api::DeploymentRow> list = manyDeployments(10000);
  for (auto _ : state) {
    m.listLoading = true;
    tui::Step step = tui::Update(std::move(m), tui::listMsg{list, std::nullopt, {{"active", 3334}, {"total", 10000}}});
    m = std::move(step.next);
    tui::Text screen = tui::View(m);
    benchmark::DoNotOptimize(screen);
  }
}
BENCHMARK(BM_ListReload)->Unit(benchmark::kMillisecond);

// The age mark's tick on the list: Update of a TickMsg and the screen.
void BM_ListClockTick(benchmark::State& state) {
  NoClient client;
  tui::model m = loaded(client);
  for (auto _ : state) {
    m.now += std::chrono::seconds(1);
    m.listAnsweredAt = m.now;  // no reload due
    tui::Step step = tui::Update(std::move(m), tui::TickMsg{});
    m = std::move(step.next);
    tui::Text screen = tui::View(m);
    benchmark::DoNotOptimize(screen);
  }
}
BENCHMARK(BM_ListClockTick);

}  // namespace

BENCHMARK_MAIN();
