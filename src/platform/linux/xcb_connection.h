// One XCB connection to the X server named by $DISPLAY, and owning XCB replies.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace nimbrel {

struct XcbFree {
    void operator()(void* reply) const { std::free(reply); }
};
// Replies, events and errors from XCB are malloc'ed and freed by their owner.
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

// Throws "<step> failed, error=<X error code>" when error is set (and frees it).
void CheckXcbError(xcb_generic_error_t* error, std::string_view step);

// Owns the connection; used by one thread at a time. A connection may be handed to
// another thread (a capture takes the one its start opened) as long as the first one
// stops using it.
class XcbConnection {
  public:
    // Connects to $DISPLAY, trying again a few times when the server turns the client
    // away (ConnectToX); throws "xcb_connect failed, error=<code>".
    XcbConnection();
    ~XcbConnection();

    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }

    // True when the server offers the extension (looked up once per connection).
    bool HasExtension(xcb_extension_t* extension) const;

    // Throws "X connection lost" when the connection has broken.
    void CheckAlive() const;

  private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

}  // namespace nimbrel
