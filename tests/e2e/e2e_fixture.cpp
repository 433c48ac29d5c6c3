/*
 * Sets up the display, sound server and folder that a test's processes share, and starts those
 * processes. SetUp publishes the sound server and data folder through environment variables, which
 * children inherit, so it must run before any of them starts. The helpers below it run commands
 * and read files back for the assertions.
 */
#include "e2e_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nimbrel::e2e {

void EndToEndTest::SetUp() {
    xvfb_ = std::make_unique<testing::XvfbServer>(kScreenWidth, kScreenHeight);
    // GTEST_SKIP returns from SetUp, so a skipped test leaves work_dir_ empty, which TearDown
    // checks.
    if (!xvfb_->running()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    if (!testing::PulseServer::Available() || !pulse_.Start()) {
        GTEST_SKIP() << "PulseAudio could not be started";
    }
    setenv("PULSE_SERVER", pulse_.address().c_str(), 1);
    work_dir_ = receiver::testing::MakeTempDir();
    // The sender's pinned receivers and history live here, never in the real home.
    setenv("XDG_DATA_HOME", (work_dir_ + "/data").c_str(), 1);
}

void EndToEndTest::TearDown() {
    if (!work_dir_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(work_dir_, ignored);
    }
}

std::unique_ptr<ReceiverProcess> EndToEndTest::StartReceiver(
    const std::string& address, const std::vector<std::string>& extra_args,
    const std::vector<std::string>& extra_env) {
    std::vector<std::string> args = {"--cast-port",    "48210", "--tls-port",       "48211",
                                     "--control-port", "48212", "--discovery-port", "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return std::make_unique<ReceiverProcess>(address, args, extra_env);
}

std::unique_ptr<CastProcess> EndToEndTest::StartCast(const std::vector<std::string>& args) {
    return std::make_unique<CastProcess>(args);
}

int EndToEndTest::RunCast(const std::vector<std::string>& args, std::string* output) {
    CastProcess cast(args);
    const std::optional<int> status = cast.Wait(kLongWait);
    // Wait comes first because it also collects the remaining output; the copy is made even on a
    // time-out.
    if (output != nullptr) {
        *output = cast.Output();
    }
    if (!status) {
        ADD_FAILURE() << "quillora-cast did not end:\n" << cast.Output();
        // Exit statuses are never negative, so -1 cannot be mistaken for one. Leaving the function
        // destroys cast, which kills the program.
        return -1;
    }
    return *status;
}

std::string ShellOutput(const std::string& command) {
    std::string text;
    if (std::FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
        char buffer[4096];
        for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            // Appending by count keeps zero bytes, so raw pixels or sound pass through intact. A
            // failed popen gives an empty string.
            text.append(buffer, got);
        }
        pclose(pipe);
    }
    return text;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace nimbrel::e2e
