/*
 * Decides whether a connection to a receiver uses TLS and with which certificate fingerprint, and
 * remembers the fingerprints in a text file. The map in memory is the working copy: Load replaces
 * it from the file, and Pin and Forget write it back whole when they change it. Resolve sits on
 * top, combining the stored pin, the advertised fingerprint and the probe, and ControlChannelPin
 * turns its plaintext outcome into an error.
 */
#include "net/known_receivers.h"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "base/atomic_file.h"
#include "base/data_file.h"
#include "base/data_folder.h"
#include "net/probe_fingerprint.h"

namespace nimbrel {
namespace {

constexpr const char* kPlaintextStatus = "plaintext (receiver has no TLS); mirroring only";
constexpr const char* kTlsStatusPrefix = "TLS, certificate ";

// An empty value would make a line that Load skips.
bool FitsOnALine(const std::string& text) {
    return !text.empty() && text.find_first_of("\t\r\n") == std::string::npos;
}

}  // namespace

FingerprintProbe MakeTlsFingerprintProbe(std::int32_t timeout_ms) {
    return [timeout_ms](const std::string& host, std::uint16_t port) {
        return ProbeFingerprint(host, port, timeout_ms);
    };
}

KnownReceivers::KnownReceivers(std::filesystem::path path) : path_(std::move(path)) {
    Load();
}

void KnownReceivers::Load() {
    // Filled without the lock and moved in at the end, so that readers see the old pins or the new
    // ones, not a mixture.
    std::map<std::string, std::string> loaded;
    std::istringstream file(ReadRegularFile(path_).value_or(""));
    std::string line;
    while (file && std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t tab = line.find('\t');
        // Skips lines with no TAB, no host before it or nothing after it: for abc followed by a
        // TAB, tab is 3 and the size 4, so the line is dropped.
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) {
            continue;
        }
        // A repeated host keeps its last line.
        loaded[line.substr(0, tab)] = line.substr(tab + 1);
    }
    MutexLock lock(mutex_);
    pins_ = std::move(loaded);
}

std::optional<std::string> KnownReceivers::Lookup(const std::string& host) const {
    MutexLock lock(mutex_);
    const auto found = pins_.find(host);
    if (found == pins_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void KnownReceivers::Pin(const std::string& host, const std::string& fingerprint) {
    if (!FitsOnALine(host) || !FitsOnALine(fingerprint)) {
        return;
    }
    MutexLock lock(mutex_);
    // A new host starts with an empty string here; the fingerprint is not empty, so the comparison
    // differs and the file is saved.
    std::string& stored = pins_[host];
    if (stored != fingerprint) {
        stored = fingerprint;
        SaveLocked();
    }
}

bool KnownReceivers::Forget(const std::string& host) {
    MutexLock lock(mutex_);
    if (pins_.erase(host) == 0) {
        return false;
    }
    SaveLocked();
    return true;
}

bool KnownReceivers::Save() const {
    MutexLock lock(mutex_);
    return SaveLocked();
}

bool KnownReceivers::SaveLocked() const {
    std::string content;
    for (const auto& [host, fingerprint] : pins_) {
        content += host;
        content += '\t';
        content += fingerprint;
        content += '\n';
    }
    return WriteFileAtomically(path_, content);
}

LinkSecurity KnownReceivers::Resolve(const LinkTarget& target, const FingerprintProbe& probe) {
    const std::optional<std::string> pinned = Lookup(target.host);
    std::string fingerprint;
    std::string state;
    if (!target.fingerprint.empty()) {
        if (pinned && *pinned != target.fingerprint) {
            // The announcement is an unauthenticated datagram: it never replaces a pin.
            fingerprint = *pinned;
            state = "pinned (receiver advertises a different certificate)";
        } else {
            fingerprint = target.fingerprint;
            state = "advertised";
            if (!pinned) {
                Pin(target.host, fingerprint);
            }
        }
    } else if (pinned) {
        fingerprint = *pinned;
        state = "pinned";
    } else if (probe) {
        // An empty result is treated like none and leads to the plaintext branch below.
        std::optional<std::string> probed = probe(target.host, kControlPort);
        if (probed && !probed->empty()) {
            fingerprint = std::move(*probed);
            state = "first use";
            Pin(target.host, fingerprint);
        }
    }

    LinkSecurity security;
    if (fingerprint.empty()) {
        security.port = target.port;
        security.status_text = kPlaintextStatus;
        return security;
    }
    security.use_tls = true;
    security.port = target.TlsPortOrDefault();
    security.pinned_fingerprint = std::move(fingerprint);
    security.status_text = kTlsStatusPrefix + state;
    return security;
}

std::string KnownReceivers::ControlChannelPin(const LinkTarget& target,
                                              const FingerprintProbe& probe) {
    LinkSecurity security = Resolve(target, probe);
    if (!security.use_tls) {
        throw std::runtime_error(
            "receiver control channel unreachable (old firmware or blocked port 48212)");
    }
    // A member of a local is not moved implicitly on return, so std::move saves a copy.
    return std::move(security.pinned_fingerprint);
}

std::filesystem::path DefaultStorePath() {
    const std::filesystem::path folder = ResolveDataFolder();
    // Joining a file name to an empty folder would give a path relative to the working directory.
    return folder.empty() ? folder : folder / "known_receivers.tsv";
}

}  // namespace nimbrel
