/*
 * Pins down how InboxFileName makes one plain file name from a display name, an extension and a
 * number, without directories, control characters or excess length.
 */
#include "inbox_name.h"

#include <gtest/gtest.h>

namespace nimbrel::receiver {
namespace {

struct NameCase {
    const char* display_name;
    const char* extension;
    const char* stored;
};

// The number 7 shows up when nothing usable is left of the name, as "..." gives "item-7".
// Extensions are cleaned too: "j/p.g" loses slash and dot and becomes "jpg".
const NameCase kNames[] = {
    {"report.pdf", "pdf", "report.pdf"},
    {"../../etc/passwd", "", "passwd"},
    {"..\\..\\windows\\evil.exe", "exe", "evil.exe"},
    {"/absolute/path.txt", "txt", "path.txt"},
    {"..", "txt", "item-7.txt"},
    {"...", "", "item-7"},
    {".hidden", "txt", "hidden.txt"},
    {"a\nb\tc.txt", "txt", "abc.txt"},
    {"notes", "TXT", "notes.txt"},
    {"photo", "j/p.g", "photo.jpg"},
    {"dir/", "pdf", "item-7.pdf"},
    {"\xE7\x85\xA7\xE7\x89\x87.jpg", "jpg", "\xE7\x85\xA7\xE7\x89\x87.jpg"},
};

TEST(InboxNameTest, NameCannotLeaveTheInbox) {
    for (const NameCase& c : kNames) {
        EXPECT_EQ(InboxFileName(c.display_name, c.extension, 7), c.stored) << c.display_name;
    }
}

TEST(InboxNameTest, LongNameIsCutOnACharacterBoundary) {
    std::string name;
    for (int i = 0; i < 100; ++i) {
        name += "\xC3\xA9";  // two bytes each
    }
    const std::string stored = InboxFileName(name, "txt", 1);
    EXPECT_LE(stored.size(), 200u);
    EXPECT_EQ(stored.substr(stored.size() - 4), ".txt");
    // The 200 bytes of name plus ".txt" make 204, so a cut is forced; an even remainder means no
    // two-byte character was split.
    EXPECT_EQ((stored.size() - 4) % 2, 0u);
}

}  // namespace
}  // namespace nimbrel::receiver
