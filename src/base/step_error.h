// Failed platform calls become runtime errors whose text starts with the failing step:
// "<step> failed, <detail>", for errno values "<step> failed, error=<errno>".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace nimbrel {

std::string StepFailedText(std::string_view step, std::string_view detail);

[[noreturn]] void ThrowStepFailed(std::string_view step, std::string_view detail);

// "<step> failed, error=<error_code>", for example "TCP connect failed, error=110".
std::runtime_error StepError(std::string_view step, int error_code);

// Throws StepError(step, errno) when result is negative (POSIX style calls).
void CheckErrno(int result, std::string_view step);

}  // namespace nimbrel
