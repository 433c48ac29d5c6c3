#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "net/link_target.h"

namespace nimbrel {

// How to reach a receiver: the outcome of KnownReceivers::Resolve.
struct LinkSecurity {
    bool use_tls = false;
    std::uint16_t port = 0;
    std::string pinned_fingerprint;  // empty without TLS
    std::string status_text;         // shown in the casting status line
};

// Learns a receiver's certificate fingerprint on (host, port); nothing when the
// receiver does not speak TLS there or cannot be reached.
using FingerprintProbe =
    std::function<std::optional<std::string>(const std::string& host, std::uint16_t port)>;

// The probe the product uses: a TLS handshake accepting any certificate, within
// timeout_ms.
FingerprintProbe MakeTlsFingerprintProbe(std::int32_t timeout_ms = 2500);

// The certificate fingerprints the sender trusts, per receiver host (trust on
// first use), kept in known_receivers.tsv: one "host<TAB>fingerprint<LF>" line per
// host, in byte order of the host. The host is the target's host text unchanged.
//
// Every operation takes the store's mutex; Resolve calls the probe without it.
// File problems are silent: a missing file (or anything but a regular file)
// means no pins, a failed write keeps
// the change in memory only (only Save reports it). The file is replaced atomically, never
// truncated in place.
class KnownReceivers {
  public:
    explicit KnownReceivers(std::filesystem::path path);

    // Replaces the pins with the file's content; a missing or unreadable file
    // gives no pins.
    void Load();
    std::optional<std::string> Lookup(const std::string& host) const;
    // Stores the fingerprint for the host and rewrites the file if that changed
    // anything. Empty values, and values holding a TAB, CR or LF (they would
    // break the file's lines), are ignored.
    void Pin(const std::string& host, const std::string& fingerprint);
    // Drops the host's pin, so that its next connection trusts the certificate it
    // meets first. For a receiver whose certificate really changed. Returns
    // whether the host had a pin.
    bool Forget(const std::string& host);
    // Writes the pins to the file; false when that failed (they stay in memory).
    bool Save() const;

    // TLS or plain, port, pin and status text for a connection to the target:
    // - advertised fingerprint, no pin yet: pin it, "TLS, certificate advertised";
    // - advertised equal to the pin: "TLS, certificate advertised";
    // - advertised but different from the pin: the pin stays and is used (an
    //   impostor then fails the TLS check), "TLS, certificate pinned (receiver
    //   advertises a different certificate)";
    // - no advertisement, a pin: "TLS, certificate pinned";
    // - neither: the probe on port 48212; a fingerprint is pinned, "TLS,
    //   certificate first use";
    // - otherwise plaintext on the target's port.
    // TLS connections go to the target's TLS port (48211 when 0).
    LinkSecurity Resolve(const LinkTarget& target, const FingerprintProbe& probe);
    // The pin for a TLS connection to the target's control channel (port
    // 48212), as Resolve finds it. Throws std::runtime_error "receiver control
    // channel unreachable (old firmware or blocked port 48212)" when Resolve
    // finds no TLS.
    std::string ControlChannelPin(const LinkTarget& target, const FingerprintProbe& probe);

    const std::filesystem::path& path() const { return path_; }

  private:
    bool SaveLocked() const REQUIRES(mutex_);

    const std::filesystem::path path_;
    mutable Mutex mutex_;
    std::map<std::string, std::string> pins_ GUARDED_BY(mutex_);  // host -> fingerprint
};

// known_receivers.tsv in the data folder (see base/data_folder.h), which the
// first save creates; empty when there is no data folder.
std::filesystem::path DefaultStorePath();

}  // namespace nimbrel
