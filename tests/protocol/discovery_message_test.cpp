/*
 * Checks how discovery datagrams are encoded and decoded, and which error each broken rule gives.
 * Small helpers assemble datagrams by hand, so the decoder can be given input that the encoder
 * refuses to write, and the encoder's output can be compared with bytes it did not produce. Two
 * parameterized suites cover the rules, one for each direction. The two directions differ in
 * places: an overlong fingerprint is an error when encoding but is skipped when decoding.
 */
#include "protocol/discovery_message.h"

#include <gtest/gtest.h>

#include "protocol/byte_writer.h"
#include "test_bytes.h"

namespace nimbrel::protocol {
namespace {

using testing::Ascii;
using testing::Bytes;
using testing::Concat;
using testing::Hex;
using testing::ProtocolErrorText;

constexpr const char* kOk = "<no error>";
constexpr const char* kAdvertise = "DISCOVER must not advertise a receiver";
const std::string kFingerprint = "q2yF0n6mJ8cK3dXl9Zb1WvA4sE7tR5uY0iO2pL6kH8g";  // 43 characters

// A datagram head with the given fields, then `tail` (name and items).
Bytes Datagram(std::uint16_t kind, std::uint16_t port, std::uint16_t name_size, const Bytes& tail) {
    // The head is 20 bytes: magic, version, kind, 64-bit nonce, port and name length. The name
    // length is passed apart from the tail so that a case can declare a length that the tail does
    // not have.
    Bytes out = Hex("4E4D4252 0001");
    AppendU16(out, kind);
    AppendU64(out, 0x1122334455667788);
    AppendU16(out, port);
    AppendU16(out, name_size);
    AppendBytes(out, tail);
    return out;
}

// The fixed port, and the nonce set in Datagram, must stay equal to those in
// AnnounceCarriesFingerprintAsTag1, which compares whole datagrams.
Bytes Announce(const std::string& name, const Bytes& items) {
    return Datagram(2, 48210, static_cast<std::uint16_t>(name.size()),
                    Concat({Ascii(name), items}));
}

Bytes Item(std::uint16_t tag, const Bytes& value) {
    Bytes out;
    AppendU16(out, tag);
    AppendU16(out, static_cast<std::uint16_t>(value.size()));
    AppendBytes(out, value);
    return out;
}

// 20 bytes of head and the 8 of NBQ-EXT1 make 28. There is no fingerprint item, and decoding
// reports that as an empty string.
TEST(Discovery, SendersDiscoverIs28BytesAndRoundTrips) {
    const Bytes bytes = EncodeDiscovery(MakeDiscover(0x0102030405060708));
    EXPECT_EQ(bytes,
              Concat({Hex("4E4D4252 0001 0001 0102030405060708 0000 0008"), Ascii("NBQ-EXT1")}));
    const auto decoded = DecodeDiscovery(bytes);
    EXPECT_EQ(decoded.kind, DiscoveryKind::kDiscover);
    EXPECT_EQ(decoded.nonce, 0x0102030405060708u);
    EXPECT_EQ(decoded.port, 0);
    EXPECT_EQ(decoded.device_name, "NBQ-EXT1");
    EXPECT_EQ(decoded.fingerprint, "");
}

TEST(Discovery, AnnounceCarriesFingerprintAsTag1) {
    // The name ends in one character of three UTF-8 bytes. The length field counts bytes, so it
    // holds 16 here, not 14.
    const DiscoveryMessage announce{DiscoveryKind::kAnnounce, 0x1122334455667788, 48210,
                                    "Meeting room \xE4\xBA\x8C", kFingerprint};
    const Bytes bytes = EncodeDiscovery(announce);
    EXPECT_EQ(bytes, Announce(announce.device_name, Item(1, Ascii(kFingerprint))));
    const auto decoded = DecodeDiscovery(bytes);
    EXPECT_EQ(decoded.kind, DiscoveryKind::kAnnounce);
    EXPECT_EQ(decoded.nonce, announce.nonce);
    EXPECT_EQ(decoded.port, 48210);
    EXPECT_EQ(decoded.device_name, announce.device_name);
    EXPECT_EQ(decoded.fingerprint, kFingerprint);
}

struct EncodeCase {
    const char* name;
    DiscoveryMessage message;
    const char* error;
};

class DiscoveryEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(DiscoveryEncode, ChecksRulesInOrder) {
    EXPECT_EQ(ProtocolErrorText([&] { EncodeDiscovery(GetParam().message); }), GetParam().error);
}

// Takes the kind as a plain number so that cases can use 0 and 3, which the encoder must refuse.
DiscoveryMessage Message(std::uint16_t kind, std::uint16_t port, std::string name,
                         std::string fingerprint) {
    return DiscoveryMessage{static_cast<DiscoveryKind>(kind), 1, port, std::move(name),
                            std::move(fingerprint)};
}

// A DISCOVER may have an empty name or NBQ-EXT1, but no other name, no port and no fingerprint.
// The kind3 case also has a name that is not valid UTF-8, which shows that the kind is checked
// before the name. A fingerprint may have up to 128 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryEncode,
    ::testing::Values(
        EncodeCase{"discoverEmptyName", Message(1, 0, "", ""), kOk},
        EncodeCase{"discoverOtherName", Message(1, 0, "hello", ""), kAdvertise},
        EncodeCase{"discoverWithPort", Message(1, 48210, "NBQ-EXT1", ""), kAdvertise},
        EncodeCase{"discoverWithFingerprint", Message(1, 0, "NBQ-EXT1", "abc"),
                   "DISCOVER must not carry a fingerprint"},
        EncodeCase{"kind3", Message(3, 0, "\xC0\x80", ""), "unknown discovery kind"},
        EncodeCase{"kind0", Message(0, 0, "", ""), "unknown discovery kind"},
        EncodeCase{"badName", Message(2, 1, "\xC0\x80", ""),
                   "identity must be valid UTF-8 of at most 128 bytes"},
        EncodeCase{"announceFingerprint128", Message(2, 1, "rx", std::string(128, 'f')), kOk},
        EncodeCase{"announceFingerprint129", Message(2, 1, "rx", std::string(129, 'f')),
                   "fingerprint too long"}),
    testing::CaseName{});

struct DecodeCase {
    const char* name;
    Bytes datagram;
    const char* error;
    std::string fingerprint;  // when no error
};

class DiscoveryDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DiscoveryDecode, ReadsOrRefusesDatagram) {
    // Stays at its defaults when decoding throws, so the fingerprint is compared only for cases
    // without an error.
    DiscoveryMessage message;
    EXPECT_EQ(ProtocolErrorText([&] { message = DecodeDiscovery(GetParam().datagram); }),
              GetParam().error);
    if (std::string(GetParam().error) == kOk) {
        EXPECT_EQ(message.fingerprint, GetParam().fingerprint);
    }
}

// One text covers a datagram that is too short, a wrong magic and a wrong version.
constexpr const char* kPrefix = "invalid discovery prefix";
constexpr const char* kNameLength = "invalid discovery device name length";

// version2 is padded to the full 20 bytes so that only the version is wrong. Three stray bytes
// cannot hold the 4 bytes of an item's tag and length, and itemOverruns declares 5 bytes where 4
// remain. Unknown tags are skipped, a tag 1 of 200 bytes is ignored without an error, and of two
// usable ones the later wins. The kind is judged after the items: with kind 3 and a stray byte,
// the truncated item is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryDecode,
    ::testing::Values(
        DecodeCase{"nineteenBytes", Bytes(Hex("4E4D4252 0001 0002 0000000000000000 0000 00")),
                   kPrefix, ""},
        DecodeCase{"badMagic", Hex("4E4D4258 0001 0002 0000000000000000 0000 0000"), kPrefix, ""},
        DecodeCase{"version2", Concat({Hex("4E4D4252 0002"), Bytes(14)}), kPrefix, ""},
        DecodeCase{"name128", Announce(std::string(128, 'n'), {}), kOk, ""},
        DecodeCase{"name129", Announce(std::string(129, 'n'), {}), kNameLength, ""},
        DecodeCase{"namePastEnd", Datagram(2, 1, 5, Ascii("abcd")), kNameLength, ""},
        DecodeCase{"nameNotUtf8", Announce("\xED\xA0\x80", {}),
                   "identity must be valid UTF-8 of at most 128 bytes", ""},
        DecodeCase{"threeStrayBytes", Announce("rx", Hex("000100")), "truncated discovery tlv", ""},
        DecodeCase{"itemOverruns", Announce("rx", Hex("0001 0005 41424344")),
                   "invalid discovery tlv length", ""},
        DecodeCase{"tag7ThenTag1",
                   Announce("rx", Concat({Item(7, Ascii("x")), Item(1, Ascii("fp"))})), kOk, "fp"},
        DecodeCase{"longTag1Skipped", Announce("rx", Item(1, Bytes(200, 'f'))), kOk, ""},
        DecodeCase{"laterTag1Wins",
                   Announce("rx", Concat({Item(1, Ascii("old")), Item(1, Ascii("new"))})), kOk,
                   "new"},
        DecodeCase{"kind3", Datagram(3, 1, 2, Ascii("rx")), "unknown discovery kind", ""},
        DecodeCase{"kind3ReadToTheEndFirst", Datagram(3, 1, 2, Concat({Ascii("rx"), Hex("00")})),
                   "truncated discovery tlv", ""},
        DecodeCase{"discoverWithFingerprint",
                   Datagram(1, 0, 8, Concat({Ascii("NBQ-EXT1"), Item(1, Ascii("fp"))})),
                   "DISCOVER must not carry a fingerprint", ""},
        DecodeCase{"discoverWithName", Datagram(1, 0, 5, Ascii("hello")), kAdvertise, ""}),
    testing::CaseName{});

}  // namespace
}  // namespace nimbrel::protocol
