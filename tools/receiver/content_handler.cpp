// The content mode: CONTENT_OFFER, then CONTENT_CHUNKs in order, each checked
// against the offer (index, offset, size, total, last-chunk flag), stored in the
// inbox, and a CONTENT_RESULT after the offer and after the last chunk.
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "content_inbox.h"
#include "document_opener.h"
#include "mode_handlers.h"
#include "protocol/content_messages.h"
#include "protocol/identity.h"
#include "protocol/protocol_error.h"
#include "protocol/session_messages.h"

namespace nimbrel::receiver {
namespace {

using protocol::ContentResultCode;
using protocol::MessageType;

// What a receiver that opens documents accepts; larger items are refused.
constexpr std::uint64_t kMaxItemBytes = 200ull * 1024 * 1024;
// Counted in bytes as size() gives them, not in characters: 40 two-byte letters already reach the
// limit.
constexpr std::size_t kSenderDisplayNameLimit = 80;

// Exists from the moment an accepted item has its part file until the item completes or is
// dropped. next_index and received are what the next chunk must carry as index and offset, so both
// advance only once a chunk's bytes are stored.
struct Transfer {
    OfferedItem item;
    std::uint32_t next_index = 0;
    std::uint64_t received = 0;
    InboxQuota::Reservation room;  // given back when the item ends either way
};

// Holds at most one item at a time: OnOffer starts it, OnChunk feeds it, and Complete or Abandon
// ends it. Deviations in an offer are reported but do not refuse it, while a deviation in a chunk
// of the running item ends that item.
class ContentHandler final : public ModeHandler {
  public:
    // The inbox creates and opens its directory here, so a directory that cannot be used throws
    // before any frame is handled. The handler keeps a reference to io, which must outlive it.
    explicit ContentHandler(SessionIo& io) : io_(io), inbox_(io.context.options.inbox_dir) {}

    // Frames of other types are ignored without a report.
    void OnFrame(const protocol::Frame& frame, std::int64_t) override {
        if (frame.header.type == MessageType::kContentOffer) {
            OnOffer(frame);
        } else if (frame.header.type == MessageType::kContentChunk) {
            OnChunk(frame);
        }
    }

    void OnEnd(SessionEnd /*end*/) override { Abandon(); }

  private:
    // The item being transferred, if any, is dropped.
    void Abandon() {
        // The event reads the transfer, so it is written before the reset. The reset also destroys
        // the reservation and thereby gives the room back.
        if (transfer_) {
            io_.Event(JsonLine("content_abandoned")
                          .Add("id", transfer_->item.content_id)
                          .Add("received", transfer_->received));
            transfer_.reset();
        }
        // Runs even without a transfer, where it usually finds nothing to do. It does delete a
        // part file that Finish could not link to its final name.
        inbox_.Discard();
    }

    void OnOffer(const protocol::Frame& frame) {
        protocol::ContentOffer offer;
        try {
            offer = protocol::ParseContentOffer(frame.payload);
        } catch (const protocol::ProtocolError& error) {
            io_.Violation(std::string("malformed CONTENT_OFFER: ") + error.what());
            return;
        }
        // Logged as the raw number, so a kind outside the known values still shows up in the
        // event.
        const auto kind = static_cast<std::uint8_t>(offer.kind);
        io_.Event(JsonLine("content_offer")
                      .Add("id", offer.content_id)
                      .Add("kind", unsigned{kind})
                      .Add("mime", offer.mime_type)
                      .Add("display_name", offer.display_name)
                      .Add("size", offer.total_size)
                      .Add("extension", offer.extension));
        // Only reports and records the id; the verdict below is reached independently of what this
        // finds.
        CheckOffer(frame, offer);
        // The old item is dropped before room is reserved for the new one, so its reservation no
        // longer counts against the quota. The sender gets no CONTENT_RESULT for the dropped item.
        if (transfer_) {
            io_.Violation("CONTENT_OFFER " + std::to_string(offer.content_id) + " while item " +
                          std::to_string(transfer_->item.content_id) + " is still transferring");
            Abandon();
        }
        // Zero means accepted. The quota is asked only when nothing else refused the offer, and
        // room is a local, so each early return below gives the reservation back.
        std::uint16_t verdict = OfferVerdict(offer);
        InboxQuota::Reservation room;
        if (verdict == 0 &&
            !io_.context.inbox_quota.Reserve(static_cast<std::uint64_t>(offer.total_size), room)) {
            verdict = static_cast<std::uint16_t>(ContentResultCode::kOutOfStorage);
        }
        Verdict(offer.content_id, verdict, "offer");
        // No transfer is set up for a refused item, so chunks sent for it anyway are reported in
        // OnChunk and not stored.
        if (verdict != 0) {
            return;
        }
        OfferedItem item{offer.content_id,
                         kind,
                         offer.mime_type,
                         offer.display_name,
                         static_cast<std::uint64_t>(offer.total_size),
                         offer.extension};
        try {
            inbox_.Begin(item);
        } catch (const std::exception& error) {
            io_.Event(JsonLine("content_store_failed")
                          .Add("id", item.content_id)
                          .Add("error", error.what()));
            return;
        }
        // Set only after Begin succeeded, so OnChunk can rely on an open part file whenever
        // transfer_ holds a value. The reservation moves in and from here on lives as long as the
        // item.
        transfer_ = Transfer{item, 0, 0, std::move(room)};
        // No chunk can finish an item of size 0, because OnChunk rejects empty chunks. It is
        // completed at once, and its second result directly follows the one for the offer.
        if (item.total_size == 0) {
            Complete();
        }
    }

    void CheckOffer(const protocol::Frame& frame, const protocol::ContentOffer& offer) {
        const std::string id = std::to_string(offer.content_id);
        if (frame.header.stream != static_cast<std::int32_t>(offer.content_id)) {
            io_.Violation("CONTENT_OFFER " + id + " has stream " +
                          std::to_string(frame.header.stream));
        }
        // Ids count up by one from 1, since last_content_id_ starts at 0. Refused offers use up
        // their id as well.
        if (offer.content_id != last_content_id_ + 1) {
            io_.Violation("CONTENT_OFFER id " + id + " does not follow " +
                          std::to_string(last_content_id_));
        }
        // Taken over even when the id was wrong, so one gap is reported once: for offers 1, 3, 4
        // only the 3 is a violation.
        last_content_id_ = offer.content_id;
        const bool photo = offer.kind == protocol::ContentKind::kPhoto;
        if (!photo && offer.kind != protocol::ContentKind::kDocument) {
            io_.Violation("CONTENT_OFFER " + id + " has kind " +
                          std::to_string(static_cast<unsigned>(offer.kind)));
        }
        if (photo && (offer.mime_type != "image/jpeg" || offer.extension != "jpg")) {
            io_.Violation("photo offer " + id + " is not image/jpeg with extension jpg");
        }
        // The length is tested first. The identity check is handed at most kMaxIdentitySize bytes,
        // so of a longer name only the leading part is judged by it.
        if (offer.display_name.size() > kSenderDisplayNameLimit ||
            !protocol::IsValidIdentity(offer.display_name.substr(
                0, std::min(offer.display_name.size(), protocol::kMaxIdentitySize)))) {
            io_.Violation("CONTENT_OFFER " + id + " display name is not UTF-8 of at most 80 bytes");
        }
        if (offer.total_size == 0) {
            io_.Violation("CONTENT_OFFER " + id + " offers an empty item");
        }
        if (offer.reserved_value != 0 || !offer.reserved_text.empty()) {
            io_.Violation("CONTENT_OFFER " + id + " sets the reserved items 6 or 7");
        }
    }

    // The first reason that applies wins: kind, then size, then the configured verdict. The result
    // is a plain number, so the configured one need not be a named code.
    std::uint16_t OfferVerdict(const protocol::ContentOffer& offer) {
        const std::uint64_t capabilities = io_.context.options.capabilities;
        // Every kind other than a photo is judged as a document, including unknown ones that
        // CheckOffer has already reported.
        const std::uint64_t needed = offer.kind == protocol::ContentKind::kPhoto
                                         ? protocol::kReceiverAcceptsPhotos
                                         : protocol::kReceiverAcceptsDocuments;
        // Capabilities of 0 switch this test off, and both kinds are then accepted.
        if (capabilities != 0 && (capabilities & needed) == 0) {
            io_.Violation("CONTENT_OFFER of a kind HELLO_ACK did not offer");
            return static_cast<std::uint16_t>(ContentResultCode::kUnsupported);
        }
        // The limit itself is still allowed: 209715200 bytes pass, 209715201 are refused.
        if (static_cast<std::uint64_t>(offer.total_size) > kMaxItemBytes) {
            return static_cast<std::uint16_t>(ContentResultCode::kTooLarge);
        }
        return io_.context.options.faults.offer_verdict;
    }

    void OnChunk(const protocol::Frame& frame) {
        protocol::ContentChunk chunk;
        try {
            chunk = protocol::ParseContentChunk(frame.payload);
        } catch (const protocol::ProtocolError& error) {
            io_.Violation(std::string("malformed CONTENT_CHUNK: ") + error.what());
            return;
        }
        const std::string id = std::to_string(chunk.content_id);
        io_.Event(JsonLine("content_chunk")
                      .Add("id", chunk.content_id)
                      .Add("index", chunk.chunk_index)
                      .Add("offset", chunk.offset)
                      .Add("size", chunk.data.size())
                      .Add("total", chunk.total_size)
                      .Add("last", (frame.header.flags & protocol::kFlagLastChunk) != 0));
        // A stray chunk leaves the running item untouched and gets no CONTENT_RESULT. Chunks still
        // arriving after their item was refused or dropped end up here too.
        if (!transfer_ || transfer_->item.content_id != chunk.content_id) {
            io_.Violation("CONTENT_CHUNK for item " + id + " that is not being transferred");
            return;
        }
        // Refers into transfer_, so it must not be used after Abandon or Complete, which reset it.
        Transfer& transfer = *transfer_;
        // Collected first, so that a chunk with several deviations has all of them reported before
        // the item is dropped.
        std::vector<std::string> broken;
        if (frame.header.stream != static_cast<std::int32_t>(chunk.content_id)) {
            broken.push_back("has stream " + std::to_string(frame.header.stream));
        }
        if (chunk.chunk_index != transfer.next_index) {
            broken.push_back("has index " + std::to_string(chunk.chunk_index) + ", expected " +
                             std::to_string(transfer.next_index));
        }
        if (chunk.offset != transfer.received) {
            broken.push_back("has offset " + std::to_string(chunk.offset) + ", expected " +
                             std::to_string(transfer.received));
        }
        if (chunk.total_size != transfer.item.total_size) {
            broken.push_back("has total " + std::to_string(chunk.total_size) + ", offered " +
                             std::to_string(transfer.item.total_size));
        }
        // Worked out from the chunk's own numbers: at offset 900 of 1000, 100 bytes end the item.
        // The offset and total checks above tie those numbers to what was really received and
        // offered. Chunks before the last must be exactly full.
        const bool ends = chunk.offset + chunk.data.size() == chunk.total_size;
        if (!ends && chunk.data.size() != protocol::kMaxContentChunkData) {
            broken.push_back("carries " + std::to_string(chunk.data.size()) +
                             " bytes but is not the last chunk");
        }
        if (chunk.data.empty()) {
            broken.push_back("is empty");
        }
        // Wrong in both directions: a final chunk without the flag and a flag on an earlier chunk.
        if (ends != ((frame.header.flags & protocol::kFlagLastChunk) != 0)) {
            broken.push_back(ends ? "ends the item without the last-chunk flag"
                                  : "has the last-chunk flag but does not end the item");
        }
        for (const std::string& text : broken) {
            io_.Violation("CONTENT_CHUNK " + std::to_string(chunk.chunk_index) + " of item " + id +
                          " " + text);
        }
        if (!broken.empty()) {
            // The stored bytes would be wrong: the item is interrupted.
            Verdict(chunk.content_id, static_cast<std::uint16_t>(ContentResultCode::kInterrupted),
                    "interrupted");
            Abandon();
            return;
        }
        try {
            // Appends at the part file's current position; the offset is checked but never used to
            // seek. That is why a chunk out of order must not get this far.
            inbox_.Write(chunk.data);
        } catch (const std::exception& error) {
            io_.Event(JsonLine("content_store_failed")
                          .Add("id", chunk.content_id)
                          .Add("error", error.what()));
            // This is the item's final result, hence the same stage as in Complete, which is not
            // reached for this item.
            Verdict(chunk.content_id, static_cast<std::uint16_t>(ContentResultCode::kOutOfStorage),
                    "complete");
            Abandon();
            return;
        }
        transfer.received += chunk.data.size();
        ++transfer.next_index;
        if (ends) {
            Complete();
        }
    }

    // Needs a transfer whose bytes have all been written; called from OnChunk for the last chunk
    // and from OnOffer for an empty item.
    void Complete() {
        // A copy, because the reset below destroys the original while the events and Present still
        // need it.
        const OfferedItem item = transfer_->item;
        // Given back once the stored file counts in its place, and before the
        // verdict: a sender may offer its next item the moment it has it.
        InboxQuota::Reservation room = std::move(transfer_->room);
        transfer_.reset();
        // A configured nonzero verdict does not stop the file from being stored, but it keeps the
        // item from being presented.
        std::uint16_t verdict = io_.context.options.faults.complete_verdict;
        try {
            // The stored name can differ from the display name, for example by a " (1)" when the
            // name was taken, so the event and the path use the returned one.
            const std::string stored = inbox_.Finish();
            io_.Event(JsonLine("content_stored")
                          .Add("id", item.content_id)
                          .Add("file", stored)
                          .Add("size", item.total_size));
            if (verdict == 0 && !Present(item, inbox_.directory() + "/" + stored)) {
                verdict = static_cast<std::uint16_t>(ContentResultCode::kNoDocumentApp);
            }
        } catch (const std::exception& error) {
            io_.Event(JsonLine("content_store_failed")
                          .Add("id", item.content_id)
                          .Add("error", error.what()));
            // Replaces a configured verdict as well, since the failure is real.
            verdict = static_cast<std::uint16_t>(ContentResultCode::kOutOfStorage);
        }
        room = InboxQuota::Reservation();
        Verdict(item.content_id, verdict, "complete");
    }

    // With a window: a photo goes on the screen, a document to the desktop's
    // application for it. False when nothing could open the document.
    bool Present(const OfferedItem& item, const std::string& path) {
        CastDisplay* display = io_.context.display;
        // Without a window there is nothing to open the item with, and storing it counts as
        // success.
        if (display == nullptr) {
            return true;
        }
        if (item.kind == static_cast<std::uint8_t>(protocol::ContentKind::kPhoto)) {
            display->ShowPhoto(path);
            return true;
        }
        std::string error;
        const bool opened = OpenWithDefaultApplication(path, &error);
        JsonLine line(opened ? "content_opened" : "content_not_opened");
        line.Add("id", item.content_id);
        if (!opened) {
            line.Add("error", error);
        }
        io_.Event(std::move(line));
        return opened;
    }

    // The delay blocks the calling thread, so no further frame is handled by this object
    // meanwhile. The stage goes only into the event, not into the message; the sender tells the
    // two results of an item apart by their order.
    void Verdict(std::uint32_t content_id, std::uint16_t code, const char* stage) {
        const std::int64_t delay_ms = io_.context.options.faults.reply_delay_ms;
        if (delay_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        }
        protocol::ContentResult result{content_id, static_cast<ContentResultCode>(code)};
        io_.channel.Send(MessageType::kContentResult, protocol::BuildContentResult(result));
        io_.Event(JsonLine("content_result")
                      .Add("id", content_id)
                      .Add("code", unsigned{code})
                      .Add("stage", stage));
    }

    SessionIo& io_;
    ContentInbox inbox_;
    // Empty while no item is being transferred; the chunk and offer checks rely on this.
    std::optional<Transfer> transfer_;
    std::uint32_t last_content_id_ = 0;
};

}  // namespace

// The class is local to this source, so callers reach it only through the ModeHandler interface.
// Exceptions from opening the inbox pass through to the caller.
std::unique_ptr<ModeHandler> MakeContentHandler(SessionIo& io) {
    return std::make_unique<ContentHandler>(io);
}

}  // namespace nimbrel::receiver
