/*
 * Supplies TLS tests with one shared server identity, built on first use: the context asks for the
 * state folder, which creates itself then. Because the folder is finished first, static
 * destruction removes it after the context is gone.
 */
#include "test_certificate.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace nimbrel::test {

TempDir::TempDir() {
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillora-net-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

const std::filesystem::path& TestStateDir() {
    static const TempDir dir;
    return dir.Path();
}

const TlsServerContext& TestServerContext() {
    static const TlsServerContext context =
        TlsServerContext::LoadOrCreate(TestStateDir(), "quillora test receiver");
    return context;
}

}  // namespace nimbrel::test
