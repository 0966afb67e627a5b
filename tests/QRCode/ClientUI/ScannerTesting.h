// What the scanner and flow tests share: the screen fixture of the boarding tests, a fake camera
// with scripted permission, a window to show pages in, and a way to wait for the reading queue.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "../../ClientBoardingUI/BoardingTesting.h"
#include "Platform/Devices/Camera.h"
#include "Platform/Devices/FakeCaptureDevice.h"
#include "Platform/UI/View.h"
#include "QRCodePicture/QRCodePicture.h"

namespace scannertest {

class CameraTest : public boardingtest::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        previousProvider_ = pf::CaptureDevice::setProvider([cam = camera_](pf::CaptureDevicePosition) { return cam; });
        previousAuthorization_ = pf::CameraAuthorization::setProvider(authorization_);
        window_ = std::make_shared<pf::Window>(pf::Screen::bounds());
    }
    void TearDown() override {
        window_.reset();
        pf::mainRunLoop().runUntilIdle();
        authorization_->drain();
        pf::CameraAuthorization::setProvider(previousAuthorization_);
        pf::CaptureDevice::setProvider(previousProvider_);
        ScreenTest::TearDown();
    }
    // Runs the main loop until `done` (the reading queue and the permission answers run on
    // threads of their own); false when it never came.
    static bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 20000 && !done(); ++i) {
            pf::mainRunLoop().runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pf::mainRunLoop().runUntilIdle();
        return done();
    }
    void show(const std::string& text) {
        auto picture = vx::testing::makeQRCodePicture(text, {.moduleSize = 3, .width = 320, .height = 240, .left = 100, .top = 60});
        ASSERT_TRUE(picture);
        ASSERT_TRUE(camera_->show(*picture)) << "the camera is not streaming";
    }

    std::shared_ptr<pf::FakeCaptureDevice> camera_ = std::make_shared<pf::FakeCaptureDevice>("Fake Camera");
    std::shared_ptr<pf::ScriptedCameraAuthorization> authorization_ =
        std::make_shared<pf::ScriptedCameraAuthorization>(pf::AuthorizationStatus::Authorized);
    pf::CaptureDevice::Provider previousProvider_;
    std::shared_ptr<pf::CameraAuthorization::Provider> previousAuthorization_;
    std::shared_ptr<pf::Window> window_;
};

}  // namespace scannertest
