/*
 * Drives ContentSession through handshake, transfer and close against scripted receivers. Apart
 * from the null transport check, a test starts a ControlServer whose handler plays the receiver,
 * connects a session to it, calls Open and then looks at the session, at a TransferResult or at
 * what the receiver saw. ContentReceiver covers ordinary receivers and logs what arrives; tests
 * that need unusual frames or silences write the handler themselves. The handler runs alongside
 * the test, so the two meet through the log or through promises, and the order of waiting, closing
 * and checking matters.
 */
#include "net/content_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "control_peer/content_receiver_script.h"
#include "control_peer/control_server.h"
#include "protocol/session_messages.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using protocol::ContentKind;
using protocol::MessageType;
using test::ContentReceiverBehaviour;
using test::ContentReceiverLog;
using test::ControlServer;
using test::ScriptedPeer;

// Short waits where a test expects silence; generous ones where it expects an
// answer, since a sanitizer build may take seconds to move a few MiB.
constexpr ContentSessionTiming kFastTiming{1000, 500, 500, 3000};
constexpr ContentSessionTiming kPatientTiming{10'000, 10'000, 30'000, 3000};

OutgoingContent Document(std::size_t size, std::string name = "report.pdf") {
    OutgoingContent content;
    content.kind = ContentKind::kDocument;
    content.mime_type = "application/pdf";
    content.display_name = std::move(name);
    content.extension = "pdf";
    content.bytes.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Only the low eight bits are kept, so byte 37 is 259 - 256 = 3. The pattern goes through
        // 256 values before it repeats.
        content.bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    return content;
}

// Reduces a document to one number to compare with the receiver's log. The sum cannot overflow
// here: 3670016 bytes of 255 would still stay below 2^30.
std::uint64_t Checksum(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t sum = 0;
    for (std::uint8_t byte : bytes) {
        sum += byte;
    }
    return sum;
}

// A receiver playing a content session with `behaviour`.
struct ContentReceiver {
    // The handler captures `this` to reach the log, so the object must stay where it was built;
    // `behaviour` is copied into the handler.
    explicit ContentReceiver(ContentReceiverBehaviour behaviour = {})
        : server([this, behaviour](ScriptedPeer& peer, int) {
              test::ServeContent(peer, behaviour, log);
          }) {}
    // Declared before the server because members are built in order and destroyed in reverse: the
    // log exists before a handler can write to it and outlives the server.
    ContentReceiverLog log;
    ControlServer server;
};

TEST(ContentSessionTest, RefusesANullTransport) {
    // Caught by hand because the message is checked as well as the type.
    try {
        ContentSession session(nullptr, "id", "name");
        FAIL() << "constructed";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "content session transport is null");
    }
}

TEST(ContentSessionTest, OpensInContentModeAndSendsAChunkedDocument) {
    ContentReceiver receiver;
    ContentSession session(receiver.server.Connect(), "linux-pc", "Office PC", kPatientTiming);
    session.Open();
    ASSERT_TRUE(session.IsOpen());

    std::vector<std::uint64_t> progress;
    // 3.5 MiB, or 3670016 bytes: three full chunks of 1048576 and a last one of 524288.
    const OutgoingContent content = Document(3 * 1048576 + 524288);
    const TransferResult result =
        session.Transfer(content, [&](std::uint64_t sent, std::uint64_t total) {
            EXPECT_EQ(total, content.bytes.size());
            progress.push_back(sent);
        });

    EXPECT_TRUE(result.answered) << result.error;
    EXPECT_EQ(result.code, 0);
    // Progress is a running total reported after each chunk, and the last value equals the size of
    // the document.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{1048576, 2097152, 3145728, 3670016}));
    ASSERT_EQ(receiver.log.HelloCapabilities().size(), 1u);
    // The 4 is widened to 64 bits before the shift, since shifting a 32-bit int by 56 is
    // undefined.
    EXPECT_EQ(receiver.log.HelloCapabilities()[0], 0x10090u | (std::uint64_t{4} << 56));
    EXPECT_EQ(receiver.log.DeviceIds()[0], "linux-pc");
    const auto contents = receiver.log.Contents();
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0].offer.content_id, 1u);
    EXPECT_EQ(contents[0].offer_stream, 1);
    EXPECT_EQ(contents[0].offer.kind, ContentKind::kDocument);
    EXPECT_EQ(contents[0].offer.mime_type, "application/pdf");
    EXPECT_EQ(contents[0].offer.extension, "pdf");
    EXPECT_EQ(contents[0].offer.total_size, 3670016);
    // Only the last of the four chunks carries a flag.
    EXPECT_EQ(contents[0].chunk_flags, (std::vector<std::uint32_t>{0, 0, 0, 4}));
    EXPECT_EQ(contents[0].checksum, Checksum(content.bytes));

    // The session stays open; the next offer takes the next content id.
    EXPECT_TRUE(session.Transfer(Document(10), {}).answered);
    EXPECT_EQ(receiver.log.Contents().back().offer.content_id, 2u);
}

// Serves the bytes of `content` chunk by chunk, failing from fail_at_offset on.
class TestReader final : public ContentReader {
  public:
    TestReader(std::vector<std::uint8_t> bytes, std::uint64_t fail_at_offset)
        : bytes_(std::move(bytes)), fail_at_offset_(fail_at_offset) {}
    void ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
        // The whole range asked for has to lie below the limit. With a limit of 2097157, the read
        // of 1048576 bytes at offset 2097152 throws, although its first five bytes are below the
        // limit.
        if (offset + into.size() > fail_at_offset_) {
            throw std::runtime_error("cannot read the file");
        }
        // Nothing checks the range against bytes_, so the caller must not ask for more than the
        // reader_size_bytes it was given.
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(),
                    into.begin());
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t fail_at_offset_;
};

// A document read while sending goes out exactly as one held in memory; one that cannot
// be read midway ends the transfer with the reader's error after the chunks before it.
TEST(ContentSessionTest, ContentFromAReaderIsSentChunkByChunk) {
    struct Case {
        std::uint64_t fail_at_offset;
        std::vector<std::uint64_t> progress;
    };
    // UINT64_MAX never fails. The other limit lies five bytes into the third chunk, so two chunks
    // are reported before the error.
    const Case cases[] = {{UINT64_MAX, {1048576, 2097152, 3145728, 3670016}},
                          {2 * 1048576 + 5, {1048576, 2097152}}};
    for (const Case& c : cases) {
        ContentReceiver receiver;
        ContentSession session(receiver.server.Connect(), "linux-pc", "Office PC", kPatientTiming);
        session.Open();
        const OutgoingContent held = Document(3 * 1048576 + 524288);
        OutgoingContent streamed = held;
        // Emptied so that the data can only come from the reader; the size then has to be given
        // separately. `held` keeps the bytes for the checksum.
        streamed.bytes.clear();
        streamed.reader = std::make_shared<TestReader>(held.bytes, c.fail_at_offset);
        streamed.reader_size_bytes = held.bytes.size();

        std::vector<std::uint64_t> progress;
        const TransferResult result = session.Transfer(
            streamed, [&](std::uint64_t sent, std::uint64_t) { progress.push_back(sent); });
        EXPECT_EQ(progress, c.progress);
        // A failed read leaves the receiver with part of a document, so the checks of a complete
        // one below are skipped.
        if (c.fail_at_offset != UINT64_MAX) {
            EXPECT_FALSE(result.answered);
            EXPECT_EQ(result.error, "cannot read the file");
            continue;
        }
        EXPECT_TRUE(result.answered) << result.error;
        EXPECT_EQ(result.code, 0);
        const auto contents = receiver.log.Contents();
        ASSERT_EQ(contents.size(), 1u);
        EXPECT_EQ(contents[0].offer.total_size, 3670016);
        EXPECT_EQ(contents[0].chunk_flags, (std::vector<std::uint32_t>{0, 0, 0, 4}));
        EXPECT_EQ(contents[0].checksum, Checksum(held.bytes));
    }
}

TEST(ContentSessionTest, ReportsTheReceiversVerdictsAndSilences) {
    struct Case {
        const char* name;
        ContentReceiverBehaviour behaviour;
        // True when the receiver gave a verdict, even a refusal, which is then in `code`. Without
        // a verdict the code is 0 and `error` says which answer was missing.
        bool answered;
        std::uint16_t code;
        const char* error;
        std::size_t chunks_sent;
    };
    const std::vector<Case> cases = {
        {"declined offer", {.offer_code = 6}, true, 6, "", 0},
        {"busy receiver", {.offer_code = 1}, true, 1, "", 0},
        {"out of storage at the end", {.final_code = 4}, true, 4, "", 2},
        {"no answer to the offer",
         {.answer_offers = false},
         false,
         0,
         "receiver did not answer the offer",
         0},
        {"no confirmation", {.confirm = false}, false, 0, "receiver did not confirm in time", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentReceiver receiver(c.behaviour);
        // Only the silent cases have to sit through a time-out, so only they get the short waits.
        ContentSession session(receiver.server.Connect(), "id", "name",
                               c.answered ? kPatientTiming : kFastTiming);
        session.Open();
        // One byte more than a chunk: an accepted offer leads to two chunks, of 1048576 bytes and
        // 1 byte, and a declined or unanswered one to none.
        const TransferResult result = session.Transfer(Document(1048577), {});
        EXPECT_EQ(result.answered, c.answered);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.error, c.error);
        session.Close();
        // Without a verdict nothing tells the sender that the receiver has
        // recorded the last frame: wait until its session is over.
        ASSERT_TRUE(receiver.log.WaitUntilEnded());
        const auto contents = receiver.log.Contents();
        ASSERT_EQ(contents.size(), 1u);
        EXPECT_EQ(contents[0].chunk_flags.size(), c.chunks_sent);
    }
}

TEST(ContentSessionTest, RefusesAnEmptyFileWithoutAnOffer) {
    ContentReceiver receiver;
    ContentSession session(receiver.server.Connect(), "id", "name", kFastTiming);
    session.Open();
    const TransferResult result = session.Transfer(Document(0), {});
    EXPECT_FALSE(result.answered);
    EXPECT_EQ(result.error, "file is empty");
    session.Close();
    ASSERT_TRUE(receiver.log.WaitUntilEnded());
    // Checked once the receiver's session is over, since an offer still on its way would not be in
    // the log any earlier.
    EXPECT_TRUE(receiver.log.Contents().empty());
}

TEST(ContentSessionTest, ShortensTheOfferedNameOnACharacterBoundary) {
    ContentReceiver receiver;
    ContentSession session(receiver.server.Connect(), "id", "name", kFastTiming);
    session.Open();
    // The single byte puts each two-byte character at an odd offset. Of the 101 bytes, those at
    // offsets 79 and 80 form one character, so a cut after 80 bytes would split it. The expected
    // name is the "a" and 39 whole characters, 1 + 78 = 79 bytes.
    std::string name = "a";
    for (int i = 0; i < 50; ++i) {
        name += "\xC3\xA9";  // two bytes each; byte 80 would split one
    }
    ASSERT_TRUE(session.Transfer(Document(5, name), {}).answered);
    session.Close();
    EXPECT_EQ(receiver.log.Contents()[0].offer.display_name, name.substr(0, 79));
}

TEST(ContentSessionTest, HandshakeFailuresNameWhatWentWrong) {
    using Script = std::function<void(ScriptedPeer&)>;
    struct Case {
        const char* name;
        Script script;
        const char* error;
    };
    // Gets a script past HELLO, so that the next frame it reads is the one whose answer is being
    // tested.
    const auto answer_hello = [](ScriptedPeer& peer, MessageType answer) {
        if (peer.Next(5s)) {
            peer.Send(answer, protocol::BuildHelloAck(0x890));
        }
    };
    const std::vector<Case> cases = {
        {"START_ACK for HELLO",
         [&](ScriptedPeer& peer) {
             if (peer.Next(5s)) {
                 peer.Send(MessageType::kStartAck);
             }
             // Keeps the connection open after the wrong answer; closing it here could make the
             // session report a closed connection instead.
             peer.Next(5s);
         },
         "expected HELLO_ACK, got START_ACK"},
        {"STOP for START",
         [&](ScriptedPeer& peer) {
             answer_hello(peer, MessageType::kHelloAck);
             if (peer.Next(5s)) {
                 peer.Send(MessageType::kStop);
             }
             peer.Next(5s);
         },
         "expected START_ACK, got STOP"},
        {"PONG for START",
         [&](ScriptedPeer& peer) {
             answer_hello(peer, MessageType::kHelloAck);
             if (peer.Next(5s)) {
                 // The error text has no name for this type and calls it "other".
                 peer.Send(MessageType::kPong);
             }
             peer.Next(5s);
         },
         "expected START_ACK, got other"},
        {"silent",
         [](ScriptedPeer& peer) {
             // The first call takes the HELLO, the second holds the connection open without
             // answering, so the session has to give up by itself.
             peer.Next(5s);
             peer.Next(5s);
         },
         "receiver did not answer in time"},
        {"hangs up", [](ScriptedPeer& peer) { peer.Next(5s); }, "receiver closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool hang_up = std::string(c.name) == "hangs up";
        ControlServer server([&](ScriptedPeer& peer, int) {
            // Reads the HELLO and then closes, so the session meets the end of the connection
            // while it waits for HELLO_ACK.
            if (hang_up) {
                peer.Next(5s);
                peer.Close();
                return;
            }
            c.script(peer);
        });
        // The waits are far below the peer's 5 s, so the session times out before the silent peer
        // lets go.
        ContentSession session(server.Connect(), "id", "name", {300, 500, 500, 3000});
        try {
            session.Open();
            FAIL() << "opened";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
        // A failed Open leaves the session closed, and Close may still be called on it.
        EXPECT_FALSE(session.IsOpen());
        session.Close();
    }
}

TEST(ContentSessionTest, AcceptsWhatTheReceiverAnnounced) {
    struct Case {
        std::uint64_t capabilities;
        bool photos;
        bool documents;
    };
    // A receiver that announces nothing is taken to accept both kinds. Once any bit is set, only
    // 0x10 allows photos and only 0x80 documents, so 0x800 alone allows neither.
    for (const Case& c : {Case{0, true, true}, Case{0x10, true, false}, Case{0x80, false, true},
                          Case{0x800, false, false}}) {
        SCOPED_TRACE(c.capabilities);
        ContentReceiver receiver({.capabilities = c.capabilities});
        ContentSession session(receiver.server.Connect(), "id", "name", kFastTiming);
        session.Open();
        EXPECT_EQ(session.Accepts(ContentKind::kPhoto), c.photos);
        EXPECT_EQ(session.Accepts(ContentKind::kDocument), c.documents);
        // A kind with the value 3 is refused whatever was announced, even with capabilities of 0.
        EXPECT_FALSE(session.Accepts(static_cast<ContentKind>(3)));
    }
}

TEST(ContentSessionTest, TheReceiversEndIsKeptAsTheReason) {
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&)> end;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"STOP", [](ScriptedPeer& peer) { peer.Send(MessageType::kStop); },
         "receiver ended the session"},
        {"ERROR", [](ScriptedPeer& peer) { peer.Send(MessageType::kError); },
         "receiver reported an error"},
        {"closed", [](ScriptedPeer& peer) { peer.Close(); }, "receiver closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> ended;
        ControlServer server([&](ScriptedPeer& peer, int) {
            peer.Next(5s);
            peer.Send(MessageType::kHelloAck, protocol::BuildHelloAck(0));
            peer.Next(5s);
            peer.Send(MessageType::kStartAck);
            c.end(peer);
            ended.set_value();
            // After STOP or ERROR this keeps the connection open for a while, so that the message
            // and not a hang-up becomes the reason.
            peer.Next(5s);
        });
        ContentSession session(server.Connect(), "id", "name", kFastTiming);
        session.Open();
        // Only says that the receiver has sent its ending. The session may notice it a little
        // later, hence the polling below for up to 200 x 10 ms = 2 s.
        ended.get_future().wait();
        for (int i = 0; i < 200 && session.IsOpen(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(session.IsOpen());
        // A transfer on an ended session fails with the reason kept from the receiver, not with a
        // general error.
        const TransferResult result = session.Transfer(Document(10), {});
        EXPECT_FALSE(result.answered);
        EXPECT_EQ(result.error, c.reason);
    }
}

TEST(ContentSessionTest, AnswersPingsAndKeepsTheChannelAlive) {
    std::promise<std::vector<MessageType>> seen;
    ControlServer server([&](ScriptedPeer& peer, int) {
        peer.Next(5s);
        peer.Send(MessageType::kHelloAck, protocol::BuildHelloAck(0));
        peer.Next(5s);
        peer.Send(MessageType::kStartAck);
        // Sent right behind START_ACK, so the session's PONG is expected ahead of its own pings.
        peer.Send(MessageType::kPing);
        std::vector<MessageType> types;
        while (types.size() < 3) {
            auto frame = peer.Next(5s);
            // Leaves the loop after 5 s of silence, so the promise is still set and the test fails
            // on a short list instead of hanging.
            if (!frame) {
                break;
            }
            types.push_back(frame->header.type);
        }
        seen.set_value(types);
        peer.Next(5s);
    });
    // The short last value makes the session send its own pings soon after opening; the test needs
    // two of them.
    ContentSession session(server.Connect(), "id", "name", {1000, 500, 500, 100});
    session.Open();
    EXPECT_EQ(
        seen.get_future().get(),
        (std::vector<MessageType>{MessageType::kPong, MessageType::kPing, MessageType::kPing}));
}

TEST(ContentSessionTest, CloseEndsAWaitForTheVerdictAtOnce) {
    ContentReceiver receiver({.confirm = false});
    // The 60 s wait is well beyond the 10 s allowed below, so the test passes only if Close cuts
    // it short.
    ContentSession session(receiver.server.Connect(), "id", "name", {1000, 500, 60'000, 3000});
    session.Open();
    // Runs on another thread because Transfer blocks until the verdict, which this receiver never
    // sends.
    auto transfer =
        std::async(std::launch::async, [&] { return session.Transfer(Document(10), {}); });
    // Waits until the content has reached the receiver; otherwise Close might run before the
    // transfer has begun.
    ASSERT_EQ(receiver.log.WaitForContents(1).size(), 1u);
    session.Close();
    // Should this fail, the future's destructor still waits for the transfer before the test
    // returns.
    ASSERT_EQ(transfer.wait_for(10s), std::future_status::ready);
    const TransferResult result = transfer.get();
    EXPECT_FALSE(result.answered);
    EXPECT_EQ(result.error, "connection lost");
    session.Close();  // idempotent
}

// A receiver that accepts the offer, then keeps the connection but stops
// reading: the transfer fails once a write gets nothing out for the write
// time-out, instead of hanging in the middle of a chunk.
TEST(ContentSessionTest, AReceiverThatStopsReadingFailsTheTransfer) {
    std::promise<void> release;
    // A shared future can be copied into the handler, which then does not depend on the promise
    // variable itself.
    std::shared_future<void> released = release.get_future().share();
    ControlServer server([released](ScriptedPeer& peer, int) {
        // Counts only the answers to HELLO and START and passes over other frames. Ten seconds
        // without a frame end the handler.
        for (int answered = 0; answered < 2;) {
            const auto frame = peer.NextNonPing(10s);
            if (!frame) {
                return;
            }
            if (frame->header.type == MessageType::kHello) {
                peer.Send(MessageType::kHelloAck, protocol::BuildHelloAck(0x890));
                ++answered;
            } else if (frame->header.type == MessageType::kStart) {
                peer.Send(MessageType::kStartAck);
                ++answered;
            }
        }
        const auto offer = peer.NextNonPing(30s);
        if (offer && offer->header.type == MessageType::kContentOffer) {
            // Echoes the offered content_id and leaves the other fields at their defaults, which
            // accepts the offer.
            peer.Send(MessageType::kContentResult,
                      protocol::BuildContentResult(
                          {protocol::ParseContentOffer(offer->payload).content_id}));
        }
        // Holds the connection open without reading, so the sender's writes fill the buffers and
        // then stall.
        released.wait();
        peer.Close();
    });
    ContentSessionTiming timing = kPatientTiming;
    // Only the write time-out is shortened; the patient waits remain, so no other time-out is
    // likely to end the transfer first.
    timing.write_timeout_ms = 500;
    ContentSession session(server.Connect(), "linux-pc", "Office PC", timing);
    session.Open();

    // More than the socket buffers of both ends hold.
    OutgoingContent content = Document(1);
    // 64 x 1048576 = 67108864 bytes.
    content.bytes.assign(std::size_t{64} << 20, 0x5a);
    auto transfer = std::async(std::launch::async, [&] { return session.Transfer(content, {}); });
    // Taken before Close, to tell a transfer that ended by itself from one that Close had to free.
    const bool returned = transfer.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the transfer waits for a receiver that reads nothing";
    session.Close();  // lets a stuck write go, so that the test can end
    // Comes after Close because the handler closes its end once released, and that could also end
    // a stuck write.
    release.set_value();
    const TransferResult result = transfer.get();
    EXPECT_FALSE(result.answered);
    // A transfer freed by Close may end with another error, so the text is compared only if it
    // returned by itself.
    if (returned) {
        EXPECT_EQ(result.error, "TCP send failed, error=110");
    }
}

}  // namespace
}  // namespace nimbrel
