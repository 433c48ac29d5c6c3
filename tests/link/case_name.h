#pragma once

#include <cctype>
#include <string>

namespace nimbrel::test {

// A test name made from a table case's description: letters and digits kept,
// everything else '_'. For INSTANTIATE_TEST_SUITE_P over cases with a `name`.
inline std::string CaseName(std::string text) {
    for (char& ch : text) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return text;
}

const auto kCaseName = [](const auto& info) { return CaseName(info.param.name); };

}  // namespace nimbrel::test
