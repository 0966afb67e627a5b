// Remote calls against the simulated desktop, both ways, on both roads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "ChannelTesting/ServiceLink.h"
#include "DesktopPeer/PeerRPC.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"
#include "RPC/TBAppDelegateMsgProtocols.h"
#include "RPC/TBRPCService.h"

namespace {

using pf::Value;

using vxtest::pumpUntil;

// Keeps each pen-setup completion so the test decides when pen setup ends; every other export
// keeps the protocol's default.
class PenSetupDelegate : public TBiOSAppDelegateMsgProtocol {
public:
    void setupPenWithCompletionBlock(TBRPCCompletion completion) override { completions.push_back(std::move(completion)); }
    std::vector<TBRPCCompletion> completions;
};

// One call, ping:, with a string argument. The true marks it as taking a completion, which the
// sent type string shows as "v@:@@?".
const TBRPCProtocol& deskProtocol() {
    static const TBRPCProtocol protocol{"TBTestDeskProtocol", {{"ping:", {TBRPCArgumentKind::string}, true}}};
    return protocol;
}

// Each test runs once for each link shape given below.
class RPCOverLink : public ::testing::TestWithParam<vxpeer::LinkShape> {
protected:
    // Resets the shared opener record and the URL gate, so counts and rate limits start empty.
    void SetUp() override {
        pf::Outbox::shared().reset();
        TBLaunchURLGate::shared().reset();
    }
    void TearDown() override {
        pf::mainRunLoop().runUntilIdle();
        pf::Outbox::shared().reset();
    }
};

TEST_P(RPCOverLink, TheDesktopCallsTheTabletsExportsAndHearsEveryAnswer) {
    vxpeer::PeerRPC desktop;
    // The simulated desktop's RPC side attaches while its peer is set up, before the link
    // connects.
    vxtest::ServiceLink link({.shape = GetParam(), .setUp = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); }});
    auto delegate = std::make_shared<PenSetupDelegate>();
    auto rpc = TBService::serverServiceWithChannel<TBRPCService>(link.channel(TBChannelRPC));
    rpc->registerObject(TBiOSAppDelegateMsgProtocol::exportTable(delegate), "iOSAppDelegate",
                        TBiOSAppDelegateMsgProtocol::rpcProtocol());
    ASSERT_TRUE(link.connect());

    // Five calls: a web address and a file address to launchUrl:, a pen setup that waits for its
    // completion, an unknown name, and an extra argument against the type string. launchUrl: has
    // no completion, so only the two failures answer now.
    desktop.call("iOSAppDelegate", "launchUrl:", "v@:@", {"https://example.com/news"});
    desktop.call("iOSAppDelegate", "launchUrl:", "v@:@", {"file:///etc/shadow"});
    std::string pen = desktop.call("iOSAppDelegate", "setupPenWithCompletionBlock:", "v@:@?");
    std::string nobody = desktop.call("Finder", "launchUrl:", "v@:@", {"https://example.com"});
    std::string wrong = desktop.call("iOSAppDelegate", "launchUrl:", "v@:@@", {"https://example.com", "x"});
    ASSERT_TRUE(pumpUntil([&] { return delegate->completions.size() == 1 && desktop.replies().size() == 2; }));
    // Only the web address reaches the opener.
    EXPECT_EQ(pf::Outbox::shared().openedURLs(), (std::vector<std::string>{"https://example.com/news"}));

    auto missing = desktop.replyFor(nobody);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->type, vxpeer::PeerRPC::kTypeError);
    // Code 2: no object is registered under that name. Code 3 below: the call does not match the
    // protocol.
    EXPECT_EQ(missing->code(), 2);
    EXPECT_EQ(missing->text(), "Attempted to message registered name Finder but was nil");
    auto mismatch = desktop.replyFor(wrong);
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->code(), 3);
    EXPECT_EQ(mismatch->domain(), "RPC");

    // Finishing pen setup without error sends a completion that carries only the call's
    // identifier.
    delegate->completions[0](TBError());
    ASSERT_TRUE(link.peer().waitFor([&] { return desktop.replyFor(pen).has_value(); }));
    EXPECT_EQ(desktop.replyFor(pen)->type, vxpeer::PeerRPC::kTypeCompletion);
    EXPECT_EQ(desktop.replyFor(pen)->payload, Value(Value::Dictionary{{"uuid", pen}}));

    // Unreadable: the answer carries "-".
    desktop.sendPayload(vxpeer::PeerRPC::kTypeInvocation, Value::Array{"a", "b"});
    ASSERT_TRUE(link.peer().waitFor([&] { return desktop.replyFor("-").has_value(); }));
    // Code 1 is the invalid-message error.
    EXPECT_EQ(desktop.replyFor("-")->code(), 1);
}

TEST_P(RPCOverLink, TheTabletsCallsReachTheDesktopAndEndOnceAConnectionLossIncluded) {
    vxpeer::PeerRPC desktop;
    vxtest::ServiceLink link({.shape = GetParam(), .setUp = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); }});
    auto rpc = TBService::serverServiceWithChannel<TBRPCService>(link.channel(TBChannelRPC));
    ASSERT_TRUE(link.connect());

    TBMacAppDelegateProxy mac(rpc->proxyForName("MacAppDelegate", TBMacAppDelegateMsgProtocol::rpcProtocol()));
    mac.launchUrl("https://example.com/manual");
    ASSERT_TRUE(link.peer().waitFor([&] { return desktop.invocations().size() == 1; }));
    // The invocation array holds the identifier, name, operation and type string, then the
    // arguments. The identifier is 36 characters, the length of a UUID string.
    Value invocation = desktop.invocations()[0];
    ASSERT_EQ(invocation.size(), 5u);
    EXPECT_EQ(invocation.at(0).asString().size(), 36u);
    EXPECT_EQ(invocation, Value(Value::Array{invocation.at(0), "MacAppDelegate", "launchUrl:", "v@:@",
                                             "https://example.com/manual"}));

    // The desktop completes the first ping and leaves the second unanswered.
    std::atomic<int> answered{0};
    // Runs on the desktop side. It completes only the call whose argument is "answer", and counts
    // every call it sees.
    desktop.setInvocationHandler([&](const Value& call) {
        if (call.at(4) == Value("answer")) desktop.complete(call.at(0).asString());
        ++answered;
    });
    auto desk = rpc->proxyForName("Desk", deskProtocol());
    std::vector<TBError> first, second;
    std::atomic<int> ends{0};
    ASSERT_TRUE(desk->invoke("ping:", {"answer"}, [&](const TBError& e) { first.push_back(e); ++ends; }));
    ASSERT_TRUE(desk->invoke("ping:", {"silence"}, [&](const TBError& e) { second.push_back(e); ++ends; }));
    // Waits until both calls have arrived and exactly one has ended, so the second is known to be
    // pending.
    ASSERT_TRUE(link.peer().waitFor([&] { return ends.load() == 1 && answered.load() == 2; }));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(first[0]);

    // Disconnecting ends the pending call at once with TBRPCErrorDisconnected, which is checked
    // without waiting, and leaves no completion pending.
    link.disconnect();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].code(), TBRPCErrorDisconnected);
    EXPECT_EQ(rpc->pendingCompletionCount(), 0u);

    // Disconnected: error 0 at once.
    std::vector<TBError> offline;
    // invoke returns false and calls the completion before it returns.
    EXPECT_FALSE(desk->invoke("ping:", {"late"}, [&](const TBError& e) { offline.push_back(e); }));
    ASSERT_EQ(offline.size(), 1u);
    EXPECT_EQ(offline[0].code(), TBRPCErrorNoConnection);
    // The earlier calls' completions were not called again.
    EXPECT_EQ(first.size() + second.size(), 2u);
}

// Names each instance after its link shape.
INSTANTIATE_TEST_SUITE_P(Roads, RPCOverLink, ::testing::Values(vxpeer::LinkShape::wifi, vxpeer::LinkShape::cable),
                         [](const auto& info) { return std::string(vxpeer::linkShapeName(info.param)); });

}  // namespace
