#include "cli/run.h"

#include <ostream>

#include "cli/auth.h"
#include "cli/create.h"
#include "cli/deployments.h"
#include "cli/operations.h"
#include "cli/options.h"
#include "cli/output_check.h"
#include "core/text.h"
#include "ops/renewing_client.h"
#include "ops/session.h"

namespace cli {

namespace {

core::Status unknownCommand(Context& ctx, const options& opts) {
  ctx.out << Verbatim{kUsage};
  ctx.out.flush();
  return core::fail("unknown command: " + core::join(opts.args, " "));
}

/// The run sequence proper; run() adds the check of standard output.
core::Status dispatch(const std::vector<std::string>& args, Context& ctx) {
  options opts = ZQV_TRY(parseOptions(args));

  // The token as the commands that send it see it (session.token): a token
  // that cannot travel in a header fails them before anything is sent.
  const ops::Session session = ZQV_TRY(ops::openSession(ctx.env, ctx.transport, opts.apiURL));
  const config::Config& cfg = session.config;
  const core::Result<std::string>& sendable = session.token;

  if (opts.args.empty()) {
    api::Client client = ZQV_TRY(session.client());
    if (!ctx.openView) return core::fail("tui: no terminal to run the interactive view on");
    // After the service refuses the token, the view reads it again as it was
    // read here, for the same service: a token stored by `zqv auth login`
    // meanwhile is picked up, and one of another service is never sent.
    const std::string baseURL = client.BaseURL();
    auto renewing = std::make_shared<ops::RenewingClient>(
        std::move(client), [&ctx, apiURL = cfg.APIURL]() -> core::Result<api::Client> {
          const ops::Session again = ZQV_TRY(ops::openSession(ctx.env, ctx.transport, apiURL));
          return again.client();
        });
    auto ran = ctx.openView(renewing, baseURL);
    renewing->close();  // requests the view left running no longer reach ctx
    if (!ran) return core::fail(core::wrap("tui: ", ran.error()));
    return core::ok();
  }

  const std::string& command = opts.args[0];
  if (command == "help" || command == "--help") {
    ctx.out << Verbatim{kUsage};
    ctx.out.flush();
    return core::ok();
  }

  if (command == "auth" && opts.args.size() >= 2) {
    const std::string& sub = opts.args[1];
    if (sub == "login") return authLogin(ctx, cfg);
    if (sub == "logout") return authLogout(ctx);
    if (sub == "status") {
      if (session.forThisService) ZQV_TRY(sendable);
      return authStatus(ctx, cfg, session.stored, opts.json);
    }
    if (sub == "whoami") return authWhoAmI(ctx, ZQV_TRY(session.client()), opts.json);
  }

  std::string token;
  if (command == "deploy") {
    if (session.forThisService) ZQV_TRY(sendable);
    token = ZQV_TRY(deployLoginCheck(ctx, cfg, sendable));
  } else {
    token = ZQV_TRY(sendable);
  }

  const api::Client client = ZQV_TRY(ops::requireClient(cfg, token, ctx.transport));

  if (command == "attach") return attachCommand(ctx, client, opts);
  if (command == "deploy") {
    opts.wait = true;
    std::vector<std::string> rest(opts.args.begin() + 1, opts.args.end());
    return createDeploymentCommand(ctx, client, opts, rest);
  }
  if (command == "operations") return operationsCommand(ctx, client, opts);
  if (command == "deployments") return deploymentsCommand(ctx, client, opts);
  return unknownCommand(ctx, opts);
}

}  // namespace

core::Status run(const std::vector<std::string>& args, Context& ctx) {
  core::Status result = dispatch(args, ctx);
  // One check for every command: whatever it wrote on standard output must
  // have arrived, or the run fails (its own error, when it has one, comes
  // first). Standard error is never checked: a lost progress line changes
  // nothing of the work.
  ctx.out.flush();
  if (result && !ctx.out) return core::fail(plainTextLost());
  return result;
}

}  // namespace cli
