/*
 * Hands a file to the desktop's default handler through GIO, after turning away file types that
 * would run instead of being shown. The type check comes first, then the path becomes a URI, then
 * the launch; the last two share one GError, which is freed here on failure.
 */
#include "document_opener.h"

#include <gio/gio.h>

#include <memory>

namespace nimbrel::receiver {
namespace {

struct GFree {
    void operator()(void* pointer) const { g_free(pointer); }
};
using GString = std::unique_ptr<char, GFree>;

// Content types whose default handler would run the file rather than show it.
constexpr const char* kRunnableTypes[] = {
    "application/x-desktop",     "application/x-executable",        "application/x-sharedlib",
    "application/x-shellscript", "application/x-ms-dos-executable", "application/x-msdownload",
};

// The guess gets no file data, so it rests on the name alone. g_content_type_is_a also matches
// subtypes, so a type derived from a listed one is refused too.
bool IsRunnable(const std::string& path) {
    GString type(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
    if (!type) {
        return false;
    }
    for (const char* runnable : kRunnableTypes) {
        if (g_content_type_is_a(type.get(), runnable)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool OpenWithDefaultApplication(const std::string& path, std::string* error_text) {
    if (IsRunnable(path)) {
        if (error_text != nullptr) {
            *error_text = "programs and launchers are not opened";
        }
        return false;
    }
    GError* error = nullptr;
    GString uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (uri) {
        if (g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
            return true;
        }
    }
    if (error_text != nullptr) {
        *error_text = error != nullptr ? error->message : "no application";
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    return false;
}

}  // namespace nimbrel::receiver
