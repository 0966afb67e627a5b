// The session's state machine, its life cycle rules and the readers of the bootstrap messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Connectivity/Interface/TBBootstrapPhrases.h"
#include "Connectivity/Interface/TBSession.h"
#include "Connectivity/Interface/TBSessionProtocol.h"
#include "SessionTestSupport.h"

namespace {

using session_test::RecordingDelegate;

class Session : public session_test::SessionFixture {};

// The delegate's states end as {3, 5}, Pairing then Cancelled: the repeated Pairing adds no
// report, the backward Connecting is refused, and Established arriving after the cancel is
// dropped. The second cancel must not add another wasCancelled report, and every report must
// arrive on the main thread.
TEST_F(Session, StatesOnlyGrowAndNothingMovesOnAfterACancel) {
    auto session = std::make_shared<TBSession>(TBPeerRoleClient);
    auto delegate = std::make_shared<RecordingDelegate>();
    session->setDelegate(delegate);

    session->setState(TBSessionPairingState);
    session->setState(TBSessionPairingState);    // no change, no report
    session->setState(TBSessionConnectingState);  // backwards: an assertion line, no change
    EXPECT_EQ(session->state(), TBSessionPairingState);
    // Only a line naming both the broken rule and the exact pair of states counts, so an unrelated
    // assertion elsewhere cannot satisfy the test.
    bool asserted = false;
    for (const auto& line : log_.console()) {
        asserted |= line.find("_state < state || state == TBSessionCancelledState") != std::string::npos &&
                    line.find("going from TBSessionPairingState to TBSessionConnectingState, invalid progress") !=
                        std::string::npos;
    }
    EXPECT_TRUE(asserted);

    session->cancel();
    session->setState(TBSessionEstablishedState);  // a step finishing late
    EXPECT_EQ(session->state(), TBSessionCancelledState);
    EXPECT_EQ(delegate->states(), (std::vector<TBSessionState>{3, 5}));

    // Running the loop until idle delivers the queued main-thread reports before they are counted;
    // without it the count could read zero.
    session->cancel();
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(delegate->count("wasCancelled"), 1);
    EXPECT_FALSE(delegate->offMain());
}

// A second begin on the same session answers false and logs the refusal instead of starting again.
TEST_F(Session, BeginsOnceAndDescribesItsSockets) {
    auto session = std::make_shared<TBSession>(TBPeerRoleClient);
    EXPECT_TRUE(session->begin());
    EXPECT_FALSE(session->begin());
    bool logged = false;
    for (const auto& line : log_.console()) logged |= line.find("Session is already begun") != std::string::npos;
    EXPECT_TRUE(logged);

    // withoutAddresses blanks the pointer so the text compares equal on every run; a client
    // session that was never begun shows (null) in both socket places.
    EXPECT_EQ(utils_test::withoutAddresses(session->description()), "<TBSession:0x? (null) (null)>");
    EXPECT_FALSE(session->idle());
    session->setIdle(true);  // no super socket: nothing to do
    EXPECT_EQ(session->superSocket(), nullptr);
}

// Any value outside 0 to 6, negative ones included, is named as UnknownState followed by its
// number.
TEST(SessionState, Names) {
    const std::pair<TBSessionState, const char*> names[] = {
        {0, "TBSessionZeroState"},         {1, "TBSessionResovingState"},  {2, "TBSessionConnectingState"},
        {3, "TBSessionPairingState"},      {4, "TBSessionSettingUpState"}, {5, "TBSessionCancelledState"},
        {6, "TBSessionEstablishedState"},  {7, "UnknownState:7"},          {-1, "UnknownState:-1"},
    };
    for (const auto& [state, name] : names) EXPECT_EQ(TBSessionStateString(state), name);
}

TEST(SessionInfo, CarriesTheVersionBuildStampAndIdentity) {
    pf::Value info = TBSession::infoDictionary();
    EXPECT_EQ(info.get("TBConnectivityVersion"), pf::Value(12));
    // The date is always 11 characters because a one-digit day is padded with a space, the same
    // shape the strftime call below produces.
    EXPECT_EQ(info.get("TBBinaryDate").asString().size(), 11u);  // "Dec  9 2024"
    EXPECT_EQ(info.get("TBBinaryTime").asString().size(), 8u);   // "13:05:59"
    EXPECT_TRUE(info.get("TBHostName").isString());
    EXPECT_TRUE(info.get("CFBundleIdentifier").isString());
}

// The build stamp is the sources' date (the last commit's, or SOURCE_DATE_EPOCH's where set), not
// the clock's when the build ran: two builds of the same sources tell the desktop the same, and
// the programs built are the same.
TEST(SessionInfo, TheBuildStampIsTheSourcesDate) {
    // The expected stamp comes from SOURCE_DATE_EPOCH when it is set and not empty, and otherwise
    // from the commit time of the last git commit.
    std::string epoch = std::getenv("SOURCE_DATE_EPOCH") ? std::getenv("SOURCE_DATE_EPOCH") : "";
    if (epoch.empty()) {
        const std::string command = "git -C '" + std::string(VX_SOURCE_ROOT) + "' log -1 --format=%ct 2>/dev/null";
        if (FILE* git = ::popen(command.c_str(), "r")) {
            char line[32] = {};
            if (std::fgets(line, sizeof line, git)) epoch = line;
            ::pclose(git);
        }
    }
    // strtoll stops at the newline that fgets keeps, and answers 0 for empty or unreadable text,
    // so a checkout without history is skipped instead of failing.
    const std::time_t when = std::strtoll(epoch.c_str(), nullptr, 10);
    if (when <= 0) GTEST_SKIP() << "the sources have no history to date them by";
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char date[32], time[16];
    // The date and time are formatted in UTC, so the expectation does not move with the machine's
    // time zone.
    std::strftime(date, sizeof date, "%b %e %Y", &utc);
    std::strftime(time, sizeof time, "%H:%M:%S", &utc);
    const pf::Value info = TBSession::infoDictionary();
    EXPECT_EQ(info.get("TBBinaryDate").asString(), date);
    EXPECT_EQ(info.get("TBBinaryTime").asString(), time);
}

// The handshake length is checked here because the handshake-prefix reader case below cuts the
// phrase to 89 characters, one short of the full 90.
TEST(SessionPhrases, KeepTheirLengths) {
    EXPECT_EQ(kTBHandshakePhrase.size(), 90u);
    EXPECT_EQ(kTBWireHelloPhrase.size(), 44u);
    EXPECT_NE(kTBWireHelloPhrase.find("Vellumix"), std::string_view::npos);
}

// Each reader against the shapes a peer may send, with the code it must answer.
struct ReaderCase {
    const char* name;
    std::function<bool(const pf::Value&, TBError*)> read;
    pf::Value input;
    // A code of 0 means the reader must return true and leave the error empty; any other value is
    // the code that the error must carry.
    int64_t code;  // 0: accepted
};

pf::Value dict(std::initializer_list<std::pair<const char*, pf::Value>> entries) {
    pf::Value d = pf::Value::dictionary();
    for (const auto& [key, value] : entries) d.set(key, value);
    return d;
}

TEST(SessionReaders, AnswerTheCodeOfEachMalformedMessage) {
    // The two lambdas wrap readers that also take an output pointer, so that they fit the shared
    // (value, error) shape; passing nullptr for the output makes them only check validity.
    auto info = [](const pf::Value& v, TBError* e) { return TBSessionReadRemoteInfo(v, nullptr, e); };
    auto ping = [](const pf::Value& v, TBError* e) { return TBSessionReadServerPing(v, nullptr, e); };
    const std::string phrase(kTBHandshakePhrase);
    // Remote-info failures all use 2000, although a real number version such as 11.0 is accepted.
    // The ping reader accepts an integer verdict but answers 3001 for a string verdict. The done
    // message answers 3003 for a value that is not a string and 3004 for a string that differs,
    // even by one trailing space. The handshake reply answers 1000 for null, 1001 for a number or
    // for data holding the same bytes, and 1002 for the 89-character prefix.
    const ReaderCase cases[] = {
        {"info ok", info, dict({{"TBConnectivityVersion", 12}}), 0},
        {"info real version", info, dict({{"TBConnectivityVersion", 11.0}}), 0},
        {"info array", info, pf::Value::array(), 2000},
        {"info null", info, pf::Value(), 2000},
        {"info no version", info, dict({{"TBHostName", "x"}}), 2000},
        {"info string version", info, dict({{"TBConnectivityVersion", "12"}}), 2000},
        {"info container version", info, dict({{"TBConnectivityVersion", pf::Value::array()}}), 2000},
        {"ping ok", ping, dict({{"TBConnectivitySameVersion", true}}), 0},
        {"ping integer verdict", ping, dict({{"TBConnectivitySameVersion", 1}}), 0},
        {"ping string verdict", ping, dict({{"TBConnectivitySameVersion", "YES"}}), 3001},
        {"ping no verdict", ping, pf::Value::dictionary(), 3001},
        {"ping string", ping, pf::Value("ping"), 3001},
        {"done ok", TBSessionCheckVersionDone, pf::Value("TBConnectivityVersionDone"), 0},
        {"done number", TBSessionCheckVersionDone, pf::Value(1), 3003},
        {"done null", TBSessionCheckVersionDone, pf::Value(), 3003},
        {"done other", TBSessionCheckVersionDone, pf::Value("TBConnectivityVersionDone "), 3004},
        {"handshake ok", TBSessionCheckHandshakeReply, pf::Value(phrase), 0},
        {"handshake null", TBSessionCheckHandshakeReply, pf::Value(), 1000},
        {"handshake number", TBSessionCheckHandshakeReply, pf::Value(42), 1001},
        {"handshake data", TBSessionCheckHandshakeReply, pf::Value::data(phrase.data(), phrase.size()), 1001},
        {"handshake prefix", TBSessionCheckHandshakeReply, pf::Value(phrase.substr(0, 89)), 1002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBError error;
        // A reader's return value must match its case exactly: true only when the case expects
        // code 0.
        EXPECT_EQ(c.read(c.input, &error), c.code == 0);
        if (c.code == 0) {
            EXPECT_FALSE(error);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error.domain(), "TBSession");
            EXPECT_EQ(error.code(), c.code);
        }
    }
    // With real output pointers, a false verdict is read as false and version 4 is read as 4, so
    // the readers fill their outputs as well as validating.
    bool same = false;
    ASSERT_TRUE(TBSessionReadServerPing(dict({{"TBConnectivitySameVersion", false}}), &same, nullptr));
    EXPECT_FALSE(same);
    int64_t version = 0;
    ASSERT_TRUE(TBSessionReadRemoteInfo(dict({{"TBConnectivityVersion", 4}}), &version, nullptr));
    EXPECT_EQ(version, 4);
}

// Only non-empty strings and numbers are kept, each as its text: 12345 becomes "12345", -7 becomes
// "-7" and 2.5 becomes "2.5". Empty strings, null, booleans, arrays, dictionaries and data all
// answer nullopt.
TEST(SessionSecrets, OnlyANonEmptyStringOrANumberIsKept) {
    const std::pair<pf::Value, std::optional<std::string>> cases[] = {
        {pf::Value("1-2-3-4"), "1-2-3-4"},
        {pf::Value(12345), "12345"},
        {pf::Value(-7), "-7"},
        {pf::Value(2.5), "2.5"},
        {pf::Value(""), std::nullopt},
        {pf::Value(), std::nullopt},
        {pf::Value(true), std::nullopt},
        {pf::Value::array(), std::nullopt},
        {dict({{"Secret", "x"}}), std::nullopt},
        {pf::Value::data("ab", 2), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.description());
        EXPECT_EQ(TBSessionSecretFromValue(value), expected);
    }
}

// Redaction reaches into arrays and nested dictionaries: both Secret values vanish, the string one
// and the number one alike, while ordinary values such as Maybe stay and the redacted marker is
// shown in their place.
TEST(SessionSecrets, DescriptionsHideEverySecret) {
    pf::Value nested = dict({{"Result", "Maybe"}, {"Secret", "111-222-333-444"}});
    pf::Value list = pf::Value::array();
    list.append(nested);
    pf::Value outer = dict({{"list", list}, {"Secret", 98765}});
    std::string text = TBSessionRedactedDescription(outer);
    EXPECT_EQ(text.find("111-222-333-444"), std::string::npos);
    EXPECT_EQ(text.find("98765"), std::string::npos);
    EXPECT_NE(text.find("Maybe"), std::string::npos);
    EXPECT_NE(text.find("<redacted>"), std::string::npos);
}

}  // namespace
