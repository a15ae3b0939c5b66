#include "cli/run.h"

#include <ostream>

#include "cli/auth.h"
#include "cli/create.h"
#include "cli/deployments.h"
#include "cli/operations.h"
#include "cli/options.h"
#include "config/token_store.h"
#include "core/text.h"
#include "tui/program.h"

namespace cli {

core::Result<api::Client> requireClient(const Context& ctx, const config::Config& config, const std::string& token) {
  if (token.empty()) return core::fail("auth: no token found; run `zqv auth login`");
  return api::Client(config.APIURL, token, ctx.transport);
}

namespace {

core::Status unknownCommand(Context& ctx, const options& opts) {
  ctx.out << kUsage;
  ctx.out.flush();
  return core::fail("unknown command: " + core::join(opts.args, " "));
}

}  // namespace

core::Status run(const std::vector<std::string>& args, Context& ctx) {
  options opts = ZQV_TRY(parseOptions(args));

  auto loaded = config::Load(ctx.env);
  if (!loaded) return core::fail(core::wrap("config: ", loaded.error()));
  config::Config cfg = *loaded;
  if (!opts.apiURL.empty()) cfg.APIURL = opts.apiURL;

  auto stored = config::ReadStoredToken(cfg, ctx.env);
  if (!stored) return core::fail(core::wrap("auth: ", stored.error()));
  std::string token = stored->Token;

  if (opts.args.empty()) {
    api::Client client = ZQV_TRY(requireClient(ctx, cfg, token));
    auto ran = tui::runInteractive(std::make_shared<const api::Client>(std::move(client)), ctx.env);
    if (!ran) return core::fail(core::wrap("tui: ", ran.error()));
    return core::ok();
  }

  const std::string& command = opts.args[0];
  if (command == "help" || command == "--help") {
    ctx.out << kUsage;
    ctx.out.flush();
    return core::ok();
  }

  if (command == "auth" && opts.args.size() >= 2) {
    const std::string& sub = opts.args[1];
    if (sub == "login") return authLogin(ctx, cfg);
    if (sub == "logout") return authLogout(ctx);
    if (sub == "status") return authStatus(ctx, cfg, *stored, opts.json);
    if (sub == "whoami") return authWhoAmI(ctx, ZQV_TRY(requireClient(ctx, cfg, token)), opts.json);
  }

  if (command == "deploy") token = ZQV_TRY(deployLoginCheck(ctx, cfg, token));

  const api::Client client = ZQV_TRY(requireClient(ctx, cfg, token));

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

}  // namespace cli
