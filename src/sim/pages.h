#pragma once
/// The HTML pages that a person opens in a browser: the approval page of a
/// device login and the read-only dashboard of a deployment. Everything they
/// echo is escaped.

#include <string>
#include <string_view>

#include "sim/deployment.h"
#include "sim/http.h"

namespace sim {

/// The approval page of a login waiting under `userCode`: the code and an
/// Approve button that posts it to /device/approve.
Reply approvalPage(std::string_view userCode);
/// 404: no login waits under `userCode`.
Reply unknownCodePage(std::string_view userCode);
/// The answer to a successful approval.
Reply approvedPage();
/// 404: the approval came for a code that no login waits under.
Reply approvalRefusedPage();

/// The dashboard of one deployment: its main fields and its log.
Reply dashboardPage(const Deployment& d);
/// 404: no deployment has the id `id`.
Reply dashboardNotFoundPage(std::string_view id);

/// Escapes text for HTML element content and attribute values.
std::string escapeHtml(std::string_view text);

}  // namespace sim
