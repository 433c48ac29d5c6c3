// Connecting to the X server again when it turned a client away.
#pragma once

#include <chrono>
#include <thread>

namespace nimbrel {

// Some X servers drop a client that connects just after another one has closed, and a
// cast start connects right after earlier work closed its connection. A few attempts
// with a short, doubling pause (10 ms up to 160 ms, about 0.3 s in all) get past that
// before a connection is declared impossible.
inline constexpr int kXConnectAttempts = 6;
inline constexpr std::chrono::milliseconds kXConnectFirstPause{10};

// Calls `connect` until it returns a connection (anything that tests true) or the
// attempts are used up; returns the last result.
template <typename Connect>
auto ConnectToX(Connect&& connect) {
    auto connection = connect();
    std::chrono::milliseconds pause = kXConnectFirstPause;
    for (int attempt = 1; !connection && attempt < kXConnectAttempts; ++attempt) {
        std::this_thread::sleep_for(pause);
        pause *= 2;
        connection = connect();
    }
    return connection;
}

}  // namespace nimbrel
