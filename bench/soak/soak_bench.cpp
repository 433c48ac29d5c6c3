// Soaks the real programs on one machine, as a flaky network and a hostile LAN peer
// would treat them, and prints the figures.
//
// 1. Reconnections: quillora-cast casts to quillora-receiver on a loopback address; the
//    receiver is killed (SIGKILL, no STOP) and started again with the same identity, 100
//    times. Every cycle must end in a reconnection; the sender's descriptors, threads and
//    resident memory after the first cycle and after the last are printed.
// 2. Silent sessions: 200 connections to the receiver's three ports (a HELLO on the plain
//    cast port, nothing on the TLS ports) that then stay silent, first from one address,
//    then from 200; the time until a legitimate cast is "Casting" is printed for each
//    (quillora-cast is started again while the receiver refuses it), with the
//    receiver's thread count while the silent connections are held.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "cast_process.h"
#include "protocol/frame_header.h"
#include "protocol/session_messages.h"
#include "receiver/receiver_process.h"
#include "xvfb_server.h"

namespace nimbrel::bench {
namespace {

using namespace std::chrono_literals;
using e2e::CastProcess;
using receiver::testing::ReceiverProcess;
using Clock = std::chrono::steady_clock;

constexpr int kCycles = 100;
constexpr int kSilentSessions = 200;
constexpr const char* kReceiverHost = "127.0.22.1";
constexpr std::uint16_t kPorts[] = {48210, 48211, 48212};  // plain cast, TLS cast, control
constexpr auto kLongWait = 60s;

// One identity for every receiver started here, so that the sender's pin holds.
const std::string& StateDir() {
    static const std::string dir = receiver::testing::MakeTempDir() + "/receiver-state";
    return dir;
}

std::unique_ptr<ReceiverProcess> StartReceiver(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--cast-port",    "48210",       "--tls-port",       "48211",
                                     "--control-port", "48212",       "--discovery-port", "0",
                                     "--no-status",    "--state-dir", StateDir()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ReceiverProcess>(kReceiverHost, args);
}

// What /proc says about a process.
struct Usage {
    int descriptors = 0;
    int threads = 0;
    long resident_kib = 0;
};

Usage UsageOf(pid_t pid) {
    Usage usage;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(dir + "/fd", ignored);
         it != std::filesystem::directory_iterator(); ++it) {
        ++usage.descriptors;
    }
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            usage.threads = std::atoi(line.c_str() + 8);
        } else if (line.rfind("VmRSS:", 0) == 0) {
            usage.resident_kib = std::atol(line.c_str() + 6);
        }
    }
    return usage;
}

// Waits until the program has printed `count` lines containing `text`.
bool WaitForLines(CastProcess& cast, const std::string& text, std::size_t count,
                  std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        std::size_t seen = 0;
        for (const std::string& line : cast.Lines()) {
            seen += line.find(text) != std::string::npos ? 1 : 0;
        }
        if (seen >= count) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        // Blocks until more output comes (or a short while passes).
        cast.WaitForLine("\x01never printed\x01", 50ms);
    }
}

// The pid of the cast program: the newest quillora-cast child of this process.
pid_t CastPid() {
    pid_t newest = -1;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        pid_t parent = 0;
        stat >> pid >> comm >> state >> parent;
        if (parent == getpid() && comm == "(quillora-cast)") {
            newest = std::max(newest, static_cast<pid_t>(std::atoi(pid.c_str())));
        }
    }
    return newest;
}

void PrintUsage(const char* when, const Usage& usage) {
    std::printf("  %-28s descriptors %3d, threads %2d, resident %6ld KiB\n", when,
                usage.descriptors, usage.threads, usage.resident_kib);
}

int SoakReconnections() {
    std::printf("Reconnections: %d kill/restart cycles of the receiver during one cast\n", kCycles);
    auto receiver = StartReceiver();
    CastProcess cast({"cast", kReceiverHost, "--no-audio"});
    if (!cast.WaitForLine("status Casting: Casting to", kLongWait)) {
        std::printf("  the cast did not start:\n%s\n", cast.Output().c_str());
        return 1;
    }
    const pid_t pid = CastPid();
    Usage first;
    Usage peak;
    const auto started = Clock::now();
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        receiver->Kill();
        if (!WaitForLines(cast, "Connection lost; reconnecting", cycle, kLongWait)) {
            std::printf("  cycle %d: the loss was not noticed\n", cycle);
            return 1;
        }
        receiver = StartReceiver();
        if (!WaitForLines(cast, "(reconnected, ", cycle, kLongWait)) {
            std::printf("  cycle %d: no reconnection:\n%s\n", cycle, cast.Output().c_str());
            return 1;
        }
        const Usage now = UsageOf(pid);
        peak.descriptors = std::max(peak.descriptors, now.descriptors);
        peak.threads = std::max(peak.threads, now.threads);
        peak.resident_kib = std::max(peak.resident_kib, now.resident_kib);
        if (cycle == 1) {
            first = now;
            PrintUsage("after cycle 1:", now);
        } else if (cycle == kCycles) {
            PrintUsage(("after cycle " + std::to_string(cycle) + ":").c_str(), now);
        }
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() /
        1000.0;
    PrintUsage("highest after any cycle:", peak);
    std::printf("  %d reconnections in %.0f s (%.1f s per cycle)\n", kCycles, seconds,
                seconds / kCycles);
    const Usage last = UsageOf(pid);
    cast.Signal(SIGINT);
    cast.Wait(kLongWait);
    const bool held = last.descriptors <= first.descriptors && last.threads <= first.threads;
    std::printf("  descriptors and threads %s\n",
                held ? "ended where they were after the first cycle" : "GREW");
    return held ? 0 : 1;
}

// A HELLO frame as a sender opens a cast with.
std::vector<std::uint8_t> HelloFrame() {
    const std::vector<std::uint8_t> payload = protocol::BuildHello(
        protocol::kCastCapabilities, protocol::kHelloProfileByte, "windows7-Silent", "Silent");
    protocol::FrameHeader header;
    header.type = protocol::MessageType::kHello;
    header.payload_length = static_cast<std::uint32_t>(payload.size());
    return protocol::EncodeFrame(header, payload);
}

// One connection from `source` that says HELLO on the plain port and nothing on the
// others; invalid when the receiver refused it at once.
UniqueFd SilentConnection(const std::string& source, std::uint16_t port) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, kReceiverHost, &to.sin_addr);
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        return UniqueFd();
    }
    if (port == kPorts[0]) {
        static const std::vector<std::uint8_t> hello = HelloFrame();
        if (send(fd.Get(), hello.data(), hello.size(), MSG_NOSIGNAL) < 0) {
            return UniqueFd();
        }
    }
    return fd;
}

// How long a legitimate cast takes to reach "Casting" while `sources` hold silent
// connections to every port, starting quillora-cast again every half second while it
// is refused; negative when it did not within the long wait.
double CastWhileSilent(const std::vector<std::string>& sources, const char* label) {
    auto receiver = StartReceiver();
    std::vector<UniqueFd> silent;
    for (int i = 0; i < kSilentSessions && !sources.empty(); ++i) {
        silent.push_back(SilentConnection(sources[i % sources.size()], kPorts[i % 3]));
    }
    // Let the receiver take them all in before the cast arrives.
    std::this_thread::sleep_for(500ms);
    const Usage held = UsageOf(receiver->pid());
    const auto started = Clock::now();
    int attempts = 0;
    bool casting = false;
    while (!casting && Clock::now() - started < kLongWait) {
        ++attempts;
        CastProcess cast({"cast", kReceiverHost, "--no-audio"});
        casting = cast.WaitForLine("status Casting: Casting to", kLongWait).has_value();
        cast.Signal(SIGINT);
        cast.Wait(kLongWait);
        if (!casting) {
            std::this_thread::sleep_for(500ms);
        }
    }
    const double seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() /
        1000.0;
    std::printf("  %-34s receiver threads %3d, descriptors %3d; %s after %.2f s (%d start%s)\n",
                label, held.threads, held.descriptors, casting ? "Casting" : "NOT casting", seconds,
                attempts, attempts == 1 ? "" : "s");
    return casting ? seconds : -1;
}

int SoakSilentSessions() {
    std::printf("Silent sessions: %d silent connections, then a legitimate cast\n",
                kSilentSessions);
    std::vector<std::string> one_address = {"127.0.22.9"};
    std::vector<std::string> many_addresses;
    for (int i = 1; i <= kSilentSessions; ++i) {
        many_addresses.push_back("127.0.23." + std::to_string(i));
    }
    const double none = CastWhileSilent({}, "no silent connections:");
    const double one = CastWhileSilent(one_address, "200 from one address:");
    const double many = CastWhileSilent(many_addresses, "200 from 200 addresses:");
    return none >= 0 && one >= 0 && many >= 0 ? 0 : 1;
}

}  // namespace
}  // namespace nimbrel::bench

// bench_soak [reconnections|silent]: one part only; both without an argument.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    nimbrel::testing::XvfbServer xvfb(640, 480);
    if (!xvfb.running()) {
        std::printf("Xvfb could not be started\n");
        return 1;
    }
    const std::string data = nimbrel::receiver::testing::MakeTempDir();
    std::filesystem::create_directories(nimbrel::bench::StateDir());
    // The sender's pinned receivers and history live here, never in the real home.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const int reconnections = only != "silent" ? nimbrel::bench::SoakReconnections() : 0;
    const int silent = only != "reconnections" ? nimbrel::bench::SoakSilentSessions() : 0;
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
    std::filesystem::remove_all(std::filesystem::path(nimbrel::bench::StateDir()).parent_path(),
                                ignored);
    return reconnections != 0 || silent != 0 ? 1 : 0;
}
