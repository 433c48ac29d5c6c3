// One screen-sharing session with the desktop portal (xdg-desktop-portal) over D-Bus:
// a ScreenCast session of one monitor, combined with a RemoteDesktop session when
// touch control is wanted and the portal offers it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "base/unique_fd.h"
#include "sender/screen_sharing_error.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;

namespace nimbrel {

// The pointer, as the portal delivers it with the picture.
enum class PortalCursorMode : std::uint32_t { kHidden = 1, kEmbedded = 2, kMetadata = 4 };

struct PortalSessionOptions {
    bool remote_desktop = false;  // ask for pointer and keyboard control too
    std::string restore_token;    // from an earlier session of the same kind; may be empty
};

// Open blocks on the calling thread while the person answers the portal's dialog; Cancel
// (any thread) ends that wait. The Notify calls may come from any thread once Open has
// returned; they are sent without waiting for an answer, in the order made.
class PortalSession {
  public:
    // Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS). Throws ScreenSharingError
    // kPortalMissingText when there is no bus.
    PortalSession();
    // Closes the portal session and the connection.
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // Creates the session (closing one left by an earlier Open), selects the devices (when asked
    // for and offered) and one monitor, and starts it. Throws ScreenSharingError:
    // kPortalMissingText when the portal or its ScreenCast interface is absent; kPortalRefusedText
    // when the person declined; kPortalFailedText followed by the failing request's name in
    // parentheses when the portal answered with an error; "screen sharing was cancelled" after
    // Cancel.
    void Open(const PortalSessionOptions& options);
    // Whether the portal offers pointer and keyboard control at all; false when it has
    // no RemoteDesktop interface (Open then starts a plain screen cast). Never throws.
    bool OffersRemoteDesktop();
    void Cancel();

    // A connection to the PipeWire daemon that shows only the granted stream.
    UniqueFd OpenPipeWireRemote();

    // True once the portal closed the session that Open started (the person stopped sharing,
    // or the desktop ended it); a closed session never comes back. Any thread.
    bool closed() const;

    // The Closed-signal bookkeeping, shared with the connection's message filter.
    struct CloseWatch;

    std::uint32_t node_id() const { return node_id_; }
    PortalCursorMode cursor_mode() const { return cursor_mode_; }
    // The token that restores this session next time without asking; empty when the
    // portal gave none.
    const std::string& restore_token() const { return restore_token_; }
    // Both pointer and keyboard were granted.
    bool remote_desktop() const { return remote_desktop_; }

    // The stream's size in the portal's logical pixels, 0 x 0 while unknown. The capture
    // reports the negotiated size when the portal did not name one.
    void NoteStreamSize(std::int32_t width, std::int32_t height);
    void StreamSize(std::int32_t& width, std::int32_t& height) const;

    // RemoteDesktop input on the stream; ignored without remote_desktop().
    void NotifyPointerMotionAbsolute(double x, double y);
    void NotifyPointerButton(std::int32_t evdev_button, bool pressed);
    void NotifyPointerAxisDiscrete(std::uint32_t axis, std::int32_t steps);
    void NotifyKeyboardKeysym(std::int32_t keysym, bool pressed);

  private:
    // Runs one portal request and waits for its Response; returns the results (owned).
    GVariant* Request(const char* interface, const char* method, GVariant* arguments,
                      const std::string& token);
    std::uint32_t ReadUintProperty(const char* interface, const char* property);
    std::uint32_t OfferedDeviceTypes();
    std::string NextToken();
    void CloseSession();
    void Notify(const char* method, GVariant* arguments);
    // Listens for the portal's Closed signal on the session just created.
    void WatchForClose();

    GDBusConnection* connection_ = nullptr;
    GMainContext* context_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    std::string sender_;  // our unique name as request paths spell it
    std::uint32_t next_token_ = 0;
    std::string session_handle_;
    // Shared with the connection's message filter, which may outlive the session briefly.
    std::shared_ptr<CloseWatch> close_watch_;
    unsigned close_filter_ = 0;        // 0: none
    unsigned close_subscription_ = 0;  // 0: none
    std::string restore_token_;
    std::uint32_t node_id_ = 0;
    PortalCursorMode cursor_mode_ = PortalCursorMode::kHidden;
    std::atomic<bool> remote_desktop_{false};
    mutable Mutex size_mutex_;
    std::int32_t width_ GUARDED_BY(size_mutex_) = 0;
    std::int32_t height_ GUARDED_BY(size_mutex_) = 0;
};

}  // namespace nimbrel
