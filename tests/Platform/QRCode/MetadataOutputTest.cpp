// Reading QR codes from the camera's picture.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Platform/Devices/CapturePreviewLayer.h"
#include "Platform/Devices/FakeCaptureDevice.h"
#include "Platform/Devices/QRCode/MetadataOutput.h"
#include "Platform/Foundation/RunLoop.h"
#include "QRCodePicture/QRCodePicture.h"

namespace {

using vx::testing::makeQRCodePicture;
using vx::testing::QRCodePictureOptions;

// Collects what the delegate hears. Calls arrive on the reading queue while the test reads from
// its own thread, so both sides take `mutex`; allOnQueue stays true only if every call arrived
// with `queue` current.
struct Recorder : pf::MetadataOutputObjectsDelegate {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::string> types;
    std::shared_ptr<pf::Queue> queue;
    bool allOnQueue = true;
    void captureOutputDidOutputMetadataObjects(pf::MetadataOutput&, const std::vector<pf::MetadataObject>& objects) override {
        std::lock_guard<std::mutex> lock(mutex);
        allOnQueue = allOnQueue && queue->isCurrent();
        for (const auto& o : objects) {
            texts.push_back(o.stringValue);
            types.push_back(o.type);
        }
    }
};

// A QR picture held up to the fake camera reaches the output's delegate as its text, on the
// delegate's queue, while the preview shows the same picture.
TEST(MetadataOutput, CodeShownToTheCameraArrivesAsItsText) {
    // The authorization and device providers are process-wide; the previous ones are kept here and
    // restored at the end of the test.
    auto previousAuthorization = pf::CameraAuthorization::setProvider(
        std::make_shared<pf::ScriptedCameraAuthorization>(pf::AuthorizationStatus::Authorized));
    auto camera = std::make_shared<pf::FakeCaptureDevice>();
    // Every position resolves to the same fake camera, so defaultDevice() below is the camera this
    // test feeds its pictures to.
    auto previousProvider = pf::CaptureDevice::setProvider([camera](pf::CaptureDevicePosition) { return camera; });

    auto session = pf::CaptureSession::create(pf::CaptureDevice::defaultDevice());
    std::string error;
    ASSERT_TRUE(session->openInput(error)) << error;
    auto output = pf::MetadataOutput::create();
    ASSERT_TRUE(session->addOutput(output));
    auto recorder = std::make_shared<Recorder>();
    recorder->queue = pf::Queue::serial("QRCodeScanQueue");
    // Objects are delivered on the recorder's serial queue, which is what allOnQueue checks.
    output->setMetadataObjectsDelegate(recorder, recorder->queue);
    // Until QR codes are asked for, frames go unread, as ReadsNothingUntilAskedForQRCodes shows.
    output->setMetadataObjectTypes({pf::kMetadataObjectTypeQRCode});
    auto preview = pf::CaptureVideoPreviewLayer::create(session);
    session->startRunning();

    const std::string text = "Vellumix|2|192.168.1.20,10.0.0.7|Studio Mac|s3cr3t";
    auto picture = makeQRCodePicture(text, {6, 4, 640, 480, 100, 60});
    ASSERT_TRUE(picture);
    ASSERT_TRUE(camera->show(*picture));
    // An empty sync on a serial queue returns only after everything queued before it, so the
    // delivery has finished here; the main run loop is then run until idle so that work posted to
    // the main thread has run before the checks.
    recorder->queue->sync([] {});
    pf::mainRunLoop().runUntilIdle();

    {
        std::lock_guard<std::mutex> lock(recorder->mutex);
        ASSERT_EQ(recorder->texts, std::vector<std::string>{text});
        EXPECT_EQ(recorder->types[0], pf::kMetadataObjectTypeQRCode);
        EXPECT_TRUE(recorder->allOnQueue);
    }
    ASSERT_TRUE(preview->contents());
    EXPECT_EQ(preview->contents()->pixelWidth(), 640);
    EXPECT_EQ(preview->contents()->pixelAt(0, 0).red, 255);

    // Stopped, the camera shows nothing more to the output.
    session->stopRunning();
    // While the session is stopped, show() answers false.
    EXPECT_FALSE(camera->show(*picture));
    // Only the one frame shown while the session ran was read.
    EXPECT_EQ(output->framesRead(), 1);

    pf::CaptureDevice::setProvider(previousProvider);
    pf::CameraAuthorization::setProvider(previousAuthorization);
}

// readQRCodes is driven directly on a luma plane built from each picture, so the row stride and
// the byte count can differ from those of the picture itself.
TEST(MetadataOutput, ReadsCodesWhereverTheyAreAndNothingElse) {
    struct Case {
        const char* name;
        std::string text;
        QRCodePictureOptions options;
        size_t padding;  // extra bytes at the end of each luma row
        bool expectRead;
    };
    const std::vector<Case> cases = {
        {"small code", "Vellumix", {4, 4, 0, 0, 0, 0}, 0, true},
        {"code off-centre in a wide frame", "Vellumix|2|host", {5, 4, 800, 400, 500, 150}, 0, true},
        {"rows longer than the picture", "Vellumix|2|host", {6, 4, 0, 0, 0, 0}, 64, true},
        {"text beyond ASCII", "Vellumix|2|Mac de Zoë", {6, 4, 0, 0, 0, 0}, 0, true},
        {"no code at all", "", {6, 4, 200, 200, 0, 0}, 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The no-code case is a plain white 200x200 image rather than a generated picture made
        // from empty text.
        std::shared_ptr<pf::Image> picture = k.text.empty() ? pf::Image::filled(pf::Color::whiteColor(), 200, 200)
                                                            : makeQRCodePicture(k.text, k.options);
        ASSERT_TRUE(picture);
        pf::CameraFrame f = pf::CameraFrame::fromImage(*picture);
        std::vector<uint8_t> plane;
        // The stride is what the reader is told one row takes. With a padding of 64, each row
        // holds lumaBytesPerRow pixel bytes and then 64 filler bytes. The last row's padding is
        // never needed, so dropping it and one byte more leaves the last row one pixel short.
        const size_t stride = f.lumaBytesPerRow + k.padding;
        for (int y = 0; y < f.height; ++y) {
            // Each row copies lumaBytesPerRow bytes of the frame's luma, then appends `padding`
            // bytes of 0x80 that the reader must skip.
            plane.insert(plane.end(), f.luma.begin() + y * f.lumaBytesPerRow, f.luma.begin() + (y + 1) * f.lumaBytesPerRow);
            plane.insert(plane.end(), k.padding, 0x80);
        }
        auto found = pf::MetadataOutput::readQRCodes(plane.data(), plane.size(), f.width, f.height, stride);
        if (!k.expectRead) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        // Exactly one code is found. Its bounds start at or to the right of the left offset given
        // in the options, and they have a positive width.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].stringValue, k.text);
        EXPECT_GE(found[0].bounds.origin.x, k.options.left);
        EXPECT_GT(found[0].bounds.size.width, 0);
        // The same plane cut short by one byte is not read at all.
        EXPECT_TRUE(pf::MetadataOutput::readQRCodes(plane.data(), plane.size() - k.padding - 1, f.width, f.height, stride)
                        .empty());
    }
}

// The first capture comes with no types requested, and the second asks only for a type the output
// drops, as the empty metadataObjectTypes() shows; so framesRead stays 0 until the third capture.
TEST(MetadataOutput, ReadsNothingUntilAskedForQRCodes) {
    auto output = pf::MetadataOutput::create();
    auto recorder = std::make_shared<Recorder>();
    recorder->queue = pf::Queue::serial("QRCodeScanQueue");
    output->setMetadataObjectsDelegate(recorder, recorder->queue);
    auto frame = std::make_shared<const pf::CameraFrame>(pf::CameraFrame::fromImage(*makeQRCodePicture("Vellumix")));
    output->captureFrame(frame);
    output->setMetadataObjectTypes({"org.iso.Code128"});
    output->captureFrame(frame);
    // Draining the queue ensures that any read of the first two frames has finished before
    // framesRead is checked.
    recorder->queue->sync([] {});
    EXPECT_EQ(output->framesRead(), 0);
    EXPECT_TRUE(output->metadataObjectTypes().empty());
    output->setMetadataObjectTypes({pf::kMetadataObjectTypeQRCode});
    output->captureFrame(frame);
    recorder->queue->sync([] {});
    EXPECT_EQ(output->framesRead(), 1);
    std::lock_guard<std::mutex> lock(recorder->mutex);
    EXPECT_EQ(recorder->texts, std::vector<std::string>{"Vellumix"});
}

// Taking the delegate away drops the last reference to its queue while that queue is reading a
// frame: the queue's end waits for the read, and the read must still get the output's lock to
// find that nobody listens any more. (Held under that lock, this hangs.)
TEST(MetadataOutput, ADelegateTakenAwayMidReadEndsItsQueueWithoutWaitingOnItself) {
    auto output = pf::MetadataOutput::create();
    output->setMetadataObjectTypes({pf::kMetadataObjectTypeQRCode});
    auto recorder = std::make_shared<Recorder>();
    auto queue = pf::Queue::serial("QRCodeScanQueue");
    recorder->queue = queue;
    output->setMetadataObjectsDelegate(recorder, queue);
    // The queue's worker is held until the queue is let go, so the frame below is read only then.
    std::weak_ptr<pf::Queue> watched = queue;
    // Occupies the queue's worker until `watched` expires, so the frame captured next waits behind
    // it.
    queue->async([watched] {
        while (!watched.expired()) std::this_thread::yield();
    });
    output->captureFrame(std::make_shared<const pf::CameraFrame>(pf::CameraFrame::fromImage(*makeQRCodePicture("Vellumix"))));
    // After these two resets the output holds the last reference to the queue.
    recorder->queue.reset();
    queue.reset();

    // Clearing the delegate drops that last reference: `watched` expires, the spinning task
    // returns, and the queue's end waits while the worker reads the pending frame, which takes the
    // output's lock and finds no delegate.
    output->setMetadataObjectsDelegate({}, nullptr);
    // framesRead is already 1 when the clear returns, so the queue's end waited for that read.
    EXPECT_EQ(output->framesRead(), 1) << "the frame under way was read to its end";
    std::lock_guard<std::mutex> lock(recorder->mutex);
    EXPECT_TRUE(recorder->texts.empty()) << "a delegate taken away hears nothing more";
}

// A delegate is usually a page: when the main thread lets go of it while the delegate call runs,
// its last release still happens on the main thread, not on the reading queue.
TEST(MetadataOutput, ADelegateReleasedDuringItsCallGoesOnTheMainThread) {
    // The delegate call announces its entry through `inside` and then blocks on `letGo`, so the
    // test can drop its reference while the call is under way; the destructor reports the thread
    // it ran on.
    struct Holding : pf::MetadataOutputObjectsDelegate {
        std::promise<void> inside;
        std::shared_future<void> letGo;
        std::promise<std::thread::id>* died = nullptr;
        void captureOutputDidOutputMetadataObjects(pf::MetadataOutput&, const std::vector<pf::MetadataObject>&) override {
            inside.set_value();
            letGo.wait();
        }
        ~Holding() override { died->set_value(std::this_thread::get_id()); }
    };
    std::promise<void> release;
    std::promise<std::thread::id> died;
    auto diedOn = died.get_future();
    auto delegate = std::make_shared<Holding>();
    delegate->letGo = release.get_future().share();
    delegate->died = &died;
    auto entered = delegate->inside.get_future();

    auto output = pf::MetadataOutput::create();
    output->setMetadataObjectTypes({pf::kMetadataObjectTypeQRCode});
    auto queue = pf::Queue::serial("QRCodeScanQueue");
    output->setMetadataObjectsDelegate(delegate, queue);
    output->captureFrame(std::make_shared<const pf::CameraFrame>(pf::CameraFrame::fromImage(*makeQRCodePicture("Vellumix"))));
    // The 60 seconds bounds how long a hang can stall the test.
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The test's own reference goes while the delegate call is still inside.
    delegate.reset();
    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Turns the main run loop in 5 ms steps until the destructor reports, so that a release posted
    // to the main thread gets to run; the deadline keeps a failure from looping forever.
    while (diedOn.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
    ASSERT_EQ(diedOn.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // The destructor ran on this thread, the one turning the main run loop, and not on the reading
    // queue.
    EXPECT_EQ(diedOn.get(), std::this_thread::get_id());
    // The delegate and its queue are taken from the output before the test ends.
    output->setMetadataObjectsDelegate({}, nullptr);
}

}  // namespace
