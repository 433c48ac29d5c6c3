/*
 * Runs the H.264 byte-stream helpers on small hand-written buffers and compares their complete
 * results. The low five bits of a unit's first byte give its kind: here 0x67 is an SPS, 0x68 a
 * PPS, 0x65 an IDR slice, 0x41 another slice and 0x06 SEI. Input that cannot be used shows as an
 * empty result or a length size of 0.
 */
#include "media/codec/annexb.h"

#include <gtest/gtest.h>

#include <vector>

namespace nimbrel {
namespace {

using Bytes = std::vector<uint8_t>;

struct ToAnnexBCase {
    const char* name;
    Bytes output;
    // Bytes in each length prefix. It has no effect when the output already begins with a start
    // code, as the case with 0 shows.
    int nalLengthSize;
    Bytes expected;
};

TEST(ToAnnexB, ConvertsOrRejectsEncoderOutput) {
    // In the "4-byte lengths" case the second length, 0 0 0 1, looks just like a start code, yet
    // the buffer must still be read as lengths. In the left-over case a good unit comes before the
    // stray byte, and the result is still empty: a buffer is converted whole or not at all.
    const ToAnnexBCase cases[] = {
        {"3-byte start codes pass unchanged",
         {0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x41},
         4,
         {0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x41}},
        {"4-byte start code passes unchanged", {0, 0, 0, 1, 0x67, 1}, 0, {0, 0, 0, 1, 0x67, 1}},
        {"4-byte lengths",
         {0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 1, 0x41},
         4,
         {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41}},
        {"2-byte lengths", {0, 1, 0x41}, 2, {0, 0, 0, 1, 0x41}},
        {"zero length", {0, 0, 0, 0, 0x65}, 4, {}},
        {"unit past the end", {0, 0, 0, 5, 0x65}, 4, {}},
        {"left-over bytes shorter than a length", {0, 1, 0x41, 0}, 2, {}},
        {"length size 5", {0, 0, 0, 0, 1, 0x41}, 5, {}},
        {"length size 0", {1, 0x41}, 0, {}},
    };
    for (const ToAnnexBCase& c : cases) {
        EXPECT_EQ(ToAnnexB(c.output, c.nalLengthSize), c.expected) << c.name;
    }
}

TEST(ExtractParameterSets, KeepsTheFirstOfEachKind) {
    // Holds, in order, an SPS, a PPS, a second SPS ending in 0x99, SEI and an IDR slice, with
    // start codes of three and four bytes mixed.
    const Bytes stream = {0, 0,    0,    1, 0x67, 0x42, 0,    0,    1, 0x68, 0xCE, 0,    0,   0,
                          1, 0x67, 0x99, 0, 0,    1,    0x06, 0x05, 0, 0,    1,    0x65, 0x88};
    ParameterSets sets;
    ExtractParameterSets(stream, sets);
    EXPECT_EQ(sets.sps, (Bytes{0, 0, 0, 1, 0x67, 0x42}));
    // The PPS had a 3-byte start code in the stream; it is stored with four bytes.
    EXPECT_EQ(sets.pps, (Bytes{0, 0, 0, 1, 0x68, 0xCE}));
    EXPECT_TRUE(HasSliceNal(stream));
    EXPECT_TRUE(HasIdrNal(stream));
}

TEST(SliceDetection, ParameterSetsAndSeiAloneHoldNoSlice) {
    const Bytes headersOnly = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x06, 5};
    EXPECT_FALSE(HasSliceNal(headersOnly));
    // The first unit, 0x09, is an access unit delimiter, so the search has to go on past it to
    // find the slice.
    const Bytes nonIdrSlice = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x41, 0x9A};
    EXPECT_TRUE(HasSliceNal(nonIdrSlice));
    EXPECT_FALSE(HasIdrNal(nonIdrSlice));
}

TEST(ReadAvcDecoderConfig, StoresOnlyTheFirstSpsAndReadsTheLengthSize) {
    // The low two bits of 0xFD are 1, and the length size is one more, 2. The second SPS is not
    // kept, but its length must still be stepped over to reach the PPS count.
    const Bytes record = {1,    0x42, 0xC0, 0x1F, 0xFD,  // version, profile, level, length 2
                          0xE2,                          // two SPS
                          0,    2,    0x67, 0x11,        // SPS 1
                          0,    2,    0x67, 0x22,        // SPS 2
                          1,                             // one PPS
                          0,    2,    0x68, 0x33};
    ParameterSets sets;
    EXPECT_EQ(ReadAvcDecoderConfig(record, sets), 2);
    EXPECT_EQ(sets.sps, (Bytes{0, 0, 0, 1, 0x67, 0x11}));
    EXPECT_EQ(sets.pps, (Bytes{0, 0, 0, 1, 0x68, 0x33}));

    ParameterSets truncated;
    // The SPS claims 9 bytes and only one follows, so nothing is stored, while the length size
    // from 0xFF, 3 + 1 = 4, is still returned.
    EXPECT_EQ(ReadAvcDecoderConfig(Bytes{1, 0x42, 0xC0, 0x1F, 0xFF, 0xE1, 0, 9, 0x67}, truncated),
              4);
    EXPECT_TRUE(truncated.sps.empty());
    // A record begins with version 1; this buffer begins with a start code and is turned down with
    // 0.
    EXPECT_EQ(ReadAvcDecoderConfig(Bytes{0, 0, 0, 1, 0x67, 0x42, 0}, truncated), 0);
}

}  // namespace
}  // namespace nimbrel
