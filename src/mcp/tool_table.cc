/*
 * Builds the tools a server offers in a given mode. forMode parses the built-in tools.json, drops
 * the tools the mode hides, and edits the wait tool's definition in read-only mode. It keeps each
 * remaining entry along with their compact JSON array. find then looks up only among the kept
 * tools.
 */
#include "mcp/tool_table.h"

#include "mcp/protocol.h"

namespace mcp {

namespace {

using core::json::Object;
using core::json::Value;

// In read-only mode the wait never resumes a stalled worker: its hints say
// so, and its description no longer promises it.
constexpr std::string_view kStaleResumeSentence =
    " If the provisioning worker has stalled for over 5 minutes it asks the service to resume that same operation "
    "(never a new one).";

bool listedIn(const Mode& mode, std::string_view name) {
  // Read-only hides every change tool; noDestroy hides only destroy, whatever the access.
  if (mode.access == Access::readOnly && isChange(name)) return false;
  if (mode.noDestroy && name == tool::kDestroy) return false;
  return true;
}

void readOnlyWait(Object& definition) {
  // Each edit applies only when the field holds the expected JSON type.
  if (auto* annotations = std::get_if<Object>(&definition["annotations"].data)) {
    (*annotations)["readOnlyHint"] = true;
  }
  if (auto* description = std::get_if<std::string>(&definition["description"].data)) {
    // Removes only the first exact match, including its leading space.
    if (auto at = description->find(kStaleResumeSentence); at != std::string::npos) {
      description->erase(at, kStaleResumeSentence.size());
    }
  }
}

}  // namespace

std::string_view accessName(Access access) {
  switch (access) {
    case Access::readOnly: return "read-only";
    case Access::ask: return "ask";
    case Access::yes: return "yes";
  }
  // Reached only for a value outside the three enumerators.
  return "ask";
}

bool isChange(std::string_view name) {
  return name == tool::kDeploy || name == tool::kStop || name == tool::kResume || name == tool::kAttachTest ||
         name == tool::kDestroy;
}

core::Result<ToolTable> ToolTable::forMode(const Mode& mode) {
  auto parsed = core::json::parse(kToolsJSON);
  // A parse failure or a missing tools array fails the whole table, rather than serving an empty
  // list.
  if (!parsed) return core::fail(core::wrap("tools.json: ", parsed.error()));
  const auto* root = std::get_if<Object>(&parsed->data);
  const Value* tools = root == nullptr ? nullptr : member(*root, "tools");
  const auto* list = tools == nullptr ? nullptr : std::get_if<core::json::Array>(&tools->data);
  if (list == nullptr) return core::fail("tools.json: no tools array");

  ToolTable table;
  core::json::Array listed;
  for (const Value& entry : *list) {
    const auto* definition = std::get_if<Object>(&entry.data);
    const std::string* name = definition == nullptr ? nullptr : stringMember(*definition, "name");
    const Value* input = definition == nullptr ? nullptr : member(*definition, "inputSchema");
    // Checked before listedIn, so a malformed entry fails the table even when the mode would hide
    // it.
    if (name == nullptr || input == nullptr) return core::fail("tools.json: a tool without a name or input schema");
    if (!listedIn(mode, *name)) continue;
    // A copy, so the read-only edit reaches both the stored definition and the listed JSON.
    Object served = *definition;
    if (mode.access == Access::readOnly && *name == tool::kWait) readOnlyWait(served);
    table.tools_.push_back(Tool{*name, served, *input});
    listed.push_back(std::move(served));
  }
  table.listJSON_ = compact(Value(std::move(listed)));
  return table;
}

const Tool* ToolTable::find(std::string_view name) const {
  // Linear scan in file order; if names repeat, the first entry wins.
  for (const Tool& t : tools_) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace mcp
