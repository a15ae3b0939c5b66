/*
 * Orders and formats the deployment list's rows. toneOf folds the core-up flag into a row's tone,
 * so a failure with a running core shows as a warning. sortOrder ranks rows by that tone, by the
 * time of their age source, or by case-insensitive name, using a stable sort so ties keep their
 * incoming order; sortRows reorders the rows by that permutation. ageCell formats a duration in at
 * most two units.
 */
#include "tui/list.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

#include "api/completion.h"
#include "ops/waits.h"

namespace tui {

namespace {

Tone toneOf(std::string_view name, bool coreUp) {
  const Tone tone = toneNamed(name);
  // Only Failure changes: with the core up it becomes Warning, and every other tone stays as it
  // is.
  return tone == Tone::Failure && coreUp ? Tone::Warning : tone;
}

/// Where a tone's rows go in the status order.
int statusRank(Tone tone) {
  switch (tone) {
    case Tone::Failure: return 0;
    case Tone::Warning: return 1;
    case Tone::Working: return 2;
    case Tone::Ready: return 3;
    case Tone::None: break;
  }
  return 4;
}

/// Seconds since the epoch of an RFC 3339 time; the smallest value for text
/// that is not one, so that such rows count as the oldest.
std::int64_t epochSeconds(std::string_view text) {
  const auto at = ops::parseRFC3339(text);
  // Unreadable times get the minimum value, so newest-first puts them last.
  if (!at) return std::numeric_limits<std::int64_t>::min();
  return std::chrono::duration_cast<std::chrono::seconds>(at->time_since_epoch()).count();
}

// Only ASCII letters fold; other bytes compare by their char values.
char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool lessByName(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lowerASCII(x) < lowerASCII(y); });
}

}  // namespace

Tone toneOf(const api::DeploymentRow& row) { return toneOf(row.Tone, row.CoreUp); }

Tone toneOf(const api::Deployment& d) { return toneOf(d.lifecycle.Tone, api::coreUp(d)); }

std::string_view sortName(SortKey key) {
  switch (key) {
    case SortKey::Status: return "status";
    case SortKey::Newest: return "newest";
    case SortKey::Name: return "name";
  }
  return "";
}

// Cycles Status → Newest → Name → Status.
SortKey nextSortKey(SortKey key) {
  switch (key) {
    case SortKey::Status: return SortKey::Newest;
    case SortKey::Newest: return SortKey::Name;
    case SortKey::Name: break;
  }
  return SortKey::Status;
}

const std::string& ageSource(const api::DeploymentRow& row) {
  // CreatedAt is preferred; UpdatedAt stands in when it is empty.
  return row.CreatedAt.empty() ? row.UpdatedAt : row.CreatedAt;
}

std::vector<std::uint32_t> sortOrder(const std::vector<api::DeploymentRow>& rows, SortKey key) {
  // The keys are worked out once per row, not once per comparison.
  struct Key {
    int rank = 0;
    std::int64_t created = 0;
    std::uint32_t index = 0;
  };
  // Each key fills only the field its order needs; the other field stays zero.
  std::vector<Key> keys(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    keys[i].index = static_cast<std::uint32_t>(i);
    if (key == SortKey::Status) {
      keys[i].rank = statusRank(toneOf(rows[i]));
    } else if (key == SortKey::Newest) {
      keys[i].created = epochSeconds(ageSource(rows[i]));
    }
  }
  // Stable sorting keeps the incoming order among rows with equal rank or equal time.
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    switch (key) {
      case SortKey::Status: return a.rank < b.rank;
      // The greater time sorts first, so the newest rows lead.
      case SortKey::Newest: return a.created > b.created;
      case SortKey::Name: break;
    }
    return lessByName(rows[a.index].Name, rows[b.index].Name);
  });
  std::vector<std::uint32_t> order;
  order.reserve(keys.size());
  for (const Key& k : keys) order.push_back(k.index);
  return order;
}

void sortRows(std::vector<api::DeploymentRow>& rows, SortKey key) {
  std::vector<api::DeploymentRow> sorted;
  sorted.reserve(rows.size());
  // Each index appears once, so every row is moved exactly once before rows is replaced.
  for (std::uint32_t i : sortOrder(rows, key)) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

std::string ageCell(std::chrono::system_clock::duration age) {
  // Negative ages, from times in the future, count as 0 s.
  const auto total = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(age).count());
  const auto two = [](std::int64_t big, const char* bigUnit, std::int64_t small, const char* smallUnit) {
    std::string out = std::to_string(big) + bigUnit;
    if (small > 0) out += std::to_string(small) + smallUnit;
    return out;
  };
  if (total < 60) return std::to_string(total) + "s";
  if (total < 3600) return std::to_string(total / 60) + "m";
  // 3725 s gives "1h2m"; 7200 s gives "2h", since a zero minute part is dropped.
  if (total < 86400) return two(total / 3600, "h", total / 60 % 60, "m");
  const std::int64_t days = total / 86400;
  // 100000 s gives 1 day and 27 % 24 = 3 hours, "1d3h"; from 10 days on only days are shown.
  if (days < 10) return two(days, "d", total / 3600 % 24, "h");
  return std::to_string(days) + "d";
}

std::string ageCell(std::string_view since, std::chrono::system_clock::time_point now) {
  const auto at = ops::parseRFC3339(since);
  // An unreadable time leaves the cell empty.
  if (!at) return {};
  return ageCell(now - *at);
}

}  // namespace tui
