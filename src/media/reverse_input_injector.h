// Replays the receiver's touches, clicks, wheel turns and keys on this PC.
#pragma once

#include "protocol/reverse_input.h"

namespace nimbrel {

// Inject runs on the link's receive thread, ReleaseAll on whichever thread stops the
// cast; implementations serialise the two. Neither throws for bad event values: unknown
// kinds and out-of-range key codes are ignored.
class ReverseInputInjector {
  public:
    virtual ~ReverseInputInjector() = default;
    virtual void Inject(const protocol::ReverseInputEvent& event) = 0;
    // Lets go of the held button, then of every held key in ascending key-code order.
    virtual void ReleaseAll() = 0;
};

}  // namespace nimbrel
