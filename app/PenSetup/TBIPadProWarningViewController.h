// TBIPadProWarningViewController: a small notice card for the pen-setup screens whose visibility
// and more-info link come from an info list on the maker's web site ("/ipad-pro/beta2/info.plist":
// "show", a boolean, and "URL", the more-info address). It stays hidden unless the list says
// "show". The last list received is kept in the user defaults and applied first; the remote list is
// read at most once per process, on the serial queue "load-ipad-pro-info", and overrides it.
//
// Its place, where a panel shows it: centred horizontally, its bottom 200 points above the panel's
// bottom. Main thread, except the read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/Foundation/Queue.h"
#include "Platform/Foundation/Value.h"
#include "Platform/UI/ViewController.h"

inline constexpr const char* TBIPadProInfoPath = "/ipad-pro/beta2/info.plist";

class TBIPadProWarningViewController : public pf::ViewController {
public:
    static constexpr double kMoreInfoDelay = 0.1;
    static constexpr double kBottomInset = 200;

    TBIPadProWarningViewController();
    // Cancels a read still under way; its worker ends on its own.
    ~TBIPadProWarningViewController() override;
    const char* className() const override { return "TBIPadProWarningViewController"; }

    void loadView() override;
    void viewDidLoad() override;

    void __updateUI();
    void __loadRemotePreferences(std::function<void(std::optional<pf::Value> info)> callback);
    void __updateUIWithInfo(const std::optional<pf::Value>& info);
    void moreInfoAction(pf::Object* sender);

    // The info list's address and the user-defaults key of its cached copy.
    static std::string infoURL();
    static std::string cacheKey();
    const std::string& moreInfoURL() const { return _moreInfoURL; }
    const std::shared_ptr<pf::Queue>& loadQueue() const { return _loadQueue; }
    std::shared_ptr<pf::Button> moreInfoButton() const { return _moreInfoButton.lock(); }
    void setMoreInfoButton(const std::shared_ptr<pf::Button>& button) { _moreInfoButton = button; }

    // Forgets the process-wide list (tests: a new process).
    static void resetForTesting();

private:
    struct Read;

    std::shared_ptr<pf::Queue> _loadQueue;
    std::shared_ptr<Read> _read;  // the read this card started, while it runs
    std::string _moreInfoURL;
    std::weak_ptr<pf::Button> _moreInfoButton;
};
