#include "ui/main_loop_post.h"

#include <glib.h>

#include <exception>
#include <string>
#include <utility>

#include "base/log.h"

namespace nimbrel {
namespace {

struct PostedTask {
    AliveFlag alive;
    std::function<void()> task;
};

gboolean RunPostedTask(gpointer data) {
    const auto* posted = static_cast<const PostedTask*>(data);
    if (*posted->alive) {
        try {
            posted->task();
        } catch (const std::exception& error) {
            Log(LogLevel::kWarning, std::string("quillora: ") + error.what());
        }
    }
    return G_SOURCE_REMOVE;
}

void DeletePostedTask(gpointer data) {
    delete static_cast<PostedTask*>(data);
}

}  // namespace

void PostToMainLoop(AliveFlag alive, std::function<void()> task) {
    // An idle source, not g_main_context_invoke: that one would run the task
    // at once when called on the window thread, inside whatever called Post.
    g_idle_add_full(G_PRIORITY_DEFAULT, RunPostedTask,
                    new PostedTask{std::move(alive), std::move(task)}, DeletePostedTask);
}

}  // namespace nimbrel
