/*
 * Turns status texts and content-transfer states into the line shown to the user in the chosen
 * language. LocalizeStatus recognises English status texts by prefix or exact match and swaps in a
 * table entry, while ContentStatusText picks its entry from numeric fields; both fill placeholders
 * through FormatTemplate. The overloads without a language read the UiLanguageIsEnglish flag at
 * the time of the call, so a language switch shows only once the line is built again.
 */
#include "ui/localize.h"

#include <utility>

#include "sender/screen_sharing_error.h"

namespace nimbrel {
namespace {

// Table entries used below.
constexpr int kReconnecting = 28;
constexpr int kReconnectingAttempt = 29;
constexpr int kReconnectGaveUp = 30;
constexpr int kEndedOnReceiver = 31;
constexpr int kContentPreparing = 74;
constexpr int kContentConnecting = 75;
constexpr int kContentSending = 76;
constexpr int kContentPhotoShown = 77;
constexpr int kContentDocumentOpened = 78;
constexpr int kContentFailed = 79;
constexpr int kContentFailedCode1 = 80;  // codes 1..7 are entries 80..86
constexpr int kScreenSharingMissing = 116;
constexpr int kScreenSharingRefused = 117;
constexpr int kScreenSharingFailed = 118;
constexpr int kScreenSharingEnded = 119;

constexpr uint8_t kKindDocument = 5;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digits after the first "attempt " that is followed by one; empty if none.
std::string_view AttemptNumber(std::string_view text) {
    // An occurrence with no digit right behind it is skipped and the search resumes one character
    // later, so "attempt to join, attempt 12" gives "12". The result is a view into text and is
    // valid only while the caller's characters are.
    constexpr std::string_view kAttempt = "attempt ";
    for (size_t at = text.find(kAttempt); at != std::string_view::npos;
         at = text.find(kAttempt, at + 1)) {
        const size_t start = at + kAttempt.size();
        size_t end = start;
        while (end < text.size() && IsDigit(text[end])) {
            ++end;
        }
        if (end > start) {
            return text.substr(start, end - start);
        }
    }
    return {};
}

UiLanguage CurrentLanguage() {
    return UiLanguageIsEnglish ? UiLanguage::kEnglish : UiLanguage::kChinese;
}

}  // namespace

std::string FormatTemplate(std::string_view text, std::string_view first, std::string_view second) {
    // Both placeholders are looked up in the template itself, so a "{1}" that
    // arrives inside the first argument (a file name, say) is left alone.
    std::pair<size_t, std::string_view> slots[2] = {{text.find("{0}"), first},
                                                    {text.find("{1}"), second}};
    // The loop below copies the template from left to right, so the slots must be in order of
    // position. A missing placeholder has position npos, the largest size_t, and therefore sorts
    // last.
    if (slots[1].first < slots[0].first) {
        std::swap(slots[0], slots[1]);
    }
    std::string result;
    size_t copied = 0;
    // copied is the template offset consumed so far, and a placeholder is 3 characters long. With
    // the template "{1} of {0}" and the arguments "a" and "b", the slots sort to positions 0 and 7
    // and the result is "b of a".
    for (const auto& [at, value] : slots) {
        if (at == std::string_view::npos) {
            continue;
        }
        result.append(text.substr(copied, at - copied)).append(value);
        copied = at + 3;
    }
    result.append(text.substr(copied));
    return result;
}

std::string LocalizeStatus(std::string_view status_text, UiLanguage language) {
    if (status_text.starts_with("Connection lost; reconnecting")) {
        const std::string_view attempt = AttemptNumber(status_text);
        if (attempt.empty()) {
            return std::string(UiString(kReconnecting, language));
        }
        return FormatTemplate(UiString(kReconnectingAttempt, language), attempt);
    }
    if (status_text.starts_with("Connection lost; could not reconnect")) {
        return std::string(UiString(kReconnectGaveUp, language));
    }
    if (status_text == "Casting ended on the receiver") {
        return std::string(UiString(kEndedOnReceiver, language));
    }
    if (status_text == std::string("Casting ended: ") + kScreenSharingEndedText) {
        return std::string(UiString(kScreenSharingEnded, language));
    }
    // The desktop's answer about its screen; a technical detail after it stays as it is.
    constexpr std::string_view kUnableToStart = "Unable to start casting: ";
    if (status_text.starts_with(kUnableToStart)) {
        const std::string_view reason = status_text.substr(kUnableToStart.size());
        for (const auto& [text, entry] : {std::pair{kPortalMissingText, kScreenSharingMissing},
                                          std::pair{kPortalRefusedText, kScreenSharingRefused},
                                          std::pair{kPortalFailedText, kScreenSharingFailed}}) {
            // For a recognised reason the English lead-in is dropped and the table entry takes its
            // place. If no reason matches, the loop runs out and the whole status text, lead-in
            // included, is returned unchanged.
            if (reason.starts_with(text)) {
                std::string shown(UiString(entry, language));
                const std::string_view detail = reason.substr(std::string_view(text).size());
                if (!detail.empty()) {
                    shown.append(detail);
                }
                return shown;
            }
        }
    }
    return std::string(status_text);
}

std::string LocalizeStatus(std::string_view status_text) {
    return LocalizeStatus(status_text, CurrentLanguage());
}

std::string ContentStatusText(const ContentStatusFields& status, UiLanguage language) {
    switch (status.state) {
        case 1:
            return FormatTemplate(UiString(kContentConnecting, language), status.receiver_name);
        case 2:
            return FormatTemplate(UiString(kContentPreparing, language), status.file_name);
        case 3:
            return FormatTemplate(UiString(kContentSending, language), status.file_name,
                                  std::to_string(static_cast<uint32_t>(status.percent)));
        case 4:
            return FormatTemplate(
                UiString(status.kind == kKindDocument ? kContentDocumentOpened : kContentPhotoShown,
                         language),
                status.receiver_name);
        case 5:
            // These entries must stay consecutive in the table: code 3 gives 80 + 3 - 1 = 82.
            // Other codes, including the default -1, use the general failure entry filled with the
            // message.
            if (status.code >= 1 && status.code <= 7) {
                return std::string(UiString(kContentFailedCode1 + status.code - 1, language));
            }
            return FormatTemplate(UiString(kContentFailed, language), status.message);
        default:
            return {};
    }
}

std::string ContentStatusText(const ContentStatusFields& status) {
    return ContentStatusText(status, CurrentLanguage());
}

}  // namespace nimbrel
