// Camera permission, capture sessions over a chosen device, the preview and the machine's cameras.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <fstream>
#include <future>
#include <thread>

#include "Platform/Devices/CapturePreviewLayer.h"
#include "Platform/Devices/FakeCaptureDevice.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Devices/V4L2CaptureDevice.h"
#include "TempDir.h"

namespace {

// Installs a scripted permission for one test.
class ScriptedPermission {
public:
    // scripted is declared before previous_, so it is built first and is the provider passed to
    // setProvider; the destructor reinstalls whatever setProvider returned.
    explicit ScriptedPermission(pf::AuthorizationStatus s)
        : scripted(std::make_shared<pf::ScriptedCameraAuthorization>(s)), previous_(pf::CameraAuthorization::setProvider(scripted)) {}
    ~ScriptedPermission() { pf::CameraAuthorization::setProvider(previous_); }
    std::shared_ptr<pf::ScriptedCameraAuthorization> scripted;

private:
    std::shared_ptr<pf::CameraAuthorization::Provider> previous_;
};

// The count is atomic so the test thread reads a well-defined value whichever thread called
// captureFrame.
struct CountingOutput : pf::CaptureOutput {
    std::atomic<int> frames{0};
    void captureFrame(const std::shared_ptr<const pf::CameraFrame>&) override { frames.fetch_add(1); }
};

// Each case installs a status and the answer the scripted user gives, requests access once, and
// blocks on the promise until the callback runs; the callback must run on a thread other than the
// test's, and the status afterwards is the case's after value. Only NotDetermined takes the user's
// answer; the other statuses report what they already hold.
TEST(CameraAuthorization, RequestsAnswerOffTheCallersThreadAndSettleTheStatus) {
    using S = pf::AuthorizationStatus;
    struct Case {
        S before;
        bool userSays;
        bool granted;
        S after;
    };
    const std::vector<Case> cases = {
        {S::NotDetermined, true, true, S::Authorized},
        {S::NotDetermined, false, false, S::Denied},
        // Once decided, a request only reports the decision.
        {S::Denied, true, false, S::Denied},
        {S::Restricted, true, false, S::Restricted},
        {S::Authorized, false, true, S::Authorized},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.before));
        ScriptedPermission use(k.before);
        use.scripted->setAnswer(k.userSays);
        EXPECT_EQ(pf::CameraAuthorization::status(), k.before);
        std::promise<std::pair<bool, std::thread::id>> answered;
        pf::CameraAuthorization::requestAccess(
            [&](bool granted) { answered.set_value({granted, std::this_thread::get_id()}); });
        // get blocks until the callback calls set_value; a callback that never runs would hang the
        // test here.
        auto [granted, thread] = answered.get_future().get();
        EXPECT_EQ(granted, k.granted);
        EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_EQ(pf::CameraAuthorization::status(), k.after);
        EXPECT_EQ(use.scripted->requestCount(), 1);
        // drain is called while the scripted provider is still installed, before use reinstalls
        // the previous one.
        use.scripted->drain();
    }
    // This system asks nobody: the machine's answer is yes.
    EXPECT_EQ(pf::CameraAuthorization::status(), S::Authorized);
}

// openInput succeeds only with a device, Authorized permission and no open error; in every refused
// case the error text is set, and for a busy device it is the device's own message. openCount
// shows the device is not opened when permission refuses it.
TEST(CaptureSession, OpensOnlyAChosenDeviceItMayUse) {
    using S = pf::AuthorizationStatus;
    struct Case {
        const char* name;
        bool device;
        S permission;
        std::string openError;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"no camera", false, S::Authorized, "", false},
        {"not asked yet", true, S::NotDetermined, "", false},
        {"denied", true, S::Denied, "", false},
        {"restricted", true, S::Restricted, "", false},
        {"device busy", true, S::Authorized, "in use by another program", false},
        {"allowed", true, S::Authorized, "", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedPermission use(k.permission);
        auto camera = std::make_shared<pf::FakeCaptureDevice>();
        camera->setOpenError(k.openError);
        // In the no-camera case the session gets nullptr, so the fake's openCount stays 0.
        auto session = pf::CaptureSession::create(k.device ? camera : nullptr);
        std::string error;
        EXPECT_EQ(session->openInput(error), k.opens);
        EXPECT_EQ(error.empty(), k.opens);
        if (!k.openError.empty()) {
            EXPECT_EQ(error, k.openError);
        }
        EXPECT_EQ(camera->openCount(), k.opens ? 1 : 0);
        // Without an input nothing starts.
        session->addOutput(std::make_shared<CountingOutput>());
        session->startRunning();
        // The output is added whether or not the input opened; startRunning then runs the session
        // and gives it a connection only when openInput succeeded.
        EXPECT_EQ(session->isRunning(), k.opens);
        EXPECT_EQ(session->hasConnection(), k.opens);
    }
}

// Four deliveries: before startRunning the fake refuses it; the second reaches both outputs; the
// third is accepted while the connection is disabled but reaches neither; the fourth reaches both
// again, so each output counts 2.
TEST(CaptureSession, FramesReachTheOutputsOnlyWhileRunningAndEnabled) {
    ScriptedPermission use(pf::AuthorizationStatus::Authorized);
    auto camera = std::make_shared<pf::FakeCaptureDevice>("Front", pf::CaptureDevicePosition::Front);
    auto session = pf::CaptureSession::create(camera);
    std::string error;
    ASSERT_TRUE(session->openInput(error));
    auto output = std::make_shared<CountingOutput>();
    ASSERT_TRUE(session->addOutput(output));
    // The same output object cannot be added twice.
    EXPECT_FALSE(session->addOutput(output));
    int handled = 0;
    // A video output is accepted only in kPixelFormat420v; the other format is refused, and so is
    // a second 420v output.
    EXPECT_FALSE(session->addVideoOutput(0x32767579 /* 'yuv2' */, [](auto) {}));
    ASSERT_TRUE(session->addVideoOutput(pf::kPixelFormat420v, [&](std::shared_ptr<const pf::CameraFrame> f) {
        ++handled;
        EXPECT_EQ(f->width, 8);
    }));
    EXPECT_FALSE(session->addVideoOutput(pf::kPixelFormat420v, [](auto) {}));

    // 8 × 6 matches the width the handler checks.
    const pf::CameraFrame frame = pf::CameraFrame::uniform(8, 6, 100, 128, 128);
    EXPECT_FALSE(camera->deliver(frame));  // not streaming yet
    session->startRunning();
    EXPECT_TRUE(camera->deliver(frame));
    session->setConnectionEnabled(false);
    EXPECT_TRUE(camera->deliver(frame));
    session->setConnectionEnabled(true);
    EXPECT_TRUE(camera->deliver(frame));
    session->stopRunning();
    EXPECT_FALSE(camera->isStreaming());
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(output->frames.load(), 2);

    // The device's settings pass through the session.
    EXPECT_TRUE(session->setFrameDurations({1, 2}, {1, 24}));
    EXPECT_EQ(session->longestFrameDuration().timescale, 24);
    // Durations reach the device through the session; a zero timescale is refused.
    EXPECT_FALSE(session->setFrameDurations({1, 0}, {1, 0}));
    EXPECT_TRUE(session->supportsLockedWhiteBalance());
    EXPECT_TRUE(session->lockWhiteBalance());
    EXPECT_TRUE(camera->whiteBalanceLocked());
}

TEST(CaptureSession, TheProviderChoosesTheDefaultDevice) {
    auto front = std::make_shared<pf::FakeCaptureDevice>("Front", pf::CaptureDevicePosition::Front);
    // The provider answers nullptr for Back and front for any other position; defaultDevice()
    // without an argument also yields front, so its default position is not Back. previous is
    // reinstalled afterwards.
    auto previous = pf::CaptureDevice::setProvider([front](pf::CaptureDevicePosition p) {
        return p == pf::CaptureDevicePosition::Back ? nullptr : front;
    });
    EXPECT_EQ(pf::CaptureDevice::defaultDevice(), front);
    EXPECT_EQ(pf::CaptureDevice::defaultDevice(pf::CaptureDevicePosition::Front), front);
    EXPECT_EQ(pf::CaptureDevice::defaultDevice(pf::CaptureDevicePosition::Back), nullptr);
    pf::CaptureDevice::setProvider(previous);
    // The machine's cameras face no known way.
    EXPECT_EQ(pf::CaptureDevice::defaultDevice(pf::CaptureDevicePosition::Front), nullptr);
}

// Each coloured image goes to a frame and back; the bottom-right pixel must come back within 3 per
// channel.
TEST(CameraFrame, ImagesBecomeFramesAndBack) {
    struct Case {
        pf::Color colour;
        int width, height;
    };
    const std::vector<Case> cases = {
        {pf::Color::rgba(1, 0, 0, 1), 4, 4},
        {pf::Color::rgba(0, 0.5, 1, 1), 5, 3},  // odd sizes: the last chroma pair covers one column
        {pf::Color::whiteColor(), 2, 2},
        {pf::Color::blackColor(), 1, 1},
    };
    for (const auto& k : cases) {
        auto image = pf::Image::filled(k.colour, k.width, k.height);
        pf::CameraFrame f = pf::CameraFrame::fromImage(*image);
        ASSERT_TRUE(f.planesAreWhole());
        auto back = f.toImage();
        ASSERT_TRUE(back);
        const auto want = image->pixelAt(k.width - 1, k.height - 1);
        const auto got = back->pixelAt(k.width - 1, k.height - 1);
        EXPECT_NEAR(got.red, want.red, 3);
        EXPECT_NEAR(got.green, want.green, 3);
        EXPECT_NEAR(got.blue, want.blue, 3);
    }
    // Removing one chroma byte leaves the planes too short for 4 × 4, so planesAreWhole is false
    // and toImage returns nullptr.
    pf::CameraFrame torn = pf::CameraFrame::uniform(4, 4, 16, 128, 128);
    torn.chroma.pop_back();
    EXPECT_FALSE(torn.planesAreWhole());
    EXPECT_EQ(torn.toImage(), nullptr);
}

// Orientation is supported only once an input is open. After startRunning, the first show is
// queued for the main thread and the second, shown before the loop runs, is dropped; contents stay
// nullptr until the loop runs, then show blue. The red frame shown later appears on the next pump,
// and framesShown counts the 2 frames that reached the layer.
TEST(CaptureVideoPreviewLayer, ShowsTheNewestFrameOnTheMainThread) {
    ScriptedPermission use(pf::AuthorizationStatus::Authorized);
    auto camera = std::make_shared<pf::FakeCaptureDevice>();
    auto session = pf::CaptureSession::create(camera);
    auto preview = pf::CaptureVideoPreviewLayer::create(session);
    preview->setVideoGravity(pf::VideoGravity::ResizeAspectFill);
    EXPECT_FALSE(preview->isVideoOrientationSupported());
    std::string error;
    ASSERT_TRUE(session->openInput(error));
    EXPECT_TRUE(preview->isVideoOrientationSupported());
    session->startRunning();
    pf::mainRunLoop().runUntilIdle();

    camera->show(*pf::Image::filled(pf::Color::rgba(0, 0, 1, 1), 16, 12));
    camera->show(*pf::Image::filled(pf::Color::rgba(1, 0, 0, 1), 16, 12));  // skipped: the first is on its way
    EXPECT_EQ(preview->contents(), nullptr);
    pf::mainRunLoop().runUntilIdle();
    ASSERT_TRUE(preview->contents());
    EXPECT_GT(preview->contents()->pixelAt(3, 3).blue, 240);
    camera->show(*pf::Image::filled(pf::Color::rgba(1, 0, 0, 1), 16, 12));
    pf::mainRunLoop().runUntilIdle();
    EXPECT_GT(preview->contents()->pixelAt(3, 3).red, 240);
    EXPECT_EQ(preview->framesShown(), 2);
    session->stopRunning();
}

// A regular file named video0 and an empty file named null are not capture device nodes, so
// devices lists none; a folder that does not exist gives firstDevice nullptr.
TEST(V4L2CaptureDevice, OnlyCaptureDeviceNodesCount) {
    TempDir folder;
    std::ofstream(folder.path() + "/video0") << "not a device";
    std::ofstream(folder.path() + "/null") << "";
    EXPECT_TRUE(pf::V4L2CaptureDevice::devices(folder.path()).empty());
    EXPECT_EQ(pf::V4L2CaptureDevice::firstDevice(folder.path() + "/missing"), nullptr);
}

// Each buffer holds a 4 × 2 picture with luma 10 to 80. Grey uses 6-byte lines, so the two zeros
// after the first row are padding that convert drops; it needs 6 + 4 = 10 bytes, so 9 are not
// whole. NV12 needs 8 luma bytes plus 4 chroma, so 8 bytes lack the chroma. YUYV packs Y U Y V in
// 16 bytes, and the expected chroma is the first line's pairs only. A 2-byte stride for a 4-pixel
// YUYV line still yields the same planes.
TEST(V4L2CaptureDevice, BuffersBecomeFramesOnlyWhenWhole) {
    // A 4 × 2 picture; luma 10, 20, ...; chroma pairs (100, 200) and (101, 201).
    const std::vector<uint8_t> grey = {10, 20, 30, 40, 0, 0, 50, 60, 70, 80};  // 6 bytes a line
    const std::vector<uint8_t> nv12 = {10, 20, 30, 40, 50, 60, 70, 80, 100, 200, 101, 201};
    const std::vector<uint8_t> yuyv = {10, 100, 20, 200, 30, 101, 40, 201, 50, 1, 60, 2, 70, 3, 80, 4};
    struct Case {
        const char* name;
        uint32_t fourcc;
        const std::vector<uint8_t>* data;
        size_t length;
        size_t bytesPerLine;
        bool whole;
        bool hasChroma;
    };
    const std::vector<Case> cases = {
        {"grey", V4L2_PIX_FMT_GREY, &grey, grey.size(), 6, true, false},
        {"grey cut short", V4L2_PIX_FMT_GREY, &grey, grey.size() - 1, 6, false, false},
        {"nv12", V4L2_PIX_FMT_NV12, &nv12, nv12.size(), 4, true, true},
        {"nv12 without its chroma", V4L2_PIX_FMT_NV12, &nv12, 8, 4, false, true},
        {"yuyv", V4L2_PIX_FMT_YUYV, &yuyv, yuyv.size(), 8, true, true},
        {"yuyv cut short", V4L2_PIX_FMT_YUYV, &yuyv, yuyv.size() - 1, 8, false, true},
        {"line shorter than the picture", V4L2_PIX_FMT_YUYV, &yuyv, yuyv.size(), 2, true, true},
        {"unknown format", V4L2_PIX_FMT_MJPEG, &yuyv, yuyv.size(), 8, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        pf::CameraFrame f;
        ASSERT_EQ(pf::V4L2CaptureDevice::convert(k.fourcc, k.data->data(), k.length, 4, 2, k.bytesPerLine, f), k.whole);
        // A refused buffer's frame is not checked.
        if (!k.whole) continue;
        ASSERT_TRUE(f.planesAreWhole());
        EXPECT_EQ(f.luma, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 70, 80}));
        if (k.hasChroma) {
            EXPECT_EQ(f.chroma, (std::vector<uint8_t>{100, 200, 101, 201}));
        }
    }
    pf::CameraFrame f;
    // A zero width is refused.
    EXPECT_FALSE(pf::V4L2CaptureDevice::convert(V4L2_PIX_FMT_GREY, grey.data(), grey.size(), 0, 2, 4, f));
}

}  // namespace
