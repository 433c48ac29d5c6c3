/*
 * Brings up the receiver in the constructor and then serves connections until Stop. Each
 * listener's thread runs AcceptLoop, which passes a new socket to Admit; Admit wraps it in a
 * transport factory and a Session and offers that to the session pool, which may refuse it. The
 * accept threads and Stop share stopping_, which is checked between waits and also cuts a retry
 * pause short. Shutdown depends on order: accept threads are joined before the sessions are
 * stopped, and the recording is finished only after that.
 */
#include "receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/log.h"
#include "base/monotonic_clock.h"
#include "net/plain_transport.h"
#include "net/tls_transport.h"
#include "protocol/identity.h"

namespace nimbrel::receiver {
namespace {

// Longest wait for one connection, so an idle accept loop looks at stopping_ again about five
// times a second.
constexpr std::int32_t kAcceptWaitMs = 200;
// After a failed accept (out of descriptors, say) the listener waits before it
// tries again, longer each time up to a second; it never gives up.
constexpr std::int32_t kFirstAcceptRetryMs = 50;
constexpr std::int32_t kLastAcceptRetryMs = 1000;

// The pool is given `host` alone, so connections from one machine count together whatever their
// ports; `text` is for log lines and events. Peers whose address cannot be read all share the host
// "unknown".
struct PeerAddress {
    std::string host = "unknown";
    std::string text = "unknown";  // host:port
};

// Reads the address as IPv4. getpeername can fail when the peer has already gone, and the defaults
// are returned then, so the connection still goes on to Admit's normal path.
PeerAddress PeerOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return {host, std::string(host) + ":" + std::to_string(ntohs(address.sin_port))};
}

// OpenSSL calls this for the client's certificate; returning 1 lets the handshake go on whatever
// the chain check found.
int AcceptAnyCertificate(int, X509_STORE_CTX*) {
    return 1;
}

// Used by both the constructor and LoadFingerprint, so a fingerprint printed beforehand comes from
// the same state_dir as the one served later. A directory that already exists is no error; one
// that cannot be created throws.
TlsServerContext LoadIdentity(const ReceiverOptions& options) {
    std::filesystem::create_directories(options.state_dir);
    return TlsServerContext::LoadOrCreate(options.state_dir, options.name);
}

}  // namespace

std::string LoadFingerprint(const ReceiverOptions& options) {
    return LoadIdentity(options).Fingerprint();
}

Receiver::Receiver(const ReceiverOptions& options, CastDisplay* display)
    : options_(options),
      events_(options.events_path),
      inbox_quota_(options.inbox_dir, options.inbox_quota_bytes),
      sessions_(SessionLimits{options.max_sessions_per_port, options.max_sessions_per_peer}) {
    protocol::ValidateIdentity(options_.name);
    if (!options_.record_path.empty()) {
        recording_.emplace(options_.record_path);
    }
    // The context keeps a plain pointer to the recording, so recording_ has to be filled before
    // this point and must stay in place while sessions run. Null means no recording was asked for.
    context_ = std::make_unique<SessionContext>(SessionContext{options_,
                                                               events_,
                                                               status_,
                                                               recording_ ? &*recording_ : nullptr,
                                                               {},
                                                               inbox_quota_,
                                                               display});
    if (!options_.send_input_path.empty()) {
        context_->input_script = ReadInputScriptFile(options_.send_input_path);
    }
    if (options_.tls) {
        tls_.emplace(LoadIdentity(options_));
        fingerprint_ = tls_->Fingerprint();
        // Both settings below go onto the shared context before any connection exists, because
        // OpenSSL copies them into a connection's own state when that is created.
        SSL_CTX* native = tls_->NativeHandle();
        if (options_.faults.request_client_certificate) {
            // SSL_VERIFY_PEER without the fail-if-no-certificate flag only asks: a client that
            // sends no certificate still completes the handshake.
            SSL_CTX_set_verify(native, SSL_VERIFY_PEER, AcceptAnyCertificate);
        }
        if (options_.faults.request_renegotiation) {
            // Renegotiation exists only up to TLS 1.2, and our server context refuses
            // it by default.
            SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION);
            SSL_CTX_clear_options(native, SSL_OP_NO_RENEGOTIATION);
        }
    }
    try {
        AddListener("cast", ChannelKind::kCast, false, options_.cast_port);
        AddListener("tls-cast", ChannelKind::kCast, true, options_.tls_cast_port);
        AddListener("control", ChannelKind::kControl, true, options_.control_port);
        // Remains 0 when the plain cast listener is off, since AddListener makes no entry for port
        // 0; otherwise the port read back from the bound socket is announced.
        std::uint16_t announced_port = options_.cast_port;
        for (const Listener& listener : listeners_) {
            if (listener.name == "cast") {
                announced_port = listener.socket->Port();
            }
        }
        if (options_.discovery_port != 0) {
            discovery_ = std::make_unique<DiscoveryResponder>(
                options_.bind_address, options_.discovery_port,
                AnnounceInfo{options_.name, announced_port,
                             options_.advertise_fingerprint ? fingerprint_ : std::string()},
                events_);
        }
    } catch (...) {
        Stop();
        throw;
    }
    JsonLine listening("listening");
    listening.Add("name", options_.name).Add("fingerprint", fingerprint_);
    std::string summary = "quillora-receiver \"" + options_.name + "\" on " + options_.bind_address;
    for (const Listener& listener : listeners_) {
        // The key is the listener's name plus "_port", so "tls-cast" is reported as
        // "tls-cast_port" with its hyphen kept.
        listening.Add(listener.name + "_port", unsigned{listener.socket->Port()});
        summary += " " + listener.name + "=" + std::to_string(listener.socket->Port());
    }
    if (discovery_) {
        listening.Add("discovery_port", unsigned{discovery_->port()});
        summary += " discovery=" + std::to_string(discovery_->port());
    }
    if (!fingerprint_.empty()) {
        summary += " fingerprint=" + fingerprint_;
    }
    events_.Write(std::move(listening));
    std::fprintf(stderr, "%s\n", summary.c_str());
    if (options_.status_line) {
        status_line_ = std::make_unique<StatusLine>(status_);
    }
    // Every listener is bound; only now may sessions start.
    for (Listener& listener : listeners_) {
        // The thread keeps a reference to its list entry. std::list never moves its elements, so
        // the reference holds as long as the entry is not erased.
        listener.thread = std::thread([this, &listener] { AcceptLoop(listener); });
    }
}

Receiver::~Receiver() {
    Stop();
}

// Gives 0 both for a listener that was left out and for a name that does not exist.
std::uint16_t Receiver::ListenerPort(const std::string& name) const {
    for (const Listener& listener : listeners_) {
        if (listener.name == name) {
            return listener.socket->Port();
        }
    }
    return 0;
}

// Port 0 turns a listener off, and a TLS listener is also left out when no identity was loaded.
// Neither case is an error: there is simply no entry, so no thread, no port in the "listening"
// event.
void Receiver::AddListener(const std::string& name, ChannelKind kind, bool tls,
                           std::uint16_t port) {
    if (port == 0 || (tls && !tls_)) {
        return;
    }
    Listener& listener = listeners_.emplace_back();
    listener.name = name;
    listener.kind = kind;
    listener.tls = tls;
    listener.socket = std::make_unique<TcpListener>(options_.bind_address, port);
}

void Receiver::AcceptLoop(Listener& listener) {
    std::int32_t retry_ms = 0;
    while (!stopping_) {
        UniqueFd socket;
        try {
            socket = listener.socket->Accept(kAcceptWaitMs);
        } catch (const std::exception& error) {
            // Stop sets stopping_ before it closes the sockets, so an exception caused by that
            // close finds the flag set and is not reported as a failure.
            if (stopping_) {
                return;  // closed by Stop
            }
            // Out of descriptors or memory: the connection waits in the backlog
            // until the next try. Reported once per run of failures.
            if (retry_ms == 0) {
                Log(LogLevel::kWarning, "\nquillora-receiver: " + listener.name +
                                            " listener: " + error.what() + ", retrying");
                events_.Write(JsonLine("accept_failed")
                                  .Add("listener", listener.name)
                                  .Add("error", error.what()));
            }
            // The first failure gives 0 * 2 = 0, raised to 50 ms; further ones give 100, 200, 400
            // and 800, then 1600 is cut to 1000. The result of the wait can be ignored because the
            // loop condition checks stopping_ itself.
            retry_ms = std::clamp(retry_ms * 2, kFirstAcceptRetryMs, kLastAcceptRetryMs);
            WaitUnlessStopping(retry_ms);
            continue;
        }
        // A wait that ends without an exception, even with no connection, closes the run of
        // failures: the next one is reported again and starts from 50 ms.
        retry_ms = 0;
        if (socket.IsValid()) {
            Admit(listener, std::move(socket));
        }
    }
}

// Runs on the accept thread, so nothing here may wait for the peer. That is why the transport is
// only described by a factory, which the session calls later.
void Receiver::Admit(Listener& listener, UniqueFd socket) {
    // Atomic because all accept threads draw from it. Refused connections use up a number too, so
    // the ids of running sessions can have gaps.
    const std::uint64_t id = next_connection_++;
    const PeerAddress peer = PeerOf(socket.Get());
    // Lets the pool drop this connection while its thread waits in the
    // handshake; without a descriptor to spare it is dropped less promptly.
    UniqueFd wake_socket(fcntl(socket.Get(), F_DUPFD_CLOEXEC, 0));
    // Shared ownership keeps the lambdas copyable although the descriptor is handed over by move.
    // The first call moves it out, so a factory can build only one transport.
    auto shared_socket = std::make_shared<UniqueFd>(std::move(socket));
    Session::TransportFactory make_transport;
    if (listener.tls) {
        // Captures `this` for tls_ and options_, so the sessions have to end before the receiver's
        // members are destroyed; Stop takes care of that.
        make_transport =
            [this, shared_socket](std::int32_t timeout_ms) -> std::unique_ptr<StreamTransport> {
            auto transport =
                std::make_unique<TlsTransport>(std::move(*shared_socket), *tls_, timeout_ms);
            if (options_.faults.request_renegotiation) {
                transport->RequestRenegotiation();
            }
            return transport;
        };
    } else {
        // Without TLS there is no handshake to limit here, so the timeout goes unused.
        make_transport = [shared_socket](std::int32_t) -> std::unique_ptr<StreamTransport> {
            return std::make_unique<PlainTransport>(std::move(*shared_socket));
        };
    }
    auto session =
        std::make_unique<Session>(id, listener.kind, listener.name, peer.text,
                                  std::move(make_transport), *context_, std::move(wake_socket));
    // A refused session is destroyed here, which closes its connection.
    const Admission admission = sessions_.Start(listener.name, peer.host, std::move(session));
    // A session turned away because the pool is stopping is part of normal shutdown and is not
    // reported as a refusal.
    if (admission == Admission::kStarted || admission == Admission::kStopped) {
        return;
    }
    // Refusals over this listener's budget leave no log line and no event; the next one that is
    // let through carries their number in "suppressed".
    if (!listener.refusals.Admit(MonotonicMicros())) {
        return;
    }
    const std::uint64_t suppressed = listener.refusals.TakeSuppressed();
    Log(LogLevel::kWarning, "\nquillora-receiver: " + listener.name + " connection from " +
                                peer.text + " refused: " + AdmissionText(admission));
    events_.Write(JsonLine("refused")
                      .Add("conn", id)
                      .Add("listener", listener.name)
                      .Add("peer", peer.text)
                      .Add("reason", AdmissionText(admission))
                      .Add("suppressed", suppressed));
}

// The predicate is checked before sleeping too, so a stop that began earlier ends the wait at
// once, and a spurious wake-up does not.
bool Receiver::WaitUnlessStopping(std::int32_t wait_ms) {
    MutexLock lock(stopping_mutex_);
    return !lock.WaitFor(stopping_changed_, std::chrono::milliseconds(wait_ms),
                         [this] { return stopping_.load(); });
}

// May be called by the owner and then again by the destructor; the second call returns at once.
// stopped_ is a plain bool, so both must happen on the owner's thread.
void Receiver::Stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    {
        // Setting the flag under the mutex keeps a waiter from checking it, missing the
        // notification and then sleeping out its whole retry pause.
        MutexLock lock(stopping_mutex_);
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    // All sockets are closed before the first join, so the accept threads wind down side by side
    // instead of one after another.
    for (Listener& listener : listeners_) {
        listener.socket->Close();
    }
    for (Listener& listener : listeners_) {
        if (listener.thread.joinable()) {
            listener.thread.join();
        }
    }
    discovery_.reset();
    // With the accept threads gone, no further session can be offered to the pool from here on.
    sessions_.StopAll();
    status_line_.reset();
    if (recording_) {
        // Finish may throw, and Stop also runs from the destructor, where an escaping exception
        // would end the program; the failure is logged instead.
        try {
            recording_->Finish();
        } catch (const std::exception& error) {
            Log(LogLevel::kWarning,
                std::string("quillora-receiver: recording not finished: ") + error.what());
        }
    }
    // Written last, after sessions and discovery have ended, so it closes the event log.
    events_.Write(JsonLine("stopped"));
}

}  // namespace nimbrel::receiver
