#include "PenSetup/TBIPadProWarningViewController.h"

#include <atomic>
#include <mutex>

#include "CorvaKit/Utils/TBAppInfo.h"
#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBRemotePropertyList.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/UserDefaults.h"
#include "SharedUI/TBAppearance.h"

namespace {

constexpr const char* kLayoutName = "TBIPadProWarningViewController";

// The list is read once per process; a read that gave nothing is kept as nothing.
struct State {
    std::mutex mutex;
    bool loaded = false;
    std::optional<pf::Value> info;
    std::atomic<bool> started{false};
};

State& state() {
    static State* s = new State();
    return *s;
}

bool startsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The card: a line of text and the more-info button, 320 x 120 points.
void buildLayout(pf::ViewController& owner) {
    auto* card = dynamic_cast<TBIPadProWarningViewController*>(&owner);
    if (!card) return;
    auto view = std::make_shared<pf::View>(pf::Rect{{0, 0}, {320, 120}});
    view->setBackgroundColor(pf::Color::whiteColor());
    auto text = std::make_shared<pf::Label>(pf::Rect{{16, 14}, {288, 48}});
    text->setText(TBLocalizedString("ipadPro/notice", "text of the notice about the pen on the large tablet"));
    text->setTextColor(TBAppearance::defaultDarkGrayColor());
    text->setFont(pf::Font::systemFont(14));
    text->setNumberOfLines(0);
    text->setTextAlignment(pf::TextAlignment::Center);
    view->addSubview(text);
    auto more = std::make_shared<pf::Button>(pf::Rect{{90, 72}, {140, 32}});
    more->setTitle(TBLocalizedString("ipadPro/moreInfo", "button that opens more about the notice"), pf::ControlStateNormal);
    more->setTitleColor(TBAppearance::defaultRedColor(), pf::ControlStateNormal);
    more->addTarget(card->sharedAs<pf::Object>(), "moreInfoAction:", pf::ControlEventTouchUpInside);
    view->addSubview(more);
    owner.setView(view);
    card->setMoreInfoButton(more);
}

}  // namespace

// A read the card can call off: the card keeps it, and so does the task that reads.
struct TBIPadProWarningViewController::Read {
    std::shared_ptr<pf::HTTPClient> client = pf::HTTPClient::create();
    std::atomic<bool> cancelled{false};
    // The read gave its answer (the list, or none after a failure) to every card to come.
    std::atomic<bool> finished{false};
};

TBIPadProWarningViewController::TBIPadProWarningViewController() {
    registerAction("moreInfoAction:", [this](pf::Object* sender) { moreInfoAction(sender); });
}

TBIPadProWarningViewController::~TBIPadProWarningViewController() {
    // The read may be waiting on the network: joining its queue here would hold the main thread
    // until it answers. The task keeps the queue, so the queue ends on its worker once it has run.
    if (_read) {
        _read->cancelled = true;
        _read->client->cancelAllTasks();
        // Called off, not failed: the next card reads the list, even while this read's worker is
        // still on its way out.
        if (!_read->finished) state().started = false;
    }
}

std::string TBIPadProWarningViewController::infoURL() { return TBRemoteWebsiteBaseURL() + TBIPadProInfoPath; }

std::string TBIPadProWarningViewController::cacheKey() {
    return std::string("TBIPadProWarningViewController") + "-" + TBAppBuildNumber();
}

void TBIPadProWarningViewController::loadView() {
    if (!pf::InterfaceLayouts::hasLayout(kLayoutName)) pf::InterfaceLayouts::registerLayout(kLayoutName, buildLayout);
    pf::ViewController::loadView();
}

void TBIPadProWarningViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    const auto& v = view();
    v->setHidden(true);
    v->setAlpha(0);
    v->setClipsToBounds(true);
    v->layer()->setBorderWidth(1);
    v->layer()->setBorderColor(TBAppearance::defaultDarkGrayColor());
    v->layer()->setCornerRadius(8);
    __updateUI();
}

void TBIPadProWarningViewController::__updateUI() {
    pf::Value cached = pf::UserDefaults::standard().object(cacheKey());
    if (cached.isDictionary()) {
        TBLog(TB_FUNC, "Using cached data");
        __updateUIWithInfo(cached);
    }
    std::weak_ptr<TBIPadProWarningViewController> weak = sharedAs<TBIPadProWarningViewController>();
    __loadRemotePreferences([weak](std::optional<pf::Value> info) {
        auto self = weak.lock();
        if (!self) return;
        self->__updateUIWithInfo(info);
        // Nothing read leaves the cached copy as it is.
        if (info) pf::UserDefaults::standard().set(cacheKey(), *info);
    });
}

void TBIPadProWarningViewController::__loadRemotePreferences(std::function<void(std::optional<pf::Value>)> callback) {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().loaded) {
            pf::Queue::main().async([callback, info = state().info] {
                if (callback) callback(info);
            });
            return;
        }
    }
    if (state().started.exchange(true)) return;  // a read is under way for another card
    if (!_loadQueue) _loadQueue = pf::Queue::serial("load-ipad-pro-info");
    const std::string url = infoURL();
    auto read = std::make_shared<Read>();
    _read = read;
    _loadQueue->async([callback, url, read, queue = _loadQueue] {
        std::optional<pf::Value> info;
        if (!read->cancelled)
            info = TBLoadRemotePropertyListSynchronously(*read->client, url, pf::HTTPCachePolicy::UseProtocolCachePolicy,
                                                         "TBIPadProWarningViewController");
        // Called off, not failed: the card that called it off has let the next card read.
        if (!info && read->cancelled) return;
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            state().info = info;
            state().loaded = true;
        }
        read->finished = true;
        pf::Queue::main().async([callback, info] {
            if (callback) callback(info);
        });
    });
}

void TBIPadProWarningViewController::__updateUIWithInfo(const std::optional<pf::Value>& info) {
    if (!info) {
        TBLogError(TB_FUNC, "couldnt load ipad pro beta info");
        return;
    }
    TBLog(TB_FUNC, "info: %s", info->description().c_str());
    // The link leaves the application: only a secure web address is taken.
    auto url = TBRemoteString(*info, "URL");
    if (url && startsWithNoCase(*url, "https://") && url->size() > 8) {
        _moreInfoURL = *url;
    } else {
        if (url) TBLogError(TB_FUNC, "ignoring more-info address %s", url->c_str());
        _moreInfoURL.clear();
    }
    const bool show = TBRemoteBool(*info, "show");
    const auto& v = view();
    v->setHidden(!show);
    v->setAlpha(show ? 1 : 0);
}

void TBIPadProWarningViewController::moreInfoAction(pf::Object*) {
    const std::string url = _moreInfoURL;
    if (url.empty()) return;
    pf::postToMainAfter(kMoreInfoDelay, [url] { pf::openURL(url); });
}

void TBIPadProWarningViewController::resetForTesting() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().loaded = false;
    state().info.reset();
    state().started = false;
}
