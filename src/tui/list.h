#pragma once
/// The list screen's rows: its columns, what each deployment's status means,
/// the orders the list can take, and how old each deployment is. Pure.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "tui/state.h"
#include "tui/styles.h"

namespace tui {

/// A column of the list: its title and its usual width in cells.
struct ListColumn {
  std::string_view title;
  int width = 0;
};

/// Name, Status, Region, Age, ID. The Age cell holds the deployment's
/// creation time as received; the screen shows it as an age (`ageCell`).
inline constexpr std::array<ListColumn, 5> kListColumns{{
    {"Name", 24},
    {"Status", 18},
    {"Region", 14},
    {"Age", 6},
    {"ID", 28},
}};
enum ListColumnIndex : std::size_t { kListName, kListStatus, kListRegion, kListAge, kListID };

/// The tone of a deployment's status: its lifecycle's tone, except that a
/// failure on a core that is up belongs to its attach test. Such a core runs
/// and is billed but is not verified: a warning, told apart from a launch
/// that died.
Tone toneOf(const api::DeploymentRow& row);
Tone toneOf(const api::Deployment& d);

/// "status", "newest" or "name", as the header line names the order.
std::string_view sortName(SortKey key);
/// The order after `key`, the last one followed by the first.
SortKey nextSortKey(SortKey key);

/// Puts the rows in the order of `key`, keeping the service's order among
/// equals. Status: failures, warnings, work under way (so a deployment just
/// created comes near the top), ready, the rest. Newest: by creation time,
/// the latest first, rows without one last. Name: by name, letters without
/// regard to case.
void sortRows(std::vector<api::DeploymentRow>& rows, SortKey key);
/// The same order as the indices of `rows`, which stay as they are.
std::vector<std::uint32_t> sortOrder(const std::vector<api::DeploymentRow>& rows, SortKey key);

/// The time that the Age column counts from: the creation time, or the last
/// update when the record has none.
const std::string& ageSource(const api::DeploymentRow& row);

/// How long ago a time was, in at most two units: "45s", "12m", "3h12m",
/// "3h", "4d5h", "12d", "400d". A time in the future (clocks that disagree)
/// is "0s".
std::string ageCell(std::chrono::system_clock::duration age);
/// The age of an RFC 3339 time at `now`; empty when `since` is not one.
std::string ageCell(std::string_view since, std::chrono::system_clock::time_point now);

}  // namespace tui
