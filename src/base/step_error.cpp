/*
 * Builds the failure texts in one place and throws or returns them as std::runtime_error.
 */
#include "base/step_error.h"

#include <cerrno>

namespace nimbrel {

std::string StepFailedText(std::string_view step, std::string_view detail) {
    std::string text(step);
    text.append(" failed, ").append(detail);
    return text;
}

void ThrowStepFailed(std::string_view step, std::string_view detail) {
    throw std::runtime_error(StepFailedText(step, detail));
}

std::runtime_error StepError(std::string_view step, int error_code) {
    return std::runtime_error(StepFailedText(step, "error=" + std::to_string(error_code)));
}

void CheckErrno(int result, std::string_view step) {
    if (result < 0) {
        // errno is read as an argument here, before the text is built, so allocations cannot
        // change the number reported.
        throw StepError(step, errno);
    }
}

}  // namespace nimbrel
