#include "ui/file_reveal.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace nimbrel {
namespace {

// Milliseconds the file manager gets to answer before the folder is opened instead.
constexpr int kShowItemsTimeoutMs = 5'000;

struct RevealRequest {
    std::string file_uri;
    std::string folder_uri;
};

std::string UriOf(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return text;
}

void OpenFolder(const RevealRequest& request) {
    if (!request.folder_uri.empty()) {
        g_app_info_launch_default_for_uri_async(request.folder_uri.c_str(), nullptr, nullptr,
                                                nullptr, nullptr);
    }
}

void OnShowItemsReply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return;
    }
    g_error_free(error);
    OpenFolder(*request);
}

void OnSessionBus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
        g_error_free(error);
        OpenFolder(*request);
        return;
    }
    const char* uris[] = {request->file_uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kShowItemsTimeoutMs, nullptr, OnShowItemsReply, request.release());
    g_object_unref(bus);
}

}  // namespace

void RevealInFileManager(const std::filesystem::path& file) {
    auto request = std::make_unique<RevealRequest>();
    request->file_uri = UriOf(file);
    request->folder_uri = UriOf(file.parent_path());
    if (request->file_uri.empty()) {
        return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, OnSessionBus, request.release());
}

}  // namespace nimbrel
