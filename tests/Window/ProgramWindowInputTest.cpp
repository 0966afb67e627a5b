// The program's own window over the booted application: a pen and a finger on it, handed to the
// window through Qt as a tablet and a touch screen would, become records at the places they
// touched, normalised about the window's centre, at the size the window opened with and after it
// was made larger, where a touch beyond the size it started with still reaches the desktop.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointingDevice>
#include <qpa/qwindowsysteminterface.h>

#include <memory>
#include <string>
#include <vector>

#include "AppHarness.h"
#include "Event/InputManager/TBEventInputManager.h"
#include "Event/InputManager/TBWorkspaceInput.h"
#include "Event/Service/TBEventNotificationCenter.h"
#include "Event/Stream/TBEventStruct.h"
#include "Event/TBTouchEvent.h"
#include "Pen/Driver/TBFingerPenDriver.h"
#include "Pen/Finger/TBFingerPen.h"
#include "Pen/Master/TBMasterPen.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Qt/QtScreenWindow.h"
#include "ProgramWindow.h"
#include "QtApplication.h"

namespace {

using namespace e2e;

class ProgramSentRecords : public TBEventOutgoingFlowObserving {
public:
    void eventServiceWillSendEvent(TBEventService&, const TBEventStruct* e) override { sent.push_back(*e); }
    void eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct*) override {}
    std::vector<TBEventStruct> sent;
};

QPointingDevice* penDevice() {
    static QPointingDevice* d = [] {
        auto* pen = new QPointingDevice("placement pen", 3001, QInputDevice::DeviceType::Stylus,
                                        QPointingDevice::PointerType::Pen,
                                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3,
                                        QString(), QPointingDeviceUniqueId::fromNumericId(31));
        QWindowSystemInterface::registerInputDevice(pen);
        return pen;
    }();
    return d;
}

QPointingDevice* touchScreen() {
    static QPointingDevice* d = [] {
        auto* screen = new QPointingDevice("placement touch screen", 3002, QInputDevice::DeviceType::TouchScreen,
                                           QPointingDevice::PointerType::Finger,
                                           QInputDevice::Capability::Position | QInputDevice::Capability::Area, 10, 0);
        QWindowSystemInterface::registerInputDevice(screen);
        return screen;
    }();
    return d;
}

// One straight stroke of the pen or a finger from `from` to `to` (window points); the records the
// pen stack sent for it.
std::vector<TBEventStruct> stroke(QWindow& window, bool pen, QPointF from, QPointF to) {
    auto events = App::shared().delegate->eventService();
    auto keeper = std::make_shared<ProgramSentRecords>();
    const uint8_t types[] = {TBEventPenDownType, TBEventPenDraggedType, TBEventStokeEnd};
    events->addObserverForOutgoingEventTypes(keeper, types, 3);
    static ulong ms = 90000;
    const int steps = 8;
    for (int i = 0; i <= steps + 1; ++i) {
        const QPointF at = from + (to - from) * (std::min(i, steps) / double(steps));
        ms += 16;
        const bool lifted = i > steps;
        if (pen) {
            QWindowSystemInterface::handleTabletEvent(&window, ms, penDevice(), at, window.mapToGlobal(at),
                                                      lifted ? Qt::NoButton : Qt::LeftButton, lifted ? 0 : 0.6, 0, 0,
                                                      0, 0, 0);
        } else {
            QWindowSystemInterface::TouchPoint p;
            p.id = 7;
            p.state = i == 0 ? QEventPoint::State::Pressed
                             : lifted ? QEventPoint::State::Released : QEventPoint::State::Updated;
            p.area = QRectF(0, 0, 10, 10);
            p.area.moveCenter(window.mapToGlobal(at));
            p.pressure = lifted ? 0 : 1;
            QWindowSystemInterface::handleTouchEvent(&window, ms, touchScreen(), {p});
        }
        pumpFor(0.02);
    }
    pumpUntil([&] { return !keeper->sent.empty() && keeper->sent.back().type() == TBEventStokeEnd; });
    events->removeObserverForOutgoingEventTypes(keeper, types, 3);
    return keeper->sent;
}

TEST(ProgramWindowInput, PenAndFingerRecordsAreWhereTheyTouchedBeforeAndAfterTheWindowGrows) {
    window_test::qtApplication();
    if (!window_test::onX()) GTEST_SKIP() << "no X server here for the program's window (Xvfb)";
    App& app = App::shared();
    CableDesktop desk;
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    ASSERT_TRUE(pumpUntil([&] { return app.delegate->rootViewController()->workspaceVisible(); }));
    QWindowSystemInterface::setSynchronousWindowSystemEvents(true);
    const pf::AppInfo factsBefore = *pf::appInfo();

    std::string error;
    auto program = vx::ProgramWindow::open({640, 480}, false, &error);
    ASSERT_TRUE(program) << error;
    program->attach(app.delegate);
    QWindow& window = program->window();
    auto master = app.delegate->inputManager()->masterPen();
    master->fingerPen()->setFingerPenDownDelayTimeInterval(0);

    struct Case {
        const char* name;
        bool pen;
        QPointF from, to;
    };
    auto check = [&](const Case& c, pf::Size size) {
        SCOPED_TRACE(c.name);
        if (!c.pen) {
            // The finger draws (the drawing switch off), also after the pen made itself the one in use.
            master->setPreferredPenType(TBPenTypeFinger);
            TBWorkspaceInputControl(master).drawingSwitchChanged(false);
        }
        const auto sent = stroke(window, c.pen, c.from, c.to);
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent.front().type(), TBEventPenDownType);
        EXPECT_EQ(sent.back().type(), TBEventStokeEnd);
        const TBRect screen{{0, 0}, {size.width, size.height}};
        const TBEventPoint down = TBEventNormalizedPoint({c.from.x(), c.from.y()}, screen);
        const TBEventPoint up = TBEventNormalizedPoint({c.to.x(), c.to.y()}, screen);
        // A pixel of the window either way.
        EXPECT_NEAR(sent.front().floatAt(kTBEventPenX), down.x, 2 / size.width);
        EXPECT_NEAR(sent.front().floatAt(kTBEventPenY), down.y, 2 / size.height);
        EXPECT_NEAR(sent.back().floatAt(kTBEventPenX), up.x, 2 / size.width);
        EXPECT_NEAR(sent.back().floatAt(kTBEventPenY), up.y, 2 / size.height);
    };
    const Case atStart[] = {{"pen", true, {160, 120}, {480, 360}}, {"finger", false, {500, 100}, {200, 400}}};
    for (const Case& c : atStart) check(c, {640, 480});

    // Made larger: the strokes reach into the part beyond the size it opened with.
    window.resize(1000, 760);
    ASSERT_TRUE(pumpUntil([&] {
        QCoreApplication::processEvents();
        return program->pointSize() == pf::Size{1000, 760};
    }));
    const Case grown[] = {{"pen, grown", true, {300, 200}, {950, 720}}, {"finger, grown", false, {980, 100}, {700, 740}}};
    for (const Case& c : grown) check(c, {1000, 760});

    // The application as the other tests of the program found it.
    master->fingerPen()->setFingerPenDownDelayTimeInterval(TBFingerPenDriver::kDefaultPenDownDelay);
    program.reset();
    pf::setAppInfo(std::make_shared<const pf::AppInfo>(factsBefore));
    if (auto w = app.delegate->window()) {
        w->setFrame({{0, 0}, {factsBefore.screenWidth, factsBefore.screenHeight}});
        w->layoutIfNeeded();
    }
}

}  // namespace
