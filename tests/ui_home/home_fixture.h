#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas.h"
#include "scripted_backend.h"
#include "ui/app.h"
#include "ui/window_shell.h"

namespace nimbrel::test {

// A window shell that records what the pages ask of it. Post only queues:
// the test runs the tasks on its own thread, as the window's main loop would.
class TestShell final : public WindowShell {
  public:
    void Invalidate() override { ++invalidations; }
    std::string AddressText() const override { return address; }
    void SetAddressText(std::string_view text) override { address = text; }
    bool AddressBoxFocused() const override { return focused; }
    void ApplyAddressBoxLanguage() override {}
    void PickFile(protocol::ContentKind kind,
                  std::function<void(std::string path)> on_chosen) override;
    void AskYesNo(std::string question, std::function<void()> on_yes) override;
    void OpenScreenView(std::string host) override { opened_hosts.push_back(std::move(host)); }
    void RevealFile(const std::filesystem::path&) override {}
    void Post(std::function<void()> task) override;

    // Runs the queued tasks; returns how many ran.
    int RunPosted();

    std::string address;
    bool focused = false;
    int invalidations = 0;
    std::optional<std::string> picked_path;  // nullopt: the user cancels
    std::vector<protocol::ContentKind> picked_kinds;
    bool answer_yes = true;
    std::vector<std::string> questions;
    std::vector<std::string> opened_hosts;

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

// An App drawn at 1100 × 760 DIPs in English, with its files in a data folder
// emptied before each test. Without UseShell it has no window, as in the
// render mode; without UseController no controller.
class HomeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A folder of this test's own, removed afterwards.
    const std::filesystem::path& root() const { return root_; }
    static void WriteFile(const std::filesystem::path& path, std::string_view bytes);

    App& app() { return canvas_->app(); }
    Canvas& canvas() { return *canvas_; }
    void UseShell() { app().shell = &shell_; }
    // A controller over the scripted backend, with the displays listed.
    void UseController();

    // One frame of the current page.
    void Draw();
    // The target with `id` in the last frame; null when it is not there.
    const ClickTarget* Target(std::uint32_t id) const;
    // Ids of the last frame's targets in [first, last].
    std::vector<std::uint32_t> TargetIds(std::uint32_t first, std::uint32_t last) const;
    void Click(std::uint32_t id);

    static LinkTarget Receiver(std::string name, std::string host, std::uint16_t port,
                               std::string fingerprint = {});

    TestShell shell_;
    std::shared_ptr<BackendScript> script_ = std::make_shared<BackendScript>();

  private:
    std::filesystem::path root_;
    std::unique_ptr<Canvas> canvas_;
};

}  // namespace nimbrel::test
