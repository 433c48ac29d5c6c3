/*
 * Talks to the desktop portal over a private D-Bus connection to set up a screen cast, optionally
 * with remote input. Open runs a chain of requests (create the session, select devices and
 * sources, start), each blocking in Request until the portal's Response signal arrives on
 * context_. What Start returns, such as the stream's node, its size and the granted devices, is
 * kept for OpenPipeWireRemote and the Notify calls. Meanwhile a message filter on GDBus's thread
 * records the portal closing the session, and Cancel breaks off a blocked call from another
 * thread.
 */
#include "platform/linux/portal_session.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace nimbrel {
namespace {

constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kCancelledText = "screen sharing was cancelled";

constexpr std::uint32_t kSourceMonitor = 1;
// Device types are bits: keyboard and pointer together are 1 | 2 = 3.
constexpr std::uint32_t kDeviceKeyboard = 1;
constexpr std::uint32_t kDevicePointer = 2;
// The portal remembers the grant until the person revokes it.
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::uint32_t kResponseSuccess = 0;
constexpr std::uint32_t kResponseCancelled = 1;
// Bounds how long CloseSession, and with it Open and the destructor, can wait for a portal that
// does not answer.
constexpr int kCloseTimeoutMs = 2000;

// Filled by OnResponse while Request waits. The code starts at 2, neither success nor cancelled,
// so an unfilled wait cannot pass for a success. Once set, results holds a reference that Request
// must release or hand to its caller.
struct ResponseWait {
    bool done = false;
    std::uint32_t code = 2;
    GVariant* results = nullptr;
};

void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
    auto* wait = static_cast<ResponseWait*>(data);
    // A second signal would overwrite results and leak the reference already held there.
    if (wait->done) {
        return;
    }
    // The "@a{sv}" format hands out the dictionary as a new reference, so it stays valid after the
    // signal's parameters are freed.
    g_variant_get(parameters, "(u@a{sv})", &wait->code, &wait->results);
    wait->done = true;
}

// The portal is absent (no such name, object or interface), or it failed otherwise.
// A failed property read always means the interface is missing.
[[noreturn]] void ThrowCallError(GError* error, const char* method, bool property = false) {
    const bool missing = property ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY);
    // Tested before the missing case, so a property read broken off by Cancel is reported as
    // cancelled although `property` counts as missing.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // The text is composed before the error is freed, since it copies error->message. A null error
    // matches none of the codes above and is described as "no reply".
    std::string text = cancelled ? kCancelledText
                       : missing ? kPortalMissingText
                                 : std::string(kPortalFailedText) + " (" + method + ": " +
                                       (error ? error->message : "no reply") + ")";
    g_clear_error(&error);
    throw ScreenSharingError(text);
}

// Pushes a context as the thread's default while in scope, so that signal
// subscriptions made meanwhile are dispatched there.
class ThreadDefaultContext {
  public:
    // GLib requires the pop on the thread that pushed, in reverse order; tying both to one scope
    // keeps that true when Open throws halfway.
    explicit ThreadDefaultContext(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

  private:
    GMainContext* context_;
};

// The returned variant is floating: placed in an "@a{sv}" slot of g_variant_new, it is taken over
// by the tuple, so callers do not release it.
GVariant* EmptyOptions() {
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

}  // namespace

// What the connection's message filter, on GDBus's own thread, needs to tell the portal's
// Closed signal for this session from every other message.
struct PortalSession::CloseWatch {
    std::mutex mutex;
    std::string portal;   // the portal's unique bus name; guarded by mutex
    std::string session;  // the watched session's path, empty while none; guarded by mutex
    std::atomic<bool> closed{false};

    // Names and flag change under one lock. A Closed signal for the previous session is therefore
    // either recorded first and then wiped here, or it finds the new path and no longer matches.
    // Empty arguments switch the watch off.
    void Watch(std::string portal_name, std::string session_path) {
        std::lock_guard lock(mutex);
        portal = std::move(portal_name);
        session = std::move(session_path);
        closed.store(false);
    }

    void OnClosed(const char* sender, const char* path) {
        std::lock_guard lock(mutex);
        // Only the portal itself can close the session; anyone else's signal is ignored.
        if (!session.empty() && !portal.empty() && sender != nullptr && path != nullptr &&
            portal == sender && session == path) {
            // Atomic, so that closed() can read it without taking the mutex.
            closed.store(true);
        }
    }
};

namespace {

// Runs for every message on the connection, sent or received, so it does little more than compare
// strings. `data` is the heap-allocated shared_ptr given to the filter, which keeps the watch
// alive independently of the session object.
GDBusMessage* FilterForClose(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                             gpointer data) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
        g_strcmp0(g_dbus_message_get_interface(message), kSessionInterface) == 0 &&
        g_strcmp0(g_dbus_message_get_member(message), "Closed") == 0) {
        (*static_cast<std::shared_ptr<PortalSession::CloseWatch>*>(data))
            ->OnClosed(g_dbus_message_get_sender(message), g_dbus_message_get_path(message));
    }
    // Returning the message lets GDBus go on delivering it; the Response signals that Request
    // waits for pass through here too.
    return message;
}

// GDBus wants a callback for each signal subscription, even where the subscription is needed only
// for its match rule.
void IgnoreSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                  GVariant*, gpointer) {}

}  // namespace

PortalSession::PortalSession() : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
        // A connection of its own: when it closes, the portal ends whatever it still holds.
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    // A constructor that throws gets no destructor call, so what was created so far is released by
    // hand. Reached both when there is no bus address and when connecting fails.
    if (connection_ == nullptr) {
        g_clear_error(&error);
        g_object_unref(cancellable_);
        g_main_context_unref(context_);
        throw ScreenSharingError(kPortalMissingText);
    }
    // ":1.42" is spelled "1_42" in request paths.
    sender_ = g_dbus_connection_get_unique_name(connection_) + 1;
    std::replace(sender_.begin(), sender_.end(), '.', '_');
    // The filter sees every message on GDBus's own thread, however busy the caller is; it
    // holds its own reference to the watch, released once it can no longer run.
    close_watch_ = std::make_shared<CloseWatch>();
    close_filter_ = g_dbus_connection_add_filter(
        connection_, FilterForClose, new std::shared_ptr<CloseWatch>(close_watch_),
        [](gpointer data) { delete static_cast<std::shared_ptr<CloseWatch>*>(data); });
}

// The order matters: closing the session needs a live connection, and the filter is removed before
// the connection is closed and released.
PortalSession::~PortalSession() {
    CloseSession();
    g_dbus_connection_remove_filter(connection_, close_filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
}

// The number grows with each request, so no two requests of this object share a path and a late
// answer to an earlier one cannot be taken for the current one.
std::string PortalSession::NextToken() {
    return "quillora" + std::to_string(++next_token_);
}

// Blocks for the reply, with -1 selecting GDBus's default timeout. Failure throws, with the error
// treated as a missing interface unless the call was cancelled. A value of another type than
// uint32 reads as 0.
std::uint32_t PortalSession::ReadUintProperty(const char* interface, const char* property) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, kPortalBusName, kPortalObjectPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        -1, cancellable_, &error);
    if (reply == nullptr) {
        ThrowCallError(error, property, true);
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::uint32_t result = 0;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        result = g_variant_get_uint32(value);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return result;
}

// Makes one portal call and waits for its real result, which comes as a Response signal on a
// request object rather than in the reply. `token` must be the handle_token placed in `arguments`,
// since the watched path is built from it. context_ must be the thread's default context, as Open
// arranges, or the signal would be delivered elsewhere and the loop would not see it. The returned
// dictionary belongs to the caller.
GVariant* PortalSession::Request(const char* interface, const char* method, GVariant* arguments,
                                 const std::string& token) {
    // For the bus name ":1.42" the path is kPortalObjectPath followed by "/request/1_42/" and the
    // token.
    const std::string path = std::string(kPortalObjectPath) + "/request/" + sender_ + "/" + token;
    ResponseWait wait;
    // Subscribed before the call, so that an answer that comes at once is not missed.
    const guint subscription = g_dbus_connection_signal_subscribe(
        connection_, nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, &wait, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, kPortalBusName, kPortalObjectPath,
                                                  interface, method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &error);
    if (reply == nullptr) {
        g_dbus_connection_signal_unsubscribe(connection_, subscription);
        ThrowCallError(error, method);
    }
    g_variant_unref(reply);
    // No time limit: the person may take long over the dialog. The blocking iteration ends when a
    // signal is dispatched or when Cancel wakes the context, and both conditions are then tested
    // again.
    while (!wait.done && !g_cancellable_is_cancelled(cancellable_)) {
        g_main_context_iteration(context_, TRUE);
    }
    // `wait` lives on this stack frame and OnResponse writes to it, so the subscription must go
    // before any return or throw below.
    g_dbus_connection_signal_unsubscribe(connection_, subscription);
    // An answer that arrived together with a cancel still counts, because `done` decides and not
    // the cancellable.
    if (!wait.done) {
        // A plain std::runtime_error, so a handler for ScreenSharingError, like the retry in
        // OpenPortalWithStoredToken, does not catch it.
        throw std::runtime_error(kCancelledText);
    }
    if (wait.code != kResponseSuccess) {
        if (wait.results != nullptr) {
            g_variant_unref(wait.results);
        }
        if (wait.code == kResponseCancelled) {
            throw ScreenSharingError(kPortalRefusedText);
        }
        throw ScreenSharingError(std::string(kPortalFailedText) + " (" + method + ")");
    }
    return wait.results;
}

// May be called with no session open; it then only drops the watch. The watch goes before the
// Close call, so a Closed signal that follows is not recorded.
void PortalSession::CloseSession() {
    if (close_subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(connection_, close_subscription_);
        close_subscription_ = 0;
    }
    close_watch_->Watch({}, {});  // our own Close is no news
    if (session_handle_.empty()) {
        return;
    }
    // Passes no cancellable, so the session can still be closed after Cancel. A failed call is
    // ignored and the handle forgotten either way.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, kPortalBusName, session_handle_.c_str(), "org.freedesktop.portal.Session",
        "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCloseTimeoutMs, nullptr, nullptr);
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
    session_handle_.clear();
}

// Blocks until the person has answered or Cancel is called. The steps follow the portal's order:
// CreateSession, SelectDevices when devices are wanted, SelectSources, then Start. When a step
// throws, a session already created stays in session_handle_ until the next Open or the destructor
// closes it.
void PortalSession::Open(const PortalSessionOptions& options) {
    const ThreadDefaultContext thread_default(context_);
    // A session left by an earlier, failed Open goes first.
    CloseSession();
    restore_token_.clear();
    // Makes Notify drop input until Start has reported which devices were granted.
    remote_desktop_.store(false);
    ReadUintProperty(kScreenCast, "version");  // throws when the portal lacks screen casts
    const std::uint32_t cursor_modes = ReadUintProperty(kScreenCast, "AvailableCursorModes");
    const std::uint32_t device_types = options.remote_desktop ? OfferedDeviceTypes() : 0;
    // OfferedDeviceTypes turns a failed read into 0, a cancelled one included; without this check
    // a cancel at that moment would look like a desktop without remote control.
    if (g_cancellable_is_cancelled(cancellable_)) {
        throw std::runtime_error(kCancelledText);
    }
    const bool with_devices = device_types != 0;
    // A combined session is created and started through RemoteDesktop, but its sources are still
    // selected through ScreenCast on the same session handle.
    const char* session_interface = with_devices ? kRemoteDesktop : kScreenCast;

    {
        const std::string token = NextToken();
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        g_variant_builder_add(&builder, "{sv}", "session_handle_token",
                              g_variant_new_string(token.c_str()));
        GVariant* results =
            Request(session_interface, "CreateSession", g_variant_new("(a{sv})", &builder), token);
        const gchar* handle = nullptr;
        // "&s" borrows the string from `results`, so it is copied into session_handle_ before the
        // dictionary is released.
        if (g_variant_lookup(results, "session_handle", "&s", &handle)) {
            session_handle_ = handle;
        }
        g_variant_unref(results);
        if (session_handle_.empty()) {
            throw ScreenSharingError(std::string(kPortalFailedText) + " (CreateSession)");
        }
        // Watched from the moment it exists, so a close that comes while a dialog is still open is
        // noticed too.
        WatchForClose();
    }

    // Persistence goes with the request that decides what is shared: the devices for a
    // remote-desktop session, the sources otherwise.
    const auto add_persistence = [&options](GVariantBuilder& builder) {
        g_variant_builder_add(&builder, "{sv}", "persist_mode",
                              g_variant_new_uint32(kPersistUntilRevoked));
        if (!options.restore_token.empty()) {
            g_variant_builder_add(&builder, "{sv}", "restore_token",
                                  g_variant_new_string(options.restore_token.c_str()));
        }
    };
    if (with_devices) {
        const std::string token = NextToken();
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        g_variant_builder_add(&builder, "{sv}", "types", g_variant_new_uint32(device_types));
        add_persistence(builder);
        // The answer carries nothing needed here; Request has already thrown if the selection
        // failed.
        g_variant_unref(Request(kRemoteDesktop, "SelectDevices",
                                g_variant_new("(oa{sv})", session_handle_.c_str(), &builder),
                                token));
    }
    {
        // The pointer as metadata, drawn by the capture, where offered; else in the picture.
        if ((cursor_modes & static_cast<std::uint32_t>(PortalCursorMode::kMetadata)) != 0) {
            cursor_mode_ = PortalCursorMode::kMetadata;
        } else if ((cursor_modes & static_cast<std::uint32_t>(PortalCursorMode::kEmbedded)) != 0) {
            cursor_mode_ = PortalCursorMode::kEmbedded;
        }
        const std::string token = NextToken();
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        g_variant_builder_add(&builder, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
        // One monitor only, which is why just the first stream of Start's answer is read below.
        g_variant_builder_add(&builder, "{sv}", "multiple", g_variant_new_boolean(FALSE));
        // For kHidden the option is left out of the request altogether.
        if (cursor_mode_ != PortalCursorMode::kHidden) {
            g_variant_builder_add(&builder, "{sv}", "cursor_mode",
                                  g_variant_new_uint32(static_cast<std::uint32_t>(cursor_mode_)));
        }
        if (!with_devices) {
            add_persistence(builder);
        }
        g_variant_unref(Request(kScreenCast, "SelectSources",
                                g_variant_new("(oa{sv})", session_handle_.c_str(), &builder),
                                token));
    }

    const std::string token = NextToken();
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GVariant* results =
        Request(session_interface, "Start",
                g_variant_new("(osa{sv})", session_handle_.c_str(), "", &builder), token);
    // Gives a new reference, or null when the entry is absent or of another type, so a malformed
    // answer ends up as "no stream".
    GVariant* streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    const bool has_stream = streams != nullptr && g_variant_n_children(streams) > 0;
    if (has_stream) {
        GVariant* properties = nullptr;
        g_variant_get_child(streams, 0, "(u@a{sv})", &node_id_, &properties);
        std::int32_t width = 0;
        std::int32_t height = 0;
        // The size is optional. Without it StreamSize does not turn positive here, and reverse
        // input has no area until NoteStreamSize supplies one.
        if (g_variant_lookup(properties, "size", "(ii)", &width, &height)) {
            NoteStreamSize(width, height);
        }
        g_variant_unref(properties);
    }
    if (streams != nullptr) {
        g_variant_unref(streams);
    }
    const gchar* restore_token = nullptr;
    // Without an entry restore_token_ stays empty, and OpenPortalWithStoredToken then leaves its
    // file untouched.
    if (g_variant_lookup(results, "restore_token", "&s", &restore_token)) {
        restore_token_ = restore_token;
    }
    std::uint32_t granted = 0;
    if (with_devices && g_variant_lookup(results, "devices", "u", &granted)) {
        // Both devices are required: a grant of 3 turns remote desktop on, 1 (keyboard alone) does
        // not. Further bits are masked out, so 7 counts as 3.
        remote_desktop_.store((granted & (kDeviceKeyboard | kDevicePointer)) ==
                              (kDeviceKeyboard | kDevicePointer));
    }
    g_variant_unref(results);
    // Checked last, after each variant has been released, so the throw leaks none of them.
    if (!has_stream) {
        throw ScreenSharingError(std::string(kPortalFailedText) + " (Start: no stream)");
    }
}

void PortalSession::WatchForClose() {
    // The subscription only makes the bus route the signal here; the filter reads it.
    close_subscription_ = g_dbus_connection_signal_subscribe(
        connection_, kPortalBusName, kSessionInterface, "Closed", session_handle_.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, IgnoreSignal, nullptr, nullptr);
    // Signals carry the sender's unique name, not the well-known one, so the current owner is
    // looked up for the filter to compare with.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", kPortalBusName), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, nullptr);
    if (reply == nullptr) {
        return;  // the portal just left; its stream ends with it
    }
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    // `owner` points into `reply`; Watch takes it as a std::string, a copy made before the release
    // below.
    close_watch_->Watch(owner, session_handle_);
    g_variant_unref(reply);
}

// Can be polled from any thread. Once true it stays so until CloseSession or a new Open resets the
// watch.
bool PortalSession::closed() const {
    return close_watch_->closed.load();
}

// Keeps only the bits this class uses: an offer of 7 becomes 3, and an offer of 4 becomes 0, the
// same as no offer.
std::uint32_t PortalSession::OfferedDeviceTypes() {
    try {
        return ReadUintProperty(kRemoteDesktop, "AvailableDeviceTypes") &
               (kDeviceKeyboard | kDevicePointer);
    } catch (const std::runtime_error&) {
        return 0;  // no RemoteDesktop portal: a cast without touch control
    }
}

// One of the two devices is enough here, while remote input is switched on after Start only if
// both were granted. Asks the portal each time and blocks for the reply.
bool PortalSession::OffersRemoteDesktop() {
    return OfferedDeviceTypes() != 0;
}

// The flag is set before the wakeup, so the loop in Request finds it when it tests again. Nothing
// here resets the cancellable: later calls that use it fail as cancelled, so this object cannot
// open another session.
void PortalSession::Cancel() {
    g_cancellable_cancel(cancellable_);
    g_main_context_wakeup(context_);
}

// Needs the session that Open started. The caller owns the returned descriptor.
UniqueFd PortalSession::OpenPipeWireRemote() {
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection_, kPortalBusName, kPortalObjectPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(o@a{sv})", session_handle_.c_str(), EmptyOptions()), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &fds, cancellable_, &error);
    if (reply == nullptr) {
        ThrowCallError(error, "OpenPipeWireRemote");
    }
    gint32 index = -1;
    // The "h" value is an index into the descriptor list that came with the reply, not a
    // descriptor itself.
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // g_unix_fd_list_get returns a duplicate, which stays open when the list is released. A reply
    // without a list gives -1 and is handled as a failure below.
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds != nullptr) {
        g_object_unref(fds);
    }
    if (fd < 0) {
        ThrowCallError(error, "OpenPipeWireRemote");
    }
    return UniqueFd(fd);
}

// The first usable size wins: after 1920x1080 a later 2560x1440 is ignored, while 0x0 or 1920x0
// can still be replaced.
void PortalSession::NoteStreamSize(std::int32_t width, std::int32_t height) {
    MutexLock lock(size_mutex_);
    if (width_ <= 0 || height_ <= 0) {
        width_ = width;
        height_ = height;
    }
}

void PortalSession::StreamSize(std::int32_t& width, std::int32_t& height) const {
    // Both values are read under one lock, so a caller cannot see the width of one size with the
    // height of another.
    MutexLock lock(size_mutex_);
    width = width_;
    height = height_;
}

// Takes over the floating `arguments` on both paths. Failures go unreported, as no callback is
// passed.
void PortalSession::Notify(const char* method, GVariant* arguments) {
    if (!remote_desktop_.load()) {
        // Sinking and then dropping the reference frees the floating variant, which the call below
        // would otherwise have consumed.
        g_variant_unref(g_variant_ref_sink(arguments));
        return;
    }
    // GDBus sends in call order from its own thread; the answers are not waited for.
    g_dbus_connection_call(connection_, kPortalBusName, kPortalObjectPath, kRemoteDesktop, method,
                           arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
}

// The position is relative to the stream named by node_id_, in its logical pixels.
void PortalSession::NotifyPointerMotionAbsolute(double x, double y) {
    Notify("NotifyPointerMotionAbsolute",
           g_variant_new("(o@a{sv}udd)", session_handle_.c_str(), EmptyOptions(), node_id_, x, y));
}

// The state goes out as 1 for pressed and 0 for released, as it does for keys.
void PortalSession::NotifyPointerButton(std::int32_t evdev_button, bool pressed) {
    Notify("NotifyPointerButton", g_variant_new("(o@a{sv}iu)", session_handle_.c_str(),
                                                EmptyOptions(), evdev_button, pressed ? 1u : 0u));
}

void PortalSession::NotifyPointerAxisDiscrete(std::uint32_t axis, std::int32_t steps) {
    Notify("NotifyPointerAxisDiscrete",
           g_variant_new("(o@a{sv}ui)", session_handle_.c_str(), EmptyOptions(), axis, steps));
}

void PortalSession::NotifyKeyboardKeysym(std::int32_t keysym, bool pressed) {
    Notify("NotifyKeyboardKeysym", g_variant_new("(o@a{sv}iu)", session_handle_.c_str(),
                                                 EmptyOptions(), keysym, pressed ? 1u : 0u));
}

}  // namespace nimbrel
