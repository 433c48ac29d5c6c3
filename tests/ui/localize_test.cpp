/*
 * Checks the functions that turn templates, status lines and content-transfer states into Chinese
 * or English text. Three parameterized suites run tables of cases through FormatTemplate,
 * LocalizeStatus and ContentStatusText. The two localized suites pass the language explicitly, so
 * their results do not depend on the order of tests. The last test leaves the language out and
 * checks that the default follows the UiLanguageIsEnglish flag.
 */
#include "ui/localize.h"

#include <gtest/gtest.h>

#include <ostream>

namespace nimbrel {
namespace {

constexpr UiLanguage kZh = UiLanguage::kChinese;
constexpr UiLanguage kEn = UiLanguage::kEnglish;

struct FormatCase {
    const char* text;
    const char* first;
    const char* second;
    const char* expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe a parameter;
// without it, a failure would show the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.expected;
}

class FormatTemplateTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTemplateTest, ReplacesTheFirstOfEachPlaceholder) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(FormatTemplate(c.text, c.first, c.second), c.expected);
}

// Only the first of each placeholder is replaced, so "{0} and {0}" with "x" gives "x and {0}", and
// an empty argument removes its placeholder. The last case shows that inserted text is not
// searched again: the file name keeps its own "{1}" and "{0}", while 7 goes to the "{1}" of the
// template. Replacing {0} and then searching the whole result for {1} would put the 7 inside the
// file name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTemplateTest,
    ::testing::Values(FormatCase{"Sending {0}  {1}%", "a.jpg", "42", "Sending a.jpg  42%"},
                      FormatCase{"{1} before {0}", "A", "B", "B before A"},
                      FormatCase{"{0} and {0}", "x", "", "x and {0}"},
                      FormatCase{"no placeholder", "x", "y", "no placeholder"},
                      FormatCase{"{0}", "", "", ""}, FormatCase{"{1}", "x", "", ""},
                      FormatCase{"Sending {0}  {1}%", "odd{1}name{0}.jpg", "7",
                                 "Sending odd{1}name{0}.jpg  7%"}));

struct StatusCase {
    const char* text;
    UiLanguage language;
    const char* expected;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.expected;
}

class LocalizeStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(LocalizeStatusTest, TranslatesTheKnownLines) {
    const StatusCase& c = GetParam();
    EXPECT_EQ(LocalizeStatus(c.text, c.language), c.expected);
}

// A known line must match from its start to its end: "Note: " in front or a full stop behind
// returns the text unchanged. An attempt without digits is passed over, so "(attempt x) attempt 7"
// yields 7, and "(attempt )" yields the sentence without a number. An unknown reason after a known
// prefix, such as "receiver refused", leaves the whole line as it was, even for Chinese.
INSTANTIATE_TEST_SUITE_P(
    Lines, LocalizeStatusTest,
    ::testing::Values(
        StatusCase{"Connection lost; reconnecting (attempt 12)...", kEn,
                   "Connection lost. Reconnecting (attempt 12)…"},
        StatusCase{"Connection lost; reconnecting (attempt 3)...", kZh,
                   "连接中断，正在重新连接(第 3 次)…"},
        StatusCase{"Connection lost; reconnecting...", kEn, "Connection lost. Reconnecting…"},
        StatusCase{"Connection lost; reconnecting...", kZh, "连接中断，正在重新连接…"},
        StatusCase{"Connection lost; reconnecting (attempt x) attempt 7", kEn,
                   "Connection lost. Reconnecting (attempt 7)…"},
        StatusCase{"Connection lost; reconnecting (attempt )...", kEn,
                   "Connection lost. Reconnecting…"},
        StatusCase{"Connection lost; could not reconnect within 30 seconds", kEn,
                   "Disconnected. Could not reconnect within 30 seconds."},
        StatusCase{"Connection lost; could not reconnect within 30 seconds", kZh,
                   "连接已断开，30 秒内未能重新连上"},
        StatusCase{"Casting ended on the receiver", kZh, "投影端已结束投屏"},
        StatusCase{"Casting ended on the receiver", kEn, "Casting was ended on the receiver"},
        StatusCase{"Note: Casting ended on the receiver", kZh,
                   "Note: Casting ended on the receiver"},
        StatusCase{"Casting ended on the receiver.", kEn, "Casting ended on the receiver."},
        StatusCase{"Casting to Room 3 (TLS, certificate pinned, fast capture)", kZh,
                   "Casting to Room 3 (TLS, certificate pinned, fast capture)"},
        StatusCase{"Unable to start casting: screen sharing was declined on this PC", kZh,
                   "无法投屏：这台电脑上的屏幕共享被拒绝了。"},
        StatusCase{"Unable to start casting: screen sharing needs the desktop portal "
                   "(xdg-desktop-portal), which is not running",
                   kEn,
                   "Cannot cast: screen sharing needs the desktop portal (xdg-desktop-portal), "
                   "which is not running."},
        // The failing request stays readable after the translated sentence.
        StatusCase{"Unable to start casting: the desktop could not start screen sharing (Start)",
                   kZh, "无法投屏：桌面无法开始屏幕共享。 (Start)"},
        StatusCase{"Casting ended: screen sharing was stopped on this PC", kZh,
                   "投屏已结束：这台电脑停止了屏幕共享。"},
        StatusCase{"Unable to start casting: receiver refused", kZh,
                   "Unable to start casting: receiver refused"},
        StatusCase{"", kEn, ""}));

// The label names the case both in the test name and in failure output, because several cases
// expect the same empty text and could not be told apart by it.
struct ContentCase {
    const char* label;
    ContentStatusFields status;
    UiLanguage language;
    const char* expected;
};

void PrintTo(const ContentCase& c, std::ostream* out) {
    *out << c.label;
}

class ContentStatusTextTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ContentStatusTextTest, MapsStateAndCode) {
    const ContentCase& c = GetParam();
    EXPECT_EQ(ContentStatusText(c.status, c.language), c.expected);
}

// The parameters are ordered by how often the cases need them, not as the struct has them: percent
// comes last here but second in ContentStatusFields. Content(3, -1, 1, 42) therefore means state
// 3, code -1, kind 1 and 42 percent. The names and the error detail are fixed, so a case differs
// only in its numbers.
ContentStatusFields Content(int32_t state, int32_t code = -1, uint8_t kind = 1,
                            int32_t percent = 0) {
    return ContentStatusFields{
        state, percent, code, kind, "Room 3", "photo.jpg", "connect failed, error=111"};
}

// In state 5 the codes 1, 5 and 7 have sentences of their own, while 9, 0 and -1 fall back to
// "Send failed" with the error detail. In state 4 the kind picks the sentence: 1 speaks of a
// photo, 5 of a document. State 0 and the unknown states 6 and -1 give an empty text. The labels
// become test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    States, ContentStatusTextTest,
    ::testing::Values(
        ContentCase{"idle", Content(0), kEn, ""},
        ContentCase{"connecting", Content(1), kEn, "Connecting to Room 3…"},
        ContentCase{"preparing", Content(2), kZh, "正在准备 photo.jpg…"},
        ContentCase{"sending", Content(3, -1, 1, 42), kEn, "Sending photo.jpg  42%"},
        ContentCase{"sendingZh", Content(3, -1, 1, 100), kZh, "正在发送 photo.jpg  100%"},
        ContentCase{"photoDone", Content(4), kEn, "Photo is showing on Room 3"},
        ContentCase{"documentDone", Content(4, -1, 5), kZh, "文档已在 Room 3 上打开"},
        ContentCase{"busy", Content(5, 1), kEn, "The projector is busy. Try again later."},
        ContentCase{"tooLarge", Content(5, 5), kZh, "文件太大(上限 200 MB)。"},
        ContentCase{"interrupted", Content(5, 7), kEn,
                    "The transfer was interrupted. Please try again."},
        ContentCase{"unknownCode", Content(5, 9), kEn, "Send failed: connect failed, error=111"},
        ContentCase{"noCode", Content(5, -1), kZh, "发送失败：connect failed, error=111"},
        ContentCase{"codeZero", Content(5, 0), kEn, "Send failed: connect failed, error=111"},
        ContentCase{"unknownState", Content(6), kEn, ""},
        ContentCase{"negativeState", Content(-1), kEn, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The flag is shared by the tests in this process. The checks are EXPECTs, which go on after a
// failure, so the flag still ends as false.
TEST(LocalizeDefaultLanguageTest, FollowsTheLanguageFlag) {
    UiLanguageIsEnglish = true;
    EXPECT_EQ(LocalizeStatus("Casting ended on the receiver"), "Casting was ended on the receiver");
    EXPECT_EQ(ContentStatusText(Content(1)), "Connecting to Room 3…");
    UiLanguageIsEnglish = false;
    EXPECT_EQ(ContentStatusText(Content(1)), "正在连接 Room 3…");
}

}  // namespace
}  // namespace nimbrel
