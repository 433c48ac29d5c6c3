/*
 * Sets variables through setenv and unsetenv, so an empty string leaves the variable present but
 * empty, while nullopt removes it.
 */
#include <cstdlib>

#include "support/environment.h"

namespace nimbrel::test {

const char* const kDataHomeVariable = "XDG_DATA_HOME";

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace nimbrel::test
