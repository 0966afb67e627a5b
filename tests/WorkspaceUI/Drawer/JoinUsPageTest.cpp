// The join-us page: its two layouts, the sign-up button's check of the address, the sign-up request
// as the mailing-list service receives it (an HTTPS server of the test's own on 127.0.0.1), the
// outcomes of the reply, the registered panel, the share buttons and pictures of each state.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "CorvaKit/Data/TBReadData.h"
#include "DrawerFixture.h"
#include "Platform/UI/Animation.h"
#include "Platform/Net/HTTP/CurlHTTPClient.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/Net/ScriptedHTTPClient.h"
#include "TestHTTPSServer.h"
#include "WorkspaceUI/Drawer/TBJoinUsViewController.h"
#include "WorkspaceUI/Drawer/TBMailingListClient.h"
#include "SharedUI/TBAppearance.h"

namespace {

using drawer_test::DrawerFixture;

// Upper bound for every wait loop in this file: TearDown's drain of HTTP clients, waitForReply and
// the loops in the failure and overlap tests each give up after it.
constexpr auto kLiveness = std::chrono::seconds(60);

// Delegate that records, in order, each address the page reports as registered; the tests clear it
// between cases and compare it against the expected list.
struct Registrations : TBJoinUsViewControllerDelegate {
    std::vector<std::string> addresses;
    void joinUsViewControllerDidRegister(TBJoinUsViewController&, const std::string& address) override {
        addresses.push_back(address);
    }
};

// Parses a request body as the server recorded it; text that the reader cannot take yields an
// empty pf::Value, which then fails the comparisons that read it.
pf::Value parseJSON(const std::string& text) {
    auto reader = TBReadData::readDataWithBytes(text.data(), text.size());
    return reader ? reader->json() : pf::Value();
}

class JoinUsPageTest : public DrawerFixture {
protected:
    // ca is declared before server, so members are built in that order and the authority already
    // exists when it issues the server's certificate for 127.0.0.1.
    JoinUsPageTest() : ca("Vellumix Test Authority"), server(ca.issue("127.0.0.1")) {}

    void SetUp() override {
        DrawerFixture::SetUp();
        enableInfoLog();
        // Baseline of live HTTP clients before this test, so TearDown waits only for the ones this
        // test added.
        liveBefore_ = pf::HTTPClient::liveCount();
        // The authority's certificate is written into the test directory and put into the
        // configuration of every client the factory makes, so their TLS checks accept the test
        // server.
        const std::string caFile = ca.writePEM(dir_);
        // The factory captures the shared MadeClients by value, so the record lives as long as the
        // installed factory. It keeps only weak pointers, so recording a client never keeps it
        // alive. Its lock pairs with the one madeClientsAlive takes.
        previousFactory_ = pf::HTTPClient::setFactory([caFile, made = made_](const pf::HTTPClientConfiguration& config) {
            pf::HTTPClientConfiguration c = config;
            c.caFile = caFile;
            auto client = pf::CurlHTTPClient::create(c);
            std::lock_guard<std::mutex> lock(made->lock);
            made->clients.push_back(client);
            return client;
        });
        // Points the mailing-list client at the test server before the page is created, so every
        // sign-up in these tests reaches it.
        defaults_->set(TBMailingListClient::kServiceURLKey, server.url("/2.0/"));
        page = TBJoinUsViewController::create();
        // registrations is owned by the fixture, so the same delegate serves every page a test
        // builds.
        page->setDelegate(registrations);
        showInWindow(*page, {640, 544});
    }
    void TearDown() override {
        // Focus is dropped before the page's view leaves the window, so none of its fields is
        // still editing when it goes.
        pf::Responder* first = pf::Responder::currentFirstResponder();
        if (first) first->resignFirstResponder();
        page->view()->removeFromSuperview();
        page.reset();
        // The previous factory goes back before the wait, so no client made after this point is
        // recorded in made_.
        pf::HTTPClient::setFactory(previousFactory_);
        // Each call's client goes once its answer has been handled, its connections closed and
        // its thread gone: a test that ended before would leave that work to the process's end.
        // Its last reference may go on its own queue, where its end (joining the thread that
        // holds the TLS library's state for it) runs on after the reference is gone: the count of
        // clients falls only once that end is over.
        const auto deadline = std::chrono::steady_clock::now() + kLiveness;
        // Pumps the main loop in 20 ms steps until both this test's recorded clients and the
        // global count are back to the baseline, or kLiveness runs out. The two expectations after
        // it then tell which of the two did not settle.
        while ((madeClientsAlive() > 0 || pf::HTTPClient::liveCount() > liveBefore_) &&
               std::chrono::steady_clock::now() < deadline)
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(20));
        EXPECT_EQ(madeClientsAlive(), 0u) << "a call's HTTP client outlived its answer";
        EXPECT_LE(pf::HTTPClient::liveCount(), liveBefore_) << "a call's HTTP client is still ending";
        DrawerFixture::TearDown();
    }
    // Counts recorded clients whose weak pointer has not expired, under the same lock the factory
    // takes when it appends.
    size_t madeClientsAlive() const {
        std::lock_guard<std::mutex> lock(made_->lock);
        return static_cast<size_t>(std::count_if(made_->clients.begin(), made_->clients.end(),
                                                 [](const std::weak_ptr<pf::HTTPClient>& c) { return !c.expired(); }));
    }

    // Shorthand for the page's outlets; it reads page on each call, so it follows a page a test
    // has replaced.
    const TBJoinUsViewController::Outlets& o() { return page->outlets(); }
    void openKeyboard() {
        o().emailTextField->becomeFirstResponder();
        // An ASSERT in a void helper only returns from the helper, so a failure here is recorded
        // but the calling test goes on.
        ASSERT_TRUE(page->keyboardVisible());
    }
    void type(const std::string& text) {
        // Emptying first makes each call replace the field's text instead of adding to it, as the
        // case loops need.
        o().emailTextField->setText("");
        o().emailTextField->insertText(text);
    }
    // Pumps the main loop until the request's reply has been handled (the form is no longer busy).
    bool waitForReply() {
        const auto deadline = std::chrono::steady_clock::now() + kLiveness;
        // A pending request shows as forewordsView dimmed to kBusyAlpha; alpha back at exactly 1.0
        // is read as the reply having been handled. Returns false if kLiveness passes first.
        while (o().forewordsView->alpha() != 1.0 && std::chrono::steady_clock::now() < deadline)
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(20));
        return o().forewordsView->alpha() == 1.0;
    }
    // The last request's JSON body as the server received it.
    pf::Value lastBody() {
        auto requests = server.requests();
        // Before any request this gives a null value instead of reading past an empty list.
        return requests.empty() ? pf::Value() : parseJSON(requests.back().body);
    }

    TestCertificateAuthority ca;
    TestHTTPSServer server;
    pf::HTTPClient::Factory previousFactory_;
    size_t liveBefore_ = 0;
    // The HTTP clients the calls made.
    struct MadeClients {
        std::mutex lock;
        std::vector<std::weak_ptr<pf::HTTPClient>> clients;
    };
    std::shared_ptr<MadeClients> made_ = std::make_shared<MadeClients>();
    std::shared_ptr<Registrations> registrations = std::make_shared<Registrations>();
    std::shared_ptr<TBJoinUsViewController> page;
};

// With the keyboard down, the sign-up button's enabled state and alpha ignore the field, and a tap
// only starts editing. Once the keyboard is up, both follow the address typed.
TEST_F(JoinUsPageTest, TheSignUpButtonChecksTheAddressOnlyWhileTheKeyboardIsUp) {
    // Keyboard down: enabled whatever the field holds, and a tap only opens the keyboard.
    type("x");
    EXPECT_TRUE(o().signUpButton->isEnabled());
    EXPECT_EQ(o().signUpButton->alpha(), 1.0);
    // With the keyboard down, even "x" leaves the button on; the tap must open the keyboard and
    // send no request.
    o().signUpButton->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_TRUE(page->keyboardVisible());
    EXPECT_TRUE(o().emailTextField->isEditing());
    EXPECT_TRUE(server.requests().empty());

    struct Case {
        const char* text;
        bool enabled;
    };
    const Case cases[] = {
        {"", false},
        {"a@b.c", false},        // five code units
        {"ab@c.d", true},        // six
        {"abcdef", false},       // no "@"
        {"abc@def", false},      // no "."
        {"é@b.cd", true},        // six code units in seven bytes
        {"\xF0\x9F\x98\x80@b.c", true},  // a character outside the basic plane counts twice
        {"\xC3\xA9\xC3\xA9@.", false},   // five code units in seven bytes
        {"ab@\xC1\x81.d", false},       // overlong: malformed text is no address
        {"ab@c.d\xE2\x82", false},       // cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        type(c.text);
        EXPECT_EQ(o().signUpButton->isEnabled(), c.enabled);
        // A disabled button is drawn at kDimmedAlpha, an enabled one at full alpha.
        EXPECT_EQ(o().signUpButton->alpha(), c.enabled ? 1.0 : TBJoinUsViewController::kDimmedAlpha);
    }
}

TEST_F(JoinUsPageTest, TheFormHasALayoutAtRestAndOneWithTheKeyboard) {
    // The rest-layout frames are read before the keyboard opens, so the keyboard layout can be
    // checked against them and the rest layout checked as restored exactly.
    const pf::Rect form = page->forewordsViewFrame();
    const pf::Rect button = page->signUpButtonFrame();
    const pf::Rect vosk = page->voskSaysViewFrame();
    EXPECT_EQ(o().forewordsView->layer()->cornerRadius(), 8);
    EXPECT_EQ(o().cancelButton->layer()->borderColor(), TBAppearance::defaultRedColor());
    EXPECT_EQ(o().pelSaysView->alpha(), 0);

    openKeyboard();
    // With the keyboard up, the form is 320 wide, centred on the rest form's centre and raised by
    // 260. A rest form at x 100, width 440 and y 400 moves to x 160 and y 140.
    EXPECT_EQ(o().forewordsView->frame(),
              (pf::Rect{{form.origin.x + form.size.width / 2 - 160, form.origin.y - 260}, {320, form.size.height}}));
    const pf::Rect field = o().emailTextField->frame();
    // The button keeps its rest size and y, but its right edge moves to the field's right edge.
    EXPECT_EQ(o().signUpButton->frame(),
              (pf::Rect{{field.origin.x + field.size.width - button.size.width, button.origin.y}, button.size}));
    EXPECT_EQ(o().weWontSpamLabel->alpha(), 0);
    EXPECT_EQ(o().betaView->alpha(), 1);
    EXPECT_EQ(o().cancelButton->alpha(), 1);
    EXPECT_EQ(o().voskSaysView->alpha(), 1);
    // voskSaysViewFrame is the keyboard-up frame; at rest the view sits 30 to the right of it and
    // 30 above it, as checked after cancel.
    EXPECT_EQ(o().voskSaysView->frame(), vosk);

    // The beta switch brings its quote; closing the keyboard switches it off again.
    o().betaSwitch->setOn(true);
    o().betaSwitch->sendActionsForControlEvents(pf::ControlEventValueChanged);
    // Lets the quote's fade finish before its alpha and frame are read.
    wait(0.25);
    EXPECT_EQ(o().pelSaysView->alpha(), 1);
    EXPECT_EQ(o().pelSaysView->frame(), page->pelSaysViewFrame());

    // Cancel both closes the keyboard and switches beta off, so the quote is gone in the rest
    // layout.
    o().cancelButton->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_FALSE(page->keyboardVisible());
    EXPECT_FALSE(o().betaSwitch->isOn());
    EXPECT_EQ(o().forewordsView->frame(), form);
    EXPECT_EQ(o().signUpButton->frame(), button);
    EXPECT_EQ(o().weWontSpamLabel->alpha(), 1);
    EXPECT_EQ(o().betaView->alpha(), 0);
    EXPECT_EQ(o().cancelButton->alpha(), 0);
    EXPECT_EQ(o().voskSaysView->alpha(), 0);
    EXPECT_EQ(o().voskSaysView->frame(), (pf::Rect{{vosk.origin.x + 30, vosk.origin.y - 30}, vosk.size}));
    EXPECT_EQ(o().pelSaysView->alpha(), 0);
}

TEST_F(JoinUsPageTest, TheServiceReceivesTheSubscriptionAndItsReplyDecides) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool beta;
        bool registered;
        const char* logLine;  // an error line the reply writes, or null for none
    };
    // Each case gives the server's status and body, whether beta is on, whether the page should
    // count the reply as registered, and the error line expected. The already-subscribed reply
    // counts as registered despite its 500 status, and an empty 500 body is a failure that writes
    // no error line.
    const Case cases[] = {
        {"accepted", 200, "{\"email\":\"ada@example.org\"}", false, true, nullptr},
        {"already subscribed", 500, "{\"status\":\"error\",\"code\":214,\"name\":\"List_AlreadySubscribed\"}", true,
         true, "Mailchimp err:"},
        {"refused address", 500, "{\"status\":\"error\",\"code\":502,\"name\":\"Invalid_Email\"}", false, false,
         "Mailchimp err:"},
        {"not JSON", 502, "<html>bad gateway</html>", false, false, "Mailchimp err:"},
        {"refused without a word", 500, "", false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/2.0/lists/subscribe.json", TestHTTPSServer::Route::text(c.status, c.body));
        // Each case builds a fresh page, so a registered panel left by an earlier case does not
        // hide the form.
        page->view()->removeFromSuperview();
        page = TBJoinUsViewController::create();
        page->setDelegate(registrations);
        showInWindow(*page, {640, 544});
        registrations->addresses.clear();
        log.clear();
        // Requests and the log file's success lines accumulate across cases, so each case compares
        // against its own starting counts.
        const size_t before = server.requests().size();
        const size_t successesBefore = logFileCount("success: 1"), failuresBefore = logFileCount("success: 0");

        openKeyboard();
        type("ada@example.org");
        if (c.beta) {
            o().betaSwitch->setOn(true);
            o().betaSwitch->sendActionsForControlEvents(pf::ControlEventValueChanged);
        }
        o().signUpButton->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        // While the request is out, the form is dimmed, the button is off and the focus moves to
        // dummyTextField.
        EXPECT_EQ(o().forewordsView->alpha(), TBJoinUsViewController::kBusyAlpha);
        EXPECT_FALSE(o().signUpButton->isEnabled());
        EXPECT_TRUE(o().dummyTextField->isEditing());
        ASSERT_TRUE(waitForReply());

        // The request as the service received it.
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, "POST");
        EXPECT_EQ(requests.back().path, "/2.0/lists/subscribe.json");
        EXPECT_EQ(requests.back().headers.at("content-type"), "application/json");
        const pf::Value body = lastBody();
        EXPECT_EQ(body.get("id").asString(), TBJoinUsViewController::kListIdentifier);
        EXPECT_EQ(body.get("email").get("email").asString(), "ada@example.org");
        EXPECT_EQ(body.get("double_optin"), pf::Value(false));
        EXPECT_EQ(body.get("merge_vars").get("BETA"), pf::Value(c.beta));
        EXPECT_EQ(body.get("apikey").asString(), TBJoinUsViewController::corvadog());
        // The body holds exactly the five keys checked above and nothing more.
        EXPECT_EQ(body.size(), 5u);

        EXPECT_TRUE(o().signUpButton->isEnabled());
        // Each reply writes one success line to the log file: "success: 1" when registered and
        // "success: 0" otherwise.
        EXPECT_EQ(logFileCount("success: 1"), successesBefore + (c.registered ? 1 : 0));
        EXPECT_EQ(logFileCount("success: 0"), failuresBefore + (c.registered ? 0 : 1));
        if (c.logLine) {
            EXPECT_EQ(log.count(c.logLine), 1u);
        } else {
            EXPECT_EQ(log.count("Mailchimp err:") + log.count("error:"), 0u) << "no error line";
        }
        // The API key sent in the body must appear neither in the captured log lines nor in the
        // log file, whatever the outcome.
        for (const auto& line : log.lines())
            EXPECT_EQ(line.find(TBJoinUsViewController::corvadog()), std::string::npos) << "the key is never logged";
        EXPECT_EQ(logFileCount(TBJoinUsViewController::corvadog()), 0u);

        if (c.registered) {
            EXPECT_EQ(registrations->addresses, std::vector<std::string>{"ada@example.org"});
            EXPECT_EQ(page->registeredEmailString(), std::optional<std::string>("ada@example.org"));
            EXPECT_TRUE(o().forewordsView->isHidden());
            EXPECT_EQ(o().registeredView->superview(), page->view().get());
            // A registration ends the case here, with the form hidden and the registered panel in
            // the page's view; the refusal checks below are skipped.
            continue;
        }
        // A refusal shakes the form, then empties the field and gives it the focus.
        EXPECT_TRUE(registrations->addresses.empty());
        const pf::Rect rest = page->forewordsViewFrame();
        const double x = rest.origin.x + rest.size.width / 2 - 160;
        // Each step checks its x, then waits its time: x+100 at once, x-100 after 0.05 s, x+50
        // after a further 0.1 s, then x after another 0.1 s. x is the keyboard-up position, the
        // rest form's centre minus 160.
        const double steps[][2] = {{0.05, x + 100}, {0.1, x - 100}, {0.1, x + 50}, {0.1, x}};
        for (const auto& step : steps) {
            EXPECT_EQ(o().forewordsView->frame().origin.x, step[1]);
            wait(step[0]);
        }
        EXPECT_EQ(o().forewordsView->frame().origin.x, x);
        // After the shake, the field is empty and editing again, ready for a new address.
        EXPECT_EQ(o().emailTextField->text(), "");
        EXPECT_TRUE(o().emailTextField->isEditing());
        EXPECT_FALSE(o().forewordsView->isHidden());
    }
}

TEST_F(JoinUsPageTest, NoServerShowsTheRefusalAndCrashesNothing) {
    RefusingPort refusing;
    defaults_->set(TBMailingListClient::kServiceURLKey, "https://127.0.0.1:" + std::to_string(refusing.port()) + "/2.0");
    openKeyboard();
    type("ada@example.org");
    o().signUpButton->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    ASSERT_TRUE(waitForReply());
    EXPECT_EQ(logFileCount("success: 0"), 1u);
    // A transport failure shows as one "success: 0" line in the file and one "error:" line
    // carrying its reason.
    EXPECT_EQ(log.count("error:"), 1u) << "the transport's reason goes to the log";
    EXPECT_TRUE(registrations->addresses.empty());
    // Four waits of 0.1 s cover the shake before the field is checked.
    for (int step = 0; step < 4; ++step) wait(0.1);  // the four moves of the shake
    EXPECT_EQ(o().emailTextField->text(), "");

    // The page going away while its request is out is no fault.
    type("grace@example.org");
    o().signUpButton->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // The page is dropped while its second request is out; the loop waits for that request's error
    // line to show that the reply is still handled.
    page->view()->removeFromSuperview();
    page.reset();
    const auto deadline = std::chrono::steady_clock::now() + kLiveness;
    while (log.count("error:") < 2 && std::chrono::steady_clock::now() < deadline)
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(20));
    EXPECT_EQ(log.count("error:"), 2u);
    // The second failure writes no success line, so the file still holds only the first one.
    EXPECT_EQ(logFileCount("success:"), 1u) << "no page to tell";
    // TearDown reads page->view(), so the test leaves a page in place.
    page = TBJoinUsViewController::create();
}

// One sign-up at a time: while it is out the keyboard's notices leave the button off, a second tap
// sends nothing, and the first one's answer decides.
TEST_F(JoinUsPageTest, OneSignUpAtATimeAndTheButtonStaysOffUntilTheAnswer) {
    // The scripted network stands in for the real one while network is in scope. Its held answer
    // keeps the request out until releaseHeld.
    auto script = pf::HTTPScript::create();
    pf::HTTPScript::Installation network(script);
    const std::string url = server.url("/2.0/lists/subscribe.json");
    script->answer(url, pf::HTTPScript::Answer::held(pf::HTTPScript::Answer::text(200, "{}")));
    openKeyboard();
    type("ada@example.org");
    o().signUpButton->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // The request is recorded as soon as the button is tapped, before any reply.
    ASSERT_EQ(script->requests().size(), 1u);
    auto& centre = pf::NotificationCenter::defaultCenter();
    // A hide and a show notice would lay the button out again; with a request out, it must stay
    // off.
    centre.post(pf::kKeyboardWillHideNotification);
    centre.post(pf::kKeyboardWillShowNotification);
    EXPECT_FALSE(o().signUpButton->isEnabled());
    EXPECT_EQ(o().forewordsView->alpha(), TBJoinUsViewController::kBusyAlpha);
    // Calling the action directly, as a second tap would, must not start another request.
    page->signUpAction(nullptr);
    EXPECT_EQ(script->requests().size(), 1u) << "a second tap sends nothing";

    // Releasing lets the held 200 "{}" through, and that reply registers the first address.
    script->releaseHeld();
    ASSERT_TRUE(waitForReply());
    EXPECT_EQ(registrations->addresses, std::vector<std::string>{"ada@example.org"});
    EXPECT_TRUE(o().signUpButton->isEnabled());
    EXPECT_EQ(logFileCount("success: 0"), 0u);
}

// Calls that overlap each keep their own connection: a later call never cancels an earlier one.
TEST_F(JoinUsPageTest, OverlappingCallsOfTheMailingListClientEachGetTheirAnswer) {
    auto script = pf::HTTPScript::create();
    pf::HTTPScript::Installation network(script);
    // Both calls meet the same held answer, so both stay out at once until releaseHeld.
    script->answer(server.url("/2.0/lists/subscribe.json"),
                   pf::HTTPScript::Answer::held(pf::HTTPScript::Answer::text(200, "{}")));
    std::mutex mutex;
    std::vector<int> statuses;
    auto client = TBMailingListClient::sharedInstance();
    // Two calls go to the shared client. The callback takes the mutex, as does the loop below that
    // reads statuses.
    for (int i = 0; i < 2; ++i)
        client->callApiMethod("lists/subscribe", pf::Value::dictionary(),
                              [&](int status, std::optional<std::vector<uint8_t>>, std::optional<pf::HTTPError>) {
                                  std::lock_guard<std::mutex> lock(mutex);
                                  statuses.push_back(status);
                              });
    script->releaseHeld();
    const auto deadline = std::chrono::steady_clock::now() + kLiveness;
    // The lock is held only for the check and is dropped before the run loop turns, so a callback
    // run there can take it.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (statuses.size() == 2 || std::chrono::steady_clock::now() > deadline) break;
        }
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(20));
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Both calls get 200: the second call did not cancel the first.
    EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
}

TEST_F(JoinUsPageTest, TheKeyIsASettingAndLongAddressesAreCut) {
    // Only the built-in key's length and its four-character suffix are checked.
    EXPECT_EQ(TBJoinUsViewController::corvadog().size(), 36u);
    EXPECT_EQ(TBJoinUsViewController::corvadog().substr(32), "-us7");
    // A secret stored under kAPIKeySecret replaces the built-in key and does not show in the plain
    // defaults dictionary.
    defaults_->setSecret(TBJoinUsViewController::kAPIKeySecret, "0123456789abcdef0123456789abcdef-eu2");
    EXPECT_EQ(TBJoinUsViewController::corvadog(), "0123456789abcdef0123456789abcdef-eu2");
    EXPECT_FALSE(defaults_->dictionaryRepresentation().contains(TBJoinUsViewController::kAPIKeySecret));

    // Without a stored address the key's data centre names the host.
    defaults_->remove(TBMailingListClient::kServiceURLKey);
    struct Host {
        const char* key;
        const char* url;
    };
    // Without a stored URL, the host comes from the key's suffix after '-', so "abc-us7" gives
    // us7. A key with no suffix, or with a suffix that is not a plain data-centre name, falls back
    // to us1.
    for (const Host& h : {Host{"abc-us7", "https://us7.api.corvane-lists.com/2.0/"},
                          Host{"abc-eu2", "https://eu2.api.corvane-lists.com/2.0/"},
                          Host{"abc", "https://us1.api.corvane-lists.com/2.0/"},
                          Host{"abc-x.evil.test/", "https://us1.api.corvane-lists.com/2.0/"}})
        EXPECT_EQ(TBMailingListClient::serviceURLForKey(h.key), h.url) << h.key;

    struct Cut {
        std::string address;
        std::string sent;
    };
    const std::string forty(40, 'a');
    // Addresses are cut to a limit of 40 letters without splitting a character: 38 letters plus
    // the four-byte character go whole, while 39 letters plus it lose the character and send 39
    // letters. Malformed bytes after the letters are dropped as well.
    const Cut cuts[] = {
        {forty, forty},
        {forty + "b", forty},
        {std::string(39, 'a') + "\xF0\x9F\x98\x80", std::string(39, 'a')},  // never half a character
        {std::string(38, 'a') + "\xF0\x9F\x98\x80", std::string(38, 'a') + "\xF0\x9F\x98\x80"},
        {std::string(39, 'a') + "\xC1\x81\xC1\x81", std::string(39, 'a')},  // never malformed bytes
        {"ab\xED\xA0\x80", "ab"},
    };
    for (const Cut& c : cuts)
        EXPECT_EQ(TBJoinUsViewController::subscribeParameters(c.address, false).get("email").get("email").asString(),
                  c.sent);
}

TEST_F(JoinUsPageTest, TheRegisteredPanelNeedsAnAddressOfTwoCharacters) {
    // The registered panel shows only for well-formed text of at least two characters. For any
    // address, the label shows it as given, or shows nothing when there is none.
    struct Case {
        std::optional<std::string> address;
        bool panel;
    };
    const Case cases[] = {{std::nullopt, false}, {"", false}, {"a", false}, {"ab", true}, {"ada@example.org", true},
                          {"\xC1\x81\xC1\x81", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.value_or("(none)"));
        // Each case uses a fresh page that is never put in the window; setting the address must
        // load its view by itself.
        auto fresh = TBJoinUsViewController::create();
        fresh->setRegisteredEmailString(c.address);
        ASSERT_TRUE(fresh->isViewLoaded());
        EXPECT_EQ(fresh->outlets().registeredToLabel->text(), c.address.value_or(""));
        EXPECT_EQ(fresh->outlets().forewordsView->isHidden(), c.panel);
        EXPECT_EQ(fresh->outlets().registeredView->superview() == fresh->view().get(), c.panel);
        if (!c.panel) continue;
        const pf::Rect panel = fresh->outlets().registeredView->frame();
        const pf::Rect bounds = fresh->view()->bounds();
        // The panel is centred in the page's bounds and is the topmost subview.
        EXPECT_EQ(panel.origin.x + panel.size.width / 2, bounds.size.width / 2);
        EXPECT_EQ(panel.origin.y + panel.size.height / 2, bounds.size.height / 2);
        EXPECT_EQ(fresh->outlets().registeredView->layer()->cornerRadius(), 8);
        EXPECT_EQ(fresh->view()->subviews().back(), fresh->outlets().registeredView);
    }

    // Registering while the keyboard is up closes it; the beta switch goes off with it.
    openKeyboard();
    o().betaSwitch->setOn(true);
    page->setRegisteredEmailString("ada@example.org");
    EXPECT_FALSE(page->keyboardVisible());
    EXPECT_FALSE(o().betaSwitch->isOn());
}

TEST_F(JoinUsPageTest, ShareButtonsAndThePrivacyPolicy) {
    // The chrome button reads "Privacy Policy" and opens TBPrivacyPolicyURL through the shared
    // outbox.
    EXPECT_EQ(page->chromeButtonLabelText(), std::optional<std::string>("Privacy Policy"));
    page->chromeButtonAction(nullptr);
    EXPECT_EQ(pf::Outbox::shared().openedURLs(), std::vector<std::string>{TBPrivacyPolicyURL});

    struct Case {
        std::shared_ptr<pf::Button> button;
        const char* service;
        std::string text;
    };
    // Facebook gets the recommendation text alone, and Twitter gets it followed by a space and the
    // product's handle; both carry the maker's web site.
    const Case cases[] = {
        {o().shareFacebookButton, "facebook", TBRecommendationText},
        {o().shareTwitterButton, "twitter", std::string(TBRecommendationText) + " " + TBProductTwitterHandle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        EXPECT_EQ(c.button->layer()->cornerRadius(), 5);
        c.button->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        auto* sheet = dynamic_cast<pf::ComposeViewController*>(page->presentedViewController());
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->serviceType(), c.service);
        EXPECT_EQ(sheet->post().text, c.text);
        EXPECT_EQ(sheet->post().urls, std::vector<std::string>{TBMakerWebSite});
        // Finishing the sheet and waiting 0.5 s lets it dismiss, so the next case presents on a
        // page with nothing presented.
        sheet->finish(pf::ComposeViewController::Result::Done);
        wait(0.5);
        EXPECT_EQ(page->presentedViewController(), nullptr);
    }
    // Each finished sheet leaves one post in the outbox.
    EXPECT_EQ(pf::Outbox::shared().posts().size(), 2u);

    // A system without the service presents nothing.
    pf::Outbox::shared().setAvailableServices({});
    // With no service available, the button presents no sheet.
    o().shareTwitterButton->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_EQ(page->presentedViewController(), nullptr);
}

TEST_F(JoinUsPageTest, Snapshots) {
    // Pictures of three states: at rest, with the keyboard up, a partial address and the beta
    // quote, and registered. Each must be written and read back.
    ASSERT_NE(wstest::writeAndReadBack(*window, "join-us-rest.png"), nullptr);
    openKeyboard();
    type("ada@example");
    o().betaSwitch->setOn(true);
    o().betaSwitch->sendActionsForControlEvents(pf::ControlEventValueChanged);
    // The wait lets the quote's animation end before the picture is taken.
    wait(0.3);
    window->layoutIfNeeded();
    ASSERT_NE(wstest::writeAndReadBack(*window, "join-us-keyboard.png"), nullptr);
    page->setRegisteredEmailString("ada@example.org");
    window->layoutIfNeeded();
    ASSERT_NE(wstest::writeAndReadBack(*window, "join-us-registered.png"), nullptr);
}

}  // namespace
