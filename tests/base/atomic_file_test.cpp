/*
 * Checks that WriteFileAtomically replaces a file as a whole. Each test works in a temporary
 * folder of its own, saves through the function, then reads the file back and lists the folder,
 * where a leftover temporary file would show up as an extra name. Covered are a plain replacement,
 * paths that cannot be written, and two threads saving to one path.
 */
#include "base/atomic_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace nimbrel {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class AtomicFileTest : public test::TempFolderTest {};

TEST_F(AtomicFileTest, ReplacesTheFileOwnerOnlyAndLeavesNothingElse) {
    // "sub" does not exist yet, so the first save has to create it.
    const std::filesystem::path path = folder() / "sub" / "state.txt";
    ASSERT_TRUE(WriteFileAtomically(path, "old"));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ASSERT_TRUE(WriteFileAtomically(path, "new\r\n"));

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(ReadFile(path), "new\r\n");
    EXPECT_NE(before.st_ino, after.st_ino);  // renamed into place, never rewritten
    // The mask removes the file type bits that st_mode also holds.
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_EQ(Entries(path.parent_path()), std::vector<std::string>{"state.txt"});
}

TEST_F(AtomicFileTest, FailsWhenTheFolderCannotBeMade) {
    // A regular file stands where the folder should be, so creating the folder fails whatever the
    // user's permissions are.
    std::ofstream(folder() / "plain") << "a file, not a folder";
    EXPECT_FALSE(WriteFileAtomically(folder() / "plain" / "state.txt", "x"));
    EXPECT_FALSE(WriteFileAtomically({}, "x"));
}

// The window and quillora-cast may save the same file at the same moment:
// each save is whole, none fails for the other's sake, and the file is one of
// them, never a mix.
TEST_F(AtomicFileTest, ConcurrentSavesOfOneFileNeverMix) {
    const std::filesystem::path path = folder() / "history.tsv";
    // Equal lengths and a single letter each: a blend of the two saves would equal neither string.
    const std::string first(65'536, 'a');
    const std::string second(65'536, 'b');
    constexpr int kRounds = 40;
    // Each thread counts into its own variable, read only after join, so the counters need no
    // lock.
    const auto save = [&](const std::string& bytes, int& failures) {
        for (int i = 0; i < kRounds; ++i) {
            if (!WriteFileAtomically(path, bytes)) {
                ++failures;
            }
        }
    };
    int first_failures = 0;
    int second_failures = 0;
    std::thread other([&] { save(second, second_failures); });
    save(first, first_failures);
    other.join();

    EXPECT_EQ(first_failures, 0);
    EXPECT_EQ(second_failures, 0);
    const std::string content = ReadFile(path);
    EXPECT_TRUE(content == first || content == second);
    EXPECT_EQ(Entries(folder()), std::vector<std::string>{"history.tsv"});
}

}  // namespace
}  // namespace nimbrel
