/*
 * Tests discovery over real UDP sockets: RunDiscovery sends DISCOVER datagrams, a Responder on its
 * own thread answers with scripted datagrams, and the test checks the targets that come back. Most
 * tests stay on loopback and give each responder an address of its own, since all of them bind the
 * same port. The last test broadcasts between two network namespaces and is skipped where these
 * cannot be set up. A responder has to be bound before discovery starts, or the DISCOVER finds
 * nobody listening.
 */
#include "net/discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "protocol/discovery_message.h"

namespace nimbrel {
namespace {

using protocol::DiscoveryKind;
using protocol::DiscoveryMessage;

// Answers for one DISCOVER, given the nonce it carried.
using Answers = std::vector<std::vector<std::uint8_t>>;
using Script = std::function<Answers(std::uint64_t nonce)>;

// The nonce has to be the one from the DISCOVER being answered; an announcement with another nonce
// is dropped.
std::vector<std::uint8_t> Announce(std::uint64_t nonce, const std::string& name, std::uint16_t port,
                                   const std::string& fingerprint = "") {
    DiscoveryMessage message;
    message.kind = DiscoveryKind::kAnnounce;
    message.nonce = nonce;
    message.port = port;
    message.device_name = name;
    message.fingerprint = fingerprint;
    return protocol::EncodeDiscovery(message);
}

// A receiver's discovery responder on its own UDP socket: waits for one
// DISCOVER on (address, 48200) and sends the script's datagrams back from it.
class Responder {
  public:
    // The socket is bound before the thread starts, so a DISCOVER sent right after construction
    // waits in the socket's queue even if Serve is not receiving yet. A failed bind throws here,
    // in the caller's thread.
    Responder(const std::string& address, Script script) : socket_(Bind(address)) {
        done_ = std::async(std::launch::async, [this, script] { return Serve(script); });
    }
    // True when a DISCOVER came and was answered.
    bool Answered() { return done_.get(); }

    // Static and separate from the constructor, so that a test can also hold a bound socket that
    // does not answer.
    static UniqueFd Bind(const std::string& address) {
        UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(48200);
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            throw std::runtime_error("responder bind failed");
        }
        // Limits the receive to 2 s. Without it, a DISCOVER that never comes would block Serve,
        // and whoever waits for its result, for good.
        timeval wait{2, 0};
        ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        return socket;
    }

  private:
    bool Serve(const Script& script) {
        std::vector<std::uint8_t> datagram(512);
        sockaddr_in sender{};
        socklen_t sender_size = sizeof(sender);
        const ssize_t size = ::recvfrom(socket_.Get(), datagram.data(), datagram.size(), 0,
                                        reinterpret_cast<sockaddr*>(&sender), &sender_size);
        // A timeout gives -1, which Answered reports as false.
        if (size <= 0) {
            return false;
        }
        // Cut to the received length, so the decoder does not take the unused zero bytes of the
        // buffer for part of the message.
        datagram.resize(static_cast<std::size_t>(size));
        const DiscoveryMessage discover = protocol::DecodeDiscovery(datagram);
        EXPECT_EQ(discover.kind, DiscoveryKind::kDiscover);
        EXPECT_EQ(discover.device_name, "NBQ-EXT1");
        // The answers leave from the bound socket, so their source address is the one the tests
        // expect as the target's host.
        for (const auto& answer : script(discover.nonce)) {
            ::sendto(socket_.Get(), answer.data(), answer.size(), 0,
                     reinterpret_cast<sockaddr*>(&sender), sender_size);
        }
        return true;
    }

    // Declared before done_ and therefore destroyed after it: the future from std::async waits in
    // its destructor until Serve has ended, and only then may the socket go.
    UniqueFd socket_;
    // Holds the result of Serve, or an exception it threw. It can be fetched once, so Answered
    // must not be called twice.
    std::future<bool> done_;
};

// Loopback only: the broadcast addresses are left out.
DiscoveryDestinations NoBroadcast() {
    return DiscoveryDestinations{};
}

TEST(Discovery, ExtraHostsAnswerInTextOrderOfTheirAddress) {
    Responder nine("127.0.4.9", [](std::uint64_t nonce) {
        return Answers{Announce(nonce, "Room nine", 7009, "fp-nine")};
    });
    Responder ten("127.0.4.10",
                  [](std::uint64_t nonce) { return Answers{Announce(nonce, "Room ten", 7010)}; });
    const std::vector<LinkTarget> found =
        RunDiscovery(500, {"127.0.4.10", "", "127.0.4.9"}, NoBroadcast());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].host, "127.0.4.10");
    EXPECT_EQ(found[0].name, "Room ten");
    EXPECT_EQ(found[0].port, 7010);
    EXPECT_EQ(found[0].fingerprint, "");
    EXPECT_EQ(found[1].host, "127.0.4.9");
    EXPECT_EQ(found[1].fingerprint, "fp-nine");
    EXPECT_EQ(found[1].tls_port, 0);
    EXPECT_TRUE(nine.Answered());
    EXPECT_TRUE(ten.Answered());
}

TEST(Discovery, LatestAnswerWinsAndForeignDatagramsAreDropped) {
    Responder responder("127.0.4.11", [](std::uint64_t nonce) {
        // Only the first and last datagrams count. The others have a wrong nonce, the right nonce
        // but the wrong kind, and just six bytes. The two valid ones come from the same host, so
        // they make one target, with the later name and port.
        return Answers{
            Announce(nonce, "first", 7000),
            Announce(nonce + 1, "foreign nonce", 7000),
            protocol::EncodeDiscovery(protocol::MakeDiscover(nonce)),
            std::vector<std::uint8_t>{'N', 'M', 'B', 'R', 0, 1},
            Announce(nonce, "second", 7001),
        };
    });
    const std::vector<LinkTarget> found = RunDiscovery(500, {"127.0.4.11"}, NoBroadcast());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "second");
    EXPECT_EQ(found[0].port, 7001);
}

// No responder is bound to this address. The pass must still listen for the full 300 ms, because
// an answer could come at any moment until then.
TEST(Discovery, PassWithoutAnswersLastsTheWholeTimeout) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(RunDiscovery(300, {"127.0.4.12"}, NoBroadcast()).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(Discovery, ZeroTimeoutSendsNothing) {
    // Bound before the calls, so that a datagram sent to this address would be waiting in its
    // queue. The non-blocking recv at the end fails at once when the queue is empty.
    const UniqueFd listener = Responder::Bind("127.0.4.13");
    EXPECT_TRUE(RunDiscovery(0, {"127.0.4.13"}).empty());
    EXPECT_TRUE(RunDiscovery(-5, {"127.0.4.13"}, NoBroadcast()).empty());
    std::uint8_t byte = 0;
    EXPECT_LT(::recv(listener.Get(), &byte, 1, MSG_DONTWAIT), 0);
}

TEST(Discovery, OneFailedBroadcastIsNotAnErrorWhileAnotherWentOut) {
    Responder responder("127.0.4.14", [](std::uint64_t nonce) {
        return Answers{Announce(nonce, "reached", 7000)};
    });
    DiscoveryDestinations destinations;
    // The first entry cannot be sent to; the second is a loopback address, so the responder gets
    // the DISCOVER without a real broadcast. One success is enough for the pass to go on.
    destinations.broadcast_addresses = {"not an address", "127.0.4.14"};
    EXPECT_EQ(RunDiscovery(300, {}, destinations).size(), 1u);

    // With no other destination left, the failure must surface as an exception.
    destinations.broadcast_addresses = {"not an address"};
    try {
        RunDiscovery(300, {}, destinations);
        ADD_FAILURE() << "no broadcast went out, yet the pass succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "failed to send discovery broadcast");
    }
}

// Two network namespaces joined by a veth pair: the sender in one, a receiver in
// the other, reached only by broadcast.
class DiscoveryAcrossNamespaces : public testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "creating network namespaces needs root";
        }
        // The process id keeps parallel runs from using the same names. The interface prefixes are
        // short because Linux allows at most 15 characters in an interface name.
        const std::string id = std::to_string(::getpid());
        sender_ns_ = "qlink-s" + id;
        receiver_ns_ = "qlink-r" + id;
        const std::string sender_if = "qls" + id;
        const std::string receiver_if = "qlr" + id;
        const std::vector<std::string> commands = {
            "ip netns add " + sender_ns_,
            "ip netns add " + receiver_ns_,
            "ip link add " + sender_if + " netns " + sender_ns_ + " type veth peer name " +
                receiver_if + " netns " + receiver_ns_,
            "ip -n " + sender_ns_ + " addr add 10.213.0.1/24 brd + dev " + sender_if,
            "ip -n " + receiver_ns_ + " addr add 10.213.0.2/24 brd + dev " + receiver_if,
            "ip -n " + sender_ns_ + " link set " + sender_if + " up",
            "ip -n " + receiver_ns_ + " link set " + receiver_if + " up",
        };
        for (const std::string& command : commands) {
            // A failure partway through skips the test, and TearDown still removes the namespaces
            // already made.
            if (std::system((command + " 2>/dev/null").c_str()) != 0) {
                GTEST_SKIP() << "cannot set up network namespaces: " << command;
            }
        }
        // A veth end carries traffic only once both ends report a carrier; on a
        // busy machine that can take longer than a discovery pass.
        for (const auto& [ns, interface] :
             {std::pair{sender_ns_, sender_if}, std::pair{receiver_ns_, receiver_if}}) {
            ASSERT_TRUE(WaitForCarrier(ns, interface)) << interface << " has no carrier";
        }
    }
    static bool WaitForCarrier(const std::string& ns, const std::string& interface) {
        const std::string check =
            "ip -n " + ns + " link show dev " + interface + " | grep -q LOWER_UP";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The pipeline's exit status is that of grep, so 0 means that the flag was found. It is
        // checked every 20 ms for about 10 s.
        while (std::system(check.c_str()) != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void TearDown() override {
        for (const std::string& ns : {sender_ns_, receiver_ns_}) {
            // The names are empty when SetUp skipped before setting them. Deleting a namespace
            // that was not created fails quietly.
            if (!ns.empty()) {
                std::system(("ip netns del " + ns + " 2>/dev/null").c_str());
            }
        }
    }

    // Runs the work on a new thread that has entered the namespace.
    template <typename Work>
    static auto InNamespace(const std::string& ns, Work work) {
        // setns changes the network namespace of the calling thread alone, so the work needs a
        // thread of its own and the test's thread stays where it is. The arguments are copied
        // because the thread may outlive this call. An exception reaches the caller through the
        // future's get().
        return std::async(std::launch::async, [ns, work] {
            const UniqueFd handle(::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
            if (!handle.IsValid() || ::setns(handle.Get(), CLONE_NEWNET) != 0) {
                throw std::runtime_error("cannot enter " + ns);
            }
            return work();
        });
    }

    std::string sender_ns_;
    std::string receiver_ns_;
};

TEST_F(DiscoveryAcrossNamespaces, BroadcastReachesTheOtherNetwork) {
    std::promise<void> listening;
    auto receiver = InNamespace(receiver_ns_, [&listening] {
        // Bound to all addresses, because on Linux a socket bound to the interface's own address
        // does not receive broadcasts.
        Responder responder("0.0.0.0", [](std::uint64_t nonce) {
            return Answers{Announce(nonce, "Projector", 48210, "fp")};
        });
        // Signalled only after the responder's socket is bound; the sender waits for this, so its
        // broadcast cannot come too early.
        listening.set_value();
        return responder.Answered();
    });
    listening.get_future().wait();
    auto sender = InNamespace(sender_ns_, [] {
        const DiscoveryDestinations destinations = DefaultDiscoveryDestinations();
        EXPECT_EQ(destinations.broadcast_addresses,
                  (std::vector<std::string>{"255.255.255.255", "10.213.0.255"}));
        return RunDiscovery(1500, {});
    });
    const std::vector<LinkTarget> found = sender.get();
    EXPECT_TRUE(receiver.get());
    // One target, although the DISCOVER goes to two broadcast addresses: the responder answers the
    // first datagram it receives and then stops.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].host, "10.213.0.2");
    EXPECT_EQ(found[0].name, "Projector");
    EXPECT_EQ(found[0].fingerprint, "fp");
}

}  // namespace
}  // namespace nimbrel
