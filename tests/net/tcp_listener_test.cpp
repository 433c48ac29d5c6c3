/*
 * Runs a listener on the loopback address and checks accepting, closing, address parsing and port
 * conflicts. Most cases ask for port 0 and read the number the system chose from Port(), so
 * parallel runs do not collide.
 */
#include "net/tcp_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "net/connect_tcp.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

TEST(TcpListenerTest, AcceptsAConnectionOrTimesOut) {
    TcpListener listener("127.0.0.1", 0);
    EXPECT_NE(listener.Port(), 0);
    EXPECT_FALSE(listener.Accept(50).IsValid());

    // The kernel completes the connection from the listen queue, so one thread can connect first
    // and accept afterwards.
    UniqueFd client = ConnectTcp("127.0.0.1", listener.Port(), 1000);
    EXPECT_TRUE(listener.Accept(1000).IsValid());
}

TEST(TcpListenerTest, CloseWakesABlockedAccept) {
    TcpListener listener("127.0.0.1", 0);
    auto accepting = std::async(std::launch::async, [&] { listener.Accept(0); });
    // Gives the other thread time to block in Accept, so that Close has something to wake.
    std::this_thread::sleep_for(100ms);
    listener.Close();
    ASSERT_EQ(accepting.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(accepting.get(), std::runtime_error);
}

TEST(TcpListenerTest, RejectsAddressesThatAreNotNumeric) {
    for (const char* address : {"", "localhost", "127.0.0.300"}) {
        EXPECT_THROW(TcpListener(address, 0), std::invalid_argument) << address;
    }
}

TEST(TcpListenerTest, ReportsAPortInUse) {
    TcpListener first("127.0.0.1", 0);
    try {
        TcpListener second("127.0.0.1", first.Port());
        FAIL() << "bound a port twice";
    } catch (const std::runtime_error& error) {
        // 98 is EADDRINUSE on Linux.
        EXPECT_STREQ(error.what(), "TCP bind failed, error=98");
    }
}

}  // namespace
}  // namespace nimbrel
