/*
 * Runs one body at a time: Start joins first, because assigning over a joinable std::thread
 * terminates.
 */
#include "ui/ui_worker.h"

#include <utility>

namespace nimbrel {

void UiWorker::Start(std::function<void()> body) {
    Join();
    thread_ = std::thread(std::move(body));
}

void UiWorker::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace nimbrel
