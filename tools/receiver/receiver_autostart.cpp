/*
 * Builds a desktop entry whose Exec line starts the receiver in full screen and writes it to the
 * autostart folder. The program path and options are checked before the disk is touched, so a
 * refused option leaves nothing behind. Refusals and write failures alike come back as an empty
 * path.
 */
#include "receiver_autostart.h"

#include <string>
#include <system_error>

#include "app/autostart.h"
#include "base/atomic_file.h"

namespace nimbrel::receiver {

std::filesystem::path InstallReceiverAutostart(const std::filesystem::path& program_path,
                                               const std::vector<std::string>& options) {
    const std::filesystem::path folder = AutostartFolder();
    std::string exec = DesktopExecValue(program_path.native());
    if (folder.empty() || exec.empty() || !program_path.is_absolute()) {
        return {};
    }
    exec += " --show --fullscreen";
    for (const std::string& option : options) {
        // Quoted the way the program's own path is; "%" would make that
        // quoting start a shell instead.
        const std::string quoted = DesktopExecValue(option);
        if (quoted.empty() || option.find('%') != std::string::npos) {
            return {};
        }
        exec += " " + quoted;
    }
    std::error_code error;
    // The error_code overload reports failure without throwing, and a folder that already exists
    // counts as success.
    std::filesystem::create_directories(folder, error);
    if (error) {
        return {};
    }
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quillora Receiver\n"
        "Comment=Shows what Quillora casts to this screen\n"
        "Exec=" +
        exec +
        "\n"
        "Icon=org.quillora.Quillora\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    const std::filesystem::path path = folder / kReceiverAutostartFileName;
    // Replacing the file atomically means a login never reads a half-written entry.
    return WriteFileAtomically(path, entry) ? path : std::filesystem::path();
}

}  // namespace nimbrel::receiver
