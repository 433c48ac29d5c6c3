#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scripted_backend.h"
#include "sender/sender_controller.h"

namespace nimbrel::test {

// A controller over a scripted backend that records every status line it
// notifies, in order.
class ControllerFixture : public ::testing::Test {
  protected:
    explicit ControllerFixture(ReconnectTiming timing = {std::chrono::milliseconds(1500),
                                                         std::chrono::milliseconds(100)});
    ~ControllerFixture() override;

    SenderController& controller() { return *controller_; }
    // Status texts in notification order.
    std::vector<std::string> Texts();
    ContentStatus LastContent();
    std::vector<ContentStatus> ContentHistory();
    // The distinct percentages reported while sending, in order.
    std::vector<std::int32_t> SendingPercents();
    int Notifications();
    // Waits (up to 20 s) until the status satisfies the predicate.
    bool WaitForStatus(const std::function<bool(const SenderStatus&)>& done);
    bool WaitForContent(const std::function<bool(const ContentStatus&)>& done);
    void DestroyController();

    LinkTarget Receiver(std::string name, std::string host, std::uint16_t port);
    // Discovers `receivers` and starts casting to the first one.
    void CastTo(const LinkTarget& receiver, SenderCastOptions options = {});

    std::shared_ptr<BackendScript> script_ = std::make_shared<BackendScript>();

  private:
    void OnChanged();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    std::vector<ContentStatus> content_;
    int notifications_ = 0;
    std::atomic<SenderController*> observed_{nullptr};
    std::unique_ptr<SenderController> controller_;
};

}  // namespace nimbrel::test
