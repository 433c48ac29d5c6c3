/*
 * Checks the store that maps receiver hosts to pinned certificate fingerprints, and the choice it
 * makes between TLS and plaintext. Each fixture test works in a temporary folder of its own and
 * mostly reads or writes the store file directly, so that the format on disk is checked apart from
 * the store's own parser. The table of resolve cases combines a pin, an advertised fingerprint and
 * a fake probe, while two later tests use the real TLS probe on loopback addresses. The last test
 * changes environment variables to see where the default file goes.
 */
#include "net/known_receivers.h"
#include "case_name.h"

#include "fake_receiver.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a comparison with the expected content
// fails instead of throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class KnownReceiversTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "known-receivers-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable string and
        // holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The Quillora folder is deliberately not created here. Tests that write the file
        // themselves create it first; the others rely on Pin to make it.
        path_ = dir_ / "Quillora" / "known_receivers.tsv";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Throws when the store's folder does not exist. The order of the names is unspecified, which
    // does not matter while a single entry is expected.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path dir_;
    fs::path path_;
};

TEST_F(KnownReceiversTest, LoadSkipsBrokenLinesAndLastLineWins) {
    fs::create_directories(path_.parent_path());
    WriteFile(path_,
              "10.0.0.5\tabc\r\n"
              "10.0.0.5\txyz\n"
              "host-without-tab\n"
              "\tno-host\n"
              "10.0.0.7\t\n"
              "\n"
              "10.0.0.8\tfp\twith-tab\n");
    const KnownReceivers store(path_);
    EXPECT_EQ(store.Lookup("10.0.0.5"), "xyz");
    EXPECT_EQ(store.Lookup("10.0.0.7"), std::nullopt);
    EXPECT_EQ(store.Lookup(""), std::nullopt);
    EXPECT_EQ(store.Lookup("10.0.0.8"), "fp\twith-tab");
    EXPECT_EQ(store.Lookup("host-without-tab"), std::nullopt);
}

TEST_F(KnownReceiversTest, PinWritesSortedLinesAndReloads) {
    KnownReceivers store(path_);
    store.Pin("10.0.0.9", "nine");
    store.Pin("10.0.0.10", "ten");
    EXPECT_EQ(ReadFile(path_), "10.0.0.10\tten\n10.0.0.9\tnine\n");
    // A second store has only the file to go by, so this proves that the pin was written and can
    // be parsed again.
    EXPECT_EQ(KnownReceivers(path_).Lookup("10.0.0.9"), "nine");
}

TEST_F(KnownReceiversTest, PinIgnoresValuesThatWouldBreakTheFile) {
    KnownReceivers store(path_);
    store.Pin("10.0.0.1", "");
    store.Pin("", "fp");
    store.Pin("10.0.0.1\t", "fp");
    store.Pin("evil\n10.0.0.2", "fp");
    store.Pin("10.0.0.3", "fp\r\n10.0.0.4\tother");
    // No value was accepted, so not even an empty file may appear.
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(KnownReceiversTest, UnchangedPinLeavesTheFileAlone) {
    KnownReceivers store(path_);
    store.Pin("10.0.0.1", "fp");
    // The text serves as a marker: the store still holds the pin in memory, and any save would
    // replace the marker with the pin's line.
    WriteFile(path_, "edited by hand\n");
    store.Pin("10.0.0.1", "fp");
    EXPECT_EQ(ReadFile(path_), "edited by hand\n");
}

TEST_F(KnownReceiversTest, ForgetDropsThePin) {
    KnownReceivers store(path_);
    store.Pin("10.0.0.1", "one");
    store.Pin("10.0.0.2", "two");
    EXPECT_TRUE(store.Forget("10.0.0.1"));
    EXPECT_EQ(store.Lookup("10.0.0.1"), std::nullopt);
    EXPECT_EQ(ReadFile(path_), "10.0.0.2\ttwo\n");
    // The result tells whether there was a pin to drop, so a second call for the same host returns
    // false.
    EXPECT_FALSE(store.Forget("10.0.0.1"));
}

TEST_F(KnownReceiversTest, SaveReplacesTheFileAndLeavesNoTemporaryFiles) {
    KnownReceivers store(path_);
    store.Pin("10.0.0.1", "one");
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    store.Pin("10.0.0.1", "uno");
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    // A new file renamed into place, not the old one truncated and rewritten.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"known_receivers.tsv"});
}

TEST_F(KnownReceiversTest, FailedSaveKeepsThePinInMemory) {
    fs::create_directories(dir_);
    // A regular file in the folder's place makes the save fail for every user, whereas permission
    // bits would not stop root.
    WriteFile(dir_ / "Quillora", "a file where the folder should be");
    KnownReceivers store(path_);
    store.Pin("10.0.0.1", "one");
    EXPECT_EQ(store.Lookup("10.0.0.1"), "one");
    EXPECT_FALSE(store.Save());
    EXPECT_EQ(ReadFile(dir_ / "Quillora"), "a file where the folder should be");
}

TEST_F(KnownReceiversTest, AFifoInPlaceOfTheFileGivesNoPinsWithoutBlocking) {
    fs::create_directories(path_.parent_path());
    // With no writer, opening a FIFO for reading waits for one forever.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    KnownReceivers store(path_);
    EXPECT_EQ(store.Lookup("10.0.0.1"), std::nullopt);
    // The save has to put a regular file in the FIFO's place. If the FIFO were still there,
    // ReadFile below would block on it.
    store.Pin("10.0.0.1", "one");
    EXPECT_EQ(ReadFile(path_), "10.0.0.1\tone\n");
}

// A probe that records its calls and answers with a fixed value.
struct FakeProbe {
    std::optional<std::string> answer;
    std::vector<std::string> calls;
    // The returned function keeps a pointer to this object, so the FakeProbe has to stay in place
    // for as long as the function may be called.
    FingerprintProbe Get() {
        return [this](const std::string& host, std::uint16_t port) {
            calls.push_back(host + ":" + std::to_string(port));
            return answer;
        };
    }
};

struct ResolveCase {
    const char* name;
    const char* pinned;      // nullptr: no pin
    const char* advertised;  // "" when none
    std::uint16_t tls_port;
    const char* probed;  // nullptr: probe answers nothing
    bool tls;
    std::uint16_t port;
    const char* fingerprint;
    const char* status;
    const char* pin_after;  // nullptr: no pin afterwards
    bool probe_called;
};

// The order of choice is pin, then advertisement, then probe. A tls_port of 0 leads to 48211,
// while 5000 is used as given. In the "pinned without advertisement" row the probe would answer
// "probed", but the pin settles the matter and the probe must not be called. Plaintext keeps the
// target's own port, 48210.
const ResolveCase kResolveCases[] = {
    {"advertised first use pins it", nullptr, "adv", 0, nullptr, true, 48211, "adv",
     "TLS, certificate advertised", "adv", false},
    {"advertised equal to the pin", "adv", "adv", 0, nullptr, true, 48211, "adv",
     "TLS, certificate advertised", "adv", false},
    {"advertised differs from the pin: the pin stays", "old", "new", 0, nullptr, true, 48211, "old",
     "TLS, certificate pinned (receiver advertises a different certificate)", "old", false},
    {"pinned without advertisement", "pin", "", 5000, "probed", true, 5000, "pin",
     "TLS, certificate pinned", "pin", false},
    {"probe answers on first use", nullptr, "", 0, "probed", true, 48211, "probed",
     "TLS, certificate first use", "probed", true},
    {"probe answers nothing: plaintext", nullptr, "", 0, nullptr, false, 48210, "",
     "plaintext (receiver has no TLS); mirroring only", nullptr, true},
};

class ResolveTest : public KnownReceiversTest, public testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveTest, DecidesSecurity) {
    const ResolveCase& c = GetParam();
    KnownReceivers store(path_);
    if (c.pinned != nullptr) {
        store.Pin("10.0.0.5", c.pinned);
    }
    LinkTarget target("10.0.0.5", 48210);
    target.fingerprint = c.advertised;
    target.tls_port = c.tls_port;
    FakeProbe probe;
    if (c.probed != nullptr) {
        probe.answer = c.probed;
    }

    const LinkSecurity security = store.Resolve(target, probe.Get());

    EXPECT_EQ(security.use_tls, c.tls);
    EXPECT_EQ(security.port, c.port);
    EXPECT_EQ(security.pinned_fingerprint, c.fingerprint);
    EXPECT_EQ(security.status_text, c.status);
    // Read through a fresh store, so a pin that exists only in the first store's memory does not
    // count.
    const std::optional<std::string> pin_after = KnownReceivers(path_).Lookup("10.0.0.5");
    if (c.pin_after == nullptr) {
        EXPECT_EQ(pin_after, std::nullopt);
    } else {
        EXPECT_EQ(pin_after, c.pin_after);
    }
    // The probe goes to port 48212, not to the target's 48210 or the TLS port 48211. Comparing the
    // whole list also catches a second call.
    EXPECT_EQ(probe.calls, c.probe_called ? std::vector<std::string>{"10.0.0.5:48212"}
                                          : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveTest, testing::ValuesIn(kResolveCases), test::kCaseName);

TEST_F(KnownReceiversTest, ForgottenReceiverIsTrustedAgainOnItsNextAdvertisement) {
    KnownReceivers store(path_);
    store.Pin("10.0.0.5", "old");
    store.Forget("10.0.0.5");
    LinkTarget target("10.0.0.5", 48210);
    target.fingerprint = "new";
    // The empty probe is enough here, because the advertised fingerprint answers first. If Forget
    // had left the old pin behind, "old" would win over the advertisement.
    EXPECT_EQ(store.Resolve(target, {}).pinned_fingerprint, "new");
    EXPECT_EQ(store.Lookup("10.0.0.5"), "new");
}

TEST_F(KnownReceiversTest, NoProbeMeansPlaintext) {
    KnownReceivers store(path_);
    // The unusual port shows that plaintext keeps the target's port and does not fall back to
    // 48210.
    const LinkSecurity security = store.Resolve(LinkTarget("10.0.0.5", 7000), {});
    EXPECT_FALSE(security.use_tls);
    EXPECT_EQ(security.port, 7000);
}

TEST_F(KnownReceiversTest, TlsProbeOnTheControlPortPinsOnFirstUse) {
    test::FakeReceiver receiver("127.0.4.70", test::Security::kTls, kControlPort);
    // Accept performs the TLS handshake that the probe waits for, so it needs its own thread. The
    // listener is already open since the constructor, so the probe may connect before Accept runs.
    auto accepted = std::async(std::launch::async, [&receiver] { receiver.Accept(); });
    KnownReceivers store(path_);
    const LinkSecurity security =
        store.Resolve(LinkTarget("127.0.4.70", 48210), MakeTlsFingerprintProbe());
    // Rethrows a failure of Accept, which would otherwise show only as a puzzling result below.
    accepted.get();
    EXPECT_TRUE(security.use_tls);
    EXPECT_EQ(security.port, 48211);
    EXPECT_EQ(security.pinned_fingerprint, test::FakeReceiver::Fingerprint());
    EXPECT_EQ(security.status_text, "TLS, certificate first use");
    EXPECT_EQ(ReadFile(path_), "127.0.4.70\t" + test::FakeReceiver::Fingerprint() + "\n");
}

TEST_F(KnownReceiversTest, ReceiverWithoutControlPortIsPlaintext) {
    KnownReceivers store(path_);
    const LinkSecurity security =
        store.Resolve(LinkTarget("127.0.4.71", 48210), MakeTlsFingerprintProbe());
    EXPECT_FALSE(security.use_tls);
    EXPECT_EQ(security.port, 48210);
    EXPECT_FALSE(fs::exists(path_));
}

struct EnvCase {
    const char* xdg_data_home;  // nullptr: unset
    const char* home;
    const char* tmpdir;
    std::string expected;
};

TEST(DefaultStorePath, FollowsTheDataFolderRules) {
    // Without XDG_DATA_HOME and HOME the user's home from the password
    // database, never a shared temporary folder.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const std::string account_store =
        std::string(user->pw_dir) + "/.local/share/Quillora/known_receivers.tsv";
    // A relative XDG_DATA_HOME counts as unset, so the second row falls back to HOME. The last two
    // rows differ only in TMPDIR and must give the same path.
    const EnvCase cases[] = {
        {"/x", "/h", "/t", "/x/Quillora/known_receivers.tsv"},
        {"relative", "/h", "/t", "/h/.local/share/Quillora/known_receivers.tsv"},
        {nullptr, nullptr, "/t", account_store},
        {nullptr, nullptr, nullptr, account_store},
    };
    for (const EnvCase& c : cases) {
        const auto set = [](const char* name, const char* value) {
            // Unset and empty are different states for an environment variable, so nullptr removes
            // it instead of storing "".
            value == nullptr ? ::unsetenv(name) : ::setenv(name, value, 1);
        };
        set("XDG_DATA_HOME", c.xdg_data_home);
        set("HOME", c.home);
        set("TMPDIR", c.tmpdir);
        EXPECT_EQ(DefaultStorePath(), c.expected);
    }
}

}  // namespace
}  // namespace nimbrel
