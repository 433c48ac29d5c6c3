// The desktop program on one machine for one test: an Xvfb of its own, private
// home and data folders, quillora-receiver processes on 127.0.12.x with the
// product's default ports (which a typed address implies), and the real
// quillora binary driven through xdotool.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "../platform/xvfb_server.h"
#include "../receiver/receiver_process.h"
#include "app_process.h"
#include "page_layout.h"
#include "x_driver.h"

namespace nimbrel::window_testing {

using receiver::testing::ReceiverProcess;

// Sanitized builds run several times slower; every wait allows for that.
inline constexpr std::chrono::seconds kLongWait{60};

// The language preference values.
inline constexpr int kChinese = 1;
inline constexpr int kEnglish = 2;

class WindowTest : public ::testing::Test {
  protected:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 800;

    void SetUp() override;
    void TearDown() override;

    // The preferences file: Balanced quality, audio off, touch control and
    // reconnection on, no autostart, and `language`.
    void WritePreferences(int language);
    std::string DataFile(const std::string& name) const;

    // A receiver bound to address on ports 48210 (plain), 48211 (TLS) and
    // 48212 (control), discovery off.
    std::unique_ptr<ReceiverProcess> StartReceiver(const std::string& address);

    // Starts quillora and waits until its window shows the first frame.
    void StartApp();
    // Waits until the address box of `home` is shown and usable (the program
    // is not searching or connecting).
    void WaitForAddressBox(const PageFrame& home);
    // WaitForAddressBox, then a click into the box.
    void ClickAddressBox(const PageFrame& home);
    // Clicks the middle of a target.
    void ClickTarget(const PageFrame& frame, std::uint32_t id);
    // SIGTERM, as when the session ends; the program must close cleanly.
    void StopApp();

    AppProcess& app() { return *app_; }
    const std::string& window() const { return window_; }
    const std::string& work_dir() const { return work_dir_; }
    // The window's output so far, for failure messages.
    std::string AppOutput() const { return app_ ? app_->Output() : std::string(); }

  private:
    std::unique_ptr<testing::XvfbServer> xvfb_;
    std::string work_dir_;
    std::unique_ptr<AppProcess> app_;
    std::string window_;
};

// The file's bytes, or nothing when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace nimbrel::window_testing
