/*
 * Compares the base64url encoder and the certificate fingerprint with fixed strings, so neither
 * expectation is computed by the code being tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/base64url.h"
#include "net/certificate_fingerprint.h"

namespace nimbrel {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct EncodeCase {
    std::vector<std::uint8_t> input;
    std::string expected;
};

TEST(Base64UrlEncodeTest, EncodesWithoutPaddingInTheUrlAlphabet) {
    // Input lengths cover the remainders 0, 1 and 2 modulo 3, since each ends differently: "ab" is
    // 16 bits, split into 24, 22 and 8 (two zero bits added), which gives "YWI" with no "=".
    const EncodeCase cases[] = {
        {{}, ""},
        {Bytes("f"), "Zg"},
        {Bytes("ab"), "YWI"},
        {Bytes("abc"), "YWJj"},
        {Bytes("foobar"), "Zm9vYmFy"},
        {Bytes("fooba"), "Zm9vYmE"},
        {{0xFB, 0xFF, 0xBF}, "-_-_"},  // the two letters that differ from base64
        {{0x00, 0x00, 0x00, 0xFF}, "AAAA_w"},
    };
    for (const EncodeCase& test_case : cases) {
        EXPECT_EQ(Base64UrlEncode(test_case.input), test_case.expected);
    }
}

TEST(CertificateFingerprintTest, IsBase64UrlOfSha256) {
    // Reference values: openssl dgst -sha256 -binary | base64 in the URL alphabet.
    EXPECT_EQ(CertificateFingerprint(Bytes("abc")), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_EQ(CertificateFingerprint(Bytes("")), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
    // The 32 digest bytes are 256 bits, which take 43 characters of 6 bits.
    EXPECT_EQ(CertificateFingerprint(Bytes("abc")).size(), kFingerprintLength);
}

}  // namespace
}  // namespace nimbrel
