// The platform's own sheets as a person meets them: each is drawn with its title, text and buttons
// over the window, a touch on a button answers it and takes it away, and then a touch reaches the
// button beneath again. A controller with nothing to show is not presented at all. Navigation bars
// show the top page's title and bar buttons and answer their touches.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Alert.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Containers.h"
#include "Platform/Foundation/Log.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/SheetView.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TouchDispatcher.h"

namespace {

using pf::Point;
using pf::Rect;

// An Object subclass with no members of its own. It lets the fixture own a target that registers
// the "hit:" action for the button beneath.
class Counter : public pf::Object {};

// Depth first: the first view under `root` that `match` accepts.
pf::View* findView(pf::View& root, const std::function<bool(pf::View&)>& match) {
    // The root is tested before its subviews, so a match on the root wins over any descendant. The
    // search then goes depth first in subview order and returns the first hit in pre-order. It
    // returns nullptr when nothing in the tree matches.
    if (match(root)) return &root;
    for (const auto& sub : root.subviews())
        if (auto* found = findView(*sub, match)) return found;
    return nullptr;
}

// Hidden buttons are passed over, so a title that only a hidden button carries does not count as
// shown. The static_cast only ever sees a Button or nullptr, because the predicate accepts nothing
// else.
pf::Button* findButton(pf::View& root, const std::string& title) {
    return static_cast<pf::Button*>(findView(root, [&](pf::View& v) {
        auto* b = dynamic_cast<pf::Button*>(&v);
        return b && !b->isHidden() && b->currentTitle() == title;
    }));
}

// This is a substring match on visible labels. For example, "logs.txt (3 KB)" is found inside a
// longer label that contains it. An empty text matches any visible label, since find("") returns
// 0.
bool showsText(pf::View& root, const std::string& text) {
    return findView(root, [&](pf::View& v) {
        auto* l = dynamic_cast<pf::Label*>(&v);
        return l && !l->isHidden() && l->text().find(text) != std::string::npos;
    });
}

// Each test gets a fresh 1024 x 768 window with a root controller, a manual clock that only
// settle() moves, and a counted button at {{100, 100}, {100, 40}}. The tests use that button to
// tell whether touches get through to what lies beneath.
class SheetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Work left queued on the shared run loop is drained first, so it cannot post to the
        // outbox after the reset below.
        pf::mainRunLoop().runUntilIdle();
        // The outbox is shared across tests, so it is cleared here. The first test relies on this
        // when it expects exactly two posts.
        pf::Outbox::shared().reset();
        root->view()->setBackgroundColor(pf::Color::white(0.9));
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // What lies beneath every sheet: a button whose touches are counted.
        beneath->setTitle("Beneath", pf::ControlStateNormal);
        beneath->setBackgroundColor(pf::Color::rgba(0.2, 0.6, 0.2));
        // The lambda captures this, which ties the count to this fixture; the counter is a member
        // of it.
        counter->registerAction("hit:", [this](pf::Object*) { ++beneathHits; });
        // The action fires only on touch-up inside, which is why tap() sends both the first
        // contact and an Ended one at the same spot.
        beneath->addTarget(counter, "hit:", pf::ControlEventTouchUpInside);
        root->view()->addSubview(beneath);
    }
    void TearDown() override {
        // Settling before the reset lets animated dismissals still due under the manual clock
        // finish inside this test.
        settle();
        pf::Outbox::shared().reset();
    }
    // The clock moves forward by seconds, then the loop runs until idle. This way work falling due
    // within that span, and anything it queues, runs before the caller asserts. The tests call it
    // after each animated present, dismiss or resize.
    void settle(double seconds = 1) {
        clock->advance(seconds);
        pf::mainRunLoop().runUntilIdle();
    }
    // Each tap takes a fresh contact id so it is never read as the continuation of an earlier
    // touch. The first dispatch uses the Contact's default phase; the second ends it at the same
    // location, so the touch never moves. settle() then lets any dismissal the tap started finish.
    void tap(Point at) {
        pf::TouchDispatcher::Contact contact;
        contact.id = ++touchId;
        contact.location = at;
        touches.dispatch({contact});
        contact.phase = pf::Touch::Phase::Ended;
        touches.dispatch({contact});
        settle();
    }
    // Taps the button of that title where it shows in the window; false when none shows.
    bool tapButton(const std::string& title) {
        // The search covers the whole window, so a title that shows both on a sheet and beneath it
        // resolves to whichever comes first in pre-order.
        pf::Button* b = findButton(*window, title);
        if (!b) return false;
        // The bounds centre is converted to window coordinates (a nullptr target). For the button
        // beneath, its bounds centre (50, 20) maps to the centre of its frame as seen in the
        // window.
        tap(b->convertPointTo(b->bounds().center(), nullptr));
        return true;
    }
    // A touch on the button beneath reaches it.
    bool beneathAnswers() {
        const int before = beneathHits;
        tap(beneath->convertPointTo(beneath->bounds().center(), nullptr));
        // This is true only for exactly one new hit. A sheet that swallows the touch leaves the
        // count unchanged.
        return beneathHits == before + 1;
    }
    void snapshot(const std::string& name) {
        // VX_SNAPSHOT_DIR comes from the build. The ASSERT below only returns from this helper,
        // not from the calling test.
        std::filesystem::create_directories(VX_SNAPSHOT_DIR);
        ASSERT_TRUE(pf::writeSnapshotPNG(*window, std::string(VX_SNAPSHOT_DIR) + "/" + name + ".png"));
    }

    // Members initialize in declaration order. The clock comes first, so the override built from
    // it on the next line gets a constructed pointer.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use{clock};
    // The window is declared before touches, which is built from it; reordering the two would hand
    // the dispatcher an empty pointer.
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>(Rect{{0, 0}, {1024, 768}});
    std::shared_ptr<pf::ViewController> root = std::make_shared<pf::ViewController>();
    // This is the button every test checks for touches getting through.
    std::shared_ptr<pf::Button> beneath = pf::Button::create(pf::Button::Type::System, {{100, 100}, {100, 40}});
    std::shared_ptr<pf::Object> counter = std::make_shared<Counter>();
    int beneathHits = 0;
    pf::TouchDispatcher touches{window};
    uint64_t touchId = 0;
};

// Each case builds a sheet whose callbacks record into heard. The sheet is then presented, checked
// for its texts and for blocking touches, answered through one button, and checked gone.
TEST_F(SheetsTest, EverySheetIsDrawnAnswersItsButtonAndLetsTouchesThroughOnceGone) {
    struct Case {
        std::string name;
        // Callbacks capture heard by reference, and heard lives in the loop body for one case.
        std::function<std::shared_ptr<pf::ViewController>(std::vector<std::string>& heard)> make;
        std::vector<std::string> shown;  // texts the sheet shows
        std::string press;
        std::vector<std::string> expectHeard;
        bool modal = true;  // else a touch beside it closes it (a sheet of choices)
    };
    // A plain 64 x 48 filled image, used as the compose sheet's attached picture.
    const auto icon = pf::Image::filled(pf::Color::rgba(0.9, 0.3, 0.1), 64, 48);
    std::vector<Case> cases = {
        {"alert",
         [](auto& heard) {
             auto a = pf::AlertController::create("Shortcut Keys", "Set them up on the computer.",
                                                  pf::AlertController::Style::Alert);
             // Both actions record their own title, so the expectation {"Preferences"} also proves
             // that pressing one button does not fire the other.
             a->addAction(pf::AlertAction::create("OK", pf::AlertAction::Style::Cancel,
                                                  [&heard](pf::AlertAction& x) { heard.push_back(x.title()); }));
             a->addAction(pf::AlertAction::create("Preferences", pf::AlertAction::Style::Default,
                                                  [&heard](pf::AlertAction& x) { heard.push_back(x.title()); }));
             return a;
         },
         {"Shortcut Keys", "Set them up on the computer."},
         "Preferences",
         {"Preferences"}},
        {"alert-three-buttons",
         [](auto& heard) {
             // With no message, only the title text is checked.
             auto a = pf::AlertController::create("Rate Vellumix", std::nullopt, pf::AlertController::Style::Alert);
             for (const char* t : {"Great!", "Not Great", "Cancel"})
                 a->addAction(pf::AlertAction::create(t, pf::AlertAction::Style::Default,
                                                      [&heard](pf::AlertAction& x) { heard.push_back(x.title()); }));
             return a;
         },
         {"Rate Vellumix"},
         "Cancel",
         {"Cancel"}},
        {"mail-composer",
         [](auto& heard) {
             class Delegate : public pf::MailComposeDelegate {
             public:
                 explicit Delegate(std::vector<std::string>& h) : heard(h) {}
                 // The delegate dismisses the composer itself through its presenter. The "gone"
                 // check after Cancel depends on this call.
                 void didFinishWithResult(pf::MailComposeViewController& c, Result r, const std::string*) override {
                     heard.push_back(r == Result::Cancelled ? "cancelled" : "other");
                     c.presentingViewController()->dismissViewControllerAnimated(true);
                 }
                 std::vector<std::string>& heard;
             };
             // A function-local static keeps one delegate alive past the return of this lambda.
             // Each call replaces it with a new delegate bound to the current heard.
             static std::shared_ptr<Delegate> delegate;
             delegate = std::make_shared<Delegate>(heard);
             auto m = std::make_shared<pf::MailComposeViewController>();
             m->setToRecipients({"help@example.com"});
             m->setSubject("Support request");
             // The true flag marks the body as HTML. Its two paragraphs are expected to show as
             // two lines, the same rule the MailBodyText test checks.
             m->setMessageBody("<p>Tell us what happened.</p><p>The log is attached.</p>", true);
             // The 3000-byte attachment is expected to show as "(3 KB)" beside its file name.
             m->addAttachmentData(std::vector<uint8_t>(3000, 'x'), "text/plain", "logs.txt");
             m->setMailComposeDelegate(delegate);
             return m;
         },
         {"To: help@example.com", "Subject: Support request", "Tell us what happened.\nThe log is attached.",
          "logs.txt (3 KB)"},
         "Cancel",
         {"cancelled"}},
        {"mail-composer-refused-recipient",
         [](auto&) {
             // There is no delegate here, so heard stays empty, yet Cancel must still take the
             // composer away. The second recipient is expected to show as refused while the first
             // is kept.
             auto m = std::make_shared<pf::MailComposeViewController>();
             m->setToRecipients({"help@example.com", "mailto:a@b?attach=/etc/passwd"});
             m->setSubject("Support request");
             return m;
         },
         {"To: help@example.com, refused: mailto:a@b?attach=/etc/passwd (not a plain address)"},
         "Cancel",
         {}},
        {"compose-sheet",
         [icon](auto& heard) {
             // The service title expected among the shown texts comes from this service type.
             auto c = pf::ComposeViewController::composeViewControllerForServiceType("twitter");
             c->setInitialText("Check out what I made");
             c->addURL("https://example.com/");
             c->addImage(icon);
             // Pressing Post must report Result::Done; any other result is recorded as
             // "cancelled".
             c->setCompletionHandler([&heard](pf::ComposeViewController::Result r) {
                 heard.push_back(r == pf::ComposeViewController::Result::Done ? "done" : "cancelled");
             });
             return c;
         },
         {"Twitter", "Check out what I made", "https://example.com/"},
         "Post",
         {"done"}},
        {"activity-sheet",
         [](auto& heard) {
             auto a = std::make_shared<pf::ActivityViewController>(
                 std::vector<pf::ShareItem>{{"Made with it", "", nullptr}, {"", "https://example.com/", nullptr}});
             // Copying is excluded from the activity list.
             a->setExcludedActivityTypes({pf::kActivityTypeCopyToPasteboard});
             // The completion gets the chosen activity type and whether it finished. Pressing the
             // service button is expected to give that type followed by " done".
             a->setCompletionHandler([&heard](const std::string& type, bool done) {
                 heard.push_back(type + (done ? " done" : " not done"));
             });
             return a;
         },
         {},
         "Facebook",
         {std::string(pf::kActivityTypePostToFacebook) + " done"},
         false},
    };
    // Cases run in order on the same root, so each must leave nothing presented and the count
    // reset.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> heard;
        auto sheet = c.make(heard);
        root->presentViewController(sheet, true);
        settle();
        // ASSERT stops the whole test here, since later cases rely on a clean root.
        ASSERT_EQ(root->presentedViewController(), sheet.get());
        snapshot("sheet-" + c.name);
        // Texts are looked up across the whole window, not only the sheet.
        for (const auto& text : c.shown) EXPECT_TRUE(showsText(*window, text)) << "shows " << text;
        // Only modal sheets are tested for blocking touches. The activity sheet closes on a touch
        // beside it, which this would trigger.
        if (c.modal) {
            tap(beneath->convertPointTo(beneath->bounds().center(), nullptr));
            EXPECT_EQ(beneathHits, 0) << "the sheet keeps touches from what lies beneath";
            // The cast assumes every presented sheet's view is a SheetBackdrop whose card holds
            // the content.
            auto* card = static_cast<pf::SheetBackdrop*>(sheet->view().get())->card().get();
            // The point is 20 points down the middle of the card, where the title sits. Such a
            // touch must not answer the sheet.
            tap(card->convertPointTo({card->bounds().midX(), 20}, nullptr));  // its title
            ASSERT_EQ(root->presentedViewController(), sheet.get()) << "a touch on the sheet's text leaves it be";
        }
        // Only the sheet carries the pressed title, since the button beneath is titled "Beneath".
        ASSERT_TRUE(tapButton(c.press));
        EXPECT_EQ(heard, c.expectHeard);
        EXPECT_EQ(root->presentedViewController(), nullptr) << "gone";
        // The sheet's view must have left the window, not merely have been hidden.
        EXPECT_EQ(sheet->view()->window(), nullptr);
        EXPECT_TRUE(beneathAnswers());
        // The reset is needed because each modal case checks that beneathHits is still 0.
        beneathHits = 0;
    }
    // Only two cases post: the compose sheet and the activity sheet. Cancelling mail posts
    // nothing. The activity's post is at index 1 because the cases run in order and the compose
    // sheet's comes first.
    ASSERT_EQ(pf::Outbox::shared().posts().size(), 2u) << "the compose sheet's and the activity's posts";
    // The service must be the one whose button was pressed, and the post must carry the URL item.
    EXPECT_EQ(pf::Outbox::shared().posts()[1].service, "facebook");
    EXPECT_EQ(pf::Outbox::shared().posts()[1].urls, std::vector<std::string>{"https://example.com/"});
}

// Escape answers a sheet as its cancel button does (an action sheet: as a touch beside it), and
// Return presses an alert's one default button; a sheet without such a button keeps the key from
// what lies beneath and stays.
TEST_F(SheetsTest, EscapeAndReturnAnswerAsTheSheetsButtons) {
    enum class Key { Escape, Return };
    struct Case {
        const char* name;
        std::function<std::shared_ptr<pf::ViewController>(std::vector<std::string>& heard)> make;
        Key key;
        std::vector<std::string> expectHeard;  // empty: the key is not taken and the sheet stays
    };
    // This factory returns a maker that captures actions and style by value, so each Case holds
    // its own button list.
    auto alert = [](std::vector<std::pair<const char*, pf::AlertAction::Style>> actions,
                    pf::AlertController::Style style = pf::AlertController::Style::Alert) {
        return [actions, style](std::vector<std::string>& heard) {
            auto a = pf::AlertController::create("Shortcut Buttons", std::nullopt, style);
            for (const auto& [title, kind] : actions)
                a->addAction(pf::AlertAction::create(title, kind, [&heard](pf::AlertAction& x) { heard.push_back(x.title()); }));
            // The cast makes the returned type match Case::make.
            return std::static_pointer_cast<pf::ViewController>(a);
        };
    };
    using S = pf::AlertAction::Style;
    // This builds a composer with no buttons pressed. Escape alone must produce a Cancelled result
    // through the delegate, which then dismisses it.
    auto mail = [](std::vector<std::string>& heard) {
        class Delegate : public pf::MailComposeDelegate {
        public:
            explicit Delegate(std::vector<std::string>& h) : heard(h) {}
            void didFinishWithResult(pf::MailComposeViewController& c, Result r, const std::string*) override {
                heard.push_back(r == Result::Cancelled ? "cancelled" : "other");
                c.presentingViewController()->dismissViewControllerAnimated(true);
            }
            std::vector<std::string>& heard;
        };
        static std::shared_ptr<Delegate> delegate;
        delegate = std::make_shared<Delegate>(heard);
        auto m = std::make_shared<pf::MailComposeViewController>();
        m->setMailComposeDelegate(delegate);
        return std::static_pointer_cast<pf::ViewController>(m);
    };
    // Escape needs a Cancel-style button and Return needs exactly one Default one. "one button"
    // passes because a lone button answers Return even with Cancel style. "no cancel, escape" and
    // "two defaults, return" have neither, so nothing is heard and the sheet stays. On an action
    // sheet, Escape acts as a touch beside it, which is its Cancel.
    const Case cases[] = {
        {"alert, escape", alert({{"Cancel", S::Cancel}, {"Open Preferences", S::Default}}), Key::Escape, {"Cancel"}},
        {"alert, return", alert({{"Cancel", S::Cancel}, {"Open Preferences", S::Default}}), Key::Return,
         {"Open Preferences"}},
        {"one button, return", alert({{"OK", S::Cancel}}), Key::Return, {"OK"}},
        {"no cancel, escape", alert({{"Great!", S::Default}, {"Not Great", S::Default}}), Key::Escape, {}},
        {"two defaults, return", alert({{"Great!", S::Default}, {"Not Great", S::Default}}), Key::Return, {}},
        {"choices, escape", alert({{"Photo", S::Default}, {"Cancel", S::Cancel}}, pf::AlertController::Style::ActionSheet),
         Key::Escape, {"Cancel"}},
        {"mail, escape", mail, Key::Escape, {"cancelled"}},
    };
    // With nothing presented, neither key is taken.
    EXPECT_FALSE(window->performEscape()) << "nothing to leave";
    EXPECT_FALSE(window->performReturn());
    // A view beneath every sheet that takes both keys and counts them.
    auto beneathKeys = [](int& count) {
        struct Keys : pf::View {
            explicit Keys(int& n) : View(Rect{{0, 0}, {10, 10}}), n(n) {}
            bool escapeKeyPressed() override { return ++n; }
            bool returnKeyPressed() override { return ++n; }
            int& n;
        };
        return std::make_shared<Keys>(count);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> heard;
        auto sheet = c.make(heard);
        root->presentViewController(sheet, false);
        settle();
        int beneathEscapes = 0;
        // The counting view is added after the sheet is presented, so it is the newest subview of
        // root's view while the key is sent.
        root->view()->addSubview(beneathKeys(beneathEscapes));
        // The key must be reported taken even in the cases where nothing is heard. The sheet keeps
        // it from the view beneath rather than letting it fall through.
        EXPECT_TRUE(c.key == Key::Escape ? window->performEscape() : window->performReturn());
        settle();
        EXPECT_EQ(beneathEscapes, 0) << "what lies beneath heard the key";
        EXPECT_EQ(heard, c.expectHeard);
        // The sheet is gone exactly when some button answered.
        EXPECT_EQ(root->presentedViewController() == nullptr, !c.expectHeard.empty());
        // Sheets that stayed are dismissed so the next case starts with nothing presented.
        if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
        settle();
        // This removes the newest subview of root's view, the counting view added above, so each
        // case counts afresh.
        root->view()->subviews().back()->removeFromSuperview();
    }

    class Delegate : public pf::AlertViewDelegate {
    public:
        void alertViewClickedButtonAtIndex(pf::AlertView&, int64_t index) override { pressed.push_back(index); }
        std::vector<int64_t> pressed;
    };
    auto delegate = std::make_shared<Delegate>();
    for (Key key : {Key::Escape, Key::Return}) {
        // "Cancel" is button 0 and "Retry" is button 1. Escape is expected to press 0 and Return
        // the only other button, 1, which gives {0, 1} below.
        auto old = std::make_shared<pf::AlertView>("Pairing Failed", "Try once more.", delegate, "Cancel",
                                                   std::vector<std::string>{"Retry"});
        old->show();
        // No settle is needed here; the alert is expected to be hidden right after the key.
        EXPECT_TRUE(key == Key::Escape ? window->performEscape() : window->performReturn());
        EXPECT_FALSE(old->isVisible());
    }
    EXPECT_EQ(delegate->pressed, (std::vector<int64_t>{0, 1}));
}

// A form sheet that leaves part of the window free dims that part and keeps its touches from what
// lies beneath, also after the window grew; once the sheet goes, both are gone.
TEST_F(SheetsTest, AFormSheetDimsTheRestOfTheWindowAndTakesItsTouches) {
    auto page = std::make_shared<pf::ViewController>();
    page->view()->setBackgroundColor(pf::Color::whiteColor());
    page->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
    // This snapshots the window and reads one pixel. If the snapshot fails it falls back to a
    // default Pixel, and the comparisons below then fail.
    auto shownAt = [&](Point p) {
        auto image = pf::snapshotView(*window);
        return image ? image->pixelAt(int(p.x), int(p.y)) : pf::Image::Pixel{};
    };
    // The point lies near the left edge, outside the button beneath. The ASSERT below guarantees
    // the sheet is narrower than the window.
    const Point outside{20, 400};
    const auto undimmed = shownAt(outside);
    root->presentViewController(page, false);
    settle();
    ASSERT_LT(page->view()->frame().size.width, window->bounds().size.width);
    // Dimming lowers the red channel against the 0.9 white background captured before presenting.
    EXPECT_LT(shownAt(outside).red, undimmed.red) << "dimmed beside the sheet";
    EXPECT_FALSE(beneathAnswers()) << "a touch beside the sheet reached what lies beneath";
    // The window grows to 1280 x 900. The point (1250, 880) lies outside the old 1024 x 768 area,
    // so the dimming must have grown with it.
    window->setFrame({{0, 0}, {1280, 900}});
    settle();
    EXPECT_LT(shownAt({1250, 880}).red, undimmed.red) << "dimmed where the window grew";
    snapshot("sheet-form-sheet-dims");
    root->dismissViewControllerAnimated(false);
    settle();
    // Exact equality shows no dimming is left once the sheet is gone.
    EXPECT_EQ(shownAt(outside).red, undimmed.red);
    EXPECT_TRUE(beneathAnswers());
}

TEST_F(SheetsTest, AnActionSheetPointsAtItsButtonAndATouchBesideItIsItsCancel) {
    // The source button sits low, at y 600 to 660, near the 768 bottom edge.
    auto source = pf::Button::create(pf::Button::Type::System, {{20, 600}, {60, 60}});
    root->view()->addSubview(source);
    auto sheet = pf::AlertController::create("Share On", "", pf::AlertController::Style::ActionSheet);
    std::vector<std::string> heard;
    for (const char* t : {"Facebook", "Twitter"})
        sheet->addAction(pf::AlertAction::create(t, pf::AlertAction::Style::Default,
                                                 [&](pf::AlertAction& a) { heard.push_back(a.title()); }));
    sheet->addAction(pf::AlertAction::create("Cancel", pf::AlertAction::Style::Cancel,
                                             [&](pf::AlertAction& a) { heard.push_back(a.title()); }));
    sheet->setSourceView(source);
    // The anchor is the point (30, 30) in the button's own space, its centre. That is (50, 630) in
    // the window, which is why the card's left edge is expected at 51 or more.
    sheet->setSourceRect({{30, 30}, {1, 1}});
    root->presentViewController(sheet, true);
    settle();
    snapshot("sheet-action-sheet");
    EXPECT_TRUE(showsText(*window, "Share On"));
    auto* card = static_cast<pf::SheetBackdrop*>(sheet->view().get())->card().get();
    const Rect onScreen = card->convertRectTo(card->bounds(), nullptr);
    EXPECT_GE(onScreen.minX(), 51) << "beside the point it anchors at (the button's centre), to its right";
    EXPECT_LE(onScreen.maxY(), 768) << "wholly on screen, though the button is near the bottom";
    // The card's last pixel at the bottom right must lie inside the window, not just its maxY.
    EXPECT_TRUE(pf::Rect({{0, 0}, {1024, 768}}).contains({onScreen.maxX() - 1, onScreen.maxY() - 1}));

    // The point is taken to lie outside the card. It must act as the Cancel action, running its
    // handler, and remove the sheet.
    tap({900, 100});  // beside it
    EXPECT_EQ(heard, std::vector<std::string>{"Cancel"});
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(beneathAnswers());
}

// Share sheets as a popover stands: clear of the button they point at, on a side their arrow may
// take where there is room, and a margin inside the window however low it is, at each size the
// window goes through while they show.
TEST_F(SheetsTest, AnAnchoredSheetKeepsClearOfItsButtonAndAMarginInsideTheWindow) {
    struct Case {
        const char* name;
        Rect button;  // in a window of 1024 x 768
        // This is a bitmask of permitted arrow directions. Cases with exactly Down are checked for
        // "above"; the rest for "beside".
        unsigned arrows;
        bool activity;  // the activity sheet, else an action sheet
    } cases[] = {
        {"sidebar share, low", {{10, 470}, {44, 40}}, pf::PopoverArrowDirectionLeft | pf::PopoverArrowDirectionRight, false},
        {"sidebar share, top", {{10, 10}, {44, 40}}, pf::PopoverArrowDirectionLeft | pf::PopoverArrowDirectionRight, false},
        {"share along the bottom", {{420, 690}, {180, 44}}, pf::PopoverArrowDirectionDown, true},
        {"share in the right corner", {{900, 700}, {110, 44}}, pf::PopoverArrowDirectionDown, true},
    };
    // A 10-point margin means that at 640 x 480 the card must fit within {{10, 10}, {620, 460}}.
    constexpr double kMargin = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The inner loop leaves the window at 1024 x 540, so each case starts again from the full
        // size.
        window->setFrame({{0, 0}, {1024, 768}});
        window->layoutIfNeeded();
        auto source = pf::Button::create(pf::Button::Type::System, c.button);
        // Pinned to the bottom when it starts in the lower half, as the pages pin theirs.
        if (c.button.minY() > 384) source->setAutoresizingMask(pf::AutoresizingFlexibleTopMargin);
        root->view()->addSubview(source);
        std::shared_ptr<pf::ViewController> sheet;
        if (c.activity) {
            sheet = std::make_shared<pf::ActivityViewController>(std::vector<pf::ShareItem>{{"Made with it", "", nullptr}});
        } else {
            auto alert = pf::AlertController::create("Share On", "", pf::AlertController::Style::ActionSheet);
            for (const char* t : {"Facebook", "Twitter"}) alert->addAction(pf::AlertAction::create(t, pf::AlertAction::Style::Default));
            alert->addAction(pf::AlertAction::create("Cancel", pf::AlertAction::Style::Cancel));
            sheet = alert;
        }
        // This is a reference, so the source and arrows are set on the presentation that
        // presentViewController will use.
        auto& popover = sheet->popoverPresentationController();
        popover.setSourceView(source);
        // The whole bounds of the button are the source, so the card must keep clear of all of it,
        // not just a point.
        popover.setSourceRect(source->bounds());
        popover.setPermittedArrowDirections(c.arrows);
        root->presentViewController(sheet, true);
        settle();
        // The sheet stays presented through all four sizes in this order, so each check applies to
        // the card as relaid after each change.
        for (pf::Size size : {pf::Size{1024, 768}, pf::Size{960, 540}, pf::Size{640, 480}, pf::Size{1024, 540}}) {
            SCOPED_TRACE(pf::toString(size));
            window->setFrame({{0, 0}, size});
            window->layoutIfNeeded();
            auto* card = static_cast<pf::SheetBackdrop*>(sheet->view().get())->card().get();
            const Rect r = card->convertRectTo(card->bounds(), nullptr);
            const Rect b = source->convertRectTo(source->bounds(), nullptr);
            // The intersection with the inset window equals r only when r lies wholly inside it.
            EXPECT_EQ(Rect({{0, 0}, size}).insetBy(kMargin, kMargin).intersection(r), r)
                << pf::toString(r) << ": a margin inside the window";
            EXPECT_FALSE(r.intersects(b)) << pf::toString(r) << " covers its button at " << pf::toString(b);
            // Beside means no horizontal overlap with the button at all.
            const bool beside = r.minX() >= b.maxX() || r.maxX() <= b.minX();
            if (c.arrows == pf::PopoverArrowDirectionDown) {
                EXPECT_LE(r.maxY(), b.minY()) << "above its button, as its arrow points down";
            } else {
                EXPECT_TRUE(beside) << "beside its button, as its arrow points sideways";
            }
            // Only the 540-tall sizes are snapshotted, under names such as
            // sheet-anchored-540-activity-960.
            if (size.height == 540) snapshot(std::string("sheet-anchored-540-") + (c.activity ? "activity" : "action") + "-" + std::to_string(int(size.width)));
        }
        // The sheet is dismissed and the source removed so the next case adds its own button to a
        // bare root view.
        root->dismissViewControllerAnimated(false);
        settle();
        source->removeFromSuperview();
    }
}

TEST_F(SheetsTest, AnAlertStaysCentredAndWhollyOnScreenWhenTheWindowChangesSize) {
    auto alert = pf::AlertController::create("Title", "Message", pf::AlertController::Style::Alert);
    alert->addAction(pf::AlertAction::create("OK", pf::AlertAction::Style::Cancel));
    root->presentViewController(alert, false);
    settle();
    // The window goes to 480 x 320, so the card's centre is expected at (240, 160), within a
    // point.
    window->transitionToSize({480, 320});
    settle();
    auto* card = static_cast<pf::SheetBackdrop*>(alert->view().get())->card().get();
    const Rect r = card->convertRectTo(card->bounds(), nullptr);
    EXPECT_NEAR(r.midX(), 240, 1);
    EXPECT_NEAR(r.midY(), 160, 1);
    snapshot("sheet-alert-small-window");
    ASSERT_TRUE(tapButton("OK"));
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

// An alert's two buttons stand side by side while each title has room in its half, and one under
// the other, each as wide as the card, when one does not; every title shows whole inside its button.
TEST_F(SheetsTest, AlertButtonsTooWideForHalfTheCardAreStacked) {
    struct Case {
        const char* cancel;
        const char* other;
        bool sideBySide;
    };
    // "Cancel" and "OK" fit side by side. A long default title or a long cancel title each force
    // stacking, covering both buttons.
    for (const Case& c : {Case{"Cancel", "OK", true}, Case{"Cancel", "Open Preferences", false},
                          Case{"Never Mind, Leave It", "OK", false}}) {
        SCOPED_TRACE(c.other);
        auto alert = pf::AlertController::create("Shortcut Buttons", "Set them up on the computer.",
                                                 pf::AlertController::Style::Alert);
        alert->addAction(pf::AlertAction::create(c.cancel, pf::AlertAction::Style::Cancel));
        alert->addAction(pf::AlertAction::create(c.other, pf::AlertAction::Style::Default));
        root->presentViewController(alert, false);
        settle();
        auto* card = static_cast<pf::SheetBackdrop*>(alert->view().get())->card().get();
        pf::Button* a = findButton(*card, c.cancel);
        pf::Button* b = findButton(*card, c.other);
        ASSERT_TRUE(a && b);
        // Side-by-side buttons share a top edge, while stacked ones do not.
        EXPECT_EQ(a->frame().minY() == b->frame().minY(), c.sideBySide);
        for (pf::Button* button : {a, b}) {
            SCOPED_TRACE(button->currentTitle());
            // When stacked, each button spans the card's full width.
            if (!c.sideBySide) EXPECT_EQ(button->frame().size.width, card->bounds().size.width);
            EXPECT_TRUE(card->bounds().contains(button->frame().origin));
            EXPECT_LE(button->frame().maxY(), card->bounds().maxY());
            // This forces the button's layout so its title label's frame is current before it is
            // measured.
            button->layoutIfNeeded();
            const auto& label = *button->titleLabel();
            EXPECT_LE(label.frame().maxX(), button->bounds().maxX());
            EXPECT_GE(label.frame().minX(), 0);
            // An unchanged fitted font shows the title was not shrunk to make it fit.
            EXPECT_EQ(label.fittedFont(), label.font()) << "shown at its own size";
        }
        ASSERT_TRUE(tapButton(c.other));
        EXPECT_EQ(root->presentedViewController(), nullptr);
    }
}

TEST_F(SheetsTest, AnOldStyleAlertDrawsItsButtonsAndAnswersATouch) {
    class Delegate : public pf::AlertViewDelegate {
    public:
        void alertViewClickedButtonAtIndex(pf::AlertView&, int64_t index) override { pressed.push_back(index); }
        std::vector<int64_t> pressed;
    };
    auto delegate = std::make_shared<Delegate>();
    auto alert = std::make_shared<pf::AlertView>("Pairing Failed", "Try once more.", delegate, "Cancel",
                                                 std::vector<std::string>{"Retry"});
    // show() is called with no owner, and the alert is expected over the window without a settle.
    alert->show();
    snapshot("sheet-alert-view");
    EXPECT_TRUE(showsText(*window, "Pairing Failed"));
    ASSERT_TRUE(tapButton("Retry"));
    // "Retry" is button 1, after the cancel button at 0.
    EXPECT_EQ(delegate->pressed, std::vector<int64_t>{1});
    EXPECT_FALSE(alert->isVisible());
    // Answering takes the alert out of its superview, not merely hides it.
    EXPECT_EQ(alert->superview(), nullptr);
    EXPECT_TRUE(beneathAnswers());
}

// An old-style alert is held as an alert controller is: it dims the window around it, stays
// centred and dimmed as the window changes size, and belongs to the controller that showed it,
// going unanswered (its delegate told) when that screen goes in any of the ways a screen goes.
TEST_F(SheetsTest, AnOldStyleAlertDimsFollowsTheWindowAndGoesWithTheScreenThatShowedIt) {
    class Delegate : public pf::AlertViewDelegate {
    public:
        void alertViewClickedButtonAtIndex(pf::AlertView&, int64_t index) override { pressed.push_back(index); }
        void alertViewCancel(pf::AlertView&) override { ++cancelled; }
        std::vector<int64_t> pressed;
        int cancelled = 0;
    };
    auto delegate = std::make_shared<Delegate>();
    auto makeAlert = [&] {
        return std::make_shared<pf::AlertView>("Pen Not Connected", "Hold the button down.", delegate, "OK");
    };
    auto shownAt = [&](Point p) {
        auto image = pf::snapshotView(*window);
        return image ? image->pixelAt(int(p.x), int(p.y)) : pf::Image::Pixel{};
    };
    // A sheet of the root's with a page inside it, the page's button the one that shows alerts.
    auto makeSheet = [] {
        auto sheet = std::make_shared<pf::ViewController>();
        sheet->view()->setBackgroundColor(pf::Color::whiteColor());
        sheet->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
        auto page = std::make_shared<pf::ViewController>();
        page->view()->setBackgroundColor(pf::Color::white(0.8));
        sheet->addChildViewController(page);
        sheet->view()->addSubview(page->view());
        page->didMoveToParentViewController(sheet.get());
        return std::make_pair(sheet, page);
    };

    const Point outside{20, 400};
    const auto undimmed = shownAt(outside);
    {
        auto [sheet, page] = makeSheet();
        root->presentViewController(sheet, false);
        settle();
        auto alert = makeAlert();
        // Showing against the page makes the page its owner, so the alert's life follows that
        // screen.
        alert->show(*page);
        EXPECT_EQ(alert->owner(), page.get());
        EXPECT_LT(shownAt(outside).red, undimmed.red) << "the window around the alert is dimmed";
        EXPECT_FALSE(beneathAnswers()) << "a touch beside the alert reached what lies beneath";
        // One size is smaller and one larger than the original. At each, the alert must stay
        // centred and the far corner, 10 points in, must be dimmed.
        for (pf::Size size : {pf::Size{700, 560}, pf::Size{1600, 1000}}) {
            window->transitionToSize(size);
            settle();
            const Rect r = alert->convertRectTo(alert->bounds(), nullptr);
            EXPECT_NEAR(r.midX(), size.width / 2, 1) << size.width;
            EXPECT_NEAR(r.midY(), size.height / 2, 1) << size.width;
            EXPECT_LT(shownAt({size.width - 10, size.height - 10}).red, undimmed.red) << "dimmed where the window grew";
        }
        snapshot("sheet-alert-view-resized");
        // The window returns to full size before OK is tapped, so the next block starts from 1024
        // x 768.
        window->transitionToSize({1024, 768});
        settle();
        ASSERT_TRUE(tapButton("OK"));
        // OK is the alert's cancel button, index 0. Tapping it is a press, not a cancel, so
        // cancelled stays unchanged.
        EXPECT_EQ(delegate->pressed, std::vector<int64_t>{0});
        EXPECT_EQ(alert->owner(), nullptr);
        root->dismissViewControllerAnimated(false);
        settle();
    }

    // Each way the screen that showed the alert goes takes the alert with it.
    struct Case {
        const char* name;
        std::function<void(pf::ViewController& sheet, std::shared_ptr<pf::ViewController>& page)> go;
    };
    const Case cases[] = {
        {"its sheet is dismissed", [&](pf::ViewController&, auto&) { root->dismissViewControllerAnimated(true); }},
        {"its sheet dismisses itself", [](pf::ViewController& sheet, auto&) { sheet.dismissViewControllerAnimated(false); }},
        {"it dismisses what it presents", [](pf::ViewController&, auto& page) { page->dismissViewControllerAnimated(false); }},
        {"it is released", [](pf::ViewController& sheet, auto& page) {
             page->willMoveToParentViewController(nullptr);
             page->view()->removeFromSuperview();
             page->removeFromParentViewController();
             page.reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [sheet, page] = makeSheet();
        root->presentViewController(sheet, false);
        settle();
        auto alert = makeAlert();
        alert->show(*page);
        ASSERT_TRUE(alert->isVisible());
        // The delegate is shared across cases, so the count is compared against its value before
        // this case.
        const int before = delegate->cancelled;
        c.go(*sheet, page);
        settle();
        EXPECT_FALSE(alert->isVisible());
        EXPECT_EQ(alert->window(), nullptr);
        // The list of visible alerts must be empty, not just this alert hidden.
        EXPECT_TRUE(pf::AlertView::visibleAlerts().empty());
        EXPECT_EQ(delegate->cancelled, before + 1) << "the delegate heard it go unanswered";
        // Where only the page went, the sheet is still presented. It is dismissed so the next case
        // starts clean.
        if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
        settle();
        EXPECT_TRUE(beneathAnswers());
        EXPECT_EQ(shownAt(outside).red, undimmed.red);
    }
    // Still {0} from the first block shows that going with a screen never counts as a press.
    EXPECT_EQ(delegate->pressed, std::vector<int64_t>{0}) << "no button was pressed for it";

    // A sheet that dismisses itself leaves what its presenter showed of its own.
    auto [sheet, page] = makeSheet();
    root->presentViewController(sheet, false);
    settle();
    auto rootAlert = makeAlert();
    // This alert belongs to root, not to the sheet. The sheet dismissing itself must leave it
    // showing.
    rootAlert->show(*root);
    sheet->dismissViewControllerAnimated(false);
    settle();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(rootAlert->isVisible());
    ASSERT_TRUE(tapButton("OK"));
    EXPECT_FALSE(rootAlert->isVisible());
}

TEST_F(SheetsTest, AControllerWithNothingToShowIsNotPresented) {
    // The refused presentation is expected to log exactly one error.
    pf::LogCapture errors;
    auto blank = std::make_shared<pf::ViewController>();
    bool completed = false;
    // The completion must not run when the presentation is refused.
    root->presentViewController(blank, true, [&] { completed = true; });
    settle();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(blank->presentingViewController(), nullptr);
    EXPECT_EQ(blank->view()->superview(), nullptr);
    EXPECT_EQ(errors.errors().size(), 1u);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(beneathAnswers());

    // Anything to show at all, and it is presented.
    blank->view()->setBackgroundColor(pf::Color::whiteColor());
    root->presentViewController(blank, true);
    EXPECT_EQ(root->presentedViewController(), blank.get());
}

// What a screen presents goes with it: a presenter released with an alert, a sheet, a sheet over
// a sheet, or a dismissal still due leaves nothing over the window, and a dismissal's completion
// runs once.
TEST_F(SheetsTest, APresenterReleasedTakesWhatItPresentsWithIt) {
    auto makeAlert = [] {
        auto a = pf::AlertController::create("Go to your computer", std::nullopt, pf::AlertController::Style::Alert);
        a->addAction(pf::AlertAction::create("OK", pf::AlertAction::Style::Default));
        return a;
    };
    auto makeSheet = [] {
        auto s = std::make_shared<pf::ViewController>();
        s->view()->setBackgroundColor(pf::Color::whiteColor());
        s->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
        return s;
    };
    struct Case {
        std::string name;
        bool sheetOverSheet;
        bool dismissing;  // released while the dismissal is still due
    };
    // The three cases cover an alert, a sheet with an alert over it, and an alert whose animated
    // dismissal is still due.
    const Case cases[] = {{"alert", false, false}, {"sheet-over-sheet", true, false}, {"dismissing", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<pf::ViewController>();
        // The screen is a 200 x 200 view inside root's view, not itself presented. Only what it
        // presents should cover the window.
        screen->view()->setFrame({{600, 400}, {200, 200}});
        screen->view()->setBackgroundColor(pf::Color::white(0.5));
        root->view()->addSubview(screen->view());
        std::shared_ptr<pf::ViewController> shown = c.sheetOverSheet ? makeSheet() : makeAlert();
        screen->presentViewController(shown, true);
        std::shared_ptr<pf::ViewController> over;
        if (c.sheetOverSheet) {
            over = makeAlert();
            // The second alert is presented by the sheet, so releasing the screen must take down
            // both levels.
            shown->presentViewController(over, false);
        }
        settle();
        ASSERT_EQ(shown->view()->window(), window.get());
        int completions = 0;
        // The dismissal is animated, so its completion is still due when the screen is released
        // just below.
        if (c.dismissing) screen->dismissViewControllerAnimated(true, [&] { ++completions; });

        screen->view()->removeFromSuperview();
        // Release must tear down at once. The checks right below run without a settle.
        screen.reset();
        EXPECT_EQ(shown->view()->window(), nullptr);
        EXPECT_EQ(shown->presentingViewController(), nullptr);
        if (over) EXPECT_EQ(over->view()->window(), nullptr);
        // A dismissal still due runs its completion during the release.
        EXPECT_EQ(completions, c.dismissing ? 1 : 0);
        EXPECT_TRUE(beneathAnswers());
        settle();
        // After the clock moves on, the count must still be 1, so the animation ending does not
        // run the completion again.
        EXPECT_EQ(completions, c.dismissing ? 1 : 0) << "once";
        beneathHits = 0;
    }
}

// An alert's own button takes it away even when nothing presents it any more.
TEST_F(SheetsTest, AnAlertWithoutAPresenterStillGoesOnItsButton) {
    auto alert = pf::AlertController::create("Go to your computer", std::nullopt, pf::AlertController::Style::Alert);
    int heard = 0;
    alert->addAction(pf::AlertAction::create("OK", pf::AlertAction::Style::Default, [&](pf::AlertAction&) { ++heard; }));
    // The view is added straight to the window with a full-window frame and no presenter. Its
    // backdrop then covers the button beneath.
    alert->view()->setFrame(window->bounds());
    window->addSubview(alert->view());
    EXPECT_FALSE(beneathAnswers());
    ASSERT_TRUE(tapButton("OK"));
    EXPECT_EQ(heard, 1);
    // The button alone must remove the view from its superview.
    EXPECT_EQ(alert->view()->superview(), nullptr);
    EXPECT_TRUE(beneathAnswers());
}

TEST_F(SheetsTest, ANavigationBarShowsTitleAndBarButtonsAndAnswersThem) {
    class Page : public pf::ViewController {
    public:
        explicit Page(std::string title) {
            setTitle(std::move(title));
            // Both actions only count, so the tests can see a bar button's tap reach its target.
            registerAction("cancel:", [this](pf::Object*) { ++cancels; });
            registerAction("done:", [this](pf::Object*) { ++dones; });
        }
        void viewDidLoad() override { view()->setBackgroundColor(pf::Color::whiteColor()); }
        int cancels = 0;
        int dones = 0;
    };
    auto first = std::make_shared<Page>("Choose a Stylus");
    // The Cancel system item sends "cancel:" to the first page.
    first->navigationItem().leftBarButtonItem =
        std::make_shared<pf::BarButtonItem>(pf::BarButtonItem::SystemItem::Cancel, first, "cancel:");
    // The back item with no target is what a pushed page's back button shows: its title,
    // "Styluses", is checked later.
    first->navigationItem().backBarButtonItem =
        std::make_shared<pf::BarButtonItem>("Styluses", pf::BarButtonItem::Style::Plain, nullptr, "");
    auto navigation = std::make_shared<pf::NavigationController>(first);
    navigation->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
    root->presentViewController(navigation, true);
    settle();
    snapshot("navigation-bar-first");
    EXPECT_EQ(navigation->navigationBar()->titleLabel()->text(), "Choose a Stylus");
    // The bar item only sends its action. The navigation stays presented, since the next steps
    // push onto it.
    ASSERT_TRUE(tapButton("Cancel"));
    EXPECT_EQ(first->cancels, 1);

    auto second = std::make_shared<Page>("Pair");
    auto done = std::make_shared<pf::BarButtonItem>(pf::BarButtonItem::SystemItem::Done, second, "done:");
    // findButton ignores whether a button is enabled, so the tap still lands. The action must not
    // be sent while the item is disabled.
    done->setEnabled(false);
    second->navigationItem().rightBarButtonItem = done;
    navigation->pushViewController(second, true);
    settle();
    snapshot("navigation-bar-second");
    EXPECT_EQ(navigation->navigationBar()->titleLabel()->text(), "Pair");
    ASSERT_TRUE(tapButton("Done"));
    EXPECT_EQ(second->dones, 0) << "disabled";
    done->setEnabled(true);
    ASSERT_TRUE(tapButton("Done"));
    EXPECT_EQ(second->dones, 1);

    // The back button's title is the first page's back title with the single left angle quotation
    // mark in front. Tapping it pops back to the first page.
    ASSERT_TRUE(tapButton("\u2039 Styluses")) << "the back button shows the page beneath's back title";
    EXPECT_EQ(navigation->topViewController(), first.get());
    EXPECT_EQ(navigation->navigationBar()->titleLabel()->text(), "Choose a Stylus");
    // Cancel shows again once the first page's bar items are restored.
    EXPECT_TRUE(findButton(*window, "Cancel"));
}

TEST(MailBodyText, HTMLLosesItsTagsAndKeepsALinePerParagraph) {
    // Paragraphs become lines and br tags of any case or form become newlines. Other tags are
    // dropped, and known entities are decoded while unknown ones are kept. An unclosed tag is
    // dropped to the end, and empty input stays empty.
    const std::pair<std::string, std::string> cases[] = {
        {"<p>One.</p><p>Two &amp; three.</p>", "One.\nTwo & three."},
        {"a<br>b<BR/>c", "a\nb\nc"},
        {"<b>bold</b> &lt;tag&gt; &unknown;", "bold <tag> &unknown;"},
        {"broken <p", "broken "},
        {"", ""},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(pf::plainTextOfMailBody(html, true), text) << html;
    // With the HTML flag false, the body is returned as it is.
    EXPECT_EQ(pf::plainTextOfMailBody("<p>kept</p>", false), "<p>kept</p>");
}

}  // namespace
