/*
 * Plays the desktop portal for tests on a private D-Bus daemon. The constructor starts the daemon,
 * points DBUS_SESSION_BUS_ADDRESS at it, registers the portal objects and runs a GLib loop on a
 * thread of its own. There OnMethodCall records each call, answers it and, for request-style
 * methods, sends the Response signal as config_ says. The test thread meanwhile reads the record,
 * waits for calls or closes the session; calls_ and client_ are shared and guarded by mutex_. The
 * environment change is process-wide, so with two doubles at once clients would find the later
 * one.
 */
#include "portal_double.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace nimbrel::testing {
namespace {

// The constructor picks interfaces by position, ScreenCast first and RemoteDesktop second, so
// their order here matters. GDBus checks incoming arguments against these signatures before
// OnMethodCall runs.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="OpenPipeWireRemote"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="h" direction="out"/></method>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyPointerMotionAbsolute"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyPointerAxisDiscrete"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/><arg type="i" direction="in"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// CreateSession hands out this one path and CloseSession signals on it, so both must use the same
// constant.
constexpr const char* kSessionPath = "/org/freedesktop/portal/desktop/session/double/s1";

}  // namespace

PortalDouble::PortalDouble(PortalDoubleConfig config) : config_(std::move(config)) {
    // A bus of its own that starts no services, daemonised; its address and process id
    // come back on the pipe.
    char config_path[] = "/tmp/quillora-portal-double-XXXXXX";
    const int config_fd = mkstemp(config_path);
    if (config_fd < 0) {
        return;
    }
    // Remembered before the write, so that the destructor removes the file even if a later step
    // fails.
    config_path_ = config_path;
    const std::string bus_config = kBusConfig;
    const bool written = write(config_fd, bus_config.data(), bus_config.size()) ==
                         static_cast<ssize_t>(bus_config.size());
    close(config_fd);
    if (!written) {
        return;
    }
    // With --fork the started command exits once the daemon runs in the background, so pclose
    // below does not wait for the daemon's end.
    std::FILE* pipe =
        popen(("dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + config_path_ +
               " 2>/dev/null")
                  .c_str(),
              "r");
    if (pipe == nullptr) {
        return;
    }
    char address[512] = {};
    char pid[32] = {};
    const bool read = std::fgets(address, sizeof address, pipe) != nullptr &&
                      std::fgets(pid, sizeof pid, pipe) != nullptr;
    pclose(pipe);
    if (!read) {
        return;
    }
    std::string bus = address;
    // fgets keeps the line end. For a line of nothing but the line end, npos + 1 is 0 and the
    // whole string goes.
    bus.erase(bus.find_last_not_of('\n') + 1);
    // Text that is no number gives 0, and the destructor signals only a positive id, since kill
    // with 0 would hit the test's own process group.
    daemon_pid_ = std::atoi(pid);
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        had_address_ = true;
        old_address_ = old;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

    // A connection of its own, not GLib's shared session connection, so the code under test has a
    // different unique name and closing this one does not affect it.
    connection_ = g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) {
        return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {OnMethodCall, OnGetProperty, nullptr, {}};
    context_ = g_main_context_new();
    // Method calls are dispatched in the thread-default context at registration time.
    g_main_context_push_thread_default(context_);
    // Without remote_desktop only ScreenCast is registered, so a client finds no RemoteDesktop
    // interface on the object.
    for (int i = 0; i < (config_.remote_desktop ? 2 : 1); ++i) {
        g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                          node->interfaces[i], &vtable, this, nullptr, nullptr);
    }
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(node);
    // The name is requested after the objects are registered: a client that sees it can already
    // call them.
    if (config_.own_name) {
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
    }
    loop_ = g_main_loop_new(context_, FALSE);
    // Calls that arrive before the loop runs wait in context_, so the thread may start late.
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

PortalDouble::~PortalDouble() {
    if (loop_ != nullptr) {
        // Quit from inside the loop: a quit before the thread reached
        // g_main_loop_run would be lost, and the join would wait for ever.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
        // The thread has to end before the connection and the context go away, because its
        // callbacks use both and this object.
        thread_.join();
        g_main_loop_unref(loop_);
    }
    if (connection_ != nullptr) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    if (context_ != nullptr) {
        g_main_context_unref(context_);
    }
    if (daemon_pid_ > 0) {
        kill(daemon_pid_, SIGTERM);
    }
    if (!config_path_.empty()) {
        unlink(config_path_.c_str());
    }
    if (had_address_) {
        setenv("DBUS_SESSION_BUS_ADDRESS", old_address_.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

std::vector<std::string> PortalDouble::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Counts everything recorded since construction, session setup included, not only what came since
// the last wait. Gives up with false after ten seconds.
bool PortalDouble::WaitForCalls(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return calls_.size() >= count; });
}

void PortalDouble::CloseSession(bool from_portal) {
    std::string client;
    {
        // client_ is the sender of the latest method call, so at least one call must have come
        // before.
        std::lock_guard lock(mutex_);
        client = client_;
    }
    GDBusConnection* from = connection_;
    // Sends the same signal from a second connection, whose unique name is not the portal's, so a
    // test can see how a client treats a stranger's signal.
    if (!from_portal) {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        from = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (from == nullptr) {
            return;
        }
    }
    // Addressed to the one client. The empty dictionary needs its type spelled out, since there is
    // no entry to infer it from.
    g_dbus_connection_emit_signal(
        from, client.c_str(), kSessionPath, "org.freedesktop.portal.Session", "Closed",
        g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr);
    // Emitting only queues the message; the flush gets it out before a temporary connection is
    // closed.
    g_dbus_connection_flush_sync(from, nullptr, nullptr);
    if (from != connection_) {
        g_dbus_connection_close_sync(from, nullptr, nullptr);
        g_object_unref(from);
    }
}

void PortalDouble::Record(const std::string& call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    changed_.notify_all();
}

GVariant* PortalDouble::OnGetProperty(GDBusConnection*, const char*, const char*,
                                      const char* interface, const char* property, GError**,
                                      void* data) {
    const auto* self = static_cast<PortalDouble*>(data);
    const std::string name = property;
    if (name == "AvailableCursorModes") {
        return g_variant_new_uint32(self->config_.cursor_modes);
    }
    if (name == "AvailableDeviceTypes") {
        return g_variant_new_uint32(self->config_.device_types);
    }
    (void)interface;
    // Both interfaces report version 4; a property unknown here reads as 0.
    return g_variant_new_uint32(name == "version" ? 4 : 0);
}

void PortalDouble::OnMethodCall(GDBusConnection* connection, const char* sender, const char*,
                                const char* interface, const char* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, void* data) {
    auto* self = static_cast<PortalDouble*>(data);
    {
        std::lock_guard lock(self->mutex_);
        self->client_ = sender;
    }
    const std::string name = method;
    // Cuts org.freedesktop.portal.RemoteDesktop down to RemoteDesktop. Both interfaces have
    // CreateSession and Start, and the record must tell them apart.
    const std::string short_interface =
        std::string(interface).substr(std::string(interface).rfind('.') + 1);
    gchar* text = g_variant_print(parameters, FALSE);
    // Recorded before the reply, so a call that has returned to the client is already in Calls().
    self->Record(short_interface + "." + name + " " + text);
    g_free(text);

    // Notify methods have no result and no Response signal: an empty reply ends them.
    if (name.rfind("Notify", 0) == 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (name == "OpenPipeWireRemote") {
        GUnixFDList* fds = g_unix_fd_list_new();
        const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        // The list keeps a duplicate, so the original is closed here; the reply carries the index
        // in the list, not the descriptor number.
        const int index = g_unix_fd_list_append(fds, fd, nullptr);
        close(fd);
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation,
                                                                g_variant_new("(h)", index), fds);
        g_object_unref(fds);
        return;
    }
    // A request: answer with its handle, then send the Response on it.
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    const gchar* token = "t";
    // &s borrows the text from options, so request_path must be built before options is released.
    // Without a handle_token the default stays.
    g_variant_lookup(options, "handle_token", "&s", &token);
    // Drops the leading colon of the unique name: sender :1.42 with token abc gives a path ending
    // in request/1_42/abc. The client can work out this path beforehand and listen on it before it
    // calls.
    std::string client = sender + 1;
    std::replace(client.begin(), client.end(), '.', '_');
    const std::string request_path =
        "/org/freedesktop/portal/desktop/request/" + client + "/" + token;
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request_path.c_str()));

    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // SelectSources and SelectDevices match neither branch and answer with empty results.
    if (name == "CreateSession") {
        g_variant_builder_add(&results, "{sv}", "session_handle",
                              g_variant_new_string(kSessionPath));
    } else if (name == "Start") {
        GVariantBuilder streams;
        g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "size", g_variant_new("(ii)", 1280, 720));
        g_variant_builder_add(&streams, "(u@a{sv})", kNodeId, g_variant_builder_end(&properties));
        g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
        g_variant_builder_add(&results, "{sv}", "restore_token",
                              g_variant_new_string(kRestoreToken));
        if (short_interface == "RemoteDesktop") {
            g_variant_builder_add(&results, "{sv}", "devices",
                                  g_variant_new_uint32(self->config_.granted_devices));
        }
    }
    // Looked up by method name alone, so an entry for Start holds for both interfaces. No entry
    // means 0, success; the results are sent with a failure code as well.
    const auto response = self->config_.responses.find(name);
    const std::uint32_t code = response == self->config_.responses.end() ? 0 : response->second;
    g_dbus_connection_emit_signal(connection, sender, request_path.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", code, &results), nullptr);
}

}  // namespace nimbrel::testing
