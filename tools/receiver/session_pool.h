// The receiver's running sessions, one thread each, with caps on how many may
// run at once on one listener and from one peer address, so that silent or
// hostile peers cannot take every thread and descriptor of the process.
//
// A full listener makes room for a newcomer by dropping its connection that has
// waited longest without sending HELLO, so that connections that never finish
// their handshake (from as many addresses as the listener has places) cannot
// keep a real sender out until their deadline. Sessions past HELLO are never
// dropped, and a newcomer whose address is at its own cap drops nobody.
//
// Threads: Start from the listeners' accept threads, StopAll from the owner.
// The pool owns every session thread: finished ones are joined by the next
// Start, the rest by StopAll.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.h"

namespace nimbrel::receiver {

struct SessionLimits {
    std::size_t per_listener = 64;
    std::size_t per_peer = 16;
};

// What the pool runs for one connection.
class PooledSession {
  public:
    virtual ~PooledSession() = default;
    // The session thread's body; returns when the connection is over. Never throws.
    virtual void Run() = 0;
    // From any thread: end the session soon.
    virtual void RequestStop() = 0;
    // From any thread: end the session at once if its peer has not sent HELLO
    // yet, and say so; false, and nothing done, once it has.
    virtual bool DropBeforeHello() = 0;
};

enum class Admission { kStarted, kListenerFull, kPeerFull, kNoThread, kStopped };

// Why a connection was refused ("" for kStarted).
const char* AdmissionText(Admission admission);

class SessionPool {
  public:
    // Starts a thread for a body; std::thread unless a test needs it to fail.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    explicit SessionPool(SessionLimits limits, ThreadStarter start_thread = {});
    ~SessionPool();  // StopAll()
    SessionPool(const SessionPool&) = delete;
    SessionPool& operator=(const SessionPool&) = delete;

    // Runs the session on a thread of its own when neither the listener nor the
    // peer address is at its cap, or when the listener is full but one of its
    // sessions could be dropped before HELLO. Otherwise, or when no thread can
    // be created, the session is destroyed at once (which closes its connection).
    Admission Start(const std::string& listener, const std::string& peer_address,
                    std::unique_ptr<PooledSession> session) EXCLUDES(mutex_);
    // Asks every session to stop and joins every thread; later Starts are refused.
    void StopAll() EXCLUDES(mutex_);

  private:
    struct Entry {
        std::string listener;
        std::string peer_address;
        std::unique_ptr<PooledSession> session;
        std::thread thread;
        bool finished = false;  // guarded by the pool's mutex_
        bool dropped =
            false;  // guarded by the pool's mutex_; ending, no longer counted on its listener
    };

    void JoinFinished() REQUIRES(mutex_);
    // Drops the listener's longest waiting session that has not sent HELLO;
    // false when there is none, or when as many dropped ones are still ending
    // as the listener has places (their threads are not yet given back).
    bool DropLongestWaiting(const std::string& listener) REQUIRES(mutex_);

    const SessionLimits limits_;
    const ThreadStarter start_thread_;
    Mutex mutex_;
    std::list<Entry> entries_ GUARDED_BY(mutex_);
    bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace nimbrel::receiver
