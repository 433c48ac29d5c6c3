/*
 * Forwards input events to a frame channel until Close clears the pointer; both hold the same
 * mutex, so neither overlaps the other.
 */
#include "input_link.h"

#include <exception>

namespace nimbrel::receiver {

bool InputLink::Send(const protocol::ReverseInputEvent& event) {
    MutexLock lock(mutex_);
    if (channel_ == nullptr) {
        return false;
    }
    try {
        channel_->Send(protocol::MessageType::kReverseInput, protocol::BuildReverseInput(event));
    } catch (const std::exception&) {
        // The channel stays set, so later sends still try it until Close.
        return false;  // the session sees the broken connection and ends
    }
    return true;
}

void InputLink::Close() {
    MutexLock lock(mutex_);
    channel_ = nullptr;
}

}  // namespace nimbrel::receiver
