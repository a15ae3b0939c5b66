/*
 * Turns the words after the program name into an Options value, and stops at the first bad word
 * with a message that names its option. parseOptions reads the words once, in order. Each
 * value-taking option gets its text either after "=" or from the next word. Numbers go through
 * parseInteger or parseNumber, which accept a value only when the whole text is consumed. Each
 * --fault rule is split into a name and a value and written into the StartupFaults held in the
 * same Options, so a later rule of the same name overwrites an earlier one. usage and help only
 * build fixed text.
 */
#include "sim/options.h"

#include <charconv>
#include <cmath>

#include <fast_float/fast_float.h>

namespace sim {

namespace {

// from_chars must consume all of the text: "12x" stops before the end, and empty text, a leading
// "+" or a leading space give an error code. A value outside the range of long also gives an error
// code, so every such case fails with the option's name.
core::Result<long> parseInteger(std::string_view option, std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return core::fail(std::string(option) + ": not an integer: " + std::string(text));
  }
  return value;
}

/// A finite double, in decimal or exponent form. A value too large or too
/// small for a double (a non-zero text that reads as zero) is refused too.
core::Result<double> parseNumber(std::string_view option, std::string_view text) {
  // fast_float accepts decimal and exponent forms. Infinity, NaN and a value that overflows to
  // infinity, such as "1e400", are refused by the isfinite check below.
  double value = 0;
  auto [end, ec] = fast_float::from_chars(text.data(), text.data() + text.size(), value);
  // The text is cut at the first "e" or "E", and the part before it is checked for a non-zero
  // digit. A zero result from such text means the value underflowed: "1e-400" reads as 0 and is
  // refused, while "0e5" and "0.0" pass.
  const bool underflow =
      value == 0 && text.substr(0, text.find_first_of("eE")).find_first_of("123456789") != std::string_view::npos;
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || underflow) {
    return core::fail(std::string(option) + ": not a number: " + std::string(text));
  }
  return value;
}

// The text is split at its first "=", so a redirect URL may hold further "=" signs. malformed-json
// and html-error are taken only with no "=" at all, so "malformed-json=1" ends as an unknown
// fault. needValue refuses both "stall" and "stall=".
core::Status parseFault(std::string_view fault, StartupFaults& faults) {
  std::string_view name = fault.substr(0, fault.find('='));
  bool hasValue = fault.find('=') != std::string_view::npos;
  std::string_view value = hasValue ? fault.substr(fault.find('=') + 1) : std::string_view();
  auto needValue = [&]() -> core::Status {
    if (!hasValue || value.empty()) return core::fail("--fault " + std::string(name) + " requires a value");
    return core::ok();
  };
  if (name == "malformed-json" && !hasValue) {
    faults.malformedJson = true;
  } else if (name == "html-error" && !hasValue) {
    faults.htmlError = true;
  } else if (name == "latency") {
    ZQV_TRY(needValue());
    long ms = ZQV_TRY(parseInteger("--fault latency", value));
    // A latency of 0 is accepted and equals the default of no delay.
    if (ms < 0) return core::fail("--fault latency must not be negative");
    faults.latency = std::chrono::milliseconds(ms);
  } else if (name == "status") {
    ZQV_TRY(needValue());
    long code = ZQV_TRY(parseInteger("--fault status", value));
    if (code < 100 || code > 599) return core::fail("--fault status must be an HTTP status (100-599)");
    faults.status = static_cast<int>(code);
  } else if (name == "stall") {
    ZQV_TRY(needValue());
    faults.stallStage = std::string(value);
  } else if (name == "fail") {
    ZQV_TRY(needValue());
    faults.failStage = std::string(value);
  } else if (name == "expire-tokens-after") {
    ZQV_TRY(needValue());
    long n = ZQV_TRY(parseInteger("--fault expire-tokens-after", value));
    if (n < 0) return core::fail("--fault expire-tokens-after must not be negative");
    // Stored even when it is 0, so an explicit 0 can be told apart from the option being absent.
    faults.expireTokensAfter = n;
  } else if (name == "redirect") {
    ZQV_TRY(needValue());
    std::string url(value);
    while (!url.empty() && url.back() == '/') url.pop_back();
    faults.redirect = url;
  } else {
    return core::fail("unknown --fault: " + std::string(fault));
  }
  return core::ok();
}

}  // namespace

const char* usage() {
  return "usage: zqv-sim [--listen ADDR] [--port N] [--time-scale F] [--token TOKEN]...\n"
         "               [--seed-deployments N] [--auto-approve N] [--login-interval SECONDS]\n"
         "               [--no-email] [--fault RULE]... [--control-token TOKEN]\n";
}

std::string help() {
  return std::string(usage()) +
      "\n"
      "Serves the zqv service API on a local port, for tests and dry runs.\n"
      "\n"
      "options:\n"
      "  --listen ADDR             address to listen on (default 127.0.0.1)\n"
      "  --port N                  port to listen on; 0 picks a free one (default 8787)\n"
      "  --time-scale F            run simulated time F times faster, F > 0 (default 1)\n"
      "  --token TOKEN             accept TOKEN as a bearer token (repeatable)\n"
      "  --seed-deployments N      create N deployments at start (default 0)\n"
      "  --auto-approve N          approve a device login after N pending polls\n"
      "                            (default: only the approval page approves)\n"
      "  --login-interval SECONDS  intervalSeconds of new device logins (default 5)\n"
      "  --no-email                answer whoami with \"email\": null\n"
      "  --fault RULE              a fault for every /api/v1 request (repeatable):\n"
      "                            latency=MS, status=CODE, malformed-json, html-error,\n"
      "                            stall=STAGE, fail=STAGE, expire-tokens-after=N,\n"
      "                            redirect=URL\n"
      "  --control-token TOKEN     the /_sim/ control endpoints want this bearer token\n"
      "  -h, --help                print this help and exit\n"
      "  --version                 print the version and exit (alone on the line)\n"
      "\n"
      "Options take their value as the next word or after \"=\" (--port=0).\n"
      "The first line on standard output is the address, http://ADDR:PORT.\n";
}

// Each option repeated on the command line overwrites its earlier value, except --token, whose
// values accumulate, and --fault, which merges by fault name.
core::Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i];
    std::optional<std::string> inlineValue;
    // Only words that start with "--" are split, and only at the first "=". "--token=a=b" gives
    // the token "a=b", while "-h=x" stays whole and is refused as unknown.
    if (auto eq = word.find('='); word.starts_with("--") && eq != std::string::npos) {
      inlineValue = word.substr(eq + 1);
      word = word.substr(0, eq);
    }
    // With no inline value, the lambda consumes the next word by advancing i, whatever that word
    // is. For example, "--token --port" takes "--port" as the token.
    auto value = [&]() -> core::Result<std::string> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return core::fail(word + " requires a value");
      return args[++i];
    };
    // "--no-email=yes" does not match here and falls through to the unknown-option refusal.
    if (word == "--no-email" && !inlineValue) {
      options.noEmail = true;
      continue;
    }
    // Words after the help option are never read, so their errors go unreported. Errors in words
    // before it are still reported.
    if ((word == "--help" || word == "-h") && !inlineValue) {
      // Help wins over whatever follows it.
      options.help = true;
      return options;
    }
    // The option name is checked before any value is consumed, so an unknown option does not
    // swallow the word after it. The message quotes args[i], which is the word as given, including
    // any "=value".
    if (word != "--listen" && word != "--port" && word != "--time-scale" && word != "--token" &&
        word != "--seed-deployments" && word != "--auto-approve" && word != "--login-interval" &&
        word != "--fault" && word != "--control-token") {
      return core::fail("unknown option: " + args[i]);
    }
    std::string text = ZQV_TRY(value());
    if (word == "--listen") {
      if (text.empty()) return core::fail("--listen requires an address");
      options.listen = text;
    } else if (word == "--port") {
      long port = ZQV_TRY(parseInteger(word, text));
      // Port 0 is allowed and asks the system for a free port.
      if (port < 0 || port > 65535) return core::fail("--port must be between 0 and 65535");
      options.port = static_cast<int>(port);
    } else if (word == "--time-scale") {
      double scale = ZQV_TRY(parseNumber(word, text));
      // parseNumber has already refused non-finite text, so a value that gets past this check is
      // finite and positive.
      if (scale <= 0) return core::fail("--time-scale must be greater than 0");
      options.timeScale = scale;
    } else if (word == "--token") {
      if (text.empty()) return core::fail("--token requires a non-empty token");
      options.tokens.push_back(text);
    } else if (word == "--seed-deployments") {
      long n = ZQV_TRY(parseInteger(word, text));
      // The upper bound caps how many records the service creates at startup.
      if (n < 0 || n > 999999) return core::fail("--seed-deployments must be between 0 and 999999");
      options.seedDeployments = n;
    } else if (word == "--auto-approve") {
      long n = ZQV_TRY(parseInteger(word, text));
      // 0 is accepted and stored, which differs from leaving the option out (nullopt).
      if (n < 0) return core::fail("--auto-approve must not be negative");
      options.autoApprove = n;
    } else if (word == "--login-interval") {
      options.loginInterval = ZQV_TRY(parseInteger(word, text));
    } else if (word == "--fault") {
      // A fault error comes back with its own message, and parsing stops there.
      ZQV_TRY(parseFault(text, options.faults));
    } else if (word == "--control-token") {
      if (text.empty()) return core::fail("--control-token requires a non-empty token");
      options.controlToken = text;
    }
  }
  return options;
}

}  // namespace sim
