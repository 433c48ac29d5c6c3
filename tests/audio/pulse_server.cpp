/*
 * Runs a private PulseAudio daemon and its client programs for the audio tests. The constructor
 * makes a temporary folder, and the socket, logs and client output all live there. Spawn starts
 * every program with an environment that points into this folder; Start then polls the socket
 * until it accepts, and Stop ends and reaps the daemon. daemon_ is above zero only while there is
 * a child to reap, and Start and Stop both rely on that. WriteSineWav makes the files that the
 * tests play.
 */
#include "pulse_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "../support/aac_tone.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace nimbrel::testing {
namespace {

using namespace std::chrono_literals;

bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Connecting proves more than the file's existence: the socket file appears at bind, but a
// connection succeeds only once the daemon listens.
bool SocketAccepts(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Cuts an overlong path and always ends it with a zero byte. The paths made here have 33
    // characters and fit easily.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

int WaitExit(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait, in which case the child has not been reaped yet and the
    // call is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention for a child ended by a signal: SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Writes the lowest byte first whatever the host's byte order: 48000 is 0xBB80, so four bytes come
// out as 80 BB 00 00.
void PutLe(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

}  // namespace

PulseServer::PulseServer() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quillora-pulse-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder_ = pattern;
    socket_ = folder_ + "/native";
}

PulseServer::~PulseServer() {
    // The daemon has to be gone before the folder is removed, as it keeps its socket and logs
    // there.
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool PulseServer::Available() {
    return OnPath("pulseaudio") && OnPath("pactl") && OnPath("paplay");
}

pid_t PulseServer::Spawn(const std::vector<std::string>& argv,
                         const std::string& outputPath) const {
    // The daemon and its clients find their runtime files and configuration only here.
    std::vector<std::string> environment;
    // Drops the caller's own settings first; appending alone would leave two entries of the same
    // name. The "PULSE_" prefix covers each variable that starts that way.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("XDG_RUNTIME_DIR=", 0) != 0 && text.rfind("PULSE_", 0) != 0 &&
            text.rfind("HOME=", 0) != 0) {
            environment.push_back(text);
        }
    }
    environment.push_back("XDG_RUNTIME_DIR=" + folder_);
    environment.push_back("PULSE_RUNTIME_PATH=" + folder_ + "/runtime");
    environment.push_back("HOME=" + folder_);
    environment.push_back("PULSE_SERVER=" + address());

    // Both pointer lists refer into the strings of argv and environment. Neither may change until
    // the spawn call has returned, so environment is completed before its pointers are taken.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Standard output starts empty for each run, while the log for standard error is shared and
    // grows.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder_ + "/stderr.log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    // Looks the program up on PATH. Failure is reported by the return value, which is an error
    // number, and not by -1.
    const int result = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        throw std::runtime_error("posix_spawnp " + argv[0] + " failed");
    }
    return pid;
}

bool PulseServer::Start() {
    if (daemon_ > 0) {
        return true;
    }
    // Running as root (as CI does) needs nothing special as long as the daemon is not
    // asked to daemonise or to exit when idle.
    daemon_ = Spawn({"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
                     "--disallow-module-loading=no", "--use-pid-file=false", "--disable-shm=true",
                     "--log-target=stderr", "--load=module-null-sink sink_name=sinkA",
                     "--load=module-null-sink sink_name=sinkB",
                     "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
                    folder_ + "/daemon.log");
    // Tries every 20 ms for up to 10 s. Each round also checks whether the daemon has exited, so a
    // failed start is reported at once.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline;) {
        if (SocketAccepts(socket_)) {
            return true;
        }
        int status = 0;
        if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
            // The wait has reaped the child, so its number may be given to another process;
            // clearing it keeps Stop from signalling that one.
            daemon_ = -1;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    // The daemon is still running but never accepted a connection, so it has to be ended here.
    Stop();
    return false;
}

void PulseServer::Stop() {
    if (daemon_ <= 0) {
        return;
    }
    kill(daemon_, SIGTERM);
    // Gives the daemon 150 rounds of 20 ms, about 3 s, to end by itself before it is killed.
    for (int i = 0; i < 150; ++i) {
        int status = 0;
        if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
            daemon_ = -1;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (daemon_ > 0) {
        kill(daemon_, SIGKILL);
        // SIGKILL cannot be ignored, so this wait may block; without it the child would stay
        // behind as a zombie.
        WaitExit(daemon_);
        daemon_ = -1;
    }
    std::error_code ignored;
    // A killed daemon can leave its socket file behind. Removing it gives the next Start a clear
    // path, and a missing file is no error here.
    std::filesystem::remove(socket_, ignored);
}

int PulseServer::RunClient(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{program, "--server=" + address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return WaitExit(Spawn(argv, "/dev/null"));
}

std::string PulseServer::ClientOutput(const std::string& program,
                                      const std::vector<std::string>& args) const {
    std::vector<std::string> argv{program, "--server=" + address()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Every call overwrites the same file, so two calls must not run at once. The exit status is
    // dropped: a client that fails without printing gives an empty string.
    const std::string outputPath = folder_ + "/client.out";
    WaitExit(Spawn(argv, outputPath));
    std::ifstream in(outputPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteSineWav(const std::string& path, double frequencyHz, double amplitude, int rateHz,
                  double seconds) {
    // A fraction of a frame is cut off. For 0.4 s at 48000 Hz this gives 19200 frames, 38400
    // samples and 76800 data bytes.
    const auto frames = static_cast<size_t>(seconds * rateHz);
    const auto pcm = SineS16Stereo(frequencyHz, amplitude, rateHz, frames, 0);
    const auto dataBytes = static_cast<uint32_t>(pcm.size() * 2);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: the header has 44, so 36 remain, plus the samples.
    PutLe(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    PutLe(out, 16, 4);
    PutLe(out, 1, 2);  // PCM
    PutLe(out, 2, 2);  // channels
    PutLe(out, static_cast<uint32_t>(rateHz), 4);
    // Bytes per second: two channels of two bytes make 4 bytes a frame, so 48000 Hz gives 192000.
    PutLe(out, static_cast<uint32_t>(rateHz) * 4, 4);
    PutLe(out, 4, 2);
    PutLe(out, 16, 2);
    out.write("data", 4);
    PutLe(out, dataBytes, 4);
    // The samples go out in the host's byte order, which matches the WAV format on little-endian
    // machines only.
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(dataBytes));
}

}  // namespace nimbrel::testing
