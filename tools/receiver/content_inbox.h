// Stores received content items in the inbox directory. One item is open at a
// time per control session; its bytes go to a hidden part file of its own (a
// name no other item of any session uses) that becomes the item's file when the
// last chunk arrived. Files are created inside the inbox
// directory's own descriptor with O_EXCL and O_NOFOLLOW, so neither a hostile
// name nor a planted symbolic link can put bytes anywhere else.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace nimbrel::receiver {

struct OfferedItem {
    std::uint32_t content_id = 0;
    std::uint8_t kind = 0;
    std::string mime_type;
    std::string display_name;
    std::uint64_t total_size = 0;
    std::string extension;
};

class ContentInbox {
  public:
    // Creates the directory (mode 0700) when missing; throws
    // "<step> failed, error=<errno>".
    explicit ContentInbox(const std::string& directory);
    ~ContentInbox();
    ContentInbox(const ContentInbox&) = delete;
    ContentInbox& operator=(const ContentInbox&) = delete;

    // Opens the part file of a new item (a previous unfinished item is discarded).
    void Begin(const OfferedItem& item);
    void Write(std::span<const std::uint8_t> data);
    // Moves the finished part file to its final name (with " (n)" before the
    // extension when taken) and returns that name, relative to the inbox.
    std::string Finish();
    // Deletes the part file of an unfinished item.
    void Discard();

    const std::string& directory() const { return directory_; }
    // How the part files of this process's items begin.
    static std::string OwnPartPrefix();

  private:
    std::string directory_;
    int directory_fd_ = -1;
    int part_fd_ = -1;
    std::string part_name_;
    OfferedItem item_;
};

}  // namespace nimbrel::receiver
