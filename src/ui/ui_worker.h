#pragma once

#include <functional>
#include <thread>

namespace nimbrel {

// The window's single background worker: one body at a time. Start and Join
// are called on the window thread only; bodies never touch App.
class UiWorker {
  public:
    UiWorker() = default;
    ~UiWorker() { Join(); }
    UiWorker(const UiWorker&) = delete;
    UiWorker& operator=(const UiWorker&) = delete;

    // Waits for the previous body to end, then runs `body` on a new thread.
    void Start(std::function<void()> body);
    // Waits for the running body, if any.
    void Join();

  private:
    std::thread thread_;
};

}  // namespace nimbrel
