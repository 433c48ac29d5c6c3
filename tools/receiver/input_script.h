// --send-input FILE: timed reverse-input events to play to a connected cast
// sender. One JSON object per line; blank lines and lines starting with # are
// skipped:
//
//   {"at_ms": 500, "kind": 1, "flags": 0, "x": 32768, "y": 32768, "wheel": 0}
//
// at_ms counts from the moment the cast starts (START_ACK sent); the other
// fields are those of the REVERSE_INPUT payload (x is the virtual-key code for
// kinds 7 and 8; wheel is signed). Missing fields are 0.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "protocol/reverse_input.h"

namespace nimbrel::receiver {

struct ScriptedInput {
    std::int64_t at_ms = 0;
    protocol::ReverseInputEvent event;
};

// Sorted by at_ms (stable). Throws std::invalid_argument "<source>:<line>: <why>".
std::vector<ScriptedInput> ReadInputScript(std::istream& in, const std::string& source);
std::vector<ScriptedInput> ReadInputScriptFile(const std::string& path);

}  // namespace nimbrel::receiver
