// Owning handles for libpulse objects.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

namespace nimbrel {

struct PaMainloopDeleter {
    void operator()(pa_mainloop* mainloop) const { pa_mainloop_free(mainloop); }
};
struct PaContextDeleter {
    void operator()(pa_context* context) const {
        // Callbacks go first because disconnecting changes the state, which would otherwise call
        // back into the owner during teardown.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct PaStreamDeleter {
    void operator()(pa_stream* stream) const {
        // Libpulse may keep its own reference until the server confirms the disconnect. Left in
        // place, OnStreamState could then set stream_failed_ for the stream opened next.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
// Dropping the handle does not cancel the query: OnSubscribe relies on this to still get
// OnServerChanged, while Await cancels explicitly.
struct PaOperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

using PaMainloopPtr = std::unique_ptr<pa_mainloop, PaMainloopDeleter>;
using PaContextPtr = std::unique_ptr<pa_context, PaContextDeleter>;
using PaStreamPtr = std::unique_ptr<pa_stream, PaStreamDeleter>;
using PaOperationPtr = std::unique_ptr<pa_operation, PaOperationDeleter>;

}  // namespace nimbrel
