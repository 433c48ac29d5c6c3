/*
 * Turns what the user does on the pages into calls on the controller, the shell and the saved
 * data. Checks run on the window thread against a copied status; cast starts and discovery then go
 * through StartWorker, whose bodies may block but touch App only in tasks posted back through the
 * shell. Content jobs bypass that worker because the controller runs them on its own thread. A
 * typed address takes precedence over the selected receiver for casting, sending and the screen
 * view. Refusals and thrown errors become the single notice in App, while a failed cast shows in
 * the controller's status.
 */
#include "ui/app_ops.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "net/tls_errors.h"
#include "ui/app.h"
#include "ui/localize.h"
#include "ui/ui_language.h"
#include "ui/ui_strings.h"

namespace nimbrel {
namespace {

// Table entries used below.
constexpr int kChooseReceiver = 87;
constexpr int kChooseDisplay = 88;
constexpr int kTrustQuestion = 111;
constexpr int kTrustDone = 112;
constexpr int kTrustSaveFailed = 113;
constexpr int kHistorySaveFailed = 114;
constexpr int kPreferencesSaveFailed = 115;

// The typed text is passed on whole as the host, so a cast to it takes its port from here.
constexpr std::uint16_t kTypedAddressPort = 48210;
constexpr std::size_t kMaxDiscoveryHosts = 32;

// What a worker body may hold: the controller (joined before it is destroyed),
// the shell to post through, and the App only to hand it to posted tasks.
struct WorkerContext {
    SenderController* controller = nullptr;
    WindowShell* shell = nullptr;
    App* app = nullptr;
};

// Call on the window thread. The pointers are copied out so that a worker body need not read App,
// and they stay valid because App joins its worker before destroying the controller.
WorkerContext ContextOf(App& app) {
    return WorkerContext{app.controller.get(), app.shell, &app};
}

// On the worker: shows `text` as a notice, on the window thread.
void PostNotice(const WorkerContext& context, std::string text) {
    if (context.shell == nullptr) {
        return;
    }
    // Copied to a local so that the posted task captures the App pointer alone and not the
    // context, which may be gone when the task runs.
    App* app = context.app;
    context.shell->Post([app, text = std::move(text)]() mutable {
        // Checked when the task runs and not when it is posted, since the window may start closing
        // in between; closing may be read on the window thread only.
        if (!app->closing) {
            SetNotice(*app, std::move(text), palette::kErrorText);
        }
    });
}

// On the worker, right after a start returned: a cast that runs enters the
// history on the window thread; a failed one never does.
void ReportCastStarted(const WorkerContext& context, HistoryEntry entry) {
    // The start calls return normally even when the cast failed, so the status is the only sign of
    // success. A cast that has already left Casting by now is not recorded either.
    if (context.shell == nullptr || context.controller->GetStatus().kind != StatusKind::kCasting) {
        return;
    }
    App* app = context.app;
    context.shell->Post([app, entry = std::move(entry)]() mutable {
        if (!app->closing) {
            AcceptHistoryEntry(*app, std::move(entry));
        }
    });
}

// Runs `body` on the worker. The controller reports its outcomes in the
// status; what it throws (a receiver that vanished meanwhile) becomes a
// notice, never the end of the process.
template <typename Body>
void StartWorker(App& app, Body body) {
    const WorkerContext context = ContextOf(app);
    app.worker.Start([context, body = std::move(body)]() mutable {
        try {
            body(context);
        } catch (const std::exception& error) {
            // The text is copied into a string here because the exception is gone by the time the
            // window thread shows it.
            PostNotice(context, error.what());
        } catch (...) {
            PostNotice(context, "unexpected error");
        }
    });
}

// Skips the redraw when there is nothing to clear.
void ClearNotice(App& app) {
    if (!app.notice.empty()) {
        SetNotice(app, {}, palette::kTextSecondary);
    }
}

// The display to cast: the selected one when listed, else the first; -1 none.
std::int32_t DisplayToCast(const App& app, const SenderStatus& status) {
    // The selection may name a display that is no longer listed: with displays 1 and 2 and a
    // selection of 5, the cast uses display 1. The initial selection of -1 falls through to the
    // first one in the same way.
    for (const DisplayInfo& display : status.displays) {
        if (display.index == app.selected_display) {
            return display.index;
        }
    }
    return status.displays.empty() ? -1 : status.displays.front().index;
}

void StartListedCast(App& app, LinkTarget receiver, std::size_t receiver_index,
                     std::uint32_t display_index) {
    if (!app.controller) {
        return;
    }
    // Must come before the move into the closure below, which empties receiver. It is set even if
    // the cast then fails, because OffersCertificateTrust needs it for exactly that case.
    app.last_cast_host = receiver.host;
    const SenderCastOptions options = CastOptionsFrom(app.preferences);
    StartWorker(app, [receiver = std::move(receiver), receiver_index, display_index,
                      options](const WorkerContext& context) {
        // The index is checked again by the controller; if the list has shrunk since, it throws
        // and StartWorker shows the notice. The captured receiver only supplies the history entry.
        context.controller->StartCasting(receiver_index, display_index, options);
        ReportCastStarted(context,
                          HistoryEntry{receiver.name, receiver.host, receiver.port,
                                       static_cast<std::int32_t>(display_index), NowText()});
    });
}

// The receiver whose host is `host` in the current list; -1 none.
int ListedIndexOf(const SenderStatus& status, const std::string& host) {
    // The first match wins when two receivers share a host.
    for (std::size_t i = 0; i < status.receivers.size(); ++i) {
        if (status.receivers[i].host == host) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

// Returns a copy, so callers take one snapshot and use it for both the lookup and the access; an
// index from one call may not fit the list of the next.
SenderStatus CurrentStatus(const App& app) {
    return app.controller ? app.controller->GetStatus() : app.fallback_status;
}

ContentStatus CurrentContentStatus(const App& app) {
    return app.controller ? app.controller->GetContentStatus() : app.fallback_content_status;
}

std::string TypedAddress(const App& app) {
    const std::string text = app.shell != nullptr ? app.shell->AddressText() : app.demo_address;
    constexpr std::string_view kBlanks = " \t";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return {};
    }
    // Cannot fail, as a non-blank character was found above. For two spaces, "tv" and a tab, first
    // is 2 and last is 3, giving a length of 2.
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

int SelectedReceiverIndex(const App& app, const SenderStatus& status) {
    return ListedIndexOf(status, app.selected_host);
}

void SetNotice(App& app, std::string text, Color colour) {
    app.notice = std::move(text);
    app.notice_colour = colour;
    Invalidate(app);
}

void Invalidate(const App& app) {
    if (app.shell != nullptr) {
        app.shell->Invalidate();
    }
}

void ApplyLanguage(App& app) {
    ApplyUiLanguagePreference(app.preferences.language);
    app.graphics.CreateTextFormats();  // a failure keeps the previous formats
    if (app.shell != nullptr) {
        app.shell->ApplyAddressBoxLanguage();
    }
    Invalidate(app);
}

// One button with a meaning per status: ignored while searching or connecting, stop while casting,
// otherwise start a cast or, with nothing to cast to, a search.
void PrimaryAction(App& app) {
    const SenderStatus status = CurrentStatus(app);
    if (status.kind == StatusKind::kSearching || status.kind == StatusKind::kConnecting) {
        return;
    }
    if (status.kind == StatusKind::kCasting) {
        if (app.controller) {
            // Runs on the window thread, which waits here until the cast has stopped.
            app.controller->StopCasting();
        }
        return;
    }
    ClearNotice(app);
    const std::int32_t display_index = DisplayToCast(app, status);
    // Tested before the receiver, so without a display even an empty receiver list leads to this
    // notice and not to a search.
    if (display_index < 0) {
        SetNotice(app, std::string(UiString(kChooseDisplay)), palette::kErrorText);
        return;
    }
    const std::string typed = TypedAddress(app);
    if (!typed.empty()) {
        // The address doubles as the display name. The time stays empty until the start has
        // returned.
        StartCastToAddress(app, HistoryEntry{typed, typed, kTypedAddressPort, display_index, {}});
        return;
    }
    const int receiver_index = SelectedReceiverIndex(app, status);
    if (receiver_index < 0) {
        // An empty list leaves nothing to choose, so the button searches; otherwise the user is
        // asked to pick a receiver.
        if (status.receivers.empty()) {
            SearchAgain(app);
        } else {
            SetNotice(app, std::string(UiString(kChooseReceiver)), palette::kErrorText);
        }
        return;
    }
    const auto index = static_cast<std::size_t>(receiver_index);
    StartListedCast(app, status.receivers[index], index, static_cast<std::uint32_t>(display_index));
}

void SearchAgain(App& app) {
    if (!app.controller) {
        return;
    }
    ClearNotice(app);
    // The hosts are collected here, on the window thread, because the worker may not read
    // app.history.
    StartWorker(app, [hosts = HistoryHosts(app.history)](const WorkerContext& context) {
        context.controller->DiscoverReceivers(hosts);
    });
}

void StartDiscovery(App& app) {
    SearchAgain(app);
}

void StartCastToAddress(App& app, HistoryEntry entry) {
    if (!app.controller) {
        return;
    }
    // Copied before entry is moved into the closure below.
    app.last_cast_host = entry.host;
    const SenderCastOptions options = CastOptionsFrom(app.preferences);
    StartWorker(app, [entry = std::move(entry), options](const WorkerContext& context) mutable {
        context.controller->StartCastingTo(
            entry.host, entry.port, static_cast<std::uint32_t>(entry.display_index), options);
        // Stamped after the blocking start, so the history shows when the cast began to run and
        // not when it was requested.
        entry.time = NowText();
        ReportCastStarted(context, std::move(entry));
    });
}

void StartCastToListed(App& app, std::size_t receiver_index, std::uint32_t display_index) {
    const SenderStatus status = CurrentStatus(app);
    // The caller's index may come from an older frame, so it is checked against a fresh snapshot
    // before it is used.
    if (receiver_index >= status.receivers.size()) {
        SetNotice(app, std::string(UiString(kChooseReceiver)), palette::kErrorText);
        return;
    }
    StartListedCast(app, status.receivers[receiver_index], receiver_index, display_index);
}

void AcceptHistoryEntry(App& app, HistoryEntry entry) {
    if (app.closing) {
        return;
    }
    // Added in memory first: if saving fails, the entry still shows for the rest of this run and
    // the notice tells of the failure.
    AddToHistory(app.history, std::move(entry));
    SaveHistoryOrSaySo(app);
    Invalidate(app);
}

void SaveHistoryOrSaySo(App& app) {
    if (!SaveHistory(app.history)) {
        SetNotice(app, std::string(UiString(kHistorySaveFailed)), palette::kErrorText);
    }
}

void SavePreferencesOrSaySo(App& app) {
    if (!SavePreferences(app.preferences)) {
        SetNotice(app, std::string(UiString(kPreferencesSaveFailed)), palette::kErrorText);
    }
}

void PickAndSendContent(App& app, protocol::ContentKind kind) {
    // Connecting, Preparing and Sending mean a job is under way, and the request is dropped
    // without a notice or a dialog.
    const ContentState state = CurrentContentStatus(app).state;
    if (state == ContentState::kConnecting || state == ContentState::kPreparing ||
        state == ContentState::kSending) {
        return;
    }
    const std::string typed = TypedAddress(app);
    const SenderStatus status = CurrentStatus(app);
    const int receiver_index = SelectedReceiverIndex(app, status);
    if (typed.empty() && receiver_index < 0) {
        SetNotice(app, std::string(UiString(kChooseReceiver)), palette::kErrorText);
        return;
    }
    if (app.shell == nullptr || !app.controller) {
        return;
    }
    // The list may change while the dialog is open: the receiver is found
    // again by its host when the file has been chosen.
    const std::string receiver_host =
        typed.empty() ? status.receivers[static_cast<std::size_t>(receiver_index)].host
                      : std::string();
    // The typed address is captured as it was when the dialog opened, so later edits in the box do
    // not redirect the file.
    app.shell->PickFile(kind, [&app, kind, typed, receiver_host](std::string path) {
        if (app.closing || !app.controller) {
            return;
        }
        // The send calls return once the job has started, but they throw for a busy controller, an
        // empty path or a receiver that has gone. This callback does not pass through StartWorker,
        // so it must catch these itself.
        try {
            if (!typed.empty()) {
                app.controller->SendContentTo(typed, kind, path);
                return;
            }
            // If the chosen receiver moved from index 2 to 0 while the dialog was open, 0 is sent;
            // if it vanished, the user has to choose again.
            const int index = ListedIndexOf(CurrentStatus(app), receiver_host);
            if (index < 0) {
                SetNotice(app, std::string(UiString(kChooseReceiver)), palette::kErrorText);
                return;
            }
            app.controller->SendContent(static_cast<std::size_t>(index), kind, path);
        } catch (const std::exception& error) {
            SetNotice(app, error.what(), palette::kErrorText);
        }
    });
}

std::vector<std::string> HistoryHosts(const std::vector<HistoryEntry>& history) {
    std::vector<std::string> hosts;
    for (const HistoryEntry& entry : history) {
        // Checked before adding, so the list stops at 32 distinct hosts. Repeats and empty hosts
        // do not count towards the limit, and the earliest entries in history order win.
        if (hosts.size() == kMaxDiscoveryHosts) {
            break;
        }
        if (!entry.host.empty() &&
            std::find(hosts.begin(), hosts.end(), entry.host) == hosts.end()) {
            hosts.push_back(entry.host);
        }
    }
    return hosts;
}

// The switches are numbers in the options, so each bool is mapped to 1 or 0.
SenderCastOptions CastOptionsFrom(const Preferences& preferences) {
    SenderCastOptions options;
    options.quality = preferences.quality;
    options.audio = preferences.audio ? 1 : 0;
    options.reserved = 1;
    options.auto_reconnect = preferences.reconnect ? 1 : 0;
    options.touch_control = preferences.touch_control ? 1 : 0;
    return options;
}

void OpenControlReceiver(App& app) {
    if (app.shell == nullptr) {
        return;
    }
    std::string host = TypedAddress(app);
    if (host.empty()) {
        const SenderStatus status = CurrentStatus(app);
        const int index = SelectedReceiverIndex(app, status);
        if (index < 0) {
            SetNotice(app, std::string(UiString(kChooseReceiver)), palette::kErrorText);
            return;
        }
        host = status.receivers[static_cast<std::size_t>(index)].host;
    }
    app.shell->OpenScreenView(std::move(host));
}

// The mismatch is recognised by its text within the status message, so a status text that
// translates or rewords that phrase would hide the offer. An empty last_cast_host also hides it,
// which is how an answered question disappears while the error status remains.
bool OffersCertificateTrust(const App& app, const SenderStatus& status) {
    return status.kind == StatusKind::kError && !app.last_cast_host.empty() &&
           status.text.find(kFingerprintMismatchText) != std::string::npos;
}

void TrustNewCertificate(App& app) {
    if (app.shell == nullptr || app.last_cast_host.empty()) {
        return;
    }
    // Copied because another cast may change last_cast_host while the question is open; the answer
    // must apply to the host the user was asked about.
    const std::string host = app.last_cast_host;
    app.shell->AskYesNo(FormatTemplate(UiString(kTrustQuestion), host), [&app, host] {
        // The answer may arrive while the window is closing, and the render mode has no pinned
        // receivers.
        if (app.closing || !app.known_receivers) {
            return;
        }
        app.known_receivers->Forget(host);
        if (!app.known_receivers->Save()) {
            // The pin is gone from memory, so it still holds until the program ends.
            SetNotice(app, std::string(UiString(kTrustSaveFailed)), palette::kErrorText);
            return;
        }
        // If a cast to another host was started meanwhile, its name is kept so that its own
        // failure can still be offered for trust.
        if (app.last_cast_host == host) {
            app.last_cast_host.clear();  // the question has been answered
        }
        SetNotice(app, FormatTemplate(UiString(kTrustDone), host), palette::kSuccessText);
    });
}

}  // namespace nimbrel
