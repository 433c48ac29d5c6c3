#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/history.h"
#include "app/preferences.h"
#include "protocol/content_messages.h"
#include "sender/content_status.h"
#include "sender/sender_cast_options.h"
#include "sender/sender_status.h"
#include "ui/palette.h"

namespace nimbrel {

struct App;

// The App operations the pages call; window thread only.
SenderStatus CurrentStatus(const App& app);
ContentStatus CurrentContentStatus(const App& app);
// The address box text (the demo address without a window) with leading and
// trailing spaces and tabs removed.
std::string TypedAddress(const App& app);
// Index of the first listed receiver whose host equals the selected host; -1 none.
int SelectedReceiverIndex(const App& app, const SenderStatus& status);
void SetNotice(App& app, std::string text, Color colour);
void Invalidate(const App& app);
// Resolves the language preference, sets UiLanguageIsEnglish, re-creates the
// text formats and the address box's placeholder, and redraws.
void ApplyLanguage(App& app);
void PrimaryAction(App& app);
void SearchAgain(App& app);
// The first discovery pass at start: broadcast plus the history's hosts.
void StartDiscovery(App& app);
void StartCastToAddress(App& app, HistoryEntry entry);
void StartCastToListed(App& app, std::size_t receiver_index, std::uint32_t display_index);
void AcceptHistoryEntry(App& app, HistoryEntry entry);
// Save app.history / app.preferences; a failure becomes the notice.
void SaveHistoryOrSaySo(App& app);
void SavePreferencesOrSaySo(App& app);
// Photo or document: file dialog, then the controller's send.
void PickAndSendContent(App& app, protocol::ContentKind kind);
// The hosts of the history, in order, without empty ones and duplicates, at most 32.
std::vector<std::string> HistoryHosts(const std::vector<HistoryEntry>& history);
// The cast options from the preferences.
SenderCastOptions CastOptionsFrom(const Preferences& preferences);

// The Control Receiver window for the typed address, else the selected
// receiver; a notice when there is neither.
void OpenControlReceiver(App& app);
// Whether the status is the failure of the last requested cast on a receiver
// whose certificate no longer matches its pin, so that the user may trust it.
bool OffersCertificateTrust(const App& app, const SenderStatus& status);
// Asks whether to trust the new certificate of the last cast's receiver and,
// on Yes, forgets its pin so that the next connection pins the new one.
void TrustNewCertificate(App& app);

}  // namespace nimbrel
