#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel {

// One receiver that was cast to successfully, for one-click reconnection.
struct HistoryEntry {
    std::string name;  // receiver name at the time, or the typed text; may be empty
    std::string host;
    uint16_t port = 0;  // casting port used
    int32_t display_index = 0;
    std::string time;  // local time of the start, as NowText() gives it

    bool operator==(const HistoryEntry&) const = default;
};

inline constexpr size_t kHistoryLimit = 50;
inline constexpr const char* kHistoryFileName = "legacy-history.tsv";

// Reads "legacy-history.tsv": one entry per line, newest first, fields name,
// host, port, display index and time separated by TAB. Malformed lines are
// skipped and do not count toward the limit of 50 entries. A missing file, or
// anything but a regular file, gives an empty list.
std::vector<HistoryEntry> LoadHistory();

// Replaces the history file through a temporary file that is renamed over the
// old one only when it was written completely. False when that failed: the
// old file stays.
[[nodiscard]] bool SaveHistory(const std::vector<HistoryEntry>& entries);

// Puts `entry` first in `history`, removing every older entry for the same
// receiver (byte-equal host and equal port), and drops entries beyond the
// limit from the end.
void AddToHistory(std::vector<HistoryEntry>& history, HistoryEntry entry);

// The current local time as "YYYY-MM-DD hh:mm".
std::string NowText();

}  // namespace nimbrel
