#pragma once
/// The tools this server offers: their names, descriptions, input and output
/// schemas and annotations as tools.json gives them, less what the mode
/// removes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace mcp {

/// tools.json, built into the program.
extern const std::string_view kToolsJSON;

/// Whether changes are allowed, and who agrees to each: the operator chooses
/// when starting the server, never the model.
enum class Access { readOnly, ask, yes };

struct Mode {
  Access access = Access::ask;
  bool noDestroy = false;
};

/// "read-only", "ask" or "yes".
std::string_view accessName(Access access);

/// The nine tools by name, and which of them change anything.
namespace tool {
inline constexpr std::string_view kWhoAmI = "zqv_whoami";
inline constexpr std::string_view kList = "zqv_list";
inline constexpr std::string_view kShow = "zqv_show";
inline constexpr std::string_view kWait = "zqv_wait";
inline constexpr std::string_view kDeploy = "zqv_deploy";
inline constexpr std::string_view kStop = "zqv_stop";
inline constexpr std::string_view kResume = "zqv_resume";
inline constexpr std::string_view kAttachTest = "zqv_attach_test";
inline constexpr std::string_view kDestroy = "zqv_destroy";
}  // namespace tool

/// True for the tools that change a deployment and so ask first.
bool isChange(std::string_view name);

struct Tool {
  std::string name;
  core::json::Value definition;  // the whole entry of tools/list
  core::json::Value inputSchema;
};

class ToolTable {
 public:
  /// The tools of `mode`, read from kToolsJSON.
  static core::Result<ToolTable> forMode(const Mode& mode);

  const std::vector<Tool>& tools() const { return tools_; }
  /// The tool of that name, or null when this mode has none.
  const Tool* find(std::string_view name) const;
  /// The "tools" array of tools/list, as compact JSON.
  const std::string& listJSON() const { return listJSON_; }

 private:
  std::vector<Tool> tools_;
  std::string listJSON_;
};

}  // namespace mcp
