/*
 * Describes the running system as short texts and string-table numbers. The capture and edition
 * functions choose their result from the session and fast-capture state in App on each call. The
 * version text is instead built from the os-release files, uname and environment variables, then
 * kept for the life of the process.
 */
#include "ui/system_info.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "ui/app.h"

namespace nimbrel {

namespace {

// The PRETTY_NAME value of an os-release file, unquoted; empty when absent.
std::string PrettyName(const char* path) {
    std::ifstream file(path);
    std::string line;
    constexpr std::string_view kKey = "PRETTY_NAME=";
    while (std::getline(file, line)) {
        if (!line.starts_with(kKey)) {
            continue;
        }
        std::string value = line.substr(kKey.size());
        // The size check stops a lone quote from counting as both the opening and the closing one;
        // it is returned unchanged.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

bool EnvironmentIs(const char* name, std::string_view value) {
    const char* set = std::getenv(name);
    return set != nullptr && value == set;
}

bool EnvironmentSet(const char* name) {
    const char* set = std::getenv(name);
    return set != nullptr && set[0] != '\0';
}

// "Wayland", "X11", or empty when the program runs outside a graphical session.
std::string SessionType() {
    // Wayland is tested first because such a session often sets DISPLAY too, for X11 programs, and
    // would otherwise be reported as X11.
    if (EnvironmentIs("XDG_SESSION_TYPE", "wayland") || EnvironmentSet("WAYLAND_DISPLAY")) {
        return "Wayland";
    }
    if (EnvironmentIs("XDG_SESSION_TYPE", "x11") || EnvironmentSet("DISPLAY")) {
        return "X11";
    }
    return {};
}

std::string ReadSystemVersionText() {
    std::string name = PrettyName("/etc/os-release");
    if (name.empty()) {
        name = PrettyName("/usr/lib/os-release");
    }
    std::string kernel = "Linux";
    utsname system{};
    if (uname(&system) == 0) {
        kernel += " ";
        kernel += system.release;
    }
    std::string text = name.empty() ? kernel : name + " · " + kernel;
    const std::string session = SessionType();
    if (!session.empty()) {
        text += " · " + session;
    }
    return text;
}

}  // namespace

bool SupportsFastCapture(const App& app) {
    return app.fast_capture_supported.value_or(true);
}

int CaptureEntry(const App& app) {
    // On Wayland fast_capture_supported has no effect. Elsewhere unset or true gives 56 and false
    // gives 57. CaptureLogText must branch the same way, or the log and the page disagree.
    if (app.desktop_session == DesktopSession::kWayland) {
        return 120;
    }
    return SupportsFastCapture(app) ? 56 : 57;
}

const char* CaptureLogText(const App& app) {
    if (app.desktop_session == DesktopSession::kWayland) {
        return "Desktop portal screen sharing (PipeWire)";
    }
    return SupportsFastCapture(app) ? "X11 shared-memory fast capture (GetImage fallback)"
                                    : "X11 GetImage";
}

int EditionEntry(const App& app) {
    return app.desktop_session == DesktopSession::kWayland ? 121 : 66;
}

std::string SystemVersionText() {
    // Initialised once, on the first call, even if several threads arrive together; later changes
    // to the environment do not show.
    static const std::string text = ReadSystemVersionText();
    return text;
}

}  // namespace nimbrel
