/*
 * Checks the preferences service against the fresh store the fixture gives each test: the factory
 * table, typed getters that fall back to defaults or to their kind's empty value, the null
 * placeholder, geometry text forms, change announcements and the desktop's init, set and remove
 * commands. Most tests build an offline service, act through setters or applyCommand, then compare
 * stored(), the raw dictionary in the user defaults, with what getters and Announcements report.
 * The flood test replaces the clock and the write hook so it can count file writes, and it
 * delivers messages through streamDidReceiveMessages, so the main loop must be pumped before
 * results show. A server-role service shows that init commands are refused.
 */
#include <cmath>
#include <limits>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "Platform/Foundation/BinaryPlistCheck.h"
#include "Platform/Foundation/Clock.h"
#include "PreferencesFixture.h"

namespace {

using prefs_test::Announcements;
using prefs_test::PreferencesFixture;
using D = pf::Value::Dictionary;

class PreferencesServiceTest : public PreferencesFixture {};

TEST_F(PreferencesServiceTest, FactoryDefaultsAreTheWholeTable) {
    // Only the keys that are not button keys are listed here. The loop below adds a title and an
    // enabled flag for each of the eight buttons, so 22 + 16 = 38 entries, the count checked after
    // the comparison.
    D expected = {
        {"showManualWiFiInDiscoveryScreen", false},
        {"serverDisplayMiniHud", false},
        {"serverStargateProportionalResize", true},
        {"serverConnectivityNetEnabled", true},
        {"serverConnectivityWireEnabled", true},
        {"showStrokeLine", true},
        {"useRetinaResolution", true},
        {"strokeLineFadeInterval", 0.15},
        {"preferredPenType", 0},
        {"handedness", 0},
        {"pressureCurve",
         D{{"v", 1}, {"gain", 1.239}, {"controlPointX", 0.032}, {"controlPointY", 0.435}, {"minimumValue", 0.04}, {"maximumValue", 1.0}}},
        {"fingerPenDownDelayTimeInterval", 0.09},
        {"hideCursorWhileDrawing", false},
        {"sidebarHidden", true},
        {"optionsKeysHidden", true},
        {"useTranslucentSidebar", true},
        {"sidebarPosition", 16},
        {"optionsKeysPosition", 24},
        {"ringCenterPoint", "{ -100, -100 }"},
        {"screenSelectionMaskAlphaValue", 0.7},
        {"serverMaxThroughput", 15728640},
        {"serverUseColorSync", true},
    };
    // The second title uses a Unicode minus sign, not an ASCII hyphen, and the comparison is
    // exact, so the character matters.
    const char* titles[] = {"Brush +", "Brush −", "Eraser", "Brush", "Undo", "Redo", "Zoom In", "Zoom Out"};
    for (int i = 0; i < 8; ++i) {
        expected["button" + std::to_string(i) + "Title"] = titles[i];
        expected["button" + std::to_string(i) + "Enabled"] = true;
        // The key-code transformer knows no key names, so no button has a default shortcut.
    }
    pf::Value defaults = TBPreferencesService::factoryDefaults();
    EXPECT_EQ(defaults, pf::Value(expected)) << defaults.description();
    EXPECT_EQ(defaults.size(), 38u);
    // Kinds as the desktop reads them.
    EXPECT_TRUE(defaults.get("showStrokeLine").isBoolean());
    EXPECT_TRUE(defaults.get("strokeLineFadeInterval").isReal());
    EXPECT_TRUE(defaults.get("sidebarPosition").isInteger());

    // The per-button helper answers only that button's two keys. Its title comes from the second
    // argument, and neither the third nor the last argument appears in the result.
    EXPECT_EQ(TBPreferencesService::factoryDefaultsForButtonIndex(3, "T", "B", 0),
              pf::Value(D{{"button3Title", "T"}, {"button3Enabled", true}}));
}

// Over an empty store, each getter answers the factory default. Keys missing from the table answer
// their kind's empty value: zero, false, an empty rect or no object.
TEST_F(PreferencesServiceTest, FreshInstallReadings) {
    auto prefs = offlineService();
    EXPECT_TRUE(prefs->showStrokeLine());
    EXPECT_DOUBLE_EQ(prefs->strokeLineFadeInterval(), 0.15);
    EXPECT_DOUBLE_EQ(prefs->fingerPenDownDelayTimeInterval(), 0.09);
    EXPECT_DOUBLE_EQ(prefs->screenSelectionMaskAlphaValue(), 0.7);
    EXPECT_EQ(prefs->ringCenterPoint(), TBPointMake(-100, -100));
    EXPECT_EQ(prefs->sidebarPosition(), 16);
    EXPECT_EQ(prefs->optionsKeysPosition(), 24);
    EXPECT_EQ(prefs->serverMaxThroughput(), 15728640);
    EXPECT_EQ(prefs->preferredPenType(), 0u);
    // numPenButtons is not in the factory table, so it reads as 0 rather than as a default.
    EXPECT_EQ(prefs->numPenButtons(), 0u);
    EXPECT_FALSE(prefs->preferredPenModel());
    EXPECT_FALSE(prefs->registeredEmailString());
    EXPECT_FALSE(prefs->hideCursorWhileDrawing());
    // The selected frame has no default, so it reads as the empty rect.
    EXPECT_EQ(prefs->serverSelectedFrame(), TBRect{});
    EXPECT_EQ(prefs->button4Title(), "Undo");
    EXPECT_EQ(prefs->buttonTitle(7), "Zoom Out");
    EXPECT_TRUE(prefs->button5Enabled());
    EXPECT_FALSE(prefs->serverButton4Shortcut());
    EXPECT_FALSE(prefs->stylusButton0Shortcut());
    ASSERT_TRUE(prefs->pressureCurve());
    EXPECT_TRUE(prefs->pressureCurve()->isEqual(*TBPressureCurve::defaultPressureCurve()));
    EXPECT_EQ(prefs->pressureCurve(), prefs->pressureCurve());  // the one object kept for the key
    // Nothing was written by reading.
    EXPECT_TRUE(stored().isNull());
}

// A null value is stored as a placeholder instead of removing the key. That is why the getter then
// answers false, while removing the key brings the default back.
TEST_F(PreferencesServiceTest, NilIsStoredAsThePlaceholder) {
    auto prefs = offlineService();
    prefs->setObject(pf::Value(), "showStrokeLine");
    EXPECT_EQ(stored().get("showStrokeLine"), pf::Value(D{{"nu", "ll"}}));
    EXPECT_EQ(prefs->dictionaryRepresentation().get("showStrokeLine"), TBUserDefaultsNullPlaceholder());
    // objectForKey turns the stored placeholder back into a null value, although
    // dictionaryRepresentation shows the placeholder itself.
    EXPECT_TRUE(prefs->objectForKey("showStrokeLine").isNull());
    EXPECT_FALSE(prefs->showStrokeLine());  // nil, not the factory default

    // A null curve clears the curve rather than restoring the factory one.
    prefs->setPressureCurve(nullptr);
    EXPECT_FALSE(prefs->pressureCurve());

    prefs->removeObjectForKey("showStrokeLine");
    EXPECT_TRUE(prefs->showStrokeLine());
    // Removing deletes the entry from the stored dictionary; no placeholder is left.
    EXPECT_FALSE(stored().contains("showStrokeLine"));

    // A button title set to nil is the empty text, not the default title.
    prefs->setButton3Title(std::nullopt);
    EXPECT_EQ(stored().get("button3Title"), pf::Value(""));
    EXPECT_EQ(prefs->button3Title(), "");
    // Any other text set to nil is nil.
    prefs->setRegisteredEmailString("a@b.c");
    prefs->setRegisteredEmailString(std::nullopt);
    EXPECT_EQ(stored().get("registeredEmailString"), TBUserDefaultsNullPlaceholder());
}

// Each typed getter accepts only a stored value of its own kind, and anything else reads as that
// kind's empty value. Numbers of another range are converted, as the cases below show.
TEST_F(PreferencesServiceTest, TypedGettersTakeOnlyTheirKind) {
    auto prefs = offlineService();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Stored values of another kind, as a desktop may send them, read as the kind's empty value.
    prefs->setObject("yes", "showStrokeLine");
    prefs->setObject("12", "sidebarPosition");
    // A dictionary where a real is expected reads as 0.
    prefs->setObject(pf::Value::dictionary(), "strokeLineFadeInterval");
    // A number where point text is expected reads as the zero point.
    prefs->setObject(5, "ringCenterPoint");
    prefs->setObject(7, "preferredPenModel");
    // NaN read through an integer getter gives 0.
    prefs->setObject(nan, "optionsKeysPosition");
    // Read as an integer, 1e300 is clamped to the largest int64 instead of wrapping.
    prefs->setObject(1e300, "serverMaxThroughput");
    // Read through the unsigned getter below, -1 comes back as the largest uint64 value.
    prefs->setObject(-1, "preferredPenType");
    prefs->setObject(pf::Value::array(), "pressureCurve");
    EXPECT_FALSE(prefs->showStrokeLine());
    EXPECT_EQ(prefs->sidebarPosition(), 0);
    EXPECT_EQ(prefs->strokeLineFadeInterval(), 0);
    EXPECT_EQ(prefs->ringCenterPoint(), TBPoint{});
    EXPECT_FALSE(prefs->preferredPenModel());
    EXPECT_EQ(prefs->optionsKeysPosition(), 0);
    EXPECT_EQ(prefs->serverMaxThroughput(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(prefs->preferredPenType(), std::numeric_limits<uint64_t>::max());  // as stored, for the pen to judge
    // Read as a float, 1e300 is past the float range and gives infinity.
    EXPECT_TRUE(std::isinf(prefs->floatForKey("serverMaxThroughput")));
    // A curve form that does not load leaves the kept object as it was.
    ASSERT_TRUE(prefs->pressureCurve());
    // The comparison is with a default-constructed curve, not with defaultPressureCurve().
    EXPECT_TRUE(prefs->pressureCurve()->isEqual(TBPressureCurve()));
}

TEST_F(PreferencesServiceTest, GeometryTextFormsParseAndPrintExactly) {
    auto prefs = offlineService();
    // Geometry is stored as brace text: "{{x, y}, {w, h}}" for a rect and "{a, b}" for a size or
    // point.
    prefs->setServerSelectedFrame(TBRectMake(1.5, -2, 1024, 768.25));
    EXPECT_EQ(stored().get("serverSelectedFrame"), pf::Value("{{1.5, -2}, {1024, 768.25}}"));
    EXPECT_EQ(prefs->serverSelectedFrame(), TBRectMake(1.5, -2, 1024, 768.25));
    prefs->setServerClientSize(TBSizeMake(0.1, 1e-7));
    // Numbers print in the shortest form that reads back to the same double, with a two-digit
    // exponent, so 1e-7 appears as 1e-07.
    EXPECT_EQ(stored().get("serverClientSize"), pf::Value("{0.1, 1e-07}"));
    EXPECT_EQ(prefs->serverClientSize(), TBSizeMake(0.1, 1e-7));  // shortest form that reads back exactly
    prefs->setRingCenterPoint(TBPointMake(-100, -100));
    // The writer puts no space inside the braces, while the factory default text does. Both forms
    // parse, as the reads after the table show.
    EXPECT_EQ(stored().get("ringCenterPoint"), pf::Value("{-100, -100}"));

    // Whitespace, a leading plus sign and exponents are accepted. Any text of the wrong shape
    // reads as the empty rect, never as a partial one: a short inner pair, four flat numbers,
    // empty text, or nan with a missing closing brace.
    const struct {
        const char* text;
        TBRect rect;
    } reads[] = {
        {"{{1, 2}, {3, 4}}", TBRectMake(1, 2, 3, 4)},
        {"{ { 1 , 2 } , { 3 , 4 } }", TBRectMake(1, 2, 3, 4)},
        {"{{-0.5, 1e3}, {+2, 4.25}}", TBRectMake(-0.5, 1000, 2, 4.25)},
        {"{{1, 2}, {3}}", TBRect{}},
        {"{1, 2, 3, 4}", TBRect{}},
        {"", TBRect{}},
        {"{{nan, 2}, {3, 4}", TBRect{}},
    };
    for (const auto& r : reads) {
        // setObject stores the raw text and skips the setter's printing, so only the parsing is
        // tested.
        prefs->setObject(r.text, "serverSelectedFrame");
        EXPECT_EQ(prefs->serverSelectedFrame(), r.rect) << r.text;
    }
    prefs->setObject("{ -100, -100 }", "ringCenterPoint");
    EXPECT_EQ(prefs->ringCenterPoint(), TBPointMake(-100, -100));
    prefs->setObject("{3,4}", "serverClientSize");
    EXPECT_EQ(prefs->serverClientSize(), TBSizeMake(3, 4));
}

TEST_F(PreferencesServiceTest, AccessorKeysAreTheirNames) {
    // A name starting with "set" and a capital letter loses that prefix and any trailing colon,
    // and its capital becomes lowercase. "settings" stays whole, so a lowercase letter after "set"
    // does not make a setter name.
    EXPECT_EQ(TBUserDefaultsService::keyForSelector("showStrokeLine"), "showStrokeLine");
    EXPECT_EQ(TBUserDefaultsService::keyForSelector("setShowStrokeLine:"), "showStrokeLine");
    EXPECT_EQ(TBUserDefaultsService::keyForSelector("setButton3Title"), "button3Title");
    EXPECT_EQ(TBUserDefaultsService::keyForSelector("settings"), "settings");

    // Every accessor pair writes and reads its own key.
    auto prefs = offlineService();
    prefs->setHandedness(1);
    prefs->setNumPenButtons(2);
    prefs->setPreferredPenModel("Stylus");
    prefs->setSidebarHidden(false);
    prefs->setButton6Enabled(false);
    prefs->setStylusButton1Shortcut(std::make_shared<TBKeyboardShortcut>(55, TBModifierFlagCommand));
    prefs->setServerButton2Shortcut(std::make_shared<TBKeyboardShortcut>(14, 0));
    // One snapshot of the store is checked against the key each setter should have written.
    pf::Value s = stored();
    EXPECT_EQ(s.get("handedness"), pf::Value(1));
    EXPECT_EQ(s.get("numPenButtons"), pf::Value(2));
    EXPECT_EQ(s.get("preferredPenModel"), pf::Value("Stylus"));
    EXPECT_EQ(s.get("sidebarHidden"), pf::Value(false));
    EXPECT_EQ(s.get("button6Enabled"), pf::Value(false));
    // Shortcuts are stored in their plist form, not as objects.
    EXPECT_EQ(s.get("stylusButton1Shortcut"), TBKeyboardShortcut(55, TBModifierFlagCommand).plist());
    EXPECT_EQ(s.get("serverButton2Shortcut"), TBKeyboardShortcut(14, 0).plist());
    ASSERT_TRUE(prefs->stylusButton1Shortcut());
    // Reading rebuilds the shortcut from its plist. This one is expected to report that it holds a
    // modifier key only.
    EXPECT_TRUE(prefs->stylusButton1Shortcut()->isOnlyModifierKey());
    EXPECT_EQ(*prefs->serverButtonShortcut(2), TBKeyboardShortcut(14, 0));
    EXPECT_FALSE(prefs->buttonEnabled(6));
    // Index 8 and index -1 are outside the eight buttons. They answer false or nothing rather than
    // failing.
    EXPECT_FALSE(prefs->buttonEnabled(8));
    EXPECT_FALSE(prefs->buttonTitle(-1));
}

TEST_F(PreferencesServiceTest, ChangesAnnounceOnlyWhatChanged) {
    auto prefs = offlineService();
    Announcements heard(*prefs);
    prefs->setSidebarPosition(16);  // stored now, though equal to the default: announced
    prefs->setSidebarPosition(16);  // same stored value: not announced
    prefs->setSidebarPosition(20);
    prefs->removeObjectForKey("sidebarPosition");
    prefs->removeObjectForKey("sidebarPosition");  // nothing there: not announced
    // There are three announcements: the first write, the change to 20 and the first removal. The
    // repeated set and the repeated remove leave the store as it was.
    EXPECT_EQ(heard.keys, (std::vector<std::string>{"sidebarPosition", "sidebarPosition", "sidebarPosition"}));
    EXPECT_EQ(heard.values["sidebarPosition"], pf::Value(16));  // read through the getter: the default again
}

TEST_F(PreferencesServiceTest, InitReplacesTheStoreAndAnnouncesOnlyChangedKeys) {
    auto prefs = offlineService();
    prefs->setSidebarPosition(1);
    prefs->setHandedness(1);
    prefs->setShowStrokeLine(false);
    Announcements heard(*prefs);
    // Init replaces the whole stored dictionary. Old and new are compared key by key: a key kept
    // with an equal value (sidebarPosition) is not announced, while changed, added and dropped
    // keys are.
    prefs->applyCommand({TBUserDefaultsMessageInit,
                         pf::Value(D{{"sidebarPosition", 1}, {"handedness", 0}, {"serverUseColorSync", false}})});
    EXPECT_EQ(stored(), pf::Value(D{{"sidebarPosition", 1}, {"handedness", 0}, {"serverUseColorSync", false}}));
    // handedness changed, showStrokeLine went, serverUseColorSync came; sidebarPosition stayed.
    EXPECT_EQ(heard.keys, (std::vector<std::string>{"handedness", "serverUseColorSync", "showStrokeLine"}));
    // Init dropped showStrokeLine, so it reads the factory default again.
    EXPECT_TRUE(prefs->showStrokeLine());

    // Set and remove from the desktop: stored as received, placeholder included.
    heard.keys.clear();
    // A set carrying the placeholder stores it as received, so the getter answers false, not the
    // default.
    prefs->applyCommand({TBUserDefaultsMessageSet, pf::Value(D{{"showStrokeLine", TBUserDefaultsNullPlaceholder()}})});
    EXPECT_FALSE(prefs->showStrokeLine());
    prefs->applyCommand({TBUserDefaultsMessageSet, pf::Value(D{{"sidebarPosition", 1}})});  // unchanged
    // Remove takes an array of key names. A name with nothing stored is skipped without an
    // announcement.
    prefs->applyCommand({TBUserDefaultsMessageRemove, pf::Value(pf::Value::Array{"handedness", "absent"})});
    EXPECT_EQ(heard.keys, (std::vector<std::string>{"showStrokeLine", "handedness"}));
    EXPECT_FALSE(stored().contains("handedness"));
}

TEST_F(PreferencesServiceTest, CommandsKeepTheirShapeOrAreDropped) {
    using A = pf::Value::Array;
    // The plist is sent through the wire encoder and back into a reader, so parsing starts from
    // real message bytes.
    auto read = [](uint8_t type, const pf::Value& plist) {
        auto payload = TBWriteData::writeDataWithPropertyList(plist);
        auto message = TBReadData::readDataWithWriteData(payload);
        return TBUserDefaultsReadCommand(*message, type);
    };
    // Type 1 and type 2 need a dictionary. Type 3 needs an array and keeps only its strings. Type
    // 0, type 4 and any wrong shape give no command.
    const struct {
        uint8_t type;
        pf::Value plist;
        std::optional<pf::Value> payload;
    } cases[] = {
        {1, pf::Value(D{{"a", 1}}), pf::Value(D{{"a", 1}})},
        {1, pf::Value(A{"a"}), std::nullopt},  // the store stays a dictionary: ignored
        {1, pf::Value("a"), std::nullopt},
        {2, pf::Value(D{{"a", TBUserDefaultsNullPlaceholder()}}), pf::Value(D{{"a", TBUserDefaultsNullPlaceholder()}})},
        {2, pf::Value(A{"a"}), std::nullopt},
        {3, pf::Value(A{"a", 1, D{}, "b"}), pf::Value(A{"a", "b"})},
        {3, pf::Value(D{{"a", 1}}), std::nullopt},
        {4, pf::Value(D{{"a", 1}}), std::nullopt},
        {0, pf::Value(D{{"a", 1}}), std::nullopt},
    };
    for (const auto& c : cases) {
        auto command = read(c.type, c.plist);
        ASSERT_EQ(command.has_value(), c.payload.has_value()) << int(c.type) << " " << c.plist.description();
        if (command) {
            EXPECT_EQ(command->payload, *c.payload) << int(c.type);
        }
    }
    // An empty message holds no plist, so even a valid type yields nothing.
    auto empty = TBReadData::readDataWithBytes("", 0);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(TBUserDefaultsReadCommand(*empty, 1));
}

// A desktop that floods the preference channel: main's backlog holds one task however many
// messages wait, a key's newest value wins, the file is written once per interval rather than once
// a message, and the desktop's share of the store is bounded so the program's own settings are
// still written.
TEST_F(PreferencesServiceTest, ADesktopFloodIsCoalescedBoundedAndLeavesRoomForOwnSettings) {
    // With a manual clock, the deferred write happens only when the test advances the time.
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    auto prefs = offlineService();
    size_t writes = 0;
    // The hook counts each write step and lets it go ahead by answering true.
    defaults_->setWriteHookForTesting([&](pf::UserDefaults::WriteStep) {
        ++writes;
        return true;
    });
    auto deliver = [&](uint8_t type, const pf::Value& plist) {
        std::shared_ptr<TBReadData> message =
            TBReadData::readDataWithWriteData(TBWriteData::writeDataWithPropertyList(plist));
        prefs->streamDidReceiveMessages(TBMessages(&message, 1), type);
    };

    // This count is taken before delivery, so only tasks the flood adds are measured.
    const size_t waitingBefore = pf::mainRunLoop().pendingCount();
    for (int i = 0; i < 2000; ++i) deliver(TBUserDefaultsMessageSet, pf::Value(D{{"sidebarPosition", i}}));
    // These are 500 more distinct keys than the backlog may hold.
    const size_t distinct = TBUserDefaultsService::kMaxPendingChanges + 500;
    for (size_t i = 0; i < distinct; ++i) deliver(TBUserDefaultsMessageSet, pf::Value(D{{"flood" + std::to_string(i), 1}}));
    EXPECT_LE(pf::mainRunLoop().pendingCount(), waitingBefore + 1) << "one task on main for the whole backlog";

    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(prefs->sidebarPosition(), 1999) << "the newest value of the key";
    size_t flooded = 0;
    const pf::Value all = stored();
    for (const auto& entry : all.asDictionary()) flooded += entry.first.rfind("flood", 0) == 0;
    // sidebarPosition arrived first and holds one slot of the bounded backlog. So
    // kMaxPendingChanges − 1 flood keys get in, and the later ones are dropped.
    EXPECT_EQ(flooded, TBUserDefaultsService::kMaxPendingChanges - 1) << "the backlog's keys are bounded";
    // The drop is logged once for the whole backlog, not once per dropped key.
    EXPECT_EQ(log_.count("preference changes from the desktop"), 1u);
    EXPECT_EQ(writes, 0u) << "not written per message";
    // Advancing by exactly the write-later interval is what lets the deferred write run.
    clock->advance(pf::UserDefaults::kWriteLaterInterval);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(writes, 1u) << "one write for the lot";

    // Large values until the desktop's share is used up: what passes it is refused.
    const std::vector<uint8_t> big(60000, 0x5A);
    // Each pass offers 60000 filler bytes under a new key, 80 × 60000 = 4,800,000 bytes in all.
    // Each pass is pumped so its store check runs before the next value arrives.
    for (int i = 0; i < 80; ++i) {
        deliver(TBUserDefaultsMessageSet, pf::Value(D{{"big" + std::to_string(i), pf::Value::data(big.data(), big.size())}}));
        pf::mainRunLoop().runUntilIdle();
    }
    // expandedSize measures the store as it would be written, which is the measure the budget
    // bounds.
    EXPECT_LE(pf::expandedSize(stored()), TBUserDefaultsService::kDesktopStoreBudget);
    EXPECT_GE(log_.count("they would pass its"), 1u);

    // The program's own settings are written at once, whatever the desktop did.
    prefs->setShowStrokeLine(false);
    // This writes straight to the defaults under a key outside the service. It must still succeed
    // although the desktop's share is full.
    ASSERT_TRUE(defaults_->set("TBDidConnectFirstTimeDate-v2", pf::Value::date(1000)));
    // A second store opened from the same directory reads the file, showing that the values
    // reached disk, not only memory.
    auto reread = pf::UserDefaults::open(dir_, "defaults");
    // No log line may report an unreadable file. Failing lines are cut to 300 characters to keep
    // the output short.
    for (const auto& line : log_.lines()) EXPECT_EQ(line.find("unreadable"), std::string::npos) << line.substr(0, 300);
    EXPECT_EQ(reread->object("TBDidConnectFirstTimeDate-v2"), pf::Value::date(1000));
    EXPECT_EQ(reread->object("TBPreferencesService").get("showStrokeLine"), pf::Value(false));
    // The flood's newest sidebar value reached the file as well.
    EXPECT_EQ(reread->object("TBPreferencesService").get("sidebarPosition"), pf::Value(1999));
}

TEST_F(PreferencesServiceTest, AnInitReachesOnlyAClient) {
    auto server = offlineService(TBPeerRoleServer);
    server->setSidebarPosition(3);
    server->applyCommand({TBUserDefaultsMessageInit, pf::Value(D{{"sidebarPosition", 9}})});
    // The server keeps its own value. The log text gives its role number as 1.
    EXPECT_EQ(server->sidebarPosition(), 3);
    EXPECT_EQ(log_.count("Init command can only be received by a client. My role is 1"), 1u);
}

TEST_F(PreferencesServiceTest, AStoreThatIsNoDictionaryReadsAsEmpty) {
    // A string is left where the service's dictionary belongs.
    defaults_->set("TBPreferencesService", "damaged");
    auto prefs = offlineService();
    EXPECT_EQ(prefs->sidebarPosition(), 16);
    // Getters fall back to the defaults, and the representation is empty, not the string.
    EXPECT_EQ(prefs->dictionaryRepresentation(), pf::Value::dictionary());
    prefs->setSidebarPosition(4);
    // The first write replaces the string with a fresh dictionary holding only that key.
    EXPECT_EQ(stored(), pf::Value(D{{"sidebarPosition", 4}}));
}

}  // namespace
