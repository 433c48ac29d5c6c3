/*
 * Checks how a path becomes OutgoingContent. PhotoContent is given the bytes and settles name and
 * type, while ReadDocument checks the file's size against a limit and returns a reader, so that
 * the data is fetched piece by piece during sending. Failures are exceptions: FileTooLargeError
 * above the limit, otherwise a runtime_error with a fixed text. The test documents come from
 * SparseFile, which removes its temporary directory when it is destroyed.
 */
#include "sender/content_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <vector>

namespace nimbrel {
namespace {

// DocumentMimeType does not change case itself: "PDF" gets the same fallback as an unknown or
// empty extension. ReadDocument lower-cases first, which is why REPORT.PDF works further down.
TEST(ContentFileTest, DocumentTypesComeFromTheLowerCasedExtension) {
    struct Case {
        std::string_view extension;
        std::string_view mime_type;
    };
    for (const Case& c :
         {Case{"pdf", "application/pdf"}, Case{"txt", "text/plain"},
          Case{"xlsx",
               "application/vnd.openxmlformats-officedocument."
               "spreadsheetml.sheet"},
          Case{"csv", "text/csv"}, Case{"rtf", "application/rtf"},
          Case{"gz", "application/octet-stream"}, Case{"", "application/octet-stream"},
          Case{"PDF", "application/octet-stream"}}) {
        EXPECT_EQ(DocumentMimeType(c.extension), c.mime_type) << c.extension;
    }
}

TEST(ContentFileTest, PhotoNamesAreTheStemCutOnACharacterBoundaryPlusJpg) {
    std::string stem;
    for (int i = 0; i < 50; ++i) {
        stem += "\xE6\x97\xA5";  // three bytes each
    }
    const OutgoingContent photo = PhotoContent("/home/u/" + stem + ".png", {1, 2, 3});
    // The limit counts bytes, but a character is never split. This 150-byte stem keeps 75 bytes,
    // 25 whole characters, because byte 76 would begin the 26th. The two-byte stem below keeps 76
    // bytes, 38 characters.
    EXPECT_EQ(photo.display_name, stem.substr(0, 75) + ".jpg");
    EXPECT_EQ(photo.mime_type, "image/jpeg");
    EXPECT_EQ(photo.extension, "jpg");
    EXPECT_EQ(photo.kind, protocol::ContentKind::kPhoto);

    std::string two_byte;
    for (int i = 0; i < 50; ++i) {
        two_byte += "\xC3\xA9";
    }
    EXPECT_EQ(PhotoContent(two_byte + ".jpeg", {}).display_name, two_byte.substr(0, 76) + ".jpg");
    // Without an extension the whole last path component is the stem.
    EXPECT_EQ(PhotoContent("/p/holiday", {}).display_name, "holiday.jpg");
}

// A document file of `size` zero bytes, made sparse so that it costs no time.
// `name` and Path() are UTF-8, as the controller gets paths on every platform.
class SparseFile {
  public:
    SparseFile(const std::string& name, std::uint64_t size) {
        std::random_device random;
        // Two random numbers in the name keep tests that run at the same time out of each other's
        // directories.
        dir_ = std::filesystem::temp_directory_path() /
               ("quillora-doc-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(dir_);
        // The char8_t string makes the path read the bytes as UTF-8. A plain std::string would be
        // taken in the native encoding, which on Windows can garble names such as "Prüfbericht
        // 日.pdf".
        const std::filesystem::path file = dir_ / std::u8string(name.begin(), name.end());
        std::ofstream(file, std::ios::binary).close();
        // resize_file needs an existing file, so an empty one was created and closed first.
        std::filesystem::resize_file(file, size);
        const std::u8string text = file.u8string();
        path_.assign(text.begin(), text.end());
    }
    ~SparseFile() {
        // The overload with an error code reports failure without throwing; an exception leaving a
        // destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    std::filesystem::path dir_;
    std::string path_;
};

TEST(ContentFileTest, ReadsDocumentsUpToExactlyTheLimit) {
    static_assert(kMaxDocumentBytes == 209'715'200);
    {
        // The boundary with a small limit; reading 200 MiB would only cost time.
        SparseFile at_limit("archive.tar.gz", 4096);
        const OutgoingContent document = ReadDocument(at_limit.Path(), 4096);
        EXPECT_EQ(document.SizeBytes(), 4096u);
        EXPECT_EQ(document.display_name, "archive.tar.gz");
        EXPECT_EQ(document.extension, "gz");
        EXPECT_EQ(document.mime_type, "application/octet-stream");
        EXPECT_EQ(document.kind, protocol::ContentKind::kDocument);
        // The same file one byte over the limit is refused, so the limit itself is inclusive.
        EXPECT_THROW(ReadDocument(at_limit.Path(), 4095), FileTooLargeError);
    }
    SparseFile over_limit("huge.pdf", kMaxDocumentBytes + 1);
    EXPECT_THROW(ReadDocument(over_limit.Path()), FileTooLargeError);

    struct Case {
        std::string name;
        std::string extension;
        std::string mime_type;
    };
    for (const Case& c : {Case{"REPORT.PDF", "pdf", "application/pdf"},
                          Case{"notes", "", "application/octet-stream"},
                          Case{"Prüfbericht 日.pdf", "pdf", "application/pdf"},
                          Case{"Budget.XLS", "xls", "application/vnd.ms-excel"}}) {
        SparseFile file(c.name, 3);
        const OutgoingContent document = ReadDocument(file.Path());
        EXPECT_EQ(document.extension, c.extension) << c.name;
        EXPECT_EQ(document.mime_type, c.mime_type) << c.name;
        // Only the extension is lower-cased; the name shown to people keeps its spelling.
        EXPECT_EQ(document.display_name, c.name);
    }
    try {
        ReadDocument("/nonexistent/report.pdf");
        FAIL() << "read";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "cannot open the file");
    }
}

TEST(ContentFileTest, DocumentsAreReadWhileSentAndAFileCutShortCannotBeRead) {
    SparseFile file("slides.pptx", 0);
    // The extra 17 bytes give the loop below a short last chunk: three reads of 1048576 bytes,
    // then 17 bytes at offset 3145728.
    std::vector<std::uint8_t> written(3 * 1048576 + 17);
    for (std::size_t i = 0; i < written.size(); ++i) {
        written[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
    }
    std::ofstream(file.Path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(written.data()),
               static_cast<std::streamsize>(written.size()));

    const OutgoingContent document = ReadDocument(file.Path());
    ASSERT_TRUE(document.reader);
    EXPECT_TRUE(document.bytes.empty()) << "not held in memory";
    ASSERT_EQ(document.SizeBytes(), written.size());
    std::vector<std::uint8_t> read(written.size());
    const std::size_t chunk = 1048576;
    for (std::size_t offset = 0; offset < read.size(); offset += chunk) {
        const std::size_t size = std::min(chunk, read.size() - offset);
        document.reader->ReadAt(offset, std::span(read).subspan(offset, size));
    }
    EXPECT_EQ(read, written);

    // Cut short after the offer's size was taken: the missing part cannot be read.
    std::filesystem::resize_file(file.Path(), 2 * chunk);
    std::vector<std::uint8_t> last(chunk);
    document.reader->ReadAt(chunk, last);  // still whole
    try {
        // The file now ends exactly at this offset, so nothing can be read. The reader must throw,
        // or stale buffer contents would be sent as file data.
        document.reader->ReadAt(2 * chunk, last);
        FAIL() << "read past the end";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "cannot read the file");
    }
}

TEST(ContentFileTest, ADirectoryCannotBeRead) {
    try {
        ReadDocument(std::filesystem::temp_directory_path().string());
        FAIL() << "read";
    } catch (const std::runtime_error& error) {
        // A directory is told apart from a missing path, which gives "cannot open the file".
        EXPECT_STREQ(error.what(), "cannot read the file");
    }
}

}  // namespace
}  // namespace nimbrel
