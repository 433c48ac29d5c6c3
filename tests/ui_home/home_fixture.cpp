/*
 * Provides the surroundings for tests of the home page: a shell that records requests and answers
 * them from preset fields, and a fixture with a canvas, a scripted controller and temporary
 * folders. A global environment creates the data folder once for the whole run, and each test's
 * SetUp clears what earlier tests saved there. Work posted to the shell waits in a locked queue
 * until RunPosted runs it on the calling thread.
 */
#include "home_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <utility>

#include "ui/frame.h"

namespace nimbrel::test {
namespace {

// The preferences and the history go to $XDG_DATA_HOME/Quillora. The variable
// is set once, before the first text is laid out: Pango's font threads read
// the environment, so it must not change under them later.
class DataHome : public ::testing::Environment {
  public:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it needs a writable string, and
        // the folder is taken from that string afterwards.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillora-home-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static inline std::filesystem::path folder;
};

// Registered during static initialization, so it is known before the tests run. GoogleTest takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] const auto* const kDataHome = ::testing::AddGlobalTestEnvironment(new DataHome);

}  // namespace

void TestShell::PickFile(protocol::ContentKind kind,
                         std::function<void(std::string path)> on_chosen) {
    picked_kinds.push_back(kind);
    // No preset path acts like a cancelled dialog: the request is recorded but the callback is not
    // called. Otherwise the callback runs before PickFile returns.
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
            // The lock covers only the removal from the queue. The task runs without it, so it may
            // call Post itself; the loop then runs that new task too and includes it in the count.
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
    std::error_code ignored;
    std::filesystem::remove_all(DataHome::folder / "Quillora", ignored);
    root_ = DataHome::folder / "test";
    std::filesystem::remove_all(root_, ignored);
    std::filesystem::create_directories(root_);
    canvas_ = std::make_unique<Canvas>(1100, 760);
}

void HomeTest::TearDown() {
    // The order matters: closing is set first, the worker is joined before the controller it may
    // be using goes away, and the remaining tasks run while the canvas with its App still exists.
    app().closing = true;
    app().worker.Join();
    app().controller.reset();
    shell_.RunPosted();
    canvas_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void HomeTest::WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The backend shares script_ with the test. Displays are read at once, so a test that changes them
// later must refresh again.
void HomeTest::UseController() {
    app().controller =
        std::make_unique<SenderController>(std::make_unique<ScriptedBackend>(script_), [] {});
    app().controller->RefreshDisplays();
}

void HomeTest::Draw() {
    DrawPage(app(), canvas_->cr());
}

// The pointer leads into the list of click targets, so it must not be kept across a redraw.
const ClickTarget* HomeTest::Target(std::uint32_t id) const {
    for (const ClickTarget& target : canvas_->app().click_targets) {
        if (target.id == id) {
            return &target;
        }
    }
    return nullptr;
}

// Both ends of the range are included, and the ids come in the order of the list.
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
    // A fatal check leaves only this function, so the calling test continues after a missing
    // target.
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
