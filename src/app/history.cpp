/*
 * Keeps the list of past receivers as TAB-separated text. LoadHistory reads the whole file and
 * passes each line through ParseHistoryLine, which splits the raw text before unescaping it;
 * SaveHistory escapes and joins the same five fields in the same order. AddToHistory changes only
 * the list in memory, so a caller must follow it with SaveHistory for the change to last.
 */
#include "app/history.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sstream>
#include <string_view>

#include "app/field_escape.h"
#include "base/atomic_file.h"
#include "base/data_file.h"
#include "base/data_folder.h"

namespace nimbrel {
namespace {

// Base-10 text to unsigned 32-bit with the lenient rules of strtoul: leading
// white space and a sign are accepted, a leading number is enough, and a
// negative number wraps around. No digits or a magnitude beyond 32 bits fails.
std::optional<uint32_t> ParseUnsigned32(std::string_view text) {
    size_t i = 0;
    // isspace is undefined for negative values other than EOF, which a plain char above 0x7F may
    // be, hence the cast.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t magnitude = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checking after every digit keeps magnitude within 32 bits before the next
        // multiplication, so the 64-bit sum cannot overflow however long the number is. 4294967295
        // passes; 4294967296 fails at its last digit.
        if (magnitude > UINT32_MAX) {
            return std::nullopt;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    const auto value = static_cast<uint32_t>(magnitude);
    // Subtraction from zero wraps modulo 2^32, so "-1" gives 4294967295.
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

// Splits a history line into its five fields; anything after a fifth TAB is
// ignored. Returns false when the line has fewer than five fields.
bool SplitFields(std::string_view line, std::string_view (&fields)[5]) {
    for (int i = 0; i < 4; ++i) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            return false;
        }
        // The views point into the caller's line and are valid only as long as its text is.
        fields[i] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    // With no fifth TAB, find gives npos and substr takes the whole rest.
    fields[4] = line.substr(0, line.find('\t'));
    return true;
}

std::optional<HistoryEntry> ParseHistoryLine(std::string_view line) {
    std::string_view fields[5];
    if (!SplitFields(line, fields) || fields[4].empty()) {
        return std::nullopt;
    }
    const std::optional<uint32_t> port = ParseUnsigned32(fields[2]);
    const std::optional<uint32_t> display = ParseUnsigned32(fields[3]);
    // The parser admits any 32-bit value, so the port range is checked here, before the narrowing
    // to 16 bits could turn 65616 into 80.
    if (!port || !display || *port == 0 || *port > 65535) {
        return std::nullopt;
    }
    HistoryEntry entry;
    entry.name = UnescapeField(fields[0]);
    entry.host = UnescapeField(fields[1]);
    entry.port = static_cast<uint16_t>(*port);
    // Undoes the wrap for negative indexes: a saved -1 is parsed as 4294967295 and becomes -1
    // again.
    entry.display_index = static_cast<int32_t>(*display);
    entry.time = UnescapeField(fields[4]);
    return entry;
}

}  // namespace

std::vector<HistoryEntry> LoadHistory() {
    std::vector<HistoryEntry> entries;
    std::istringstream in(ReadRegularFile(DataFilePath(kHistoryFileName)).value_or(""));
    std::string line;
    while (entries.size() < kHistoryLimit && std::getline(in, line)) {
        // getline removes only the LF. A CR belonging to the time field itself is stored as %0D,
        // so the one dropped here is the line ending's.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (std::optional<HistoryEntry> entry = ParseHistoryLine(line)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

bool SaveHistory(const std::vector<HistoryEntry>& entries) {
    std::string text;
    for (const HistoryEntry& entry : entries) {
        text += EscapeField(entry.name);
        text += '\t';
        text += EscapeField(entry.host);
        text += '\t';
        text += std::to_string(entry.port);
        text += '\t';
        text += std::to_string(entry.display_index);
        text += '\t';
        text += EscapeField(entry.time);
        text += "\r\n";
    }
    return WriteFileAtomically(DataFilePath(kHistoryFileName), text);
}

// The entry is taken by value, so it stays intact while matching elements are erased, even when
// the caller passes a copy of one of them.
void AddToHistory(std::vector<HistoryEntry>& history, HistoryEntry entry) {
    std::erase_if(history, [&](const HistoryEntry& old) {
        return old.host == entry.host && old.port == entry.port;
    });
    history.insert(history.begin(), std::move(entry));
    if (history.size() > kHistoryLimit) {
        history.resize(kHistoryLimit);
    }
}

std::string NowText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-03.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u",
                  static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min));
    return text;
}

}  // namespace nimbrel
