/*
 * Creates a System V segment, maps it here and has the X server attach it, so both sides share the
 * same pixels. Each Capture overwrites the picture from offset 0 and waits for the server's reply,
 * so data() holds the new pixels on return. The connection is only referenced and must outlive the
 * image.
 */
#include "platform/linux/shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <string>

#include "base/step_error.h"

namespace nimbrel {

ShmImage::ShmImage(const XcbConnection& connection, int width, int height)
    : connection_(connection), width_(width), height_(height) {
    const uint8_t depth = connection.screen()->root_depth;
    if (depth != 24 && depth != 32) {
        ThrowStepFailed("X screen depth", "depth=" + std::to_string(depth));
    }
    // Widened before multiplying, so the product is not computed in int; 1920 x 1080 gives
    // 8,294,400 bytes.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    shm_id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    CheckErrno(shm_id_, "shmget");
    void* address = shmat(shm_id_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        // Saved before shmctl, which may overwrite errno. The destructor does not run when the
        // constructor throws, so the segment is removed here.
        const int error = errno;
        shmctl(shm_id_, IPC_RMID, nullptr);
        throw StepError("shmat", error);
    }
    data_ = static_cast<uint8_t*>(address);
    xcb_connection_t* c = connection.get();
    segment_ = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_shm_attach_checked(c, segment_, static_cast<uint32_t>(shm_id_), 0));
    // Once the server holds the segment it may be marked for removal: it goes away with
    // the last detach, even if this process dies.
    shmctl(shm_id_, IPC_RMID, nullptr);
    // Unmapped before the error is raised, for the same reason.
    if (error != nullptr) {
        shmdt(data_);
        CheckXcbError(error, "ShmAttach");
    }
    attached_ = true;
}

ShmImage::~ShmImage() {
    if (attached_) {
        // The request is only queued until the flush sends it.
        xcb_shm_detach(connection_.get(), segment_);
        xcb_flush(connection_.get());
    }
    if (data_ != nullptr) {
        shmdt(data_);
    }
}

void ShmImage::Capture(const ScreenRect& area) {
    xcb_connection_t* c = connection_.get();
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, connection_.root(), static_cast<int16_t>(area.left),
                          static_cast<int16_t>(area.top), static_cast<uint16_t>(width_),
                          static_cast<uint16_t>(height_), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_,
                          0),
        &error));
    CheckXcbError(error, "ShmGetImage");
    // Neither reply nor error points to a lost connection, so that is checked first.
    if (!reply) {
        connection_.CheckAlive();
        ThrowStepFailed("ShmGetImage", "error=no reply");
    }
}

}  // namespace nimbrel
