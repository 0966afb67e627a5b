// Sharing a picture of the desktop: an action sheet asks for the service (Facebook or Twitter), the
// picture gets the "made with" watermark in its bottom-right corner, and the service's compose
// sheet takes the text and the picture.
//
//     auto sharing = std::make_shared<TBSharingController>();
//     sharing->setSourceViewController(workspace);   // weak: presents the sheets
//     sharing->setSourceView(shareButton);           // where the sheet points
//     sharing->setImage(surfaceView->imageFromPixelBuffer());
//     sharing->share();
//
// Nobody keeps the controller: the sheet's two service actions hold it until one of them runs or
// the sheet goes. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/Alert.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"
#include "WorkspaceUI/TBShownScreen.h"

class TBSharingController : public std::enable_shared_from_this<TBSharingController> {
public:
    static constexpr const char* kWatermarkResource = "madewith";
    // The watermark keeps this far from the picture's right and bottom edges (at full size).
    static constexpr double kWatermarkMargin = 20;
    // Pictures larger than this on both sides take the watermark at full size, others at half.
    static constexpr double kFullSizeMinimum = 1024;
    static constexpr const char* kFacebookService = "facebook";
    static constexpr const char* kTwitterService = "twitter";
    static constexpr const char* kTwitterHandle = "@vellumixapp";
    static std::string facebookText();
    static std::string twitterText();

    const std::shared_ptr<pf::View>& sourceView() const { return _sourceView; }
    void setSourceView(std::shared_ptr<pf::View> view) { _sourceView = std::move(view); }
    std::shared_ptr<pf::ViewController> sourceViewController() const { return _sourceViewController.lock(); }
    void setSourceViewController(const std::shared_ptr<pf::ViewController>& controller) {
        _sourceViewController = controller;
    }
    const std::shared_ptr<const pf::Image>& image() const { return _image; }
    void setImage(std::shared_ptr<const pf::Image> image) { _image = std::move(image); }

    // Shows the action sheet; returns it (also for tests).
    std::shared_ptr<pf::AlertController> share();
    // The picture with its watermark: the picture itself when the watermark cannot be had or no
    // bitmap can be made; none without a picture.
    std::shared_ptr<const pf::Image> watermarkedImage() const { return __addWatermarkToImage(_image); }
    static std::shared_ptr<const pf::Image> __addWatermarkToImage(const std::shared_ptr<const pf::Image>& image);

    void __shareOnFacebook();
    void __shareOnTwitter();

private:
    static constexpr int kPresentAttempts = 4;
    // Presents the compose sheet once the presenter is free, while the screen it was asked from
    // still shows.
    static void presentWhenFree_(const std::shared_ptr<pf::ViewController>& presenter,
                                 const std::shared_ptr<pf::ViewController>& sheet, const TBShownScreen& askedFrom,
                                 int attempts);
    // A controller that holds the presenter presents something over it.
    static bool coveredFromAbove_(const pf::ViewController& presenter);
    void present_(const std::string& service, const std::string& text, const std::string& url);

    std::shared_ptr<pf::View> _sourceView;
    std::weak_ptr<pf::ViewController> _sourceViewController;
    std::shared_ptr<const pf::Image> _image;
    // The screen the service sheet was shown over.
    std::optional<TBShownScreen> _askedFrom;
};
