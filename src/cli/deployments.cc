// The deployments commands: list, show, logs, events, stop, resume, destroy,
// and the hand-over of create.
#include "cli/deployments.h"

#include <string>
#include <string_view>

#include "api/records_json.h"
#include "cli/columns.h"
#include "cli/console.h"
#include "cli/create.h"
#include "cli/receipt.h"
#include "cli/waits.h"
#include "tui/deployment_columns.h"

namespace cli {

namespace {

// The columns are those of the interactive list, two spaces apart, each cut
// and padded to its width but the last.
constexpr auto& kColumns = tui::kDeploymentColumns;

void printHeader(std::ostream& out) {
  for (std::size_t i = 0; i + 1 < kColumns.size(); ++i) out << padRight(kColumns[i].title, kColumns[i].width) << "  ";
  out << kColumns.back().title << '\n';
}

/// One cell of the table: service text cut and padded to `width` characters.
std::string cell(std::string_view text, std::size_t width, bool isTerminal) {
  return isTerminal ? fitColumn(lineText(text, true), width) : fitColumn(text, width);
}

void appendRow(std::string& out, const api::Deployment& d, bool tty) {
  for (std::size_t i = 0; i + 1 < kColumns.size(); ++i) {
    out += cell(tui::fieldText(d, kColumns[i].field), static_cast<std::size_t>(kColumns[i].width), tty);
    out += "  ";
  }
  out += lineText(tui::fieldText(d, kColumns.back().field), tty);
  out += '\n';
}

/// The whole reply is checked before anything is printed. The table is made
/// while the reply is read, and the JSON output reads the reply again one
/// deployment at a time while it is written: neither holds the decoded list.
core::Status list(Context& ctx, const api::Client& client, const options& opts) {
  if (opts.json) return printJSON(ctx.out, ZQV_TRY(client.ListDeploymentsReader()));
  std::string table;
  ZQV_TRY(client.ListDeploymentsInto({[&] { table.clear(); },
                                      [&](const api::Deployment& d) {
                                        appendRow(table, d, ctx.outIsTerminal);
                                        return core::ok();
                                      }}));
  printHeader(ctx.out);
  ctx.out << table;
  ctx.out.flush();
  return core::ok();
}

core::Status show(Context& ctx, const api::Client& client, const options& opts, const std::string& id) {
  const api::DeploymentDetailResponse reply = ZQV_TRY(client.DeploymentResponse(id));
  if (opts.json) return printJSON(ctx.out, reply);
  return printJSON(ctx.out, reply.deployment);
}

core::Status logs(Context& ctx, const api::Client& client, const options& opts, const std::string& id) {
  const api::LogTail tail = ZQV_TRY(client.Logs(id));
  if (opts.json) return printJSON(ctx.out, api::DeploymentLogsResponse{tail});
  ctx.out << forTerminal(tail.Tail, ctx.outIsTerminal, core::TerminalLayout::multiLine) << '\n';
  ctx.out.flush();
  return core::ok();
}

core::Status events(Context& ctx, const api::Client& client, const options& opts, const std::string& id) {
  const api::DeploymentEventsResponse reply = ZQV_TRY(client.EventsResponse(id));
  if (opts.json) return printJSON(ctx.out, reply);
  static const std::vector<api::Event> none;
  for (const api::Event& e : reply.Events ? *reply.Events : none) {
    const bool tty = ctx.outIsTerminal;
    ctx.out << lineText(e.At, tty) << ' ' << lineText(e.Source, tty) << ' ' << lineText(e.Stage, tty) << ' '
            << lineText(e.Message, tty) << '\n';
  }
  ctx.out.flush();
  return core::ok();
}

core::Status stop(Context& ctx, const api::Client& client, const options& opts, const std::string& id) {
  if (!opts.yes && !confirm(ctx, "Stopping may affect a running hosted core.")) return core::ok();
  api::Deployment current = ZQV_TRY(requestStop(client, id));
  // The stop always waits, whatever --wait says.
  const WaitResult stopped = waitForStopped(ctx, client, std::move(current), opts.timeout);
  ZQV_TRY(stopped.status);
  return printDeploymentReceipt(ctx, client, stopped.deployment, CleanupRecord{"stop", true, std::nullopt});
}

core::Status resume(Context& ctx, const api::Client& client, const options& opts, const std::string& id) {
  if (!opts.yes && !confirm(ctx, "Resuming may create or restart billable AWS infrastructure.")) return core::ok();
  return printJSON(ctx.out, ZQV_TRY(client.ResumeResponse(id)));
}

core::Status destroy(Context& ctx, const api::Client& client, const options& opts, const std::string& id) {
  if (!opts.yes && !confirm(ctx, "Destroying removes deployment-owned cloud resources and cannot be undone.")) {
    return core::ok();
  }
  const api::DeploymentDestroyResponse reply = ZQV_TRY(client.Destroy(id));
  // An object's keys are written in byte order: billing, deletedAt, deploymentId.
  core::json::Object summary{
      {"billing", core::json::Object{{"remaining", "none"}}},
      {"deletedAt", reply.DeletedAt},
      {"deploymentId", reply.DeploymentID},
  };
  return printJSON(ctx.out, core::json::Value(std::move(summary)));
}

}  // namespace

core::Status deploymentsCommand(Context& ctx, const api::Client& client, const options& opts) {
  const std::vector<std::string>& args = opts.args;
  const std::string command = args.size() >= 2 ? args[1] : "list";
  if (command == "list") return list(ctx, client, opts);
  if (command == "create") return createDeploymentCommand(ctx, client, opts, {args.begin() + 2, args.end()});
  if (args.size() < 3) return core::fail("deployment id is required for deployments " + command);
  const std::string& id = args[2];
  if (command == "logs") return logs(ctx, client, opts, id);
  if (command == "show") return show(ctx, client, opts, id);
  if (command == "stop") return stop(ctx, client, opts, id);
  if (command == "events") return events(ctx, client, opts, id);
  if (command == "resume") return resume(ctx, client, opts, id);
  if (command == "destroy") return destroy(ctx, client, opts, id);
  return core::fail("unknown deployments command: " + command);
}

void printDeployments(Context& ctx, const std::vector<api::Deployment>& deployments) {
  std::string table;
  for (const api::Deployment& d : deployments) appendRow(table, d, ctx.outIsTerminal);
  printHeader(ctx.out);
  ctx.out << table;
  ctx.out.flush();
}

}  // namespace cli
