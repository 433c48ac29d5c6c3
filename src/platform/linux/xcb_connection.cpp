/*
 * Opens an XCB connection, finds the screen that the display name selects and turns XCB error
 * values into exceptions. The constructor either sets both pointers or throws, so the other
 * methods use them without checks.
 */
#include "platform/linux/xcb_connection.h"

#include <stdexcept>
#include <string>

#include "base/step_error.h"
#include "platform/linux/x_connect_retry.h"

namespace nimbrel {

void CheckXcbError(xcb_generic_error_t* error, std::string_view step) {
    if (error != nullptr) {
        const int code = error->error_code;
        std::free(error);
        throw StepError(step, code);
    }
}

XcbConnection::XcbConnection() {
    int screen_number = 0;
    int error = 0;
    connection_ = ConnectToX([&]() -> xcb_connection_t* {
        // xcb_connect returns an object even on failure, and that object must be disconnected too;
        // handing back nullptr is what makes ConnectToX try again.
        xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
        error = xcb_connection_has_error(connection);
        if (error == 0) {
            return connection;
        }
        xcb_disconnect(connection);
        return nullptr;
    });
    if (connection_ == nullptr) {
        ThrowStepFailed("xcb_connect", "error=" + std::to_string(error));
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        // The destructor does not run when a constructor throws, so the connection is closed here.
        xcb_disconnect(connection_);
        throw std::runtime_error("X server has no such screen");
    }
    // Points into setup data owned by the connection, so it is not freed separately.
    screen_ = screens.data;
}

XcbConnection::~XcbConnection() {
    xcb_disconnect(connection_);
}

bool XcbConnection::HasExtension(xcb_extension_t* extension) const {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, extension);
    return data != nullptr && data->present != 0;
}

void XcbConnection::CheckAlive() const {
    if (xcb_connection_has_error(connection_) != 0) {
        throw std::runtime_error("X connection lost");
    }
}

}  // namespace nimbrel
