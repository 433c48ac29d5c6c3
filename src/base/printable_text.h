#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

// `text` safe to print on a terminal: every byte outside printable ASCII, and
// the backslash, becomes "\xNN" (two lower-case hex digits). For values read
// from files or from the network that may hold anything.
std::string PrintableText(std::string_view text);

}  // namespace nimbrel
