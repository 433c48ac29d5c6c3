// A cast link's way back to its sender for the receiver's own input: the
// window sends REVERSE_INPUT on it while the session lives. Close, from the
// session when it ends, waits for a send under way and refuses later ones, so
// the window never writes to a connection that is gone.
#pragma once

#include "base/mutex.h"
#include "frame_channel.h"
#include "protocol/reverse_input.h"

namespace nimbrel::receiver {

class InputLink {
  public:
    explicit InputLink(FrameChannel& channel) : channel_(&channel) {}

    // Any thread. False once closed or when the write failed.
    bool Send(const protocol::ReverseInputEvent& event);
    void Close();

  private:
    Mutex mutex_;
    FrameChannel* channel_ GUARDED_BY(mutex_);  // null once closed
};

}  // namespace nimbrel::receiver
