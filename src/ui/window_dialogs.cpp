/*
 * Shows the file chooser and the Yes/No question without blocking the main loop. Each Show
 * function builds its dialog, puts the alive flag and callback into a heap-allocated request, ties
 * that to the "response" signal and returns. When the user answers, the handler moves the request
 * out, destroys the dialog and passes the result through RunGuarded, which drops it if the owner
 * has gone. The signal connection owns the request, so it is freed with the handler even if no
 * answer ever comes.
 */
#include "ui/window_dialogs.h"

#include <gtk/gtk.h>

#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "ui/ui_strings.h"

namespace nimbrel {
namespace {

// File name extensions of each filter (matched without regard to case).
constexpr std::array<const char*, 8> kImageSuffixes = {"jpg", "jpeg", "png",  "bmp",
                                                       "gif", "heic", "heif", "webp"};
constexpr std::array<const char*, 8> kDocumentSuffixes = {"pdf",  "doc", "docx", "xls",
                                                          "xlsx", "ppt", "pptx", "txt"};
// Table entries: the two buttons' texts as titles, and the filter names.
constexpr int kSendPhotoEntry = 71;
constexpr int kSendDocumentEntry = 72;
constexpr int kImagesEntry = 89;
constexpr int kDocumentsEntry = 90;
constexpr int kAllFilesEntry = 91;

// Returns a std::string so that callers can pass c_str() to GTK. The temporary lasts until the end
// of the calling statement, and GTK copies the text within it.
std::string Text(int entry) {
    return std::string(UiString(entry));
}

// Returns a new reference that the caller must release once the chooser holds its own.
template <std::size_t N>
GtkFileFilter* SuffixFilter(int name_entry, const std::array<const char*, N>& suffixes) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, Text(name_entry).c_str());
    for (const char* suffix : suffixes) {
        gtk_file_filter_add_suffix(filter, suffix);
    }
    return filter;
}

// Runs a callback from a dialog's answer, keeping exceptions out of GTK's frames.
template <typename Callback, typename... Args>
void RunGuarded(const AliveFlag& alive, const Callback& callback, Args&&... args) {
    // The answer can arrive long after the Show function returned, so the flag is read now, before
    // the callback can touch an owner that no longer exists. `alive` itself must point to a flag.
    if (!*alive || !callback) {
        return;
    }
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception& error) {
        Log(LogLevel::kWarning, std::string("quillora: ") + error.what());
    }
}

struct FileRequest {
    AliveFlag alive;
    std::function<void(std::string path)> on_chosen;
};

// Has the signature GLib expects for a closure's destroy notification. It runs once, when the
// handler is removed, and so deletes the request whether or not a response moved its contents out.
template <typename Request>
void DeleteRequest(gpointer data, GClosure*) {
    delete static_cast<Request*>(data);
}

void OnFileResponse(GtkNativeDialog* dialog, int response, gpointer data) {
    // The request goes with the dialog's handlers: take what is needed first.
    FileRequest request = std::move(*static_cast<FileRequest*>(data));
    std::string path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)); file != nullptr) {
            // A chosen file without a local path yields null here; `path` then stays empty and the
            // outcome is the same as a cancel.
            if (char* local = g_file_get_path(file); local != nullptr) {
                path = local;
                g_free(local);
            }
            g_object_unref(file);
        }
    }
    // A native dialog is not owned by GTK, so destroying it only closes it and the unref gives up
    // the reference from its creation. Both happen before the callback runs, so the callback never
    // finds this dialog still open.
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    if (!path.empty()) {
        RunGuarded(request.alive, request.on_chosen, std::move(path));
    }
}

struct QuestionRequest {
    AliveFlag alive;
    std::function<void()> on_yes;
};

void OnQuestionResponse(GtkDialog* dialog, int response, gpointer data) {
    QuestionRequest request = std::move(*static_cast<QuestionRequest*>(data));
    // GTK owns top-level windows, so destroying this one is enough and no unref follows, unlike
    // for the file chooser.
    gtk_window_destroy(GTK_WINDOW(dialog));
    // Closing the window without pressing a button gives another response code and so counts as
    // No.
    if (response == GTK_RESPONSE_YES) {
        RunGuarded(request.alive, request.on_yes);
    }
}

}  // namespace

void ShowOpenFileDialog(GtkWindow* parent, protocol::ContentKind kind, AliveFlag alive,
                        std::function<void(std::string path)> on_chosen) {
    // Any kind other than kPhoto gets the document title and filter.
    const bool photo = kind == protocol::ContentKind::kPhoto;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(Text(photo ? kSendPhotoEntry : kSendDocumentEntry).c_str(),
                                    parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    GtkFileFilter* first = photo ? SuffixFilter(kImagesEntry, kImageSuffixes)
                                 : SuffixFilter(kDocumentsEntry, kDocumentSuffixes);
    gtk_file_chooser_add_filter(chooser, first);
    // Adding a filter only offers it; this call makes it the one active when the dialog opens.
    gtk_file_chooser_set_filter(chooser, first);
    g_object_unref(first);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, Text(kAllFilesEntry).c_str());
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
    g_object_unref(all);
    g_signal_connect_data(dialog, "response", G_CALLBACK(OnFileResponse),
                          new FileRequest{std::move(alive), std::move(on_chosen)},
                          DeleteRequest<FileRequest>, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void ShowYesNoQuestion(GtkWindow* parent, const std::string& question, AliveFlag alive,
                       std::function<void()> on_yes) {
    // The question goes in as an argument of "%s", so a percent sign in it is shown as it is and
    // not read as a format. If the parent is destroyed first, the dialog goes with it and on_yes
    // is never called.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", question.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Quillora");
    g_signal_connect_data(dialog, "response", G_CALLBACK(OnQuestionResponse),
                          new QuestionRequest{std::move(alive), std::move(on_yes)},
                          DeleteRequest<QuestionRequest>, GConnectFlags{});
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace nimbrel
