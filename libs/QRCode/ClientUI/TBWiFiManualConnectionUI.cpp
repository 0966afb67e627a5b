/*
 * Runs the manual Wi-Fi connection as a form sheet over a parent: camera permission when needed,
 * then the QR scanner, with help, connecting and error pages pushed onto one navigation
 * controller. The pages report back through delegate calls or through action names registered in
 * the constructor. A valid scan goes to the connect handler, and its reply races a delayed push of
 * the connecting page. Every way out (cancel, error OK, reply, host-connected notice) goes through
 * __exit, which runs once and lets the flow's self-reference go.
 */
#include "QRCode/ClientUI/TBWiFiManualConnectionUI.h"

#include "Connectivity/Host/TBHost.h"
#include "CorvaKit/Utils/TBAppInfo.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Alert.h"
#include "Platform/Foundation/RunLoop.h"

// The self-reference is set before the flow starts, so the flow outlives the caller's handle until
// __exit drops it. __runOverViewController needs make_shared to be done, because sharedAs only
// works on a flow that already has an owner.
std::shared_ptr<TBWiFiManualConnectionUI> TBWiFiManualConnectionUI::runOverViewController(
    const std::shared_ptr<pf::ViewController>& parent, ConnectHandler connectHandler, Completion completion) {
    auto flow = std::make_shared<TBWiFiManualConnectionUI>();
    flow->_cycleReferenceToSelf = flow;
    flow->__runOverViewController(parent, std::move(connectHandler), std::move(completion));
    return flow;
}

TBWiFiManualConnectionUI::TBWiFiManualConnectionUI() {
    // Pages reach the flow by action name, so these strings must match the ones handed to
    // setCantFindItAction and setTarget below.
    registerAction("__cantFindIt:", [this](pf::Object* s) { __cantFindIt(s); });
    registerAction("__cantFindOk:", [this](pf::Object* s) { __cantFindOk(s); });
    registerAction("__errorOKAction:", [this](pf::Object* s) { __errorOKAction(s); });
}

TBWiFiManualConnectionUI::~TBWiFiManualConnectionUI() {
    TBLog(TB_FUNC, "flow released");
    // Covers a flow released without __exit, which otherwise removes the token and zeroes it.
    if (_hostObserver) pf::NotificationCenter::defaultCenter().removeObserver(_hostObserver);
}

void TBWiFiManualConnectionUI::__runOverViewController(const std::shared_ptr<pf::ViewController>& parent,
                                                       ConnectHandler connectHandler, Completion completion) {
    TBAssert(parent != nullptr, "parentVC is nil");
    TBAssert(completion != nullptr, "completion is nil");
    _parentVC = parent;
    _connectHandler = std::move(connectHandler);
    _completionBlock = std::move(completion);
    // Registered here rather than at creation: the observer holds the flow weakly, which needs
    // the flow's owner to exist.
    std::weak_ptr<TBWiFiManualConnectionUI> weak = sharedAs<TBWiFiManualConnectionUI>();
    _hostObserver = pf::NotificationCenter::defaultCenter().addObserver(
        TBHostDidConnectNotification, nullptr, [weak](const pf::Notification&) {
            // The notice is handled on the main thread's next turn, and only if the flow still
            // exists. After __exit, the removed token stops further notices.
            pf::postToMain([weak] {
                if (auto self = weak.lock()) self->__hostDidConnectNotifivation();
            });
        });
    std::shared_ptr<pf::ViewController> first;
    // The permission page comes first only when access is still needed. When it authorizes, the
    // scanner is pushed over it rather than replacing it.
    if (TBCameraPermissionViewController::isCameraAccessNeeded()) {
        TBAssert(!_cameraPermissionVC, "_cameraPermissionVC already exist");
        _cameraPermissionVC = std::make_shared<TBCameraPermissionViewController>();
        _cameraPermissionVC->setDelegate(weak);
        first = _cameraPermissionVC;
    } else {
        _scannerVC = __scannerVC();
        first = _scannerVC;
    }
    _masterNavController = std::make_shared<pf::NavigationController>(first);
    _masterNavController->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
    _masterNavController->setNavigationBarHidden(true);
    // With a null parent, which the assert above also flags, the sheet is built but never shown.
    if (parent) parent->presentViewController(_masterNavController, true);
}

std::shared_ptr<TBQRCodeScannerViewController> TBWiFiManualConnectionUI::__scannerVC() {
    auto scanner = std::make_shared<TBQRCodeScannerViewController>();
    // The flow is both the scan delegate and the help link's target. The scanner holds the shared
    // pointers it is given.
    scanner->setDelegate(sharedAs<TBWiFiManualConnectionUI>());
    scanner->setCantFindItTarget(sharedAs<pf::Object>());
    scanner->setCantFindItAction("__cantFindIt:");
    return scanner;
}

void TBWiFiManualConnectionUI::cameraAccessViewControllerDidAuthorize(TBCameraPermissionViewController&) {
    // A page may still report after the flow has ended; it then gets no new scanner.
    if (_exited) return;
    _scannerVC = __scannerVC();
    _masterNavController->pushViewController(_scannerVC, true);
}

void TBWiFiManualConnectionUI::cameraAccessViewControllerDidCancel(TBCameraPermissionViewController&) { __exit(false); }

void TBWiFiManualConnectionUI::QRCodeScannerDidCancel(TBQRCodeScannerViewController&) { __exit(false); }

void TBWiFiManualConnectionUI::__cantFindIt(pf::Object*) {
    if (_exited) return;
    auto help = std::make_shared<TBCantFindItViewController>();
    help->setTarget(sharedAs<pf::Object>(), "__cantFindOk:");
    _masterNavController->pushViewController(help, true);
}

// Returns from the help page to the scanner under it.
void TBWiFiManualConnectionUI::__cantFindOk(pf::Object*) { _masterNavController->popViewControllerAnimated(true); }

void TBWiFiManualConnectionUI::__errorOKAction(pf::Object*) {
    TBLog(TB_FUNC, "error page closed");
    __exit(false);
}

void TBWiFiManualConnectionUI::__hostDidConnectNotifivation() {
    TBLog(TB_FUNC, "host connected");
    // Any host connection ends the flow with false, whatever page is showing.
    __exit(false);
}

void TBWiFiManualConnectionUI::QRCodeScannerScannedString(TBQRCodeScannerViewController& scanner,
                                                          const std::string& string) {
    if (_exited) return;
    // The text carries the pairing secret: its size only, and the reader's own redacted form.
    TBLog(TB_FUNC, "scannedString: <%zu bytes>", string.size());
    TBQRCodeStringReader reader(string);
    TBLog(TB_FUNC, "reader: %s", reader.description().c_str());
    std::optional<std::string> title, message;
    // An invalid code or version only shows an alert over the scanner, so the user can scan again.
    // Such scans do not use up the single connect attempt.
    if (reader.invalidCode()) {
        title = TBLocalizedString("qrCode/invalidTitle", "title of the alert about a code that is no pairing code");
        message = TBLocalizedString("qrCode/invalidBody", "text of the alert about a code that is no pairing code");
    } else if (reader.invalidVersion()) {
        title = TBManualWiFiFormat(TBLocalizedString("qrCode/updateTitle", "title asking to update this application"),
                                   {TBAppName()});
        message = TBManualWiFiFormat(TBLocalizedString("qrCode/updateBody", "text asking to update this application"),
                                     {TBAppName(), TBAppWebsiteURLString()});
    }
    if (title) {
        auto alert = pf::AlertController::create(title, message, pf::AlertController::Style::Alert);
        alert->addAction(pf::AlertAction::create(TBLocalizedString("qrCode/ok", "button that closes the alert"),
                                                 pf::AlertAction::Style::Default, nullptr));
        scanner.presentViewController(alert, true);
        return;
    }
    // Only the first valid code connects. Later valid scans are ignored, even after that attempt
    // failed and the error page showed.
    if (_connectingOnce) return;
    _connectingOnce = true;
    __connect(reader);
}

void TBWiFiManualConnectionUI::__connect(const TBQRCodeStringReader& reader) {
    auto connecting = std::make_shared<TBConnectingViewController>();
    connecting->setHostnameString(reader.hostname());
    // The reply and the delayed push share this flag. For example, a reply at 0.2 s sets it, so
    // the push at 0.5 s does nothing. A reply at 2 s comes after the connecting page was pushed,
    // and on failure the error page goes on top of it.
    auto answered = std::make_shared<bool>(false);
    std::weak_ptr<TBWiFiManualConnectionUI> weak = sharedAs<TBWiFiManualConnectionUI>();
    // The reader is only borrowed for this call, so the hostname is copied for the reply, which
    // may come later.
    const std::optional<std::string> hostname = reader.hostname();
    if (_connectHandler) {
        _connectHandler(reader, [weak, answered, hostname](bool connected) {
            if (*answered) return;  // the reply counts once
            *answered = true;
            auto self = weak.lock();
            if (!self || self->_exited) return;
            if (connected) {
                self->__exit(true);
                return;
            }
            TBLogAlways("Show Error Sheet!");
            auto error = std::make_shared<TBManualWiFiErrorViewController>();
            error->setHostnameString(hostname);
            error->setTarget(self->sharedAs<pf::Object>(), "__errorOKAction:");
            self->_masterNavController->pushViewController(error, true);
        });
    }
    // Without a connect handler nothing sets the flag, so the connecting page shows after the
    // delay and stays until another exit.
    pf::postToMainAfter(TBWiFiManualConnectingPageDelay, [weak, answered, connecting] {
        auto self = weak.lock();
        if (!self || self->_exited || *answered) return;
        self->_masterNavController->pushViewController(connecting, true);
    });
}

void TBWiFiManualConnectionUI::__exit(bool success) {
    if (_exited) return;
    _exited = true;
    if (_hostObserver) pf::NotificationCenter::defaultCenter().removeObserver(_hostObserver);
    _hostObserver = 0;
    // The completion runs before the sheet is dismissed, while the self-reference still holds the
    // flow.
    if (_completionBlock) _completionBlock(success);
    // The flow lives on until its sheet is dismissed, held by the dismissal's completion: a
    // dismissal that never reports back (a sheet that never showed, or one already leaving) lets
    // it go too, on the next turn of the main loop at the soonest (whoever called is done by then).
    auto self = sharedAs<TBWiFiManualConnectionUI>();
    _cycleReferenceToSelf.reset();
    pf::postToMain([self] {});
    // Only the flow's own sheet goes: an end that comes late (the host connected) finds it taken
    // down already, and its presenter may show something else by then.
    auto parent = _parentVC.lock();
    if (parent && _masterNavController && _masterNavController->presentingViewController() == parent.get())
        parent->dismissViewControllerAnimated(true, [self] {});
}
