/*
 * Shows a live camera picture under a square crosshair and reads QR codes from it. The layout
 * functions build the page at one of two sizes and hand its views back through setOutlets. The
 * constructor picks the layout name, and the layouts are registered once, when a view first loads.
 * Each appearance restarts the camera session, whose metadata output calls back on its own serial
 * queue. An accepted text moves to the main thread, where the camera stops and the text goes to
 * the delegate. Cancel, Escape and the can't-find-it button only forward to the delegate, or to
 * the target and action the owner set.
 */
#include "QRCode/ClientUI/TBQRCodeScannerViewController.h"

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/Devices/DeviceOrientation.h"
#include "Platform/Foundation/Queue.h"
#include "Platform/Foundation/RunLoop.h"
#include "QRCode/ClientUI/TBQRCodeStringReader.h"
#include "SharedUI/TBAppearance.h"

namespace {

// Also the registered name of the tablet layout; the phone layout appends kScannerMiniSuffix, and
// layoutNameFor must build the same two names.
constexpr const char* kClassName = "TBQRCodeScannerViewController";
constexpr const char* kScannerMiniSuffix = "-Mini";

// The page: the camera picture filling the view, a square crosshair in its middle, cancel at the
// top left and the can't-find-it button at the bottom. The phone's layout is smaller.
void buildLayout(pf::ViewController& owner, pf::Size size, double crosshairSide, double buttonHeight) {
    // Only this class takes the outlets; for any other owner nothing is built and the view is left
    // as it was.
    auto* page = dynamic_cast<TBQRCodeScannerViewController*>(&owner);
    if (!page) return;
    auto view = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    // The preview layer is added to this view later, in __startCamera, and sized to its bounds;
    // the view grows with the page, so a resize only needs the layer refitted.
    auto container = std::make_shared<pf::View>(pf::Rect{{0, 0}, size});
    container->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    view->addSubview(container);
    // Centred from the page size: at 540x620 with side 300 the square sits at (120, 160), and on
    // the phone at 320x568 with side 220 at (50, 174). Flexible margins on every side keep it
    // centred and unscaled when the page resizes.
    auto crosshair = std::make_shared<pf::View>(
        pf::Rect{{(size.width - crosshairSide) / 2, (size.height - crosshairSide) / 2}, {crosshairSide, crosshairSide}});
    crosshair->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleRightMargin |
                                   pf::AutoresizingFlexibleTopMargin | pf::AutoresizingFlexibleBottomMargin);
    view->addSubview(crosshair);
    // Placed just below the cancel button: with button height 44 the title starts 64 points down
    // and spans the width less 20 points on each side.
    auto title = std::make_shared<pf::Label>(pf::Rect{{20, 20 + buttonHeight}, {size.width - 40, 30}});
    title->setText(TBLocalizedString("qrScanner/title", "what the scanner page asks the user to do"));
    title->setTextAlignment(pf::TextAlignment::Center);
    title->setAutoresizingMask(pf::AutoresizingFlexibleWidth);
    view->addSubview(title);
    auto cancel = std::make_shared<pf::Button>(pf::Rect{{12, 12}, {110, buttonHeight}});
    cancel->setTitle(TBLocalizedString("qrScanner/cancel", "button that leaves the scanner"), pf::ControlStateNormal);
    // The action name must match one registered in the constructor, because the button reaches the
    // page only through that name.
    cancel->addTarget(page->sharedAs<pf::Object>(), "cancelAction:", pf::ControlEventTouchUpInside);
    view->addSubview(cancel);
    // Centred 24 points above the bottom: at 540x620 with height 44 its frame starts at (140,
    // 552). The flexible top margin keeps it at the bottom when the page grows.
    auto cantFind = std::make_shared<pf::Button>(
        pf::Rect{{(size.width - 260) / 2, size.height - buttonHeight - 24}, {260, buttonHeight}});
    cantFind->setTitle(TBLocalizedString("qrScanner/cantFindIt", "button for users who cannot find the code"),
                       pf::ControlStateNormal);
    cantFind->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin | pf::AutoresizingFlexibleRightMargin |
                                  pf::AutoresizingFlexibleTopMargin);
    cantFind->addTarget(page->sharedAs<pf::Object>(), "cantFindAction:", pf::ControlEventTouchUpInside);
    view->addSubview(cantFind);
    owner.setView(view);
    // The page keeps these as weak references; the view hierarchy set just above is what keeps
    // them alive.
    page->setOutlets(container, crosshair, cancel, cantFind);
}

void registerScannerLayouts() {
    // The function-local static runs the registration once per process, however many scanners
    // load; later calls only read the flag.
    static const bool done = [] {
        pf::InterfaceLayouts::registerLayout(kClassName, [](pf::ViewController& owner) {
            buildLayout(owner, {540, 620}, 300, 44);
        });
        pf::InterfaceLayouts::registerLayout(std::string(kClassName) + kScannerMiniSuffix,
                                             [](pf::ViewController& owner) {
                                                 buildLayout(owner, {320, 568}, 220, 36);
                                             });
        return true;
    }();
    (void)done;
}

std::string layoutNameFor(std::string nibName) {
    // The phone layout overrides any name the caller passed; otherwise an empty name falls back to
    // the tablet layout.
    if (TBAppearance::VellumixMini()) return std::string(kClassName) + kScannerMiniSuffix;
    return nibName.empty() ? std::string(kClassName) : nibName;
}

}  // namespace

void TBInvokeTarget(const std::shared_ptr<pf::Object>& target, const std::string& action, pf::Object* sender,
                    pf::Object* owner) {
    // A null target and a target without the action both end in the same error log, and nothing is
    // sent.
    if (target && target->respondsToAction(action)) {
        // Buttons pass themselves as sender; calls without one, such as Escape, pass the owning
        // page instead.
        target->performAction(action, sender ? sender : owner);
        return;
    }
    TBLogError(TB_FUNC, "target: %s doesnt respond to %s", target ? target->description().c_str() : "(null)",
               action.empty() ? "(null)" : action.c_str());
}

// The layout name is fixed here, before the view loads, so the phone or tablet choice is made once
// per controller.
TBQRCodeScannerViewController::TBQRCodeScannerViewController(std::string nibName)
    : pf::ViewController(layoutNameFor(std::move(nibName))) {
    registerAction("cancelAction:", [this](pf::Object* sender) { cancelAction(sender); });
    registerAction("cantFindAction:", [this](pf::Object* sender) { cantFindAction(sender); });
}

TBQRCodeScannerViewController::~TBQRCodeScannerViewController() {
    TBLog(TB_FUNC, "scanner released");
    // Stops the session and clears the output's delegate, so the camera is not left running and
    // the output no longer points back at this object.
    __stopCamera();
}

void TBQRCodeScannerViewController::setOutlets(const std::shared_ptr<pf::View>& container,
                                               const std::shared_ptr<pf::View>& crosshair,
                                               const std::shared_ptr<pf::Button>& cancel,
                                               const std::shared_ptr<pf::Button>& cantFindIt) {
    _cameraContainerView = container;
    _crosshairView = crosshair;
    _cancelButton = cancel;
    _cantFinditButton = cantFindIt;
}

void TBQRCodeScannerViewController::loadView() {
    // The layouts must exist before the base class looks one up by name.
    registerScannerLayouts();
    pf::ViewController::loadView();
}

void TBQRCodeScannerViewController::viewDidLoad() {
    pf::ViewController::viewDidLoad();
    view()->setBackgroundColor(pf::Color::blackColor());
    if (auto crosshair = crosshairView()) {
        crosshair->setBackgroundColor(pf::Color::clearColor());
        // A 10-point gray frame marks where to hold the code; it turns green once a text is
        // accepted.
        crosshair->layer()->setBorderColor(TBAppearance::defaultGrayColor());
        crosshair->layer()->setBorderWidth(10);
    }
    TBAppearance::applyLabelColor(pf::Color::whiteColor(), view().get());
    TBAppearance::applyButtonColor(pf::Color::whiteColor(), view().get());
    if (auto b = cancelButton()) b->setTintColor(pf::Color::whiteColor());
    if (auto b = cantFinditButton()) b->setTintColor(pf::Color::whiteColor());
}

void TBQRCodeScannerViewController::viewDidAppear(bool animated) {
    pf::ViewController::viewDidAppear(animated);
    // Started on every appearance, not once at load: an accepted read stops the camera, so coming
    // back to the page needs a fresh session.
    __startCamera();
}

void TBQRCodeScannerViewController::viewWillTransitionToSize(pf::Size size, pf::TransitionCoordinator& coordinator) {
    pf::ViewController::viewWillTransitionToSize(size, coordinator);
    TBLog(TB_FUNC, "size: %.0fx%.0f", size.width, size.height);
    // The preview layer keeps its own orientation and frame, so each size change re-reads the
    // device orientation and refits the layer to the container.
    __setupCameraPreviewLayer();
}

void TBQRCodeScannerViewController::cancelAction(pf::Object*) {
    TBLog(TB_FUNC, "cancel");
    // The delegate is weak; if it is gone, the tap does nothing.
    if (auto delegate = _delegate.lock()) delegate->QRCodeScannerDidCancel(*this);
}

bool TBQRCodeScannerViewController::performEscape() {
    // Escape has no button, so the sender is null; returning true reports the key as handled.
    cancelAction(nullptr);
    return true;
}

void TBQRCodeScannerViewController::cantFindAction(pf::Object* sender) {
    TBInvokeTarget(_cantFindItTarget.lock(), _cantFindItAction, sender, this);
}

void TBQRCodeScannerViewController::__startCamera() {
    // A new start replaces the running session: the old one is stopped and its picture removed
    // first, so no two sessions hold the camera and no stale reader keeps calling back.
    __stopCamera();
    // The old preview is detached before a new one is made, so repeated appearances never stack
    // layers in the container.
    if (_videoPreviewLayer) _videoPreviewLayer->removeFromSuperlayer();
    _videoPreviewLayer.reset();
    auto session = pf::CaptureSession::create(pf::CaptureDevice::defaultDevice());
    std::string error;
    // If the default camera's input cannot be opened, the error is logged and no session is kept;
    // the next appearance tries again.
    if (!session->openInput(error)) {
        TBLog(TB_FUNC, "%s", error.c_str());
        return;
    }
    _captureSession = session;
    _metadataOutput = pf::MetadataOutput::create();
    session->addOutput(_metadataOutput);
    // Reads are delivered on this serial queue, not on the main thread, so the callback must move
    // all UI work to main.
    _metadataOutput->setMetadataObjectsDelegate(sharedAs<TBQRCodeScannerViewController>(),
                                                pf::Queue::serial("QRCodeScanQueue"));
    _metadataOutput->setMetadataObjectTypes({pf::kMetadataObjectTypeQRCode});
    _videoPreviewLayer = pf::CaptureVideoPreviewLayer::create(session);
    _videoPreviewLayer->setVideoGravity(pf::VideoGravity::ResizeAspectFill);
    // Without a container the layer is kept but not shown.
    if (auto container = cameraContainerView()) {
        _videoPreviewLayer->setFrame(container->bounds());
        container->layer()->addSublayer(_videoPreviewLayer);
    }
    // Sets the first orientation and frame before the session starts running.
    __setupCameraPreviewLayer();
    session->startRunning();
}

void TBQRCodeScannerViewController::__stopCamera() {
    // The session is stopped before it is released, and the output's delegate is cleared, so the
    // output stops calling back into this controller.
    if (_captureSession) _captureSession->stopRunning();
    _captureSession.reset();
    if (_metadataOutput) _metadataOutput->setMetadataObjectsDelegate({}, nullptr);
    _metadataOutput.reset();
}

void TBQRCodeScannerViewController::__setupCameraPreviewLayer() {
    // Size changes can arrive before the camera ever started; with no preview there is nothing to
    // orient.
    if (!_videoPreviewLayer) return;
    const pf::DeviceOrientation orientation = pf::deviceOrientation();
    if (_videoPreviewLayer->isVideoOrientationSupported()) {
        // The two enumerations share their numbers; other device orientations pass unchanged.
        _videoPreviewLayer->setVideoOrientation(static_cast<pf::VideoOrientation>(static_cast<int>(orientation)));
    } else {
        TBLogError(TB_FUNC, "isVideoOrientationSupported NOT!");
    }
    if (auto container = cameraContainerView()) _videoPreviewLayer->setFrame(container->bounds());
}

void TBQRCodeScannerViewController::captureOutputDidOutputMetadataObjects(pf::MetadataOutput&,
                                                                          const std::vector<pf::MetadataObject>& objects) {
    // Only the first object of each batch is looked at; any others in the same batch are ignored.
    if (objects.empty()) return;
    const pf::MetadataObject& object = objects.front();
    if (object.type != pf::kMetadataObjectTypeQRCode) return;
    // The text may carry a pairing secret: the line names only the kind of code and its size.
    TBLog(TB_FUNC, "RQCODE: <%s, %zu bytes>", object.type.c_str(), object.stringValue.size());
    const std::string string = object.stringValue;
    // rfind from position 0 matches only at the start, so this is a prefix test; the full parsing
    // is left to the delegate.
    if (string.rfind(TBQRCodeHeader, 0) != 0) {
        TBLogError(TB_FUNC, "QR Code read but has invalid prefix");
        return;
    }
    // The posted block holds only a weak reference, so a page dismissed before it runs is not kept
    // alive, and the block then does nothing.
    std::weak_ptr<TBQRCodeScannerViewController> weak = sharedAs<TBQRCodeScannerViewController>();
    pf::postToMain([weak, string] {
        auto self = weak.lock();
        if (!self) return;
        if (auto crosshair = self->crosshairView()) crosshair->layer()->setBorderColor(pf::Color::greenColor());
        // Stopping before the delegate runs keeps later frames from posting more reads. Reads
        // already posted can still arrive, which is why the delegate may see the same text twice.
        self->__stopCamera();
        self->__didScanString(string);
    });
}

void TBQRCodeScannerViewController::__didScanString(const std::string& string) {
    if (auto delegate = _delegate.lock()) delegate->QRCodeScannerScannedString(*this, string);
}
