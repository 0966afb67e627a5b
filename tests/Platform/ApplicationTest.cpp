/*
 * Tests that touch events pass through the shared Application object before they reach recognisers
 * and views. NotingApplication overrides sendEvent to note each event and to choose whether the
 * base delivery runs not at all, once, or twice. The fixture wires a window, a view that notes its
 * touches, and a pan recogniser whose action notes "pan", all timed by a manual clock through a
 * TouchScript.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Application.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Gesture.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Touch.h"
#include "Platform/UI/TouchDispatcher.h"

namespace {

using Lines = std::vector<std::string>;

// An empty Object subclass that serves as the pan's action target, so that registerAction can
// attach a handler.
class ActionRecorder : public pf::Object {};

// Writes what reaches it into a shared list.
class NotedView : public pf::View {
public:
    NotedView(pf::Rect frame, Lines& notes) : pf::View(frame), notes_(notes) {}
    void touchesBegan(const pf::TouchSet&, const pf::Event*) override { notes_.push_back("view began"); }
    void touchesMoved(const pf::TouchSet&, const pf::Event*) override { notes_.push_back("view moved"); }
    void touchesEnded(const pf::TouchSet&, const pf::Event*) override { notes_.push_back("view ended"); }

private:
    Lines& notes_;
};

// Notes each event before and after the normal delivery; `deliver` false keeps it from the views,
// `twice` asks for the delivery a second time.
class NotingApplication : public pf::Application {
public:
    explicit NotingApplication(Lines& notes) : notes_(notes) {}
    void sendEvent(const pf::Event& event) override {
        notes_.push_back("app " + std::to_string(event.allTouches().size()));
        if (deliver) pf::Application::sendEvent(event);
        if (twice) pf::Application::sendEvent(event);
        notes_.push_back("app done");
    }
    bool deliver = true;
    bool twice = false;

private:
    Lines& notes_;
};

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pending main-loop work is drained first so the notes start empty.
        pf::mainRunLoop().runUntilIdle();
        window->addSubview(view);
        view->addGestureRecognizer(pan);
        pan->addTarget(recorder, "__pan:");
        recorder->registerAction("__pan:", [this](pf::Object*) { notes.push_back("pan"); });
    }
    void TearDown() override {
        // Clearing the shared application keeps it from reaching the next test; the loop is then
        // drained.
        pf::Application::setShared(nullptr);
        pf::mainRunLoop().runUntilIdle();
    }

    Lines notes;
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    // Declared after clock, so the override is built from a clock that already exists; the script
    // likewise needs window and clock before it.
    pf::ClockOverride use{clock};
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {400, 300}});
    std::shared_ptr<NotedView> view = std::make_shared<NotedView>(pf::Rect{{0, 0}, {400, 300}}, notes);
    std::shared_ptr<pf::PanGestureRecognizer> pan = std::make_shared<pf::PanGestureRecognizer>();
    std::shared_ptr<ActionRecorder> recorder = std::make_shared<ActionRecorder>();
    std::shared_ptr<NotingApplication> app = std::make_shared<NotingApplication>(notes);
    pf::TouchScript script{window, clock};
};

// Every touch event of the dispatch reaches the application object, and the recognisers and views
// see it from inside the base's delivery, once.
TEST_F(ApplicationTest, EveryTouchEventGoesThroughTheApplicationObject) {
    pf::Application::setShared(app);
    view->setMultipleTouchEnabled(true);
    pan->setCancelsTouchesInView(false);
    const uint64_t id = script.down({10, 10});
    script.move(id, {60, 10});
    script.up(id);
    // Since the pan does not cancel touches, the view still gets moved and ended, each right after
    // the pan's action.
    EXPECT_EQ(notes, (Lines{"app 1", "view began", "app done", "app 1", "pan", "view moved", "app done", "app 1", "pan",
                            "view ended", "app done"}));

    // Delivered once however often it is asked for, and not after its dispatch.
    notes.clear();
    // The second base delivery adds nothing to the notes, and the tap's events each still reach
    // the view only once.
    app->twice = true;
    script.tap({20, 20});
    EXPECT_EQ(notes, (Lines{"app 1", "view began", "app done", "app 1", "view ended", "app done"}));
}

TEST_F(ApplicationTest, WhatTheApplicationKeepsBackNoViewSees) {
    pf::Application::setShared(app);
    app->deliver = false;
    script.drag({10, 10}, {100, 10});
    // Every note must start with "app", and the pan stays Possible because no event reached it.
    for (const auto& line : notes) EXPECT_EQ(line.rfind("app", 0), 0u) << line;
    EXPECT_EQ(pan->state(), pf::GestureRecognizer::State::Possible);
}

TEST_F(ApplicationTest, WithoutAnApplicationObjectTheDispatcherDeliversItself) {
    // With no shared application set, the dispatcher delivers the events itself, so no "app" lines
    // appear.
    script.tap({20, 20});
    EXPECT_EQ(notes, (Lines{"view began", "view ended"}));
}

}  // namespace
