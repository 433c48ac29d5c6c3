/*
 * Gives failed steps one uniform message and throws it as std::runtime_error, with errno as the
 * detail for C calls.
 */
#include "media/step_error.h"

#include <cerrno>
#include <stdexcept>

namespace nimbrel {

std::string StepFailedText(std::string_view step, std::string_view detail) {
    std::string text(step);
    text.append(" failed, ").append(detail);
    return text;
}

void ThrowStepFailed(std::string_view step, std::string_view detail) {
    throw std::runtime_error(StepFailedText(step, detail));
}

// Call directly after the checked function, before anything else can change errno.
void CheckErrno(int result, std::string_view step) {
    if (result < 0) {
        ThrowStepFailed(step, "error=" + std::to_string(errno));
    }
}

}  // namespace nimbrel
