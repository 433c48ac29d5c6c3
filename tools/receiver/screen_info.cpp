/*
 * Turns a certificate fingerprint and a bind address into short text for display. The two
 * functions are independent and keep no state.
 */
#include "screen_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace nimbrel::receiver {

std::string ShortFingerprint(std::string_view fingerprint) {
    const std::string_view head = fingerprint.substr(0, 8);
    // substr stops at the end of the text, so short input is accepted: "AbCdE" gives "AbCd E", and
    // four characters or fewer get no trailing space.
    if (head.size() <= 4) {
        return std::string(head);
    }
    return std::string(head.substr(0, 4)) + " " + std::string(head.substr(4));
}

std::vector<std::string> ReachableAddresses(const std::string& bind_address) {
    if (bind_address != "0.0.0.0") {
        return {bind_address};
    }
    std::vector<std::string> addresses;
    std::vector<std::string> loopback;
    ifaddrs* interfaces = nullptr;
    // When the interfaces cannot be listed, the wildcard itself is the answer.
    if (getifaddrs(&interfaces) != 0) {
        return {bind_address};
    }
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address, so the null test has to come before sa_family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        auto& list = (entry->ifa_flags & IFF_LOOPBACK) != 0 ? loopback : addresses;
        if (std::find(list.begin(), list.end(), text) == list.end()) {
            list.emplace_back(text);
        }
    }
    freeifaddrs(interfaces);
    addresses.insert(addresses.end(), loopback.begin(), loopback.end());
    return addresses;
}

}  // namespace nimbrel::receiver
