// Content sessions on the TLS control channel: files land in the inbox under a
// safe name, chunks are checked, verdicts follow the options.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/monotonic_clock.h"
#include "protocol/content_messages.h"
#include "protocol/frame_header.h"
#include "receiver_process.h"
#include "test_link.h"

namespace nimbrel::receiver::testing {
namespace {

using protocol::MessageType;

// Sends the offer without waiting for the answer, so the caller reads the verdict before sending
// chunks. The name goes out exactly as given, path parts included, and the id travels both in the
// payload and in the frame header.
void Offer(TestLink& link, std::uint32_t id, const std::string& name, std::int64_t size) {
    protocol::ContentOffer offer;
    offer.content_id = id;
    offer.kind = protocol::ContentKind::kDocument;
    offer.mime_type = "text/plain";
    offer.display_name = name;
    offer.total_size = size;
    offer.extension = "txt";
    link.Send(MessageType::kContentOffer, protocol::BuildContentOffer(offer), 0,
              static_cast<std::int32_t>(id), MonotonicMicros());
}

// Index, offset and total are taken as given and not checked against each other, which lets a test
// send a chunk that breaks the sequence. The flags are worked out from the same offset, size and
// total.
void Chunk(TestLink& link, std::uint32_t id, std::uint32_t index, std::uint64_t offset,
           std::span<const std::uint8_t> data, std::uint64_t total) {
    link.Send(MessageType::kContentChunk,
              protocol::BuildContentChunk(id, index, offset, total, data),
              protocol::ContentChunkFlags(offset, data.size(), total),
              static_cast<std::int32_t>(id), MonotonicMicros());
}

// Reads the next content result, or gives nullopt if none arrives. An item normally gets two, one
// for its offer and one after its last chunk, so calls must follow that order or a verdict is
// taken for the wrong step.
std::optional<protocol::ContentResult> Verdict(TestLink& link) {
    auto frame = link.NextOf(MessageType::kContentResult);
    if (!frame) {
        return std::nullopt;
    }
    return protocol::ReadContentResult(frame->payload);
}

TEST(ContentTest, HostileFileNameStaysInsideTheInbox) {
    ReceiverProcess receiver("127.0.0.70", {});
    TestLink link = TestLink::Tls(receiver.address(), kTestControlPort, receiver.fingerprint());
    link.Handshake(2);
    // Two chunks: one full MiB and a short last one.
    std::vector<std::uint8_t> bytes(1'048'576 + 1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps the low eight bits, so the values wrap: index 36 gives 252 and index 37
        // gives 3. Neighbouring bytes differ, so data stored a few bytes out of place fails the
        // comparison.
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    Offer(link, 1, "../../../evil.txt", static_cast<std::int64_t>(bytes.size()));
    auto accepted = Verdict(link);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->content_id, 1u);
    EXPECT_EQ(accepted->code, protocol::ContentResultCode::kAccepted);
    const std::span<const std::uint8_t> all(bytes);
    // Chunk 0 covers offsets 0 to 1'048'575 and chunk 1 the last 1000 bytes from 1'048'576. No
    // verdict is read between them, as the next one is due when the item is complete.
    Chunk(link, 1, 0, 0, all.first(1'048'576), bytes.size());
    Chunk(link, 1, 1, 1'048'576, all.subspan(1'048'576), bytes.size());
    auto done = Verdict(link);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, protocol::ContentResultCode::kAccepted);

    ASSERT_TRUE(receiver.WaitForEvent("content_stored", "\"file\":\"evil.txt\""));
    std::ifstream stored(receiver.inbox_dir() + "/evil.txt", std::ios::binary);
    // The extra parentheses around the first argument keep the line from being parsed as a
    // function declaration.
    const std::vector<std::uint8_t> contents((std::istreambuf_iterator<char>(stored)),
                                             std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, bytes);
    // Beyond the right file in the inbox, nothing may turn up in places the leading ../ steps
    // could have led to.
    EXPECT_FALSE(std::filesystem::exists(receiver.dir() + "/evil.txt"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/evil.txt"));
    EXPECT_TRUE(receiver.EventsNamed("violation").empty()) << receiver.EventsNamed("violation")[0];
}

TEST(ContentTest, VerdictsFollowTheOptionsAndBrokenChunksInterrupt) {
    // The option changes the verdict on a completed item, not the one on its offer: a.txt is
    // accepted first and gets kNoDocumentApp after its last byte.
    ReceiverProcess receiver("127.0.0.71", {"--complete-verdict", "3"});
    TestLink link = TestLink::Tls(receiver.address(), kTestControlPort, receiver.fingerprint());
    link.Handshake(2);
    const std::vector<std::uint8_t> bytes(100, 0x41);

    Offer(link, 1, "a.txt", 100);
    ASSERT_EQ(Verdict(link)->code, protocol::ContentResultCode::kAccepted);
    Chunk(link, 1, 0, 0, bytes, 100);
    auto completed = Verdict(link);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->code, protocol::ContentResultCode::kNoDocumentApp);

    // A chunk at the wrong offset interrupts the item.
    Offer(link, 2, "b.txt", 200);
    ASSERT_EQ(Verdict(link)->code, protocol::ContentResultCode::kAccepted);
    // The 100 bytes would fit the 200 announced and the index is right for a first chunk, so the
    // offset is the one fault.
    Chunk(link, 2, 0, 100, bytes, 200);
    auto interrupted = Verdict(link);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(interrupted->content_id, 2u);
    EXPECT_EQ(interrupted->code, protocol::ContentResultCode::kInterrupted);
    EXPECT_TRUE(receiver.WaitForEvent("violation", "has offset 100, expected 0"));
    EXPECT_FALSE(std::filesystem::exists(receiver.inbox_dir() + "/b.txt"));
}

TestLink OpenContentLink(const ReceiverProcess& receiver) {
    TestLink link = TestLink::Tls(receiver.address(), kTestControlPort, receiver.fingerprint());
    link.Handshake(2);
    return link;
}

// A file that cannot be opened gives an empty string, so comparing with non-empty contents also
// proves that the file exists.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lists the unfinished items' files by their .part prefix, in the inbox itself and not in
// directories below it. The iterator throws if the inbox does not exist.
std::vector<std::string> PartFiles(const std::string& inbox) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(inbox)) {
        if (entry.path().filename().string().starts_with(".part")) {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

// Every sender numbers its items from 1, so two sessions at once offer the same
// id; each item must still be stored from its own session's bytes only, whatever
// the other session does meanwhile.
TEST(ContentTest, ConcurrentSessionsWithTheSameIdKeepTheirItemsApart) {
    ReceiverProcess receiver("127.0.20.1", {});
    TestLink first = OpenContentLink(receiver);
    TestLink second = OpenContentLink(receiver);
    TestLink hostile = OpenContentLink(receiver);
    const std::vector<std::uint8_t> first_bytes(100, 'A');
    const std::vector<std::uint8_t> second_bytes(100, 'B');
    const std::vector<std::uint8_t> hostile_bytes(100, 'H');
    // All three offers are accepted before any chunk is sent, so three items with id 1 are open at
    // the same time.
    for (TestLink* link : {&first, &second, &hostile}) {
        Offer(*link, 1,
              link == &first    ? "first.txt"
              : link == &second ? "second.txt"
                                : "h.txt",
              100);
        auto accepted = Verdict(*link);
        ASSERT_TRUE(accepted);
        ASSERT_EQ(accepted->code, protocol::ContentResultCode::kAccepted);
    }
    // The hostile session breaks its item (which deletes its part file) ...
    Chunk(hostile, 1, 1, 0, hostile_bytes, 100);
    auto interrupted = Verdict(hostile);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(interrupted->code, protocol::ContentResultCode::kInterrupted);
    // ... and offers id 1 again, to write while the others finish theirs.
    Offer(hostile, 1, "h.txt", 100);
    // An interrupted item frees its id within the session, so the same number can be offered
    // again.
    ASSERT_EQ(Verdict(hostile)->code, protocol::ContentResultCode::kAccepted);

    Chunk(first, 1, 0, 0, first_bytes, 100);
    auto first_done = Verdict(first);
    ASSERT_TRUE(first_done);
    EXPECT_EQ(first_done->code, protocol::ContentResultCode::kAccepted);
    // The hostile item is written between the other two, while the second is still open. If items
    // were looked up by id alone, these bytes could end up in the second sender's file.
    Chunk(hostile, 1, 0, 0, hostile_bytes, 100);
    ASSERT_EQ(Verdict(hostile)->code, protocol::ContentResultCode::kAccepted);
    Chunk(second, 1, 0, 0, second_bytes, 100);
    auto second_done = Verdict(second);
    ASSERT_TRUE(second_done);
    EXPECT_EQ(second_done->code, protocol::ContentResultCode::kAccepted);

    // Each sender fills its item with a letter of its own, so a single byte from another session,
    // or a missing one, fails the comparison.
    EXPECT_EQ(FileText(receiver.inbox_dir() + "/first.txt"), std::string(100, 'A'));
    EXPECT_EQ(FileText(receiver.inbox_dir() + "/second.txt"), std::string(100, 'B'));
    EXPECT_EQ(FileText(receiver.inbox_dir() + "/h.txt"), std::string(100, 'H'));
    EXPECT_TRUE(PartFiles(receiver.inbox_dir()).empty());
}

// Cuts the item into chunks of at most kMaxContentChunkData, the last one holding the remainder;
// offset divided by that size gives the running index. The offer must already be accepted, and the
// final verdict is left for the caller to read.
void SendItem(TestLink& link, std::uint32_t id, std::size_t size) {
    const std::vector<std::uint8_t> bytes(size, 'x');
    for (std::size_t offset = 0; offset < size; offset += protocol::kMaxContentChunkData) {
        const std::size_t count = std::min(size - offset, protocol::kMaxContentChunkData);
        Chunk(link, id, static_cast<std::uint32_t>(offset / protocol::kMaxContentChunkData), offset,
              std::span(bytes).subspan(offset, count), size);
    }
}

// A missing verdict becomes 0xFFFF, a value none of the checks here expects, so the comparison
// fails and no empty optional is dereferenced.
protocol::ContentResultCode VerdictCode(TestLink& link) {
    const auto verdict = Verdict(link);
    return verdict ? verdict->code : static_cast<protocol::ContentResultCode>(0xFFFF);
}

TEST(ContentTest, TheInboxQuotaCountsStoredAndAcceptedItems) {
    using Code = protocol::ContentResultCode;
    // The sizes are chosen around a quota of 1024 KiB: 600 fits, 600 + 600 does not, 600 + 300 =
    // 900 does, and 900 + 200 = 1100 does not.
    constexpr std::int64_t kItemBytes = 600 * 1024;
    ReceiverProcess receiver("127.0.20.5", {"--inbox-quota", "1"});
    TestLink first = OpenContentLink(receiver);
    TestLink second = OpenContentLink(receiver);
    Offer(first, 1, "a.txt", kItemBytes);
    ASSERT_EQ(VerdictCode(first), Code::kAccepted);
    // The first item holds its room while it is on its way.
    Offer(second, 1, "b.txt", kItemBytes);
    // The refusal must not reserve anything itself, or c.txt would find no room later on.
    EXPECT_EQ(VerdictCode(second), Code::kOutOfStorage);
    SendItem(first, 1, kItemBytes);
    ASSERT_EQ(VerdictCode(first), Code::kAccepted);
    // Stored, it still counts; what is left is still usable.
    Offer(second, 2, "b.txt", kItemBytes);
    EXPECT_EQ(VerdictCode(second), Code::kOutOfStorage);
    // Offered right after a refusal on the same link, which shows that the session goes on and
    // that the limit depends on the size asked for.
    Offer(second, 3, "c.txt", 300 * 1024);
    ASSERT_EQ(VerdictCode(second), Code::kAccepted);
    SendItem(second, 3, 300 * 1024);
    EXPECT_EQ(VerdictCode(second), Code::kAccepted);
    Offer(second, 4, "d.txt", 200 * 1024);
    EXPECT_EQ(VerdictCode(second), Code::kOutOfStorage);
}

TEST(ContentTest, OfferVerdictRefusesBeforeAnyChunk) {
    ReceiverProcess receiver("127.0.0.72", {"--offer-verdict", "1"});
    TestLink link = TestLink::Tls(receiver.address(), kTestControlPort, receiver.fingerprint());
    link.Handshake(2);
    // No chunk follows the offer, so the verdict read next can be the answer to the offer alone.
    Offer(link, 1, "a.txt", 100);
    auto verdict = Verdict(link);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->code, protocol::ContentResultCode::kBusy);
}

}  // namespace
}  // namespace nimbrel::receiver::testing
