// Failed platform calls become runtime errors whose text starts with the failing step:
// "<step> failed, <detail>".
#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

[[noreturn]] void ThrowStepFailed(std::string_view step, std::string_view detail);

// "<step> failed, error=<errno>" when result is negative (POSIX style calls).
void CheckErrno(int result, std::string_view step);

std::string StepFailedText(std::string_view step, std::string_view detail);

}  // namespace nimbrel
