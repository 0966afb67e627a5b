// What the screen tests share: the application's facts for an edition and a screen, a manual
// clock, the strings and images of the resources, user defaults in a scratch folder, and a place
// for the pictures a person looks at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TouchDispatcher.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/View.h"

namespace boardingtest {

inline constexpr const char* kTabletBundle = "com.corvane.Vellumix";
inline constexpr const char* kPhoneBundle = "com.corvane.Vellumix-Mini";

// A finger put down and lifted at the middle of the view, through the window's hit test as a
// person's touch goes; `id` numbers the touch.
inline void tapMiddle(pf::TouchDispatcher& touches, const pf::View& view, uint64_t id) {
    pf::TouchDispatcher::Contact contact;
    contact.id = id;
    contact.location = view.convertPointTo(view.bounds().center(), nullptr);
    touches.dispatch({contact});
    contact.phase = pf::Touch::Phase::Ended;
    touches.dispatch({contact});
}

class ScreenTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vx-boarding-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
        ASSERT_FALSE(root_.empty());
        useFacts(kTabletBundle, 1024, 768);
        defaults_ = pf::UserDefaults::open(root_ + "/Preferences", "defaults");
        previousDefaults_ = pf::UserDefaults::setStandard(defaults_);
        previousClock_ = pf::setClock(clock_);
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        previousImages_ = pf::Image::resourceDirectory();
        pf::Image::setResourceDirectory(std::string(VX_SOURCE_ROOT) + "/resources/images");
    }
    void TearDown() override {
        pf::mainRunLoop().runUntilIdle();
        pf::Image::setResourceDirectory(previousImages_);
        pf::setClock(previousClock_);
        pf::UserDefaults::setStandard(previousDefaults_);
        if (previousFacts_) pf::setAppInfo(previousFacts_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    void useFacts(const std::string& bundle, double width, double height, const std::string& model = "iPad") {
        pf::AppInfo facts = pf::AppInfo::forTesting(root_);
        facts.bundleIdentifier = bundle;
        facts.screenWidth = width;
        facts.screenHeight = height;
        facts.screenScale = 1;
        facts.model = model;
        auto previous = pf::setAppInfo(std::make_shared<const pf::AppInfo>(facts));
        if (!previousFacts_) previousFacts_ = previous;
    }

    // Moves the clock by `seconds` in small steps, running what falls due on the way.
    void advance(double seconds) {
        const double step = 1.0 / 60;
        double done = 0;
        while (done + step <= seconds + 1e-9) {
            clock_->advance(step);
            done += step;
            pf::mainRunLoop().runUntilIdle();
        }
        if (seconds - done > 1e-9) clock_->advance(seconds - done);
        pf::mainRunLoop().runUntilIdle();
    }

    static std::string snapshotPath(const std::string& name) {
        std::filesystem::create_directories(VX_SNAPSHOT_DIR);
        return std::string(VX_SNAPSHOT_DIR) + "/" + name;
    }

    std::string root_, previousImages_;
    std::shared_ptr<pf::ManualClock> clock_ = std::make_shared<pf::ManualClock>();
    std::shared_ptr<pf::Clock> previousClock_;
    std::shared_ptr<const pf::AppInfo> previousFacts_;
    std::shared_ptr<pf::UserDefaults> defaults_, previousDefaults_;
};

}  // namespace boardingtest
