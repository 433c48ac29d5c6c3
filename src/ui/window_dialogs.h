#pragma once

#include <functional>
#include <string>

#include "protocol/content_messages.h"
#include "ui/main_loop_post.h"

typedef struct _GtkWindow GtkWindow;

namespace nimbrel {

// The open-file dialog for a photo (filter "Images") or a document (filter
// "Documents"), plus "All files", modal to `parent`. on_chosen gets the
// chosen local path unless the user cancels or *alive is false by then.
// Returns at once. Window thread only.
void ShowOpenFileDialog(GtkWindow* parent, protocol::ContentKind kind, AliveFlag alive,
                        std::function<void(std::string path)> on_chosen);

// A modal Yes/No question titled "Quillora"; on_yes runs on Yes only, and
// only if *alive is still true. Returns at once. Window thread only.
void ShowYesNoQuestion(GtkWindow* parent, const std::string& question, AliveFlag alive,
                       std::function<void()> on_yes);

}  // namespace nimbrel
