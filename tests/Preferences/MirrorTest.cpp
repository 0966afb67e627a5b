// The preference mirror against the simulated desktop on loopback.
#include "BoundObject.h"
#include "ChannelTesting/ServiceLink.h"
#include "CorvaKit/Data/TBData.h"
#include "CorvaKit/Data/TBPayload.h"
#include "DesktopPeer/PeerPreferences.h"
#include "PreferencesFixture.h"

#include <gmock/gmock.h>

namespace {

using prefs_test::Announcements;
using prefs_test::BoundObject;
using prefs_test::PreferencesFixture;
using vxpeer::PeerPreferences;
using D = pf::Value::Dictionary;
using A = pf::Value::Array;

class MirrorTest : public PreferencesFixture, public ::testing::WithParamInterface<vxpeer::LinkShape> {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        link_ = std::make_unique<vxtest::ServiceLink>(vxtest::ServiceLinkOptions{
            .shape = GetParam(), .setUp = [this](vxpeer::DesktopPeer& peer) { desktop_.attach(peer); }});
    }
    void TearDown() override {
        link_.reset();
        PreferencesFixture::TearDown();
    }

    std::shared_ptr<TBPreferencesService> clientService() {
        return TBService::clientServiceWithChannel<TBPreferencesService>(link_->channel(TBChannelPreferences));
    }
    // Waits for the desktop to have received `count` commands.
    bool desktopReceived(size_t count) {
        return desktop_.waitFor([&] { return desktop_.received().size() >= count; });
    }

    PeerPreferences desktop_{pf::Value(D{{"showStrokeLine", false}, {"preferredPenType", 3}, {"serverUseColorSync", false}})};
    std::unique_ptr<vxtest::ServiceLink> link_;
};

TEST_P(MirrorTest, ADesktopChangeReachesABoundPropertyAndBack) {
    auto prefs = clientService();
    auto manager = std::make_shared<BoundObject>();
    prefs->addBind("showStrokeLine", manager, D{});
    prefs->addBind("strokeLineFadeInterval", manager, D{});
    prefs->addBind("preferredPenType", manager, D{});
    ASSERT_TRUE(manager->showStrokeLine);  // the factory default until the desktop speaks
    ASSERT_TRUE(link_->connect());

    // The desktop's store replaces the tablet's when it connects.
    ASSERT_TRUE(desktop_.sendInit());
    ASSERT_TRUE(pump([&] { return manager->preferredPenType == 3; }));
    EXPECT_FALSE(manager->showStrokeLine);
    EXPECT_EQ(stored(), desktop_.store());

    // Then single changes.
    ASSERT_TRUE(desktop_.set("strokeLineFadeInterval", 0.3));
    ASSERT_TRUE(pump([&] { return manager->strokeLineFadeInterval == 0.3; }));
    ASSERT_TRUE(desktop_.remove("showStrokeLine"));
    ASSERT_TRUE(pump([&] { return manager->showStrokeLine; }));  // back to the factory default

    // And back: the object's change reaches the desktop as one set message.
    manager->set(manager->preferredPenType, int64_t{6}, "preferredPenType");
    ASSERT_TRUE(desktop_.waitFor([&] { return desktop_.value("preferredPenType") == pf::Value(6); }));
    EXPECT_EQ(prefs->preferredPenType(), 6u);
    // The stream keeps order: nothing the desktop sent came back before it, and nothing after.
    manager->set(manager->strokeLineFadeInterval, 0.5, "strokeLineFadeInterval");
    ASSERT_TRUE(desktopReceived(2));
    auto received = desktop_.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type, PeerPreferences::kSet);
    EXPECT_EQ(received[0].payload, pf::Value(D{{"preferredPenType", 6}}));
    EXPECT_EQ(received[1].payload, pf::Value(D{{"strokeLineFadeInterval", 0.5}}));
    // The first copy, the desktop's init and its own change: the change was not copied back to it.
    EXPECT_EQ(manager->sets["preferredPenType"], 3);
    EXPECT_TRUE(desktop_.failures().empty()) << desktop_.failures().front();
}

TEST_P(MirrorTest, LocalChangesSendOneMessageEachAndLocalKeysStay) {
    auto prefs = clientService();
    ASSERT_TRUE(link_->connect());
    prefs->setPreferredPenType(6);
    prefs->setPreferredPenType(6);  // unchanged, still sent
    prefs->setObject(1, "clientPanelShown");
    prefs->setRegisteredEmailString(std::nullopt);
    prefs->removeObjectForKey("handedness");
    prefs->setServerDisplayMiniHud(true);  // the desktop's own settings travel from the tablet
    ASSERT_TRUE(desktopReceived(5));
    auto received = desktop_.received();
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[0].payload, pf::Value(D{{"preferredPenType", 6}}));
    EXPECT_EQ(received[1].payload, pf::Value(D{{"preferredPenType", 6}}));
    EXPECT_EQ(received[2].payload, pf::Value(D{{"registeredEmailString", D{{"nu", "ll"}}}}));
    EXPECT_EQ(received[3].type, PeerPreferences::kRemove);
    EXPECT_EQ(received[3].payload, pf::Value(A{"handedness"}));
    EXPECT_EQ(received[4].payload, pf::Value(D{{"serverDisplayMiniHud", true}}));
    EXPECT_EQ(stored().get("clientPanelShown"), pf::Value(1));  // kept, never sent
    EXPECT_TRUE(desktop_.failures().empty()) << desktop_.failures().front();
}

TEST_P(MirrorTest, AChangeMadeWhileDisconnectedIsReplacedByTheDesktops) {
    auto prefs = clientService();
    prefs->setHandedness(1);  // not connected: not sent
    ASSERT_TRUE(link_->connect());
    desktop_.set("handedness", 0);
    ASSERT_TRUE(pump([&] { return prefs->handedness() == 0; }));
    desktop_.sendInit();
    ASSERT_TRUE(pump([&] { return prefs->preferredPenType() == 3; }));
    EXPECT_EQ(stored(), desktop_.store());
    EXPECT_TRUE(desktop_.received().empty());
}

TEST_P(MirrorTest, MalformedCommandsChangeNothing) {
    auto prefs = clientService();
    prefs->setSidebarPosition(5);
    ASSERT_TRUE(link_->connect());
    Announcements heard(*prefs);
    desktop_.sendRaw(PeerPreferences::kInit, pf::Value(A{"sidebarPosition"}));  // an init of no dictionary
    desktop_.sendRaw(PeerPreferences::kInit, pf::Value("everything"));
    desktop_.sendRaw(PeerPreferences::kSet, pf::Value(A{"sidebarPosition", 1}));
    desktop_.sendRaw(PeerPreferences::kRemove, pf::Value(D{{"sidebarPosition", 1}}));
    desktop_.sendRaw(PeerPreferences::kRemove, pf::Value(A{7, D{}}));  // no keys among them
    desktop_.sendRawBytes(PeerPreferences::kSet, vxpeer::Bytes{0x1f, 0xff, 0x00, 0x42});
    desktop_.sendRawBytes(PeerPreferences::kInit, vxpeer::Bytes{});
    desktop_.sendRaw(9, pf::Value(D{{"sidebarPosition", 1}}));  // no such command
    // Whatever came before it has been handled once this one is.
    desktop_.set("marker", 1);
    ASSERT_TRUE(pump([&] { return prefs->objectForKey("marker") == pf::Value(1); }));
    EXPECT_EQ(heard.keys, (std::vector<std::string>{"marker"}));
    EXPECT_EQ(stored(), pf::Value(D{{"sidebarPosition", 5}, {"marker", 1}}));
    EXPECT_TRUE(desktop_.received().empty());
}

// The set message {"expanding": a}, where each of nineteen arrays lists the next one twice: 83
// bytes that expand to 262,144 leaves.
vxpeer::Bytes expandingSet() {
    std::vector<uint8_t> objects = {0xD1, 1, 2, 0x59, 'e', 'x', 'p', 'a', 'n', 'd', 'i', 'n', 'g'};
    std::vector<uint8_t> offsets = {8, 11};
    for (uint8_t i = 0; i < 19; ++i) {
        offsets.push_back(uint8_t(8 + objects.size()));
        objects.insert(objects.end(), {0xA2, uint8_t(i + 3), uint8_t(i + 3)});
    }
    offsets.push_back(uint8_t(8 + objects.size()));
    objects.insert(objects.end(), {0x54, 'l', 'e', 'a', 'f'});
    std::vector<uint8_t> plist = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    plist.insert(plist.end(), objects.begin(), objects.end());
    const uint8_t tableOffset = uint8_t(plist.size());
    plist.insert(plist.end(), offsets.begin(), offsets.end());
    std::vector<uint8_t> trailer(32, 0);
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = uint8_t(offsets.size());
    trailer[31] = tableOffset;
    plist.insert(plist.end(), trailer.begin(), trailer.end());
    auto payload = TBCompress(TBData::dataWithBytes(plist.data(), plist.size()));
    return payload ? vxpeer::Bytes(payload->bytes(), payload->bytes() + payload->length()) : vxpeer::Bytes{};
}

// What the settings file could not hold and read back is refused as it arrives; values at the edge
// are stored, and the file still opens afterwards with everything in it.
TEST_P(MirrorTest, ValuesTheStoreCouldNotReadBackAreRefusedOnReceipt) {
    auto nested = [](int levels) {
        pf::Value v = 1;
        for (int i = 0; i < levels; ++i) v = pf::Value(A{v});
        return v;
    };
    const std::string large(60000, 'm');
    const std::string withNul("a\0b", 3);
    const vxpeer::Bytes expanding = expandingSet();
    ASSERT_LT(expanding.size(), 160u);

    auto prefs = clientService();
    ASSERT_TRUE(link_->connect());
    Announcements heard(*prefs);
    // In a set, a value's leaf lies one level below the value; in the file, three.
    desktop_.set("tooDeep", nested(pf::kMaxValueDepth - 1));
    desktop_.sendRaw(PeerPreferences::kInit, pf::Value(D{{"tooDeep", nested(pf::kMaxValueDepth - 1)}}));
    desktop_.sendRawBytes(PeerPreferences::kSet, expanding);
    desktop_.set("deepest", nested(pf::kMaxValueDepth - 2));
    desktop_.set("button0Title", large);
    desktop_.set("button1Title", withNul);
    desktop_.set("marker", 1);
    ASSERT_TRUE(pump([&] { return prefs->objectForKey("marker") == pf::Value(1); }));
    // Changes that wait together for the main thread are announced in key order, not arrival order.
    EXPECT_THAT(heard.keys, ::testing::UnorderedElementsAre("deepest", "button0Title", "button1Title", "marker"));
    EXPECT_EQ(prefs->button1Title().value_or(""), withNul);

    prefs->flushDesktopChanges();  // written at the next interval otherwise
    auto reopened = pf::UserDefaults::open(dir_, "defaults");
    EXPECT_FALSE(std::filesystem::exists(defaults_->path() + ".corrupt"));
    EXPECT_EQ(reopened->object("TBPreferencesService"),
              pf::Value(D{{"deepest", nested(pf::kMaxValueDepth - 2)},
                          {"button0Title", large},
                          {"button1Title", withNul},
                          {"marker", 1}}));
}

// A key's changes land in arrival order; those that wait together for the main thread are one
// change to the newest.
TEST_P(MirrorTest, CommandsApplyInArrivalOrder) {
    auto prefs = clientService();
    ASSERT_TRUE(link_->connect());
    Announcements heard(*prefs);
    for (int i = 1; i <= 20; ++i) desktop_.set("sidebarPosition", i);
    ASSERT_TRUE(pump([&] { return heard.values["sidebarPosition"] == pf::Value(20); }));
    EXPECT_EQ(prefs->sidebarPosition(), 20);
    EXPECT_GE(heard.keys.size(), 1u);
    EXPECT_LE(heard.keys.size(), 20u);
}

TEST_P(MirrorTest, AServerSendsItsStoreOnConnectAndKeepsItsOwnKeys) {
    // The desktop's half of the service, run on the tablet's channel: what the desktop does.
    auto server = TBService::serverServiceWithChannel<TBUserDefaultsService>(link_->channel(TBChannelPreferences));
    server->setObject(2, "handedness");  // not connected: the next init carries it
    ASSERT_TRUE(link_->connect());
    ASSERT_TRUE(desktopReceived(1));
    server->setObject(true, "serverDisplayMiniHud");  // the server's own: stays
    server->setObject(true, "clientThing");           // the client's: sent
    ASSERT_TRUE(desktopReceived(2));
    auto received = desktop_.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type, PeerPreferences::kInit);
    EXPECT_EQ(received[0].payload, pf::Value(D{{"handedness", 2}}));
    EXPECT_EQ(received[1].payload, pf::Value(D{{"clientThing", true}}));
    EXPECT_EQ(defaults_->object("TBUserDefaultsService").get("serverDisplayMiniHud"), pf::Value(true));
}

INSTANTIATE_TEST_SUITE_P(Links, MirrorTest, ::testing::Values(vxpeer::LinkShape::wifi, vxpeer::LinkShape::cable),
                         [](const auto& info) { return info.param == vxpeer::LinkShape::wifi ? "wifi" : "cable"; });

}  // namespace
