// The text of what a call throws, or "no error".
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace nimbrel {

inline std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace nimbrel
