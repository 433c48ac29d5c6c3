// How a session ended, for what the window shows next.
#pragma once

namespace nimbrel::receiver {

enum class SessionEnd {
    kStopped,  // on purpose: a STOP from either side, or the receiver shutting down
    kLost,     // the sender's connection closed, went quiet or broke without a STOP
};

}  // namespace nimbrel::receiver
