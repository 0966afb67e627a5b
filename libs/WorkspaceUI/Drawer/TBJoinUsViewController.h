// The drawer's join-us page: signs the user up for the maker's newsletter (optionally as a beta
// tester) through the mailing-list service, then shows the address the tablet is registered to. It
// also posts a recommendation to Facebook or Twitter, and the drawer's chrome button opens the
// privacy policy. The form has a layout at rest and one while the keyboard is up, switched by the
// keyboard's notices. Main thread only; the service's reply is handed to the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/UI/ViewController.h"
#include "SharedUI/TBWeakDelegate.h"
#include "WorkspaceUI/Drawer/TBDrawerDetail.h"

class TBJoinUsViewController;

class TBJoinUsViewControllerDelegate {
public:
    virtual ~TBJoinUsViewControllerDelegate() = default;
    virtual void joinUsViewControllerDidRegister(TBJoinUsViewController& page, const std::string& address) = 0;
};

// The maker's pages the join-us and feed pages send the user to.
inline constexpr const char* TBMakerWebSite = "https://www.corvane.com";
inline constexpr const char* TBPrivacyPolicyURL = "https://www.corvane.com/privacypolicy";
inline constexpr const char* TBProductTwitterHandle = "@vellumixapp";
inline constexpr const char* TBRecommendationText = "Wow, draw on your Mac using your iPad with Vellumix";

class TBJoinUsViewController : public pf::ViewController,
                               public TBDrawerDetail,
                               public TBWeakDelegate<TBJoinUsViewControllerDelegate> {
public:
    // The newsletter list at the service.
    static constexpr const char* kListIdentifier = "5f0c2ab7e1";
    // The user-defaults secret that holds the service's API key; without it the account's key.
    static constexpr const char* kAPIKeySecret = "TBMailingListAPIKey";
    static constexpr size_t kMaximumAddressLength = 40;  // UTF-16 code units
    static constexpr size_t kMinimumAddressLength = 6;
    static constexpr double kDimmedAlpha = 0.33;
    static constexpr double kBusyAlpha = 0.75;
    static constexpr double kKeyboardFormWidth = 320;
    static constexpr double kKeyboardFormLift = 260;
    static constexpr double kQuoteOffset = 30;

    struct Outlets {
        std::shared_ptr<pf::View> forewordsView;
        std::shared_ptr<pf::Label> weWontSpamLabel;
        std::shared_ptr<pf::TextField> dummyTextField;
        std::shared_ptr<pf::TextField> emailTextField;
        std::shared_ptr<pf::Button> cancelButton;
        std::shared_ptr<pf::Button> signUpButton;
        std::shared_ptr<pf::Switch> betaSwitch;
        std::shared_ptr<pf::View> pelSaysView;
        std::shared_ptr<pf::View> voskSaysView;
        std::shared_ptr<pf::View> betaView;
        std::shared_ptr<pf::View> registeredView;
        std::shared_ptr<pf::Label> registeredToLabel;
        std::shared_ptr<pf::Button> shareFacebookButton;
        std::shared_ptr<pf::Button> shareTwitterButton;
    };

    static std::shared_ptr<TBJoinUsViewController> create();
    ~TBJoinUsViewController() override;
    const char* className() const override { return "TBJoinUsViewController"; }

    // Shows the registered state; loads the view first. An address of fewer than two characters
    // (or none) leaves the form in front.
    void setRegisteredEmailString(std::optional<std::string> address);
    const std::optional<std::string>& registeredEmailString() const { return _registeredEmailString; }

    bool keyboardVisible() const { return _keyboardVisible; }
    const Outlets& outlets() const { return _o; }
    pf::Rect forewordsViewFrame() const { return _forewordsViewFrame; }
    pf::Rect signUpButtonFrame() const { return _signUpButtonFrame; }
    pf::Rect voskSaysViewFrame() const { return _voskSaysViewFrame; }
    pf::Rect pelSaysViewFrame() const { return _pelSaysViewFrame; }

    // The layout's actions.
    void signUpAction(pf::Object* sender);
    void cancelButtonAction(pf::Object* sender);
    void betaSwitchAction(pf::Object* sender);
    void shareFacebookAction(pf::Object* sender);
    void shareTwitterAction(pf::Object* sender);

    // TBDrawerDetail
    std::optional<std::string> chromeButtonLabelText() override { return std::string("Privacy Policy"); }
    bool respondsToChromeButtonAction() const override { return true; }
    void chromeButtonAction(pf::Object* sender) override;

    // The sign-up request; the completion runs on the main thread with the outcome.
    void mailChimpSignUpWithEmail(const std::string& address, bool availableForBeta, std::function<void(bool)> completion);
    // The service's API key: the stored secret, else the account's key. Never logged.
    static std::string corvadog();
    // The parameters of "lists/subscribe" for an address (cut to 40 code units) and the beta flag.
    static pf::Value subscribeParameters(const std::string& address, bool availableForBeta);
    // Whether the service's reply means the address is signed up: status 200, or a JSON body whose
    // "code" is 214 (already subscribed). Writes the reply's error lines.
    static bool signUpSucceeded(int statusCode, const std::optional<std::vector<uint8_t>>& body,
                                const std::optional<pf::HTTPError>& error);
    // Whether an address may be sent: six or more code units with "@" and ".".
    static bool isPlausibleAddress(const std::string& address);

    void loadView() override;
    void viewDidLoad() override;
    static void registerInterfaceLayouts();
    void setOutlets_(Outlets outlets) { _o = std::move(outlets); }

private:
    TBJoinUsViewController();
    void keyboardWillShow_();
    void keyboardWillHide_();
    void validateSignupButton_();
    void emailTextFieldDidChange_();
    void shakeView_(const std::shared_ptr<pf::View>& view, std::function<void()> completion);
    void signUpDidComplete_(const std::string& address, bool success);

    Outlets _o;
    pf::Rect _forewordsViewFrame, _signUpButtonFrame, _voskSaysViewFrame, _pelSaysViewFrame;
    bool _keyboardVisible = false;
    bool _signingUp = false;  // a sign-up is out: one at a time, the button stays off until its answer
    std::optional<std::string> _registeredEmailString;
    std::vector<pf::NotificationCenter::Token> _keyboardTokens;
};
