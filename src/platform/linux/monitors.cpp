/*
 * Asks the X server for its monitors through RandR and turns those with an area into entries whose
 * index equals their place in the returned vector. When the extension is missing, older than 1.5
 * or yields nothing usable, one entry covering the root window stands in, so a caller gets at
 * least one entry or an exception. Lookup by name works on such a list without asking the server
 * again.
 */
#include "platform/linux/monitors.h"

#include <xcb/randr.h>

#include "platform/linux/xcb_connection.h"

namespace nimbrel {
namespace {

std::string AtomName(xcb_connection_t* connection, xcb_atom_t atom) {
    XcbPtr<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    // A failed lookup gives an empty name; the monitor is still listed.
    if (!reply) {
        return {};
    }
    // The name in the reply has no terminating zero, so its length must go along.
    return {xcb_get_atom_name_name(reply.get()),
            static_cast<size_t>(xcb_get_atom_name_name_length(reply.get()))};
}

MonitorEntry WholeRoot(const XcbConnection& connection) {
    return {0,
            "screen",
            0,
            0,
            connection.screen()->width_in_pixels,
            connection.screen()->height_in_pixels,
            true};
}

}  // namespace

std::vector<MonitorEntry> EnumerateMonitors() {
    const XcbConnection connection;
    return EnumerateMonitors(connection);
}

std::vector<MonitorEntry> EnumerateMonitors(const XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    std::vector<MonitorEntry> monitors;
    if (!connection.HasExtension(&xcb_randr_id)) {
        monitors.push_back(WholeRoot(connection));
        return monitors;
    }
    // Monitors came with RandR 1.5.
    XcbPtr<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 5)) {
        monitors.push_back(WholeRoot(connection));
        return monitors;
    }
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), &error));
    CheckXcbError(error, "RRGetMonitors");
    // No reply and no error hints at a lost connection, so CheckAlive() runs before the fallback.
    if (!reply) {
        connection.CheckAlive();
        return {WholeRoot(connection)};
    }
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& info = *it.data;
        if (info.width == 0 || info.height == 0) {
            continue;
        }
        // The index is the count kept so far, so skipping leaves no gap: with the second of three
        // monitors empty, the third gets 1.
        monitors.push_back({static_cast<uint32_t>(monitors.size()), AtomName(c, info.name), info.x,
                            info.y, info.width, info.height, info.primary != 0});
    }
    if (monitors.empty()) {
        monitors.push_back(WholeRoot(connection));
    }
    return monitors;
}

std::optional<MonitorEntry> FindMonitor(const std::vector<MonitorEntry>& monitors,
                                        const std::string& device_name) {
    for (const MonitorEntry& monitor : monitors) {
        if (monitor.device_name == device_name) {
            return monitor;
        }
    }
    return std::nullopt;
}

}  // namespace nimbrel
