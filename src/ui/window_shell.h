#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/content_messages.h"

namespace nimbrel {

// What the pages need from the native window. The GTK window implements it;
// the render mode has none (App::shell is null), and every App operation
// then behaves as in a window without an address box.
// All calls happen on the window thread.
class WindowShell {
  public:
    virtual ~WindowShell() = default;

    // Schedules a redraw of the main window.
    virtual void Invalidate() = 0;

    // The address box: its raw text, replacing it, and whether it has the keyboard focus.
    virtual std::string AddressText() const = 0;
    virtual void SetAddressText(std::string_view text) = 0;
    virtual bool AddressBoxFocused() const = 0;
    // Re-applies the language to the address box (placeholder, font).
    virtual void ApplyAddressBoxLanguage() = 0;

    // Shows the open-file dialog for `kind` (photo or document filters) and
    // calls on_chosen with the chosen path (UTF-8) unless the user cancels.
    virtual void PickFile(protocol::ContentKind kind,
                          std::function<void(std::string path)> on_chosen) = 0;
    // Asks a modal Yes/No question (caption "Quillora"); on_yes runs on Yes only.
    virtual void AskYesNo(std::string question, std::function<void()> on_yes) = 0;

    // Opens the Control Receiver window for `host`, or presents the open one.
    virtual void OpenScreenView(std::string host) = 0;

    // Asks the file manager to show `file`; failures are ignored.
    virtual void RevealFile(const std::filesystem::path& file) = 0;

    // Runs `task` on the window thread soon. May be called from any thread.
    virtual void Post(std::function<void()> task) = 0;
};

}  // namespace nimbrel
