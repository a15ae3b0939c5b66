#include "cli/run.h"

#include <ostream>

#include "cli/auth.h"
#include "cli/create.h"
#include "cli/deployments.h"
#include "cli/operations.h"
#include "cli/options.h"
#include "cli/output_check.h"
#include "config/token_store.h"
#include "core/text.h"
#include "tui/program.h"
#include "tui/view.h"

namespace cli {

core::Result<api::Client> requireClient(const Context& ctx, const config::Config& config, const std::string& token) {
  if (token.empty()) return core::fail(std::string(kNoTokenError));
  // Every token reaching here has passed sendableToken; this keeps a token
  // that could break its header line from ever reaching a client.
  if (!core::isVisibleASCII(token)) return core::fail("auth: the token holds characters a token cannot have");
  return api::Client(config.APIURL, token, ctx.transport);
}

core::Result<std::string> sendableToken(const config::StoredToken& stored, const core::Environment& env) {
  if (core::isVisibleASCII(stored.Token)) return stored.Token;
  constexpr std::string_view kWhat = " holds characters a token cannot have (only visible ASCII is allowed); ";
  std::string where;
  std::string fix;
  if (stored.Source == "env") {
    where = "ZQV_API_TOKEN";
    fix = "set it to the token alone or unset it";
  } else if (stored.Source == "keychain") {
    where = "the token in the keychain";
    fix = "run `zqv auth login` again";
  } else {
    where = "the token file " + config::tokenPath(env);
    fix = "run `zqv auth login` again";
  }
  return core::fail("auth: " + where + std::string(kWhat) + fix);
}

namespace {

core::Status unknownCommand(Context& ctx, const options& opts) {
  ctx.out << Verbatim{kUsage};
  ctx.out.flush();
  return core::fail("unknown command: " + core::join(opts.args, " "));
}

/// The run sequence proper; run() adds the check of standard output.
core::Status dispatch(const std::vector<std::string>& args, Context& ctx) {
  options opts = ZQV_TRY(parseOptions(args));

  auto loaded = config::Load(ctx.env);
  if (!loaded) return core::fail(core::wrap("config: ", loaded.error()));
  config::Config cfg = *loaded;
  if (!opts.apiURL.empty()) cfg.APIURL = opts.apiURL;

  auto stored = config::ReadStoredToken(cfg, ctx.env);
  if (!stored) return core::fail(core::wrap("auth: ", stored.error()));
  // A stored token goes only to the service that issued it; for any other
  // base URL there is none (deploy then signs in, auth status says so).
  core::Result<std::string> forService = config::tokenToSend(*stored, cfg.APIURL);
  if (!forService) forService = core::fail(core::wrap("auth: ", forService.error()));
  // The token as the commands that send it see it: a token that cannot
  // travel in a header fails them before anything is sent.
  const core::Result<std::string> sendable = forService ? sendableToken(*stored, ctx.env) : forService;

  if (opts.args.empty()) {
    const std::string token = ZQV_TRY(sendable);
    api::Client client = ZQV_TRY(requireClient(ctx, cfg, token));
    if (ctx.terminal == nullptr) return core::fail("tui: no terminal to run the interactive view on");
    tui::ProgramOptions view;
    view.service = tui::serviceHost(client.BaseURL());
    auto ran = tui::runInteractive(*ctx.terminal, std::make_shared<const api::Client>(std::move(client)), view);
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
      if (forService) ZQV_TRY(sendable);
      return authStatus(ctx, cfg, *stored, opts.json);
    }
    if (sub == "whoami") return authWhoAmI(ctx, ZQV_TRY(requireClient(ctx, cfg, ZQV_TRY(sendable))), opts.json);
  }

  std::string token;
  if (command == "deploy") {
    if (forService) ZQV_TRY(sendable);
    token = ZQV_TRY(deployLoginCheck(ctx, cfg, sendable));
  } else {
    token = ZQV_TRY(sendable);
  }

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
