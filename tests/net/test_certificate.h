#pragma once

#include <filesystem>

#include "net/tls_server_context.h"

namespace nimbrel::test {

// A state folder holding one self-signed certificate, made once per test
// program in a fresh temporary folder.
const std::filesystem::path& TestStateDir();
// The server context over that certificate.
const TlsServerContext& TestServerContext();

// A fresh empty temporary folder, removed again on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace nimbrel::test
