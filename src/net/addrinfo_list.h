#pragma once

#include <netdb.h>

#include <memory>

namespace nimbrel {

// Owns a getaddrinfo result list.
struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

}  // namespace nimbrel
