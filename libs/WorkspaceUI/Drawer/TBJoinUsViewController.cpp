/*
 * Builds and runs the drawer's newsletter sign-up page. buildJoinUsPage is registered under a
 * layout name by registerInterfaceLayouts, which loadView calls before the base loadView. It
 * creates the views, wires them to the selector names bound in the constructor and hands them over
 * as Outlets. viewDidLoad records the rest frames and subscribes to the keyboard notices;
 * keyboardWillShow_ and keyboardWillHide_ switch between the raised and resting layouts from those
 * frames, and each ends in validateSignupButton_. signUpAction sends the request through the
 * shared mailing-list client; the reply is judged on the main loop and ends in the registered
 * panel or in a shake that clears the field.
 */
#include "WorkspaceUI/Drawer/TBJoinUsViewController.h"

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/View.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/UTF8.h"
#include "SharedUI/TBAppearance.h"
#include "WorkspaceUI/Drawer/TBMailingListClient.h"

namespace {

constexpr const char* kJoinUsLayoutName = "TBJoinUsViewController";
// The account's key at the mailing-list service, used until a key is stored in its setting.
constexpr const char* kDefaultAPIKey = "4c1e9a07b3d25f86e0a7c4b19d3f2e58-us7";

// UTF-16 code units of a UTF-8 text: one per character, two above the basic plane. Malformed
// text counts as none: it is no address.
size_t utf16Length(const std::string& text) {
    // When the conversion yields nothing, the length is zero, so such text never reaches
    // kMinimumAddressLength in isPlausibleAddress.
    const auto units = pf::utf8::toUTF16(text);
    return units ? units->size() : 0;
}

// The longest start of the text of at most `limit` UTF-16 code units, cut between characters only
// and before the first malformed byte.
std::string prefixOfUTF16Length(const std::string& text, size_t limit) {
    // Only the well-formed lead is walked, so sequenceLength is never asked about a broken byte.
    const size_t valid = pf::utf8::validPrefixLength(text);
    size_t units = 0;
    for (size_t i = 0; i < valid;) {
        const size_t length = pf::utf8::sequenceLength(text, i);
        // A four-byte UTF-8 sequence is a character above the basic plane, which needs a surrogate
        // pair; shorter sequences need one unit.
        const size_t width = length == 4 ? 2 : 1;
        // Example with limit 40: 39 ASCII characters followed by a four-byte emoji give 39 + 2 =
        // 41 > 40, so the cut falls before the emoji and 39 bytes come back, never half a pair.
        if (units + width > limit) return text.substr(0, i);
        units += width;
        i += length;
    }
    // Everything valid fits, and any malformed tail after it is dropped.
    return text.substr(0, valid);
}

std::shared_ptr<pf::Label> addJoinUsLabel(pf::View& parent, pf::Rect frame, const std::string& text, double size,
                                          bool bold = false, pf::TextAlignment alignment = pf::TextAlignment::Left) {
    auto label = std::make_shared<pf::Label>(frame);
    label->setText(text);
    label->setFont(bold ? pf::Font::boldSystemFont(size) : pf::Font::systemFont(size));
    label->setTextColor(pf::Color::white(0.15));
    label->setTextAlignment(alignment);
    // Zero lines lets the text wrap over as many lines as the frame holds.
    label->setNumberOfLines(0);
    parent.addSubview(label);
    return label;
}

std::shared_ptr<pf::Button> addJoinUsButton(pf::View& parent, pf::Rect frame, const std::string& title) {
    auto button = pf::Button::create(pf::Button::Type::System, frame);
    button->setTitle(title, pf::ControlStateNormal);
    parent.addSubview(button);
    return button;
}

// A quote bubble: a rounded panel with one line of text.
std::shared_ptr<pf::View> addQuote(pf::View& parent, pf::Rect frame, const std::string& text) {
    auto bubble = std::make_shared<pf::View>(frame);
    bubble->setBackgroundColor(pf::Color::rgba(1.0, 0.97, 0.82, 1));
    bubble->layer()->setCornerRadius(12);
    // The text is inset 12 points at the sides and 8 at top and bottom: a 240×64 bubble gives a
    // 216×48 label.
    addJoinUsLabel(*bubble, {{12, 8}, {frame.size.width - 24, frame.size.height - 16}}, text, 14, false,
                   pf::TextAlignment::Center);
    parent.addSubview(bubble);
    return bubble;
}

// The page at the drawer's page size: the invitation and the share buttons on top, the quote
// bubbles in the middle, the sign-up form below (it rises above the keyboard).
void buildJoinUsPage(pf::ViewController& owner) {
    // The cast relies on this layout being used only for a TBJoinUsViewController; setOutlets_ and
    // the action targets below need the page type.
    auto& page = static_cast<TBJoinUsViewController&>(owner);
    TBJoinUsViewController::Outlets o;
    // 640×544 is the drawer's page size; the root stretches with its container, while most
    // subviews keep these fixed positions.
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {640, 544}});
    root->setBackgroundColor(pf::Color::white(0.94));
    root->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);

    addJoinUsLabel(*root, {{40, 28}, {560, 32}}, "Join the Vellumix list", 24, true, pf::TextAlignment::Center);
    addJoinUsLabel(*root, {{60, 66}, {520, 44}},
                   "News, tips and new versions, a few times a year. Beta testers try new builds first.", 15, false,
                   pf::TextAlignment::Center);
    o.shareFacebookButton = addJoinUsButton(*root, {{60, 126}, {250, 40}}, "Recommend on Facebook");
    o.shareTwitterButton = addJoinUsButton(*root, {{330, 126}, {250, 40}}, "Recommend on Twitter");
    // The bubbles show only while the keyboard is up: below the raised form, above the keyboard.
    o.pelSaysView = addQuote(*root, {{60, 272}, {240, 64}}, "Beta testers get new builds first!");
    // Only this bubble appears with the keyboard; the other one is shown and hidden by the beta
    // switch.
    o.voskSaysView = addQuote(*root, {{340, 272}, {240, 64}}, "We write rarely, and only good news.");

    // The form. This frame becomes the rest frame read in viewDidLoad, from which
    // keyboardWillShow_ lifts and narrows it around the same centre.
    o.forewordsView = std::make_shared<pf::View>(pf::Rect{{120, 290}, {400, 226}});
    o.forewordsView->setBackgroundColor(pf::Color::whiteColor());
    root->addSubview(o.forewordsView);
    auto& form = *o.forewordsView;
    auto intro = addJoinUsLabel(form, {{20, 14}, {360, 40}}, "Get news and updates by e-mail", 17, true,
                                pf::TextAlignment::Center);
    intro->setAutoresizingMask(pf::AutoresizingFlexibleWidth);
    o.emailTextField = std::make_shared<pf::TextField>(pf::Rect{{20, 62}, {360, 36}});
    o.emailTextField->setPlaceholder("you@example.com");
    o.emailTextField->setBackgroundColor(pf::Color::white(0.96));
    o.emailTextField->layer()->setCornerRadius(5);
    o.emailTextField->setAutoresizingMask(pf::AutoresizingFlexibleWidth);
    form.addSubview(o.emailTextField);
    o.cancelButton = addJoinUsButton(form, {{20, 112}, {110, 40}}, "Cancel");
    o.signUpButton = addJoinUsButton(form, {{130, 112}, {140, 40}}, "Sign Up");
    o.signUpButton->setBackgroundColor(pf::Color::rgba(0.28, 0.446, 0.994, 1));
    o.signUpButton->setTitleColor(pf::Color::whiteColor(), pf::ControlStateNormal);
    // This label and betaView share one frame; the keyboard handlers show one and hide the other
    // by alpha.
    o.weWontSpamLabel =
        addJoinUsLabel(form, {{20, 166}, {360, 40}}, "We won't spam you, and you can leave at any time.", 13, false,
                       pf::TextAlignment::Center);
    o.weWontSpamLabel->setAutoresizingMask(pf::AutoresizingFlexibleWidth);
    o.betaView = std::make_shared<pf::View>(pf::Rect{{20, 166}, {360, 44}});
    o.betaView->setAutoresizingMask(pf::AutoresizingFlexibleWidth);
    form.addSubview(o.betaView);
    addJoinUsLabel(*o.betaView, {{0, 8}, {220, 28}}, "Also join the beta", 15);
    o.betaSwitch = std::make_shared<pf::Switch>(pf::Rect{{229, 6}, {51, 31}});
    o.betaView->addSubview(o.betaSwitch);
    // Holds the input focus while a request is out, so the keyboard stays and nothing is typed.
    o.dummyTextField = std::make_shared<pf::TextField>(pf::Rect{{0, 0}, {1, 1}});
    o.dummyTextField->setAlpha(0);
    form.addSubview(o.dummyTextField);

    // The registered panel is built but not added; setRegisteredEmailString centres it and adds it
    // on success.
    o.registeredView = std::make_shared<pf::View>(pf::Rect{{0, 0}, {400, 150}});
    addJoinUsLabel(*o.registeredView, {{20, 24}, {360, 30}}, "Thank you! This tablet is registered to", 17, true,
                   pf::TextAlignment::Center);
    o.registeredToLabel =
        addJoinUsLabel(*o.registeredView, {{20, 70}, {360, 30}}, "", 17, false, pf::TextAlignment::Center);
    o.registeredToLabel->setTextColor(pf::Color::rgba(0.28, 0.446, 0.994, 1));

    // shared_from_this needs the page to be owned by a shared_ptr, which create provides. Each
    // selector name must match one bound in the constructor.
    auto self = page.shared_from_this();
    o.signUpButton->addTarget(self, "signUpAction:", pf::ControlEventTouchUpInside);
    o.cancelButton->addTarget(self, "cancelButtonAction:", pf::ControlEventTouchUpInside);
    o.betaSwitch->addTarget(self, "betaSwitchAction:", pf::ControlEventValueChanged);
    o.shareFacebookButton->addTarget(self, "shareFacebookAction:", pf::ControlEventTouchUpInside);
    o.shareTwitterButton->addTarget(self, "shareTwitterAction:", pf::ControlEventTouchUpInside);
    owner.setView(root);
    // Outlets are handed over last, once every view exists and is wired; viewDidLoad reads them.
    page.setOutlets_(std::move(o));
}

// The border is one device pixel: on a 2× screen the width is 0.5 points.
void applyOnePixelRedBorder(pf::View& view) {
    view.layer()->setBorderColor(TBAppearance::defaultRedColor());
    view.layer()->setBorderWidth(1.0 / pf::Screen::scale());
    view.layer()->setCornerRadius(5);
}

}  // namespace

// A name that is already registered is left as it is, so repeated loadView calls keep the first
// registration.
void TBJoinUsViewController::registerInterfaceLayouts() {
    if (!pf::InterfaceLayouts::hasLayout(kJoinUsLayoutName))
        pf::InterfaceLayouts::registerLayout(kJoinUsLayoutName, buildJoinUsPage);
}

std::shared_ptr<TBJoinUsViewController> TBJoinUsViewController::create() {
    // The constructor is private, so make_shared cannot reach it; create is the way to get the
    // shared ownership that shared_from_this and weak_from_this in this file require.
    return std::shared_ptr<TBJoinUsViewController>(new TBJoinUsViewController());
}

// Binds each selector name that the layout and viewDidLoad attach as a target to its member
// function.
TBJoinUsViewController::TBJoinUsViewController() {
    registerAction("signUpAction:", [this](pf::Object* s) { signUpAction(s); });
    registerAction("cancelButtonAction:", [this](pf::Object* s) { cancelButtonAction(s); });
    registerAction("betaSwitchAction:", [this](pf::Object* s) { betaSwitchAction(s); });
    registerAction("shareFacebookAction:", [this](pf::Object* s) { shareFacebookAction(s); });
    registerAction("shareTwitterAction:", [this](pf::Object* s) { shareTwitterAction(s); });
    registerAction("__emailTextFieldDidChange:", [this](pf::Object*) { emailTextFieldDidChange_(); });
}

// Removes the keyboard observers taken in viewDidLoad; their blocks hold only a weak pointer, so
// until removal they find nothing to call.
TBJoinUsViewController::~TBJoinUsViewController() {
    auto& centre = pf::NotificationCenter::defaultCenter();
    for (auto token : _keyboardTokens) centre.removeObserver(token);
}

void TBJoinUsViewController::loadView() {
    // The layout is registered before the base loadView runs, so the named layout is in place for
    // it.
    registerInterfaceLayouts();
    pf::ViewController::loadView();
}

void TBJoinUsViewController::viewDidLoad() {
    view()->setClipsToBounds(true);
    // Each edit re-validates the sign-up button as the user types.
    if (_o.emailTextField)
        _o.emailTextField->addTarget(shared_from_this(), "__emailTextFieldDidChange:", pf::ControlEventEditingChanged);
    auto& centre = pf::NotificationCenter::defaultCenter();
    // The observers keep only a weak pointer, so the notification centre does not keep the page
    // alive. The pointer is stored as pf::Object and cast back to the page.
    std::weak_ptr<pf::Object> weak = weak_from_this();
    auto observe = [&](const char* name, void (TBJoinUsViewController::*handler)()) {
        _keyboardTokens.push_back(centre.addObserver(name, nullptr, [weak, handler](const pf::Notification&) {
            if (auto self = std::static_pointer_cast<TBJoinUsViewController>(weak.lock())) (self.get()->*handler)();
        }));
    };
    observe(pf::kKeyboardWillShowNotification, &TBJoinUsViewController::keyboardWillShow_);
    observe(pf::kKeyboardWillHideNotification, &TBJoinUsViewController::keyboardWillHide_);

    // The rest frames are captured once, before any keyboard layout, so both handlers can restore
    // them or offset from them.
    if (_o.forewordsView) _forewordsViewFrame = _o.forewordsView->frame();
    if (_o.signUpButton) _signUpButtonFrame = _o.signUpButton->frame();
    if (_o.cancelButton) applyOnePixelRedBorder(*_o.cancelButton);
    if (_o.signUpButton) _o.signUpButton->layer()->setCornerRadius(5);
    if (_o.forewordsView) _o.forewordsView->layer()->setCornerRadius(8);
    if (_o.voskSaysView) {
        _o.voskSaysView->setAlpha(0);
        _voskSaysViewFrame = _o.voskSaysView->frame();
    }
    if (_o.pelSaysView) {
        _o.pelSaysView->setAlpha(0);
        _pelSaysViewFrame = _o.pelSaysView->frame();
    }
    if (_o.shareFacebookButton) applyOnePixelRedBorder(*_o.shareFacebookButton);
    if (_o.shareTwitterButton) applyOnePixelRedBorder(*_o.shareTwitterButton);
    // Starts in the resting layout: beta row, cancel button and bubbles hidden, and the button
    // state set.
    keyboardWillHide_();
}

void TBJoinUsViewController::keyboardWillHide_() {
    _keyboardVisible = false;
    if (_o.forewordsView) _o.forewordsView->setFrame(_forewordsViewFrame);
    if (_o.signUpButton) _o.signUpButton->setFrame(_signUpButtonFrame);
    if (_o.weWontSpamLabel) _o.weWontSpamLabel->setAlpha(1);
    if (_o.betaView) _o.betaView->setAlpha(0);
    if (_o.cancelButton) _o.cancelButton->setAlpha(0);
    // The hidden bubble is parked 30 points right and up, so the next show moves it back onto its
    // recorded frame.
    if (_o.voskSaysView) {
        _o.voskSaysView->setAlpha(0);
        pf::Rect f = _voskSaysViewFrame;
        f.origin.x += kQuoteOffset;
        f.origin.y -= kQuoteOffset;
        _o.voskSaysView->setFrame(f);
    }
    if (_o.pelSaysView) _o.pelSaysView->setAlpha(0);
    // The beta choice is reset on every hide, so a sign-up must read it while the keyboard is
    // still up.
    if (_o.betaSwitch) _o.betaSwitch->setOn(false);
    validateSignupButton_();
}

void TBJoinUsViewController::keyboardWillShow_() {
    _keyboardVisible = true;
    const pf::Rect lf = _forewordsViewFrame;
    // Example with the rest frame {{120,290},{400,226}}: x = 120 + 200 − 160 = 160 and y = 290 −
    // 260 = 30, giving {{160,30},{320,226}}.
    if (_o.forewordsView)
        _o.forewordsView->setFrame({{lf.origin.x + lf.size.width / 2 - kKeyboardFormWidth / 2, lf.origin.y - kKeyboardFormLift},
                                    {kKeyboardFormWidth, lf.size.height}});
    // The button's right edge is aligned with the email field's right edge, read after the form
    // has been resized; the button keeps its rest y and size.
    if (_o.signUpButton && _o.emailTextField) {
        const pf::Rect field = _o.emailTextField->frame();
        const pf::Rect b = _signUpButtonFrame;
        _o.signUpButton->setFrame({{field.origin.x + field.size.width - b.size.width, b.origin.y}, b.size});
    }
    if (_o.weWontSpamLabel) _o.weWontSpamLabel->setAlpha(0);
    if (_o.betaView) _o.betaView->setAlpha(1);
    if (_o.cancelButton) _o.cancelButton->setAlpha(1);
    if (_o.voskSaysView) {
        _o.voskSaysView->setAlpha(1);
        _o.voskSaysView->setFrame(_voskSaysViewFrame);
    }
    validateSignupButton_();
}

bool TBJoinUsViewController::isPlausibleAddress(const std::string& address) {
    return utf16Length(address) >= kMinimumAddressLength && address.find('@') != std::string::npos &&
           address.find('.') != std::string::npos;
}

void TBJoinUsViewController::validateSignupButton_() {
    if (!_o.signUpButton) return;
    // While the keyboard is down a tap only opens it, so the button stays on whatever the field
    // holds. While the keyboard is up it needs a plausible address, and during a request it is
    // always off.
    const bool ok = !_signingUp &&
                    (!_keyboardVisible || (_o.emailTextField && isPlausibleAddress(_o.emailTextField->text())));
    _o.signUpButton->setEnabled(ok);
    _o.signUpButton->setAlpha(ok ? 1.0 : kDimmedAlpha);
}

void TBJoinUsViewController::emailTextFieldDidChange_() { validateSignupButton_(); }

void TBJoinUsViewController::betaSwitchAction(pf::Object*) {
    auto quote = _o.pelSaysView;
    if (!quote || !_o.betaSwitch) return;
    pf::Rect away = _pelSaysViewFrame;
    away.origin.x -= kQuoteOffset;
    away.origin.y -= kQuoteOffset;
    const pf::Rect home = _pelSaysViewFrame;
    // Each branch first sets the starting state, so a quick toggle restarts from a known place: on
    // fades in over 0.25 s from 30 points up and left, off fades back there over 0.5 s.
    if (_o.betaSwitch->isOn()) {
        quote->setAlpha(0);
        quote->setFrame(away);
        pf::Animation::animate(0.25, [quote, home] {
            quote->setAlpha(1);
            quote->setFrame(home);
        });
    } else {
        quote->setAlpha(1);
        quote->setFrame(home);
        pf::Animation::animate(0.5, [quote, away] {
            quote->setAlpha(0);
            quote->setFrame(away);
        });
    }
}

void TBJoinUsViewController::cancelButtonAction(pf::Object*) {
    // Ending editing puts the keyboard away, and its hide notice brings back the resting layout.
    if (_o.emailTextField) pf::endEditing(*_o.emailTextField, true);
}

void TBJoinUsViewController::signUpAction(pf::Object*) {
    // Taps during a request are ignored.
    if (_signingUp) return;
    // With the keyboard down, the first tap only focuses the field; a second tap sends.
    if (!_keyboardVisible) {
        if (_o.emailTextField) _o.emailTextField->becomeFirstResponder();
        return;
    }
    // Read before the focus moves: on this platform the move posts the keyboard's hide notice,
    // whose rest layout switches the beta switch off.
    const std::string address = _o.emailTextField ? _o.emailTextField->text() : std::string();
    const bool beta = _o.betaSwitch && _o.betaSwitch->isOn();
    if (_o.dummyTextField) _o.dummyTextField->becomeFirstResponder();
    // The dimmed form and _signingUp mark the request as out; validateSignupButton_ keeps the
    // button off until signUpDidComplete_ clears the flag.
    if (_o.forewordsView) _o.forewordsView->setAlpha(kBusyAlpha);
    _signingUp = true;
    if (_o.signUpButton) _o.signUpButton->setEnabled(false);

    std::weak_ptr<pf::Object> weak = weak_from_this();
    // The address is captured so the reply reports the exact text that was sent; the weak pointer
    // drops the reply if the page is gone.
    mailChimpSignUpWithEmail(address, beta, [weak, address](bool success) {
        if (auto self = std::static_pointer_cast<TBJoinUsViewController>(weak.lock()))
            self->signUpDidComplete_(address, success);
    });
}

void TBJoinUsViewController::signUpDidComplete_(const std::string& address, bool success) {
    // The busy state is cleared first, whatever the outcome.
    _signingUp = false;
    if (_o.forewordsView) _o.forewordsView->setAlpha(1);
    if (_o.signUpButton) _o.signUpButton->setEnabled(true);
    TBLog(TB_FUNC, "success: %d", success ? 1 : 0);
    if (success) {
        setRegisteredEmailString(address);
        if (auto d = delegate()) d->joinUsViewControllerDidRegister(*this, address);
        return;
    }
    // On failure the form shakes, then the field is emptied and refocused; the empty field fails
    // validation, so the button goes off.
    std::weak_ptr<pf::Object> weak = weak_from_this();
    shakeView_(_o.forewordsView, [weak] {
        auto self = std::static_pointer_cast<TBJoinUsViewController>(weak.lock());
        if (!self || !self->_o.emailTextField) return;
        self->_o.emailTextField->setText("");
        self->_o.emailTextField->becomeFirstResponder();
        self->validateSignupButton_();
    });
}

// Chains four moves, each started in the previous one's completion: +100 in 0.05 s, then −100, +50
// and back to the start in 0.1 s each, 0.35 s in all. Without a view the completion runs at once.
void TBJoinUsViewController::shakeView_(const std::shared_ptr<pf::View>& view, std::function<void()> completion) {
    if (!view) {
        if (completion) completion();
        return;
    }
    const double x = view->frame().origin.x;
    auto moveTo = [view](double to) {
        return [view, to] {
            pf::Rect f = view->frame();
            f.origin.x = to;
            view->setFrame(f);
        };
    };
    pf::Animation::animate(0.05, moveTo(x + 100), [=](bool) {
        pf::Animation::animate(0.1, moveTo(x - 100), [=](bool) {
            pf::Animation::animate(0.1, moveTo(x + 50), [=](bool) {
                pf::Animation::animate(0.1, moveTo(x), [=](bool) {
                    if (completion) completion();
                });
            });
        });
    });
}

std::string TBJoinUsViewController::corvadog() {
    // A missing or empty stored secret falls back to kDefaultAPIKey.
    if (auto stored = pf::UserDefaults::standard().secretString(kAPIKeySecret); stored && !stored->empty()) return *stored;
    return kDefaultAPIKey;
}

pf::Value TBJoinUsViewController::subscribeParameters(const std::string& address, bool availableForBeta) {
    pf::Value email = pf::Value::dictionary();
    email.set("email", prefixOfUTF16Length(address, kMaximumAddressLength));
    pf::Value merge = pf::Value::dictionary();
    merge.set("BETA", pf::Value(availableForBeta));
    pf::Value params = pf::Value::dictionary();
    params.set("id", std::string(kListIdentifier));
    params.set("email", std::move(email));
    params.set("double_optin", pf::Value(false));
    params.set("merge_vars", std::move(merge));
    return params;
}

bool TBJoinUsViewController::signUpSucceeded(int statusCode, const std::optional<std::vector<uint8_t>>& body,
                                             const std::optional<pf::HTTPError>& error) {
    if (statusCode == 200) {
        TBLog(TB_FUNC, "ALL GOOD");
        return true;
    }
    // A body takes precedence over the transport error: when both exist, only the body is logged
    // and examined.
    if (body && !body->empty()) {
        auto reader = TBReadData::readDataWithBytes(body->data(), body->size());
        const pf::Value object = reader ? reader->json() : pf::Value();
        TBLogError(TB_FUNC, "Mailchimp err: %s", object.description().c_str());
        const pf::Value& code = object.get("code");
        // The code may parse as an integer or as a real, so both are accepted and compared as a
        // real.
        if ((code.isInteger() || code.isReal()) && code.asReal() == 214) return true;
    } else if (error) {
        TBLogError(TB_FUNC, "error: %s (%d)", error->description.c_str(), error->code);
    }
    return false;
}

void TBJoinUsViewController::mailChimpSignUpWithEmail(const std::string& address, bool availableForBeta,
                                                      std::function<void(bool)> completion) {
    auto client = TBMailingListClient::sharedInstance();
    // The key is set on the shared client before every request, so a secret stored later applies
    // to the next sign-up.
    client->setApiKey(corvadog());
    client->callApiMethod("lists/subscribe", subscribeParameters(address, availableForBeta),
                          [completion = std::move(completion)](int status, std::optional<std::vector<uint8_t>> body,
                                                               std::optional<pf::HTTPError> error) mutable {
                              // The client's callback is moved onto the main loop before the reply
                              // is judged and the completion runs, because the completion touches
                              // views.
                              pf::postToMain([completion = std::move(completion), status, body = std::move(body),
                                              error = std::move(error)] {
                                  const bool success = signUpSucceeded(status, body, error);
                                  if (completion) completion(success);
                              });
                          });
}

void TBJoinUsViewController::setRegisteredEmailString(std::optional<std::string> address) {
    // view() is called for its side effect, so the outlets exist before they are read below.
    view();
    _registeredEmailString = std::move(address);
    const std::string text = _registeredEmailString.value_or("");
    if (_o.registeredToLabel) _o.registeredToLabel->setText(text);
    pf::endEditing(*view(), false);
    // Too short to be an address: the form stays in front, with no registered panel over it.
    if (utf16Length(text) < 2) {
        if (_o.forewordsView) _o.forewordsView->setHidden(false);
        if (_o.registeredView) _o.registeredView->removeFromSuperview();
        return;
    }
    if (_o.forewordsView) _o.forewordsView->setHidden(true);
    if (auto panel = _o.registeredView) {
        const pf::Rect b = view()->bounds();
        const pf::Size size = panel->frame().size;
        // Centres the panel in the page: a 400×150 panel in 640×544 bounds lands at (120, 197).
        panel->setFrame({{b.origin.x + (b.size.width - size.width) / 2, b.origin.y + (b.size.height - size.height) / 2}, size});
        if (_o.forewordsView) {
            // The panel copies the form's fill and corner radius, so it looks like the form it
            // covers.
            panel->setBackgroundColor(_o.forewordsView->backgroundColor());
            panel->layer()->setCornerRadius(_o.forewordsView->layer()->cornerRadius());
        }
        view()->addSubview(panel);
        view()->bringSubviewToFront(panel.get());
    }
}

// The drawer's chrome button opens the maker's privacy policy.
void TBJoinUsViewController::chromeButtonAction(pf::Object*) { pf::openURL(TBPrivacyPolicyURL); }

void TBJoinUsViewController::shareFacebookAction(pf::Object*) {
    // If the Facebook compose sheet is unavailable, the tap does nothing.
    if (!pf::ComposeViewController::isAvailableForServiceType("facebook")) return;
    auto sheet = pf::ComposeViewController::composeViewControllerForServiceType("facebook");
    sheet->addURL(TBMakerWebSite);
    sheet->setInitialText(TBRecommendationText);
    presentViewController(sheet, true);
}

void TBJoinUsViewController::shareTwitterAction(pf::Object*) {
    if (!pf::ComposeViewController::isAvailableForServiceType("twitter")) return;
    auto sheet = pf::ComposeViewController::composeViewControllerForServiceType("twitter");
    // For Twitter, the product's handle follows the recommendation text.
    sheet->setInitialText(std::string(TBRecommendationText) + " " + TBProductTwitterHandle);
    sheet->addURL(TBMakerWebSite);
    presentViewController(sheet, true);
}
