#pragma once
/// The questions a change asks the user before anything is sent, built only
/// from facts the server holds. Service text in them (names, ids) is quoted
/// and its control characters are shown as <U+XXXX>, as zqv shows service
/// text on a terminal.

#include <string>
#include <string_view>

#include "api/records.h"

namespace mcp {

/// `text` in double quotes, its quotes and backslashes escaped and its
/// control characters shown as <U+XXXX>.
std::string quoted(std::string_view text);

struct DeployFacts {
  const api::CreateDeploymentRequest& request;
  int activeCores = 0;
  bool wait = true;
  bool verifyAttach = false;
  std::string_view cleanup = "keep";
};
std::string deployQuestion(const DeployFacts& facts);
std::string stopQuestion(const api::Deployment& d);
std::string resumeQuestion(const api::Deployment& d, int activeCores);
std::string attachTestQuestion(const api::Deployment& d);
std::string destroyQuestion(const api::Deployment& d);

/// The form of an elicitation: one boolean "confirm", false unless the user
/// ticks it.
std::string confirmationSchemaJSON();

}  // namespace mcp
