// Files on the Windows file API: atomic replacement and reading in the data
// folder, and documents read at offsets while they are sent.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/atomic_file.h"
#include "base/data_file.h"
#include "error_of.h"
#include "sender/document_file.h"

namespace nimbrel {
namespace {

class WinFiles : public ::testing::Test {
  protected:
    // Clears what an interrupted run may have left behind, so that each test starts with an empty
    // folder.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / "quillora-win-files-test";
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
};

TEST_F(WinFiles, AtomicWriteReplacesTheFileAndLeavesNoTemporaryFile) {
    // SetUp does not create "sub", so the first write has to make the parent folder, and the
    // second meets an existing file.
    const std::filesystem::path path = folder_ / "sub" / "known_receivers.tsv";
    ASSERT_TRUE(WriteFileAtomically(path, "first\n"));
    ASSERT_TRUE(WriteFileAtomically(path, "second\n"));
    EXPECT_EQ(ReadRegularFile(path), std::optional<std::string>("second\n"));
    // Counts every entry beside the target; a leftover temporary file would make it two.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(path.parent_path())) {
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(WinFiles, ReadingAFolderOrAMissingFileGivesNothing) {
    EXPECT_EQ(ReadRegularFile(folder_), std::nullopt);
    EXPECT_EQ(ReadRegularFile(folder_ / "missing.tsv"), std::nullopt);
}

TEST_F(WinFiles, DocumentIsReadAtAnyOffsetAndAShorterFileEndsTheTransfer) {
    const std::filesystem::path path = folder_ / "notes.txt";
    std::ofstream(path, std::ios::binary) << "0123456789";
    OpenedDocument document = OpenDocumentFile(path.string());
    EXPECT_EQ(document.size_bytes, 10u);
    std::array<std::uint8_t, 4> chunk{};
    // Offset 6 plus 4 bytes ends exactly at the size of 10, which is still a full read. Going back
    // to 0 next shows that reads do not depend on a running position.
    document.reader->ReadAt(6, chunk);
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()), "6789");
    document.reader->ReadAt(0, chunk);
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()), "0123");
    // From offset 8 only 2 of the 4 bytes exist, and a partly filled chunk counts as an error.
    EXPECT_EQ(ErrorOf([&] { document.reader->ReadAt(8, chunk); }), "cannot read the file");
}

TEST_F(WinFiles, DocumentErrors) {
    EXPECT_EQ(ErrorOf([&] { OpenDocumentFile((folder_ / "missing.pdf").string()); }),
              "cannot open the file");
    // A folder gets a different message from a missing path, so callers can tell the two apart.
    EXPECT_EQ(ErrorOf([&] { OpenDocumentFile(folder_.string()); }), "cannot read the file");
}

}  // namespace
}  // namespace nimbrel
