#include "receiver_autostart.h"

#include <string>
#include <system_error>

#include "app/atomic_file.h"
#include "app/autostart.h"

namespace nimbrel::receiver {

std::filesystem::path InstallReceiverAutostart(const std::filesystem::path& program_path) {
    const std::filesystem::path folder = AutostartFolder();
    const std::string exec = DesktopExecValue(program_path.native());
    if (folder.empty() || exec.empty() || !program_path.is_absolute()) {
        return {};
    }
    std::error_code error;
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
        " --show --fullscreen\n"
        "Icon=org.quillora.Quillora\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    const std::filesystem::path path = folder / kReceiverAutostartFileName;
    return WriteFileAtomically(path, entry) ? path : std::filesystem::path();
}

}  // namespace nimbrel::receiver
