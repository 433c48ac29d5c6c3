#include "home_fixture.h"

#include <utility>

#include "ui/frame.h"

namespace nimbrel::test {

void TestShell::PickFile(protocol::ContentKind kind,
                         std::function<void(std::string path)> on_chosen) {
    picked_kinds.push_back(kind);
    if (picked_path) {
        on_chosen(*picked_path);
    }
}

void TestShell::AskYesNo(std::string question, std::function<void()> on_yes) {
    questions.push_back(std::move(question));
    if (answer_yes) {
        on_yes();
    }
}

void TestShell::Post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

int TestShell::RunPosted() {
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                return ran;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++ran;
    }
}

void HomeTest::SetUp() {
    TempHomeTest::SetUp();
    canvas_ = std::make_unique<Canvas>(1100, 760);
}

void HomeTest::TearDown() {
    app().closing = true;
    app().worker.Join();
    app().controller.reset();
    shell_.RunPosted();
    canvas_.reset();
    TempHomeTest::TearDown();
}

void HomeTest::UseController() {
    app().controller =
        std::make_unique<SenderController>(std::make_unique<ScriptedBackend>(script_), [] {});
    app().controller->RefreshDisplays();
}

void HomeTest::Draw() {
    DrawPage(app(), canvas_->cr());
}

const ClickTarget* HomeTest::Target(std::uint32_t id) const {
    for (const ClickTarget& target : canvas_->app().click_targets) {
        if (target.id == id) {
            return &target;
        }
    }
    return nullptr;
}

std::vector<std::uint32_t> HomeTest::TargetIds(std::uint32_t first, std::uint32_t last) const {
    std::vector<std::uint32_t> ids;
    for (const ClickTarget& target : canvas_->app().click_targets) {
        if (target.id >= first && target.id <= last) {
            ids.push_back(target.id);
        }
    }
    return ids;
}

void HomeTest::Click(std::uint32_t id) {
    const ClickTarget* target = Target(id);
    ASSERT_NE(target, nullptr) << "no target " << id;
    // The action may redraw; run a copy.
    const std::function<void()> action = target->action;
    action();
}

LinkTarget HomeTest::Receiver(std::string name, std::string host, std::uint16_t port,
                              std::string fingerprint) {
    LinkTarget target;
    target.name = std::move(name);
    target.host = std::move(host);
    target.port = port;
    target.fingerprint = std::move(fingerprint);
    return target;
}

}  // namespace nimbrel::test
