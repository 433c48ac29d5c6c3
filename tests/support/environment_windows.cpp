#include <cstdlib>

#include "support/environment.h"

namespace nimbrel::test {

const char* const kDataHomeVariable = "LOCALAPPDATA";

// The C runtime's copy of the environment, which getenv reads; an empty value
// removes the variable.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace nimbrel::test
