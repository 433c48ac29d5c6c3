// The App operations over a real controller and a scripted backend. The
// worker's hand-overs reach the App only through the shell's Post, which the
// test runs on its own thread after joining the worker.

#include "ui/app_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/data_folder.h"
#include "home_fixture.h"
#include "ui/ui_strings.h"

namespace nimbrel {
namespace {

using test::HomeTest;
using test::SameColour;
using test::StartScript;

// Every test starts with the scripted shell in place; those that need a controller call
// UseController themselves, after filling the script where the first display refresh must see it.
class AppOpsTest : public HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        UseShell();
    }

    // Runs the action to its end: the worker's body, then what it posted.
    void RunPrimaryAction() {
        PrimaryAction(app());
        // Joining first means that everything the worker posts is already queued; draining earlier
        // could miss a late task.
        app().worker.Join();
        shell_.RunPosted();
    }
};

TEST_F(AppOpsTest, TypedAddressIsTrimmedOfSpacesAndTabsOnly) {
    for (const auto& [raw, trimmed] : std::vector<std::pair<std::string, std::string>>{
             {"  10.0.0.5\t", "10.0.0.5"},
             {" \t \t", ""},
             {"room pc ", "room pc"},
             {"\n10.0.0.5", "\n10.0.0.5"},
         }) {
        shell_.address = raw;
        EXPECT_EQ(TypedAddress(app()), trimmed) << "'" << raw << "'";
    }
    // Without a shell the address comes from demo_address, and it is trimmed in the same way.
    app().shell = nullptr;
    app().demo_address = " 192.168.1.20 ";
    EXPECT_EQ(TypedAddress(app()), "192.168.1.20");
}

TEST_F(AppOpsTest, CastToATypedAddressUsesThePlainPortAndEntersTheHistory) {
    UseController();
    app().preferences.quality = 2;
    app().preferences.audio = false;
    shell_.address = "  10.0.0.5\t";
    RunPrimaryAction();

    // A fatal check, because the next line reads session 0.
    ASSERT_EQ(script_->SessionCount(), 1u);
    const auto session = script_->Session(0);
    EXPECT_EQ(session->target.host, "10.0.0.5");
    EXPECT_EQ(session->target.port, 48210);
    EXPECT_EQ(session->display_index, 0u);
    // The quality of 2 and the disabled audio set above arrive here as the leading 2 and 0.
    EXPECT_EQ(session->options, (SenderCastOptions{2, 0, 1, 1, 1}));
    EXPECT_EQ(app().last_cast_host, "10.0.0.5");

    ASSERT_EQ(app().history.size(), 1u);
    const HistoryEntry& entry = app().history[0];
    EXPECT_EQ(entry.name, "10.0.0.5");
    EXPECT_EQ(entry.host, "10.0.0.5");
    EXPECT_EQ(entry.port, 48210);
    EXPECT_EQ(entry.display_index, 0);
    EXPECT_FALSE(entry.time.empty());
    // LoadHistory reads the saved file, so this compares the disk with the list in memory.
    EXPECT_EQ(LoadHistory(), app().history) << "saved as well";

    // Casting: the same action stops it.
    RunPrimaryAction();
    EXPECT_EQ(CurrentStatus(app()).kind, StatusKind::kReady);
    // The session object was fetched before the second action, so its flag can still be read after
    // the cast has ended.
    EXPECT_TRUE(session->stopped);
}

TEST_F(AppOpsTest, AFailedCastEntersNoHistory) {
    UseController();
    // The script makes the next session start fail. The error must show in the status, and neither
    // the list in memory nor the saved file may gain an entry.
    script_->next_scripts = {StartScript::kFails};
    shell_.address = "10.0.0.5";
    RunPrimaryAction();
    EXPECT_EQ(CurrentStatus(app()).kind, StatusKind::kError);
    EXPECT_TRUE(app().history.empty());
    EXPECT_TRUE(LoadHistory().empty());
}

TEST_F(AppOpsTest, ARefusedStartEndsTheWorkerQuietlyWithANotice) {
    UseController();
    // The controller refuses an empty host by throwing on the worker.
    StartCastToAddress(app(), HistoryEntry{"", "", 48210, 0, {}});
    // The exception must not escape the worker. Its message reaches the App as a notice only once
    // the worker is joined and the posted tasks have run.
    app().worker.Join();
    shell_.RunPosted();
    EXPECT_EQ(app().notice, "manual target requires host and port");
    EXPECT_TRUE(app().history.empty());
}

TEST_F(AppOpsTest, ACastToAKnownReceiverMovesItsEntryToTheTop) {
    UseController();
    app().history = {{"Hall", "10.0.0.9", 48210, 0, "2024-01-01 09:00"},
                     {"10.0.0.5", "10.0.0.5", 48210, 0, "2024-01-01 08:00"},
                     {"10.0.0.5", "10.0.0.5", 48300, 0, "2024-01-01 07:00"}};
    shell_.address = "10.0.0.5";
    RunPrimaryAction();
    ASSERT_EQ(app().history.size(), 3u);
    EXPECT_EQ(app().history[0].host, "10.0.0.5");
    EXPECT_EQ(app().history[0].port, 48210);
    EXPECT_NE(app().history[0].time, "2024-01-01 08:00");
    EXPECT_EQ(app().history[1].host, "10.0.0.9");
    EXPECT_EQ(app().history[2].port, 48300) << "another port is another entry";
}

TEST_F(AppOpsTest, CastToTheSelectedListedReceiver) {
    // Port 0 marks a receiver that cannot be cast to, so drawing the page passes over Idle and
    // selects Hall.
    script_->receivers = {Receiver("Idle", "10.0.0.1", 0),
                          Receiver("Hall", "10.0.0.2", 48222, "fp")};
    script_->displays = {{0, "DP-1", 1920, 1080}, {1, "HDMI-1", 1280, 1024}};
    UseController();
    // Discovery has to come before Draw, since drawing selects from the list that discovery fills,
    // and the action then uses that selection.
    app().controller->DiscoverReceivers({});
    app().selected_display = 1;
    Draw();  // selects the first receiver that can cast
    RunPrimaryAction();
    ASSERT_EQ(script_->SessionCount(), 1u);
    EXPECT_EQ(script_->Session(0)->target.host, "10.0.0.2");
    EXPECT_EQ(script_->Session(0)->display_index, 1u);
    ASSERT_EQ(app().history.size(), 1u);
    // The time is the moment of the cast and cannot be known beforehand, so the entry's own value
    // is put into the expected one and only the other fields are really compared.
    EXPECT_EQ(app().history[0],
              (HistoryEntry{"Hall", "10.0.0.2", 48222, 1, app().history[0].time}));
    EXPECT_EQ(app().last_cast_host, "10.0.0.2");
}

TEST_F(AppOpsTest, NothingToCastToGivesANoticeOrASearch) {
    // No displays: a notice, and no worker body runs.
    script_->displays.clear();
    script_->receivers = {Receiver("Hall", "10.0.0.2", 48210)};
    UseController();
    // Taken before the action, so that the unchanged receiver list can prove that no discovery
    // ran. A receiver is scripted, so a discovery pass would have changed it.
    const SenderStatus before = CurrentStatus(app());
    shell_.address = "10.0.0.5";
    RunPrimaryAction();
    // The missing display is noticed first, although a valid address is typed.
    EXPECT_EQ(app().notice, UiString(88));
    EXPECT_TRUE(SameColour(app().notice_colour, palette::kErrorText));
    EXPECT_EQ(script_->SessionCount(), 0u);
    EXPECT_EQ(CurrentStatus(app()).receivers, before.receivers) << "no discovery either";

    // A display, no address, nothing listed: a discovery pass instead.
    script_->displays = {{0, "DP-1", 1920, 1080}};
    // The controller keeps the displays of its last refresh, which was empty, so the new script
    // has to be read again.
    app().controller->RefreshDisplays();
    // A lone space is trimmed to nothing and counts as no address.
    shell_.address = " ";
    RunPrimaryAction();
    EXPECT_TRUE(app().notice.empty());
    EXPECT_EQ(CurrentStatus(app()).receivers.size(), 1u);
    EXPECT_EQ(script_->SessionCount(), 0u);

    // Listed receivers but none chosen (the page was not drawn): a notice.
    RunPrimaryAction();
    EXPECT_EQ(app().notice, UiString(87));
    EXPECT_EQ(script_->SessionCount(), 0u);
}

// A folder where the file should be makes the rename over it fail.
TEST_F(AppOpsTest, AHistoryOrSettingsThatCannotBeSavedSaySo) {
    // Each case pairs a file with the action that saves it and the number of the text expected
    // when saving fails.
    struct Case {
        const char* file;
        std::function<void(App&)> save;
        int notice;
    };
    const Case cases[] = {
        {kHistoryFileName,
         [](App& app) {
             AcceptHistoryEntry(app, {"Room", "10.0.0.5", 48210, 0, "t"});
         },
         114},
        {kPreferencesFileName, [](App& app) { SavePreferencesOrSaySo(app); }, 115},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path blocker = DataFilePath(c.file);
        std::filesystem::create_directories(blocker / "in-the-way");
        // Cleared first, so that a notice seen afterwards can only come from this save.
        app().notice.clear();
        c.save(app());
        EXPECT_EQ(app().notice, UiString(c.notice));
        EXPECT_TRUE(SameColour(app().notice_colour, palette::kErrorText));
        std::filesystem::remove_all(blocker);

        // With the folder gone the same save must succeed, which shows that the notice came from
        // the blocked file and not from the action itself.
        app().notice.clear();
        c.save(app());
        EXPECT_EQ(app().notice, "");
    }
}

TEST_F(AppOpsTest, ContentAndControlReceiverNeedAnAddressOrAReceiver) {
    UseController();
    shell_.picked_path = "/tmp/slides.pdf";
    // The target is checked before the file dialog opens, so the path prepared above is never
    // asked for.
    PickAndSendContent(app(), protocol::ContentKind::kDocument);
    EXPECT_EQ(app().notice, UiString(87));
    EXPECT_TRUE(shell_.picked_kinds.empty()) << "no file dialog";
    OpenControlReceiver(app());
    EXPECT_TRUE(shell_.opened_hosts.empty());

    script_->receivers = {Receiver("Hall", "10.0.0.2", 48210)};
    app().controller->DiscoverReceivers({});
    // Drawing selects Hall, which the next call opens because no address is typed. After that the
    // typed address wins over the selection, which gives the two hosts in this order.
    Draw();
    OpenControlReceiver(app());
    shell_.address = "\t10.0.0.5 ";
    OpenControlReceiver(app());
    EXPECT_EQ(shell_.opened_hosts, (std::vector<std::string>{"10.0.0.2", "10.0.0.5"}));

    // A refused send becomes a notice with the controller's words.
    shell_.picked_path = "";
    // An empty path still counts as a choice for the test shell, so the send goes ahead to the
    // controller, which refuses it.
    PickAndSendContent(app(), protocol::ContentKind::kPhoto);
    EXPECT_EQ(shell_.picked_kinds,
              (std::vector<protocol::ContentKind>{protocol::ContentKind::kPhoto}));
    EXPECT_EQ(app().notice, "file path is empty");
}

TEST(HistoryHostsTest, InOrderWithoutEmptiesOrRepeatsAtMost32) {
    std::vector<HistoryEntry> history = {{"a", "10.0.0.1", 48210, 0, ""},
                                         {"b", "", 48210, 0, ""},
                                         {"c", "10.0.0.1", 48300, 0, ""},
                                         {"d", "Room-PC", 48210, 0, ""}};
    EXPECT_EQ(HistoryHosts(history), (std::vector<std::string>{"10.0.0.1", "Room-PC"}));
    history.clear();
    for (int i = 0; i < 40; ++i) {
        history.push_back({"", "10.0.1." + std::to_string(i), 48210, 0, ""});
    }
    const std::vector<std::string> hosts = HistoryHosts(history);
    ASSERT_EQ(hosts.size(), 32u);
    EXPECT_EQ(hosts.back(), "10.0.1.31");
}

}  // namespace
}  // namespace nimbrel
