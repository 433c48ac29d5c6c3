#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

// Takes the oldest error off this thread's OpenSSL error queue (clearing the
// rest) and returns its reason text, or "unknown" when the queue is empty.
std::string TakeOpenSslErrorText();

// "<step> failed, OpenSSL error=<reason>" for the current thread's error queue.
std::string OpenSslFailureText(std::string_view step);

}  // namespace nimbrel
