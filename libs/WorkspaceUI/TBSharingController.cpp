#include "WorkspaceUI/TBSharingController.h"

#include "CorvaKit/Utils/TBAppInfo.h"
#include "CorvaKit/Utils/TBBitmapContext.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"

std::string TBSharingController::facebookText() { return "Check out what I made with Vellumix! #vellumix"; }

std::string TBSharingController::twitterText() {
    return std::string("Check out what I made with ") + kTwitterHandle + "! #vellumix";
}

std::shared_ptr<pf::AlertController> TBSharingController::share() {
    auto sheet = pf::AlertController::create("Share On", "", pf::AlertController::Style::ActionSheet);
    // The two services hold the controller until the sheet goes.
    auto self = shared_from_this();
    sheet->addAction(pf::AlertAction::create("Facebook", pf::AlertAction::Style::Default,
                                             [self](pf::AlertAction&) { self->__shareOnFacebook(); }));
    sheet->addAction(pf::AlertAction::create("Twitter", pf::AlertAction::Style::Default,
                                             [self](pf::AlertAction&) { self->__shareOnTwitter(); }));
    sheet->addAction(pf::AlertAction::create("Cancel", pf::AlertAction::Style::Cancel));
    auto& popover = sheet->popoverPresentationController();
    popover.setPermittedArrowDirections(pf::PopoverArrowDirectionLeft | pf::PopoverArrowDirectionRight);
    if (_sourceView) {
        // The whole button: the sheet stands beside it, never over it.
        popover.setSourceView(_sourceView);
        popover.setSourceRect(_sourceView->bounds());
    }
    if (auto presenter = sourceViewController()) {
        _askedFrom = TBShownScreen(*presenter->view());
        presenter->presentViewController(sheet, true);
    } else {
        TBLogError(TB_FUNC, "no view controller to present the sheet");
    }
    return sheet;
}

void TBSharingController::__shareOnTwitter() { present_(kTwitterService, twitterText(), ""); }

void TBSharingController::__shareOnFacebook() { present_(kFacebookService, facebookText(), TBAppWebsiteURLString()); }

void TBSharingController::present_(const std::string& service, const std::string& text, const std::string& url) {
    if (!pf::ComposeViewController::isAvailableForServiceType(service)) {
        TBLog(TB_FUNC, "no compose sheet for %s", service.c_str());
        return;
    }
    auto sheet = pf::ComposeViewController::composeViewControllerForServiceType(service);
    sheet->setInitialText(text);
    if (_image) {
        if (auto picture = watermarkedImage()) sheet->addImage(picture);
    }
    if (!url.empty()) sheet->addURL(url);
    // Called on its own (not from the sheet), the share is for the screen as it shows now.
    auto presenter = sourceViewController();
    const TBShownScreen askedFrom =
        _askedFrom ? *_askedFrom : (presenter ? TBShownScreen(*presenter->view()) : TBShownScreen());
    presentWhenFree_(presenter, sheet, askedFrom, kPresentAttempts);
}

void TBSharingController::presentWhenFree_(const std::shared_ptr<pf::ViewController>& presenter,
                                           const std::shared_ptr<pf::ViewController>& sheet,
                                           const TBShownScreen& askedFrom, int attempts) {
    if (!presenter) return;
    // The post is for the screen the share was started from: a presenter that has left its window,
    // or a workspace that has started to close since, takes nothing more.
    if (!askedFrom.stillShown()) {
        TBLog(TB_FUNC, "the screen the share was asked from has gone: no compose sheet");
        return;
    }
    // The service sheet's choice runs while the service sheet is still leaving: the compose sheet
    // follows once it has gone, and once nothing presented above the presenter covers it.
    if (!presenter->presentedViewController() && !coveredFromAbove_(*presenter)) {
        presenter->presentViewController(sheet, true);
        return;
    }
    if (attempts <= 0) {
        TBLogError(TB_FUNC, "the presenting controller stays busy: nothing to share on");
        return;
    }
    std::weak_ptr<pf::ViewController> weak = presenter;
    pf::postToMainAfter(pf::ViewController::kTransitionDuration, [weak, sheet, askedFrom, attempts] {
        if (auto p = weak.lock()) presentWhenFree_(p, sheet, askedFrom, attempts - 1);
    });
}

bool TBSharingController::coveredFromAbove_(const pf::ViewController& presenter) {
    for (const pf::ViewController* up = presenter.parentViewController(); up; up = up->parentViewController())
        if (up->presentedViewController()) return true;
    return false;
}

std::shared_ptr<const pf::Image> TBSharingController::__addWatermarkToImage(
    const std::shared_ptr<const pf::Image>& image) {
    if (!image) return nullptr;
    // A missing watermark leaves the picture as it is rather than losing it.
    auto watermark = pf::Image::named(kWatermarkResource);
    if (!watermark) {
        TBLogError(TB_FUNC, "no watermark image \"%s\": the picture goes without it", kWatermarkResource);
        return image;
    }
    const double w = image->size().width, h = image->size().height;
    auto context = TBCreateBitmapContext(static_cast<size_t>(w), static_cast<size_t>(h));
    if (!context) return image;
    const double s = (w > kFullSizeMinimum && h > kFullSizeMinimum) ? 1.0 : 0.5;
    const double ww = watermark->size().width * s, wh = watermark->size().height * s;
    context->drawImage(*image, {{0, 0}, {w, h}});
    // The context's origin is its top-left corner: the bottom margin is measured up from h.
    context->drawImage(*watermark, {{w - ww - kWatermarkMargin * s, h - wh - kWatermarkMargin * s}, {ww, wh}});
    return context->makeImage();
}
