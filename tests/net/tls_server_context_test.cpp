/*
 * Checks how the server context persists its identity in a folder: creating it, loading it again,
 * and refusing incomplete or unreadable state. Each case works in its own temporary folder, so no
 * key or certificate carries over between them.
 */
#include "net/tls_server_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "test_certificate.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

TEST(TlsServerContextTest, CreatesAPrivateKeyAndKeepsTheFingerprintAcrossLoads) {
    test::TempDir state;
    // This subfolder does not exist yet, so LoadOrCreate has to make it.
    const fs::path dir = state.Path() / "receiver";
    const std::string created = TlsServerContext::LoadOrCreate(dir, "receiver").Fingerprint();
    EXPECT_EQ(created.size(), 43u);

    struct stat key_status {};
    ASSERT_EQ(::stat((dir / TlsServerContext::kKeyFileName).c_str(), &key_status), 0);
    // The mask drops the file type bits of st_mode and leaves only the permissions.
    EXPECT_EQ(key_status.st_mode & 0777, 0600u);

    EXPECT_EQ(TlsServerContext::LoadOrCreate(dir, "receiver").Fingerprint(), created);

    test::TempDir other;
    // The name is the same but the folder is new, so a differing fingerprint shows that it comes
    // from fresh key material.
    EXPECT_NE(TlsServerContext::LoadOrCreate(other.Path(), "receiver").Fingerprint(), created);
}

TEST(TlsServerContextTest, RefusesStateItCannotUse) {
    struct Case {
        const char* name;
        bool write_certificate;
        bool write_key;
    };
    for (const Case& test_case : {Case{"key without certificate", false, true},
                                  Case{"certificate without key", true, false},
                                  Case{"both files unreadable PEM", true, true}}) {
        test::TempDir state;
        if (test_case.write_certificate) {
            // The temporary stream closes at the end of the statement, so the contents are on file
            // before LoadOrCreate reads them.
            std::ofstream(state.Path() / TlsServerContext::kCertificateFileName) << "garbage";
        }
        if (test_case.write_key) {
            std::ofstream(state.Path() / TlsServerContext::kKeyFileName) << "garbage";
        }
        EXPECT_THROW(TlsServerContext::LoadOrCreate(state.Path(), "receiver"), std::runtime_error)
            << test_case.name;
    }
}

}  // namespace
}  // namespace nimbrel
