#include "ui/diagnostic_log.h"

#include <glib.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

#include "base/data_folder.h"
#include "ui/app.h"
#include "ui/app_ops.h"
#include "ui/system_info.h"
#include "ui/ui_strings.h"

namespace nimbrel {

namespace {

// "Quillora-portable-YYYYMMDD-hhmmss.txt" in local time.
std::string LogFileName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64] = {};
    std::snprintf(name, sizeof name, "Quillora-portable-%04d%02d%02d-%02d%02d%02d.txt",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    return name;
}

}  // namespace

std::filesystem::path DiagnosticLogFolder() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (documents != nullptr && documents[0] == '/') {
        return std::filesystem::path(documents) / "Quillora" / "Logs";
    }
    return DataFolder() / "Logs";
}

std::string DiagnosticLogText(const App& app) {
    const SenderStatus status = CurrentStatus(app);
    const Preferences& preferences = app.preferences;
    std::string text;
    const auto line = [&text](const std::string& content) { text += content + "\r\n"; };
    line(std::string("Quillora portable ") + kProductVersion);
    line("System: " + SystemVersionText());
    line(std::string("Capture: ") + CaptureLogText(app));
    line("State: " + std::to_string(static_cast<int>(status.kind)) + " " + status.text);
    for (const LinkTarget& receiver : status.receivers) {
        line("Receiver: " + receiver.name + " " + receiver.host + " port=" +
             std::to_string(receiver.port) + " tls=" + std::to_string(receiver.tls_port) +
             (receiver.fingerprint.empty() ? " (no fingerprint)" : " (fingerprint)"));
    }
    for (const DisplayInfo& display : status.displays) {
        line("Display: " + std::to_string(display.index) + " " + display.device_name + " " +
             std::to_string(display.width) + "x" + std::to_string(display.height));
    }
    line("Preferences: quality=" + std::to_string(preferences.quality) +
         " audio=" + std::to_string(preferences.audio ? 1 : 0) +
         " touch=" + std::to_string(preferences.touch_control ? 1 : 0) +
         " reconnect=" + std::to_string(preferences.reconnect ? 1 : 0) +
         " language=" + std::to_string(preferences.language));
    line("History entries: " + std::to_string(app.history.size()));
    return text;
}

void ExportDiagnosticLog(App& app) {
    const std::string text = DiagnosticLogText(app);
    const std::filesystem::path folder = DiagnosticLogFolder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::filesystem::path path = folder / LogFileName();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        app.export_message = std::string(UiString(63));
        return;
    }
    file << text;
    file.close();
    // A log cut short (a full disk) is no export: say so and leave no torn file.
    if (file.fail()) {
        std::filesystem::remove(path, ignored);
        app.export_message = std::string(UiString(63));
        return;
    }
    app.export_message = std::string(UiString(62)) + path.string();
    if (app.shell != nullptr) {
        app.shell->RevealFile(path);
    }
}

}  // namespace nimbrel
