#include "session_pool.h"

#include <algorithm>
#include <system_error>

namespace nimbrel::receiver {

const char* AdmissionText(Admission admission) {
    switch (admission) {
        case Admission::kStarted:
            return "";
        case Admission::kListenerFull:
            return "too many sessions on this port";
        case Admission::kPeerFull:
            return "too many sessions from this address";
        case Admission::kNoThread:
            return "no thread for the session";
        case Admission::kStopped:
            return "receiver shut down";
    }
    return "refused";
}

SessionPool::SessionPool(SessionLimits limits, ThreadStarter start_thread)
    : limits_(limits),
      start_thread_(start_thread ? std::move(start_thread) : [](std::function<void()> body) {
          return std::thread(std::move(body));
      }) {}

SessionPool::~SessionPool() {
    StopAll();
}

Admission SessionPool::Start(const std::string& listener, const std::string& peer_address,
                             std::unique_ptr<PooledSession> session) {
    MutexLock lock(mutex_);
    if (stopped_) {
        return Admission::kStopped;
    }
    JoinFinished();
    // A dropped session still counts on its address until its thread is gone.
    const auto from_peer = std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.peer_address == peer_address;
    });
    if (static_cast<std::size_t>(from_peer) >= limits_.per_peer) {
        return Admission::kPeerFull;
    }
    const auto on_listener = std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.listener == listener && !e.dropped;
    });
    if (static_cast<std::size_t>(on_listener) >= limits_.per_listener &&
        !DropLongestWaiting(listener)) {
        return Admission::kListenerFull;
    }
    Entry& entry = entries_.emplace_back();
    entry.listener = listener;
    entry.peer_address = peer_address;
    entry.session = std::move(session);
    try {
        entry.thread = start_thread_([this, &entry] {
            entry.session->Run();
            MutexLock finished_lock(mutex_);
            entry.finished = true;
        });
    } catch (const std::system_error&) {
        // Out of threads or memory for a stack: this connection is refused, the
        // receiver goes on.
        entries_.pop_back();
        return Admission::kNoThread;
    }
    return Admission::kStarted;
}

void SessionPool::JoinFinished() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->finished) {
            it->thread.join();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

bool SessionPool::DropLongestWaiting(const std::string& listener) {
    const auto ending = std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.listener == listener && e.dropped;
    });
    if (static_cast<std::size_t>(ending) >= limits_.per_listener) {
        return false;
    }
    // Entries are in the order of their admission: the first one found has
    // waited longest.
    for (Entry& entry : entries_) {
        if (entry.listener == listener && !entry.dropped && !entry.finished &&
            entry.session->DropBeforeHello()) {
            entry.dropped = true;
            return true;
        }
    }
    return false;
}

void SessionPool::StopAll() {
    // Start refuses from now on. The entries move to a list of our own (their
    // addresses, which the threads hold, stay the same) and the threads are
    // joined without the lock, as each takes it once more to mark itself
    // finished.
    std::list<Entry> ending;
    {
        MutexLock lock(mutex_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        for (Entry& entry : entries_) {
            entry.session->RequestStop();
        }
        ending.splice(ending.end(), entries_);
    }
    for (Entry& entry : ending) {
        if (entry.thread.joinable()) {
            entry.thread.join();
        }
    }
}

}  // namespace nimbrel::receiver
