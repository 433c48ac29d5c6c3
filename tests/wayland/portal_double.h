// A stand-in for the desktop portal on a private session bus, for tests of the portal
// client: it answers the ScreenCast (and, when asked, RemoteDesktop) requests with
// canned results and records every call with its arguments.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainLoop GMainLoop;
typedef struct _GMainContext GMainContext;
typedef struct _GVariant GVariant;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GError GError;

namespace nimbrel::testing {

struct PortalDoubleConfig {
    bool own_name = true;               // false: a bus where the portal is missing
    bool remote_desktop = true;         // offer the RemoteDesktop interface
    std::uint32_t cursor_modes = 7;     // AvailableCursorModes
    std::uint32_t device_types = 7;     // AvailableDeviceTypes
    std::uint32_t granted_devices = 3;  // "devices" in the Start results
    // Response codes by method name; 0 (success) when absent.
    std::map<std::string, std::uint32_t> responses;
};

// A private dbus-daemon (activating nothing) with the double registered as
// org.freedesktop.portal.Desktop; DBUS_SESSION_BUS_ADDRESS points at it while the double
// lives.
class PortalDouble {
  public:
    explicit PortalDouble(PortalDoubleConfig config);
    ~PortalDouble();
    PortalDouble(const PortalDouble&) = delete;
    PortalDouble& operator=(const PortalDouble&) = delete;

    bool running() const { return connection_ != nullptr; }
    // "Interface.Method <arguments as GVariant text>", one per call, in order.
    std::vector<std::string> Calls() const;
    // Waits until `count` calls have come; false after the time-out.
    bool WaitForCalls(std::size_t count) const;
    // Closes the session as the desktop does when the person stops sharing: the Closed
    // signal to the client that created it. `from_portal` false sends it from another
    // connection on the bus instead, which the client must ignore.
    void CloseSession(bool from_portal = true);

    static constexpr std::uint32_t kNodeId = 42;
    static constexpr const char* kRestoreToken = "token-from-double";

  private:
    static void OnMethodCall(GDBusConnection* connection, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, void* data);
    static GVariant* OnGetProperty(GDBusConnection*, const char*, const char*,
                                   const char* interface, const char* property, GError**,
                                   void* data);
    void Record(const std::string& call);

    const PortalDoubleConfig config_;
    int daemon_pid_ = -1;
    std::string config_path_;
    std::string old_address_;
    bool had_address_ = false;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> calls_;  // guarded by mutex_
    std::string client_;              // the last caller's unique name; guarded by mutex_
};

}  // namespace nimbrel::testing
