// The fixture of the `quillora-cast cast` tests: the real controller and the
// command over a scripted backend, in a data folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/cast_cli/cli_run.h"
#include "sender/scripted_backend.h"
#include "support/environment.h"

namespace nimbrel::cast_cli {

using namespace std::chrono_literals;
using test::BackendScript;
using test::StartScript;

// Runs beside the command: the backend's script and the command's status feed.
using Meanwhile = std::function<void(BackendScript&, const StatusFeed&)>;

class CastCommandTest : public ::testing::Test {
  protected:
    CastCommandTest() : data_home_(test::MakeTempFolder("quillora-cast-cli-").string()) {
        test::SetEnv(test::kDataHomeVariable, data_home_);
    }
    ~CastCommandTest() override {
        std::fclose(out_);
        test::SetEnv(test::kDataHomeVariable, std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(data_home_, ignored);
    }

    // Runs the command on this thread while `meanwhile` runs on another one.
    int Run(const std::vector<std::string>& args, const Meanwhile& meanwhile = {}) {
        const CliOptions options = ParseCliOptions(args);
        CliEvents events;  // blocks the stop signals here and in every thread made below
        LinePrinter printer(out_);
        StatusFeed feed(events);
        SenderController controller(std::make_unique<test::ScriptedBackend>(script_),
                                    [&feed] { feed.OnChanged(); });
        CliRun run(controller, events, feed, printer, options.host);
        std::thread helper;
        if (meanwhile) {
            helper = std::thread([&] { meanwhile(*script_, feed); });
        }
        const int status = RunCast(options, run);
        if (helper.joinable()) {
            helper.join();
        }
        return status;
    }

    // The printed lines without their time stamps.
    std::vector<std::string> Lines() {
        std::fflush(out_);
        std::rewind(out_);
        std::vector<std::string> lines;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out_) != nullptr) {
            std::string line(buffer);
            line.pop_back();
            lines.push_back(line.size() > 11 && line[0] == '[' ? line.substr(11) : line);
        }
        std::fseek(out_, 0, SEEK_END);  // the next writes append
        return lines;
    }

    // Until the controller reports the cast running (the session alone may run
    // a moment earlier).
    static void WaitUntilCasting(const StatusFeed& feed) {
        for (int i = 0; i < 2000 && !feed.SawCasting(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
    }

    std::shared_ptr<BackendScript> script_ = std::make_shared<BackendScript>();
    std::string data_home_;
    std::FILE* out_ = std::tmpfile();
};

}  // namespace nimbrel::cast_cli
