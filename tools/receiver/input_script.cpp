/*
 * Turns a text script into a time-ordered list of input events. Each line that is neither blank
 * nor a comment goes through ParseFlatObject into a key-to-integer map, then through Field, which
 * checks ranges before the values are narrowed into the event. The helpers throw plain reasons,
 * and ReadInputScript adds source and line number; one bad line rejects the whole script.
 */
#include "input_script.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace nimbrel::receiver {
namespace {

// Parses one flat JSON object whose values are integers.
std::map<std::string, std::int64_t> ParseFlatObject(const std::string& line) {
    std::map<std::string, std::int64_t> fields;
    std::size_t i = 0;
    // The lambdas share the cursor i, which stands on the next unread character. The cast matters
    // because isspace is undefined for negative char values.
    const auto skip_space = [&] {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
        }
    };
    const auto expect = [&](char c) {
        skip_space();
        if (i >= line.size() || line[i] != c) {
            throw std::invalid_argument(std::string("expected '") + c + "'");
        }
        ++i;
    };
    expect('{');
    skip_space();
    if (i < line.size() && line[i] == '}') {
        ++i;
    } else {
        while (true) {
            expect('"');
            const std::size_t end = line.find('"', i);
            if (end == std::string::npos) {
                throw std::invalid_argument("unterminated key");
            }
            // Escapes are not interpreted: a key runs to the next quote.
            std::string key = line.substr(i, end - i);
            i = end + 1;
            expect(':');
            skip_space();
            const char* begin = line.c_str() + i;
            char* stop = nullptr;
            // Parsing stops at the first non-digit, so 1.5 yields 1 and the dot then fails the
            // check for a closing brace. A number too large for the type saturates and is refused
            // later by the range check in Field.
            const long long value = std::strtoll(begin, &stop, 10);
            if (stop == begin) {
                throw std::invalid_argument("value of \"" + key + "\" is not an integer");
            }
            i += static_cast<std::size_t>(stop - begin);
            // A repeated key keeps its last value.
            fields[key] = value;
            skip_space();
            if (i < line.size() && line[i] == ',') {
                ++i;
                // After a comma the loop demands another key, so a trailing comma is an error.
                continue;
            }
            expect('}');
            break;
        }
    }
    skip_space();
    if (i != line.size()) {
        throw std::invalid_argument("text after the object");
    }
    return fields;
}

std::int64_t Field(const std::map<std::string, std::int64_t>& fields, const std::string& key,
                   std::int64_t min, std::int64_t max) {
    const auto found = fields.find(key);
    if (found == fields.end()) {
        return 0;
    }
    if (found->second < min || found->second > max) {
        throw std::invalid_argument("\"" + key + "\" out of range");
    }
    return found->second;
}

}  // namespace

std::vector<ScriptedInput> ReadInputScript(std::istream& in, const std::string& source) {
    std::vector<ScriptedInput> events;
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
        // Skipped lines count too, so the number in an error matches the file.
        ++line_number;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        try {
            const auto fields = ParseFlatObject(line.substr(first));
            // Unknown names are refused, since a misspelt field would otherwise silently read as
            // 0.
            for (const auto& [key, value] : fields) {
                static const char* const kKnown[] = {"at_ms", "kind", "flags", "x", "y", "wheel"};
                if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown)) {
                    throw std::invalid_argument("unknown field \"" + key + "\"");
                }
            }
            ScriptedInput input;
            // The upper bound is 24 hours in milliseconds.
            input.at_ms = Field(fields, "at_ms", 0, 86'400'000);
            input.event.kind = static_cast<std::uint8_t>(Field(fields, "kind", 0, 255));
            input.event.flags = static_cast<std::uint8_t>(Field(fields, "flags", 0, 255));
            input.event.x = static_cast<std::uint16_t>(Field(fields, "x", 0, 65535));
            input.event.y = static_cast<std::uint16_t>(Field(fields, "y", 0, 65535));
            input.event.wheel = static_cast<std::int16_t>(Field(fields, "wheel", -32768, 32767));
            events.push_back(input);
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument(source + ":" + std::to_string(line_number) + ": " +
                                        error.what());
        }
    }
    // Events with equal at_ms keep their file order, so a press written before its release is
    // played first.
    std::stable_sort(
        events.begin(), events.end(),
        [](const ScriptedInput& a, const ScriptedInput& b) { return a.at_ms < b.at_ms; });
    return events;
}

std::vector<ScriptedInput> ReadInputScriptFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::invalid_argument("cannot open input script " + path);
    }
    return ReadInputScript(in, path);
}

}  // namespace nimbrel::receiver
