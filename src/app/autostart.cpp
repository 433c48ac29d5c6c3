#include "app/autostart.h"

#include <system_error>

#include "base/atomic_file.h"
#include "base/data_folder.h"

namespace nimbrel {
namespace {

// Structural UTF-8 check: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// One argument of Exec: in double quotes, with the characters the shell would
// still read there escaped, and "%" doubled since Exec reads it as the start of
// a field code.
std::string QuotedExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// A key-file string value, which has escapes of its own.
std::string KeyFileString(std::string_view text) {
    std::string value;
    for (const char c : text) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

}  // namespace

std::string DesktopExecValue(std::string_view program_path) {
    if (!IsValidUtf8(program_path)) {
        return {};
    }
    std::string command;
    if (program_path.find('%') != std::string_view::npos) {
        // GLib's GDesktopAppInfo, which starts autostart entries on GNOME, checks
        // that the first word of Exec names an existing file before it turns
        // "%%" back into "%", so it refuses an entry whose program path holds a
        // "%". Such a path goes to the shell as an argument instead, which runs
        // it unchanged. Not env: it would take a path with "=" for a variable.
        command = "/bin/sh -c " + QuotedExecArgument("exec \"$0\"") + " ";
    }
    command += QuotedExecArgument(program_path);
    return KeyFileString(command);
}

std::filesystem::path AutostartFolder() {
    std::filesystem::path config = AbsolutePathFromEnv("XDG_CONFIG_HOME");
    if (config.empty()) {
        const std::filesystem::path home = AbsolutePathFromEnv("HOME");
        if (home.empty()) {
            return {};
        }
        config = home / ".config";
    }
    return config / "autostart";
}

bool SetAutostart(bool enable, const std::filesystem::path& program_path) {
    const std::filesystem::path folder = AutostartFolder();
    if (folder.empty()) {
        return false;
    }
    const std::filesystem::path entry_path = folder / kAutostartFileName;
    std::error_code error;
    if (!enable) {
        // An entry that does not exist, or a folder that does not, is already
        // the wanted state.
        std::filesystem::remove(entry_path, error);
        return !error || error == std::errc::not_a_directory;
    }
    const std::string exec = DesktopExecValue(program_path.native());
    if (exec.empty() || !program_path.is_absolute()) {
        return false;
    }
    std::filesystem::create_directories(folder, error);
    if (error) {
        return false;
    }
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quillora Portable\n"
        "Exec=" +
        exec +
        "\n"
        "X-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomically(entry_path, entry);
}

bool SetAutostart(bool enable) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error && enable) {
        return false;
    }
    return SetAutostart(enable, program);
}

}  // namespace nimbrel
