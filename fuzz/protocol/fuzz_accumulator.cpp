// Feeds one byte stream to a FrameAccumulator in random chunks and checks the
// frames against a plain header-by-header walk of the whole stream: the same
// frames in the same order, and an error exactly when the walk meets one.
//
// Input: 4 bytes seeding the chunk sizes, then the stream.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/frame_accumulator.h"
#include "protocol/protocol_error.h"

namespace {

using nimbrel::protocol::DecodeHeader;
using nimbrel::protocol::Frame;
using nimbrel::protocol::FrameAccumulator;
using nimbrel::protocol::FrameHeader;
using nimbrel::protocol::kFrameHeaderSize;
using nimbrel::protocol::ProtocolError;

// The expected outcome of one stream. consumed counts bytes of whole frames only, so whatever lies
// past it is what the accumulator should still be holding.
struct Walk {
    std::vector<Frame> frames;
    bool failed = false;
    std::size_t consumed = 0;
};

Walk ReferenceWalk(std::span<const std::uint8_t> stream) {
    Walk walk;
    // The subtraction cannot wrap, because consumed grows only by frames already found to fit in
    // the stream.
    while (stream.size() - walk.consumed >= kFrameHeaderSize) {
        FrameHeader header;
        try {
            header = DecodeHeader(stream.subspan(walk.consumed, kFrameHeaderSize));
        } catch (const ProtocolError&) {
            walk.failed = true;
            break;
        }
        const auto body = stream.subspan(walk.consumed + kFrameHeaderSize);
        // A body cut short by the end of the stream is no error. consumed stays in front of its
        // header, so the header counts as unconsumed too.
        if (body.size() < header.payload_length) {
            break;
        }
        walk.frames.push_back(Frame{header, {body.begin(), body.begin() + header.payload_length}});
        walk.consumed += kFrameHeaderSize + header.payload_length;
    }
    return walk;
}

bool SameFrame(const Frame& a, const Frame& b) {
    const auto& x = a.header;
    const auto& y = b.header;
    return x.type == y.type && x.flags == y.flags && x.stream == y.stream &&
           x.sequence == y.sequence && x.pts_us == y.pts_us &&
           x.payload_length == y.payload_length && a.payload == b.payload;
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    std::uint32_t seed = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                         (std::uint32_t{data[2]} << 8) | data[3];
    const std::span<const std::uint8_t> stream(data + 4, size - 4);
    const Walk reference = ReferenceWalk(stream);

    FrameAccumulator accumulator;
    std::vector<Frame> frames;
    bool failed = false;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        // Unsigned arithmetic wraps modulo 2^32, and the same input gives the same chunk sizes, so
        // a failure can be replayed.
        seed = seed * 1664525u + 1013904223u;
        // Mostly small chunks, now and then a large one.
        const std::size_t limit = (seed >> 28) == 0 ? 4096 : 64;
        // The 1 added here keeps the loop moving, and the minimum stops it at the end of the
        // stream. A seed of 0 first becomes 0x3C6EF35F: the top four bits are 3, so the limit is
        // 64, and 0x3C6EF3 % 64 is 51, giving a chunk of 52 bytes.
        const std::size_t chunk =
            std::min<std::size_t>(1 + (seed >> 8) % limit, stream.size() - pos);
        try {
            for (auto& frame : accumulator.Append(stream.subspan(pos, chunk))) {
                frames.push_back(std::move(frame));
            }
        } catch (const ProtocolError&) {
            failed = true;
            break;
        }
        pos += chunk;
    }

    Check(failed == reference.failed);
    if (failed) {
        // When Append throws it returns nothing, so good frames completed in that same call are
        // missing here though the walk has them.
        Check(frames.size() <= reference.frames.size());
    } else {
        Check(frames.size() == reference.frames.size());
        Check(accumulator.buffered_bytes() == stream.size() - reference.consumed);
    }
    // Runs over the collected frames, so after an error it still checks that they are a prefix of
    // the walk's.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Check(SameFrame(frames[i], reference.frames[i]));
    }
    return 0;
}
