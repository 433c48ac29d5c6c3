// Documents on Windows: the file opened by its UTF-16 name, read at each
// chunk's offset with positioned reads, so that no shared file pointer moves.
#include <windows.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/windows/utf16.h"
#include "sender/document_file.h"

namespace nimbrel {
namespace {

// Takes over an already opened, valid handle and closes it on destruction; copying is deleted
// because two owners would close the same handle twice.
class WinFileContentReader final : public ContentReader {
  public:
    explicit WinFileContentReader(HANDLE file) : file_(file) {}
    ~WinFileContentReader() override { ::CloseHandle(file_); }
    WinFileContentReader(const WinFileContentReader&) = delete;
    WinFileContentReader& operator=(const WinFileContentReader&) = delete;

    // Fills the whole span or throws: a short read advances `done` and the loop asks for the rest.
    // An empty span returns without reading.
    void ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
        std::size_t done = 0;
        while (done < into.size()) {
            const std::uint64_t at = offset + done;
            OVERLAPPED position{};
            // The 64-bit position is split over two DWORDs: 5368709120 (5 GiB) gives OffsetHigh 1
            // and Offset 1073741824.
            position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
            position.OffsetHigh = static_cast<DWORD>(at >> 32);
            const std::size_t left = into.size() - done;
            const DWORD ask =
                static_cast<DWORD>(std::min<std::size_t>(left, std::numeric_limits<DWORD>::max()));
            DWORD got = 0;
            // Zero bytes means the end of the file was reached before the span was full; without
            // this test the loop would never finish.
            if (!::ReadFile(file_, into.data() + done, ask, &got, &position) || got == 0) {
                throw std::runtime_error("cannot read the file");
            }
            done += got;
        }
    }

  private:
    const HANDLE file_;  // owned
};

}  // namespace

OpenedDocument OpenDocumentFile(const std::string& path) {
    std::wstring wide_path;
    try {
        wide_path = Utf8ToUtf16(path);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("cannot open the file");
    }
    const HANDLE file =
        ::CreateFileW(wide_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A folder opens only with backup semantics: it exists but is no document.
        const DWORD attributes = ::GetFileAttributesW(wide_path.c_str());
        // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would make a
        // missing path look like a folder.
        const bool is_folder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        throw std::runtime_error(is_folder ? "cannot read the file" : "cannot open the file");
    }
    // The reader owns the handle before the size is asked for, so the throw below still closes the
    // file.
    auto reader = std::make_shared<WinFileContentReader>(file);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        throw std::runtime_error("cannot read the file");
    }
    return {std::move(reader), static_cast<std::uint64_t>(size.QuadPart)};
}

}  // namespace nimbrel
