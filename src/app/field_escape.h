#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

// History fields are separated by TAB and lines end with CR LF, so those bytes
// (and the escape character itself) are written as "%" and two upper-case hex
// digits: "%" -> %25, TAB -> %09, LF -> %0A, CR -> %0D. Every other byte is
// copied.
std::string EscapeField(std::string_view field);

// Turns "%" and two hex digits (either case) into that byte; a "%" that is not
// followed by two hex digits is copied unchanged.
std::string UnescapeField(std::string_view field);

}  // namespace nimbrel
