#include "ui/desktop_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "app/preferences.h"
#include "base/log.h"
#include "ui/main_window.h"
#include "ui/ui_language.h"
#include "ui/ui_strings.h"

extern "C" {
#include <libavutil/log.h>
}

namespace nimbrel {
namespace {

constexpr const char* kApplicationId = "org.quillora.Quillora";
constexpr int kGraphicsFailedEntry = 109;

struct DesktopApp {
    GtkApplication* application = nullptr;
    std::unique_ptr<MainWindow> window;
    int exit_code = 0;
};

void ReportGraphicsFailure() {
    std::fprintf(stderr, "%s\n", std::string(UiString(kGraphicsFailedEntry)).c_str());
}

void OnActivate(GtkApplication* application, gpointer data) {
    auto* app = static_cast<DesktopApp*>(data);
    if (app->window != nullptr) {
        app->window->Present();
        return;
    }
    try {
        app->window = MainWindow::Create(application);
    } catch (const std::exception& error) {
        Log(LogLevel::kError, std::string("quillora: ") + error.what());
        app->exit_code = 1;
        return;
    }
    if (app->window == nullptr) {
        ReportGraphicsFailure();
        app->exit_code = 1;
        return;
    }
    app->window->Present();
}

// SIGTERM (logging out) and SIGINT (Ctrl-C in a terminal) close the window as
// the user would, so a running cast ends with STOP to the receiver.
gboolean OnTerminationSignal(gpointer data) {
    auto* app = static_cast<DesktopApp*>(data);
    if (app->window != nullptr) {
        app->window->Close();
    } else {
        g_application_quit(G_APPLICATION(app->application));
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int RunDesktopApp(const char* program_path) {
    // Writes to a closed connection must fail with EPIPE, not end the process.
    signal(SIGPIPE, SIG_IGN);
    // The codec libraries' chatter stays out of the terminal; warnings remain.
    av_log_set_level(AV_LOG_WARNING);
    if (!gtk_init_check()) {
        ApplyUiLanguagePreference(LoadPreferences().language);
        ReportGraphicsFailure();
        return 1;
    }
    DesktopApp app;
    app.application = gtk_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app.application, "activate", G_CALLBACK(OnActivate), &app);
    const guint terminate_source = g_unix_signal_add(SIGTERM, OnTerminationSignal, &app);
    const guint interrupt_source = g_unix_signal_add(SIGINT, OnTerminationSignal, &app);
    // The program takes no options: only its name goes to GApplication.
    char* argv[] = {const_cast<char*>(program_path), nullptr};
    const int status = g_application_run(G_APPLICATION(app.application), 1, argv);
    g_source_remove(terminate_source);
    g_source_remove(interrupt_source);
    app.window.reset();
    g_object_unref(app.application);
    return app.exit_code != 0 ? app.exit_code : status;
}

}  // namespace nimbrel
