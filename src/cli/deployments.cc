// The deployments commands: list, show, logs, events, stop, resume, destroy,
// and the hand-over of create.
#include "cli/deployments.h"

#include <string>
#include <string_view>

#include "api/records_json.h"
#include "cli/columns.h"
#include "cli/console.h"
#include "cli/create.h"
#include "cli/document.h"
#include "cli/receipt.h"
#include "cli/waits.h"
#include "tui/deployment_columns.h"
#include "core/deadline.h"
#include "core/text_store.h"
#include "core/varint.h"

namespace cli {

namespace {

// The columns are those of the interactive list, two spaces apart, each cut
// and padded to its width but the last.
constexpr auto& kColumns = tui::kDeploymentColumns;

void printHeader(Output& out) {
  for (std::size_t i = 0; i + 1 < kColumns.size(); ++i) {
    out << Verbatim{padRight(kColumns[i].title, kColumns[i].width)} << "  ";
  }
  out << Verbatim{kColumns.back().title} << '\n';
}

/// The rows of the table as the reply is read: each cell cut to its width,
/// kept after its length, and padded only when printed. So a reply of many
/// near-empty deployments costs a few bytes a row rather than a whole line.
/// The last column, the id, is neither cut nor padded. Each cell is made
/// safe for `out`, the stream the table is for.
class TableRows {
 public:
  explicit TableRows(const Output& out) : out_(out) {}

  void clear() { rows_.clear(); }
  void add(const api::Deployment& d) {
    row_.clear();
    for (std::size_t i = 0; i + 1 < kColumns.size(); ++i) {
      const auto width = static_cast<std::size_t>(kColumns[i].width);
      core::appendSized(row_, cell(tui::fieldText(d, kColumns[i].field), width));
    }
    row_ += shown(tui::fieldText(d, kColumns.back().field));
    rows_.add(row_);
  }

  void print(Output& out) const {
    printHeader(out);
    std::string lines;
    (void)rows_.forEach([&](std::string_view row, bool) {
      std::size_t at = 0;
      for (std::size_t i = 0; i + 1 < kColumns.size(); ++i) {
        const auto width = static_cast<std::size_t>(kColumns[i].width);
        const std::string_view text = core::readSized(row, at);
        lines += text;
        lines.append(width - std::min(width, countCodePoints(text)), ' ');
        lines += "  ";
      }
      lines += row.substr(at);  // the last column
      lines += '\n';
      if (lines.size() >= (1u << 16)) {
        out << Verbatim{lines};
        lines.clear();
      }
      return core::ok();
    });
    out << Verbatim{lines};
  }

 private:
  /// Service text as it is shown on `out_`: kept in scratch_ on a terminal.
  std::string_view shown(std::string_view text) {
    if (!out_.isTerminal()) return text;
    scratch_ = out_.line(text).text;
    return scratch_;
  }
  /// One cell: service text cut to `width` characters, not yet padded.
  std::string_view cell(std::string_view text, std::size_t width) {
    text = shown(text);
    return text.substr(0, prefixBytes(text, width));
  }

  const Output& out_;
  core::TextStore rows_;  // each row: its cut cells after their lengths, then the last column
  std::string row_;
  std::string scratch_;
};

/// Writes a reply kept for writing as indented JSON and a line feed.
template <class Kept>
core::Status printKept(Context& ctx, const Kept& reply) {
  ZQV_TRY(reply.writeIndented(ctx.out.stream()));
  ctx.out << '\n';
  ctx.out.flush();
  if (!ctx.out) return core::fail("write error: standard output");
  return core::ok();
}

/// The whole reply is read before anything is printed, while it arrives:
/// the table keeps its rows, the JSON output each deployment in its shorter
/// form (see api::DeploymentListReader). Neither keeps the decoded list.
core::Status list(Context& ctx, const api::Client& client, const options& opts) {
  if (opts.json) return printKept(ctx, ZQV_TRY(client.ListDeploymentsReader()));
  TableRows rows(ctx.out);
  ZQV_TRY(client.ListDeploymentsInto({[&] { rows.clear(); },
                                      [&](const api::Deployment& d) {
                                        rows.add(d);
                                        return core::ok();
                                      }}));
  rows.print(ctx.out);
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
  ctx.out << ctx.out.text(tail.Tail, core::TerminalLayout::multiLine) << '\n';
  ctx.out.flush();
  return core::ok();
}

/// Like the list, the events are read while they arrive: the lines made
/// from them are kept until the whole reply is good, or, with --json, each
/// event in its shorter form.
core::Status events(Context& ctx, const api::Client& client, const options& opts, const std::string& id) {
  if (opts.json) return printKept(ctx, ZQV_TRY(client.EventsReader(id)));
  const Output& shown = ctx.out;
  core::TextStore lines;
  std::string line;
  ZQV_TRY(client.EventsInto(id, {[&] { lines.clear(); },
                                 [&](const api::Event& e) {
                                   line = shown.line(e.At).text;
                                   line += ' ';
                                   line += shown.line(e.Source).text;
                                   line += ' ';
                                   line += shown.line(e.Stage).text;
                                   line += ' ';
                                   line += shown.line(e.Message).text;
                                   lines.add(line);
                                   return core::ok();
                                 }}));
  std::string out;
  (void)lines.forEach([&](std::string_view text, bool) {
    out += text;
    out += '\n';
    if (out.size() >= (1u << 16)) {
      ctx.out << Verbatim{out};
      out.clear();
    }
    return core::ok();
  });
  ctx.out << Verbatim{out};
  ctx.out.flush();
  return core::ok();
}

/// What a destroy prints (a document, document.h).
struct DestroySummary {
  struct Billing {
    std::string remaining;
  } billing;
  std::string deletedAt;
  std::string deploymentId;
};
template <class V>
void fields(V& v, const DestroySummary::Billing& r) {
  v.text("remaining", r.remaining);
}
template <class V>
void fields(V& v, const DestroySummary& r) {
  v.object("billing", r.billing);
  v.text("deletedAt", r.deletedAt);
  v.text("deploymentId", r.deploymentId);
}

core::Status stop(Context& ctx, const api::Client& client, const options& opts, const std::string& id) {
  if (!opts.yes && !confirm(ctx, "Stopping may affect a running hosted core.")) return core::ok();
  // --timeout bounds the stop request, the wait after it (with what is
  // left) and the receipt's refresh (which falls back on the record held).
  const core::Deadline deadline = core::Deadline::after(ctx.clock, opts.timeout);
  const api::Client bounded = client.bounded({.clock = &ctx.clock, .deadline = deadline});
  api::Deployment current = ZQV_TRY(requestStop(bounded, id));
  // The stop always waits, whatever --wait says.
  const WaitResult stopped = waitForStopped(ctx, bounded, std::move(current), deadline.left(ctx.clock));
  ZQV_TRY(stopped.status);
  return printDeploymentReceipt(ctx, bounded, stopped.deployment, CleanupRecord{"stop", true, std::nullopt});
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
  return printJSON(ctx.out, DestroySummary{{"none"}, reply.DeletedAt, reply.DeploymentID});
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
  TableRows rows(ctx.out);
  for (const api::Deployment& d : deployments) rows.add(d);
  rows.print(ctx.out);
  ctx.out.flush();
}

}  // namespace cli
