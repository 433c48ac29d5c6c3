/*
 * Checks how files are opened and how untrusted bytes are made printable. The first part offers a
 * regular file, a missing one, a FIFO, a folder and a device; the second compares text with its
 * escaped form.
 */
#include "base/data_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/printable_text.h"
#include "temp_folder.h"

namespace nimbrel {
namespace {

class DataFileTest : public test::TempFolderTest {};

TEST_F(DataFileTest, ReadsRegularFilesAndRefusesEverythingElseWithoutBlocking) {
    const std::filesystem::path file = folder() / "file";
    std::ofstream(file, std::ios::binary) << "line\r\n";
    const std::filesystem::path fifo = folder() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_EQ(ReadRegularFile(file), "line\r\n");
    EXPECT_EQ(ReadRegularFile(folder() / "missing"), std::nullopt);
    // With no writer, a blocking open of the FIFO would never return.
    EXPECT_EQ(ReadRegularFile(fifo), std::nullopt);
    EXPECT_FALSE(OpenRegularFile(fifo).IsValid());
    // Read directly after the failed open, before another call can change errno.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ReadRegularFile(folder()), std::nullopt);
    EXPECT_EQ(ReadRegularFile("/dev/zero"), std::nullopt);
}

TEST(PrintableTextTest, EscapesEverythingButPrintableAscii) {
    // The backslash is escaped too, so a literal \x41 in the input becomes \x5cx41 and cannot pass
    // for an escape. The text with a NUL needs its explicit length of 3.
    const struct {
        std::string_view text;
        std::string_view printable;
    } cases[] = {
        {"AbC-_09", "AbC-_09"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string_view("a\0b", 3), "a\\x00b"},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"\x7f\x9b\xff", "\\x7f\\x9b\\xff"},
        {"back\\slash", "back\\x5cslash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrintableText(c.text), c.printable);
    }
}

}  // namespace
}  // namespace nimbrel
