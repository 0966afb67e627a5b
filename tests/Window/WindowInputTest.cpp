// A pen and a hand on the window: tablet events with pressure and tilt and touch events with their
// contact sizes, handed to the window through Qt's window-system interface as a tablet and a touch
// screen would, go through the touch dispatcher, the pen application object, the master pen and the
// input manager, and reach the simulated desktop as event records: the pen's pressure through the
// pressure curve, its tilt from the tilt angles, and the palm resting beside it rejected.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointingDevice>
#include <qpa/qwindowsysteminterface.h>

#include <cmath>

#include "AppHarness.h"
#include "Event/InputManager/TBEventInputManager.h"
#include "Event/Service/TBEventNotificationCenter.h"
#include "Event/Stream/TBEventStruct.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Pen/Master/TBMasterPen.h"
#include "Platform/Qt/QtScreenWindow.h"
#include "QtApplication.h"

namespace {

using namespace e2e;
using window_test::qtApplication;

const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

class WindowSentRecords : public TBEventOutgoingFlowObserving {
public:
    void eventServiceWillSendEvent(TBEventService&, const TBEventStruct* e) override { sent.push_back(*e); }
    void eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct*) override {}
    std::vector<TBEventStruct> sent;
};

// Screen points to the record's coordinates: about the centre, y up, one at the edges.
float normalizedX(double x) { return static_cast<float>((x - kScreenWidth / 2) / (kScreenWidth / 2)); }

TEST(WindowInput, APenAndAPalmOnTheWindowArriveAsThePensRecordsWithPressureAndTilt) {
    App& app = App::shared();
    CableDesktop desk;
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    ASSERT_TRUE(pumpUntil([&] { return app.delegate->rootViewController()->workspaceVisible(); }));

    qtApplication();
    QWindowSystemInterface::setSynchronousWindowSystemEvents(true);
    pf::qt::QtScreenWindow window({{kScreenWidth, kScreenHeight}, false, "Vellumix"});
    window.setRoot(app.delegate->window());
    window.present();

    // A person with a pen has chosen it in pen setup: the tablet's pencil draws, fingers do not.
    auto manager = app.delegate->inputManager();
    ASSERT_TRUE(manager);
    auto master = manager->masterPen();
    master->setPreferredPenType(TBPenTypeApplePencil);
    master->setInputSource(TBInputSourceStylus);
    auto pencil = std::dynamic_pointer_cast<TBApplePencil>(master->preferredPen());
    ASSERT_TRUE(pencil) << "the preferred pen is the tablet's pencil";

    auto events = app.delegate->eventService();
    auto keeper = std::make_shared<WindowSentRecords>();
    const uint8_t penTypes[] = {TBEventPenDownType, TBEventPenDraggedType, TBEventStokeEnd};
    events->addObserverForOutgoingEventTypes(keeper, penTypes, 3);
    const uint64_t recordsBefore = desk->stats().records;

    static QPointingDevice* pen = [] {
        auto* d = new QPointingDevice("pen", 1001, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                                      QInputDevice::Capability::Position | QInputDevice::Capability::Pressure |
                                          QInputDevice::Capability::XTilt | QInputDevice::Capability::YTilt,
                                      1, 3, QString(), QPointingDeviceUniqueId::fromNumericId(1));
        QWindowSystemInterface::registerInputDevice(d);
        return d;
    }();
    static QPointingDevice* screen = [] {
        auto* d = new QPointingDevice("touch screen", 2001, QInputDevice::DeviceType::TouchScreen,
                                      QPointingDevice::PointerType::Finger,
                                      QInputDevice::Capability::Position | QInputDevice::Capability::Area, 10, 0);
        QWindowSystemInterface::registerInputDevice(d);
        return d;
    }();
    ulong ms = 50000;
    auto tablet = [&](QPointF at, Qt::MouseButtons buttons, double pressure, int xTilt, int yTilt) {
        ms += 16;
        QWindowSystemInterface::handleTabletEvent(&window, ms, pen, at, window.mapToGlobal(at), buttons, pressure,
                                                  xTilt, yTilt, 0, 0, 0);
        pumpFor(0.016);
    };
    // The palm: a contact 110 x 80 points across, resting to the right of and below the pen.
    const QPointF palmAt(300, 190);
    auto palm = [&](QEventPoint::State state) {
        QWindowSystemInterface::TouchPoint p;
        p.id = 1;
        p.state = state;
        p.area = QRectF(0, 0, 110, 80);
        p.area.moveCenter(window.mapToGlobal(palmAt));
        p.pressure = 1;
        ms += 4;
        QWindowSystemInterface::handleTouchEvent(&window, ms, screen, {p});
    };

    palm(QEventPoint::State::Pressed);
    pumpFor(0.05);
    // Leaning right by 30 degrees (altitude 60), then upright, pressing harder along the stroke.
    struct Sample {
        QPointF at;
        double pressure;
        int xTilt, yTilt;
    } const samples[] = {{{80, 90}, 0.2, 30, 0}, {{110, 100}, 0.4, 30, 0}, {{140, 110}, 0.6, 0, 0},
                         {{170, 120}, 0.8, 0, -30}, {{200, 130}, 0.8, 0, -30}};
    for (const auto& s : samples) {
        tablet(s.at, Qt::LeftButton, s.pressure, s.xTilt, s.yTilt);
        palm(QEventPoint::State::Stationary);
    }
    tablet({200, 130}, Qt::NoButton, 0, 0, -30);
    palm(QEventPoint::State::Released);
    ASSERT_TRUE(pumpUntil([&] { return !keeper->sent.empty() && keeper->sent.back().type() == TBEventStokeEnd; }));
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().records >= recordsBefore + keeper->sent.size(); }));
    events->removeObserverForOutgoingEventTypes(keeper, penTypes, 3);

    // One stroke: down, a drag for each further sample, the end; nothing of the palm.
    const auto& sent = keeper->sent;
    ASSERT_EQ(sent.size(), std::size(samples) + 1);
    EXPECT_EQ(sent.front().type(), TBEventPenDownType);
    for (size_t i = 1; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i].type(), TBEventPenDraggedType) << i;
    EXPECT_EQ(sent.back().type(), TBEventStokeEnd);
    for (size_t i = 0; i < std::size(samples); ++i) {
        SCOPED_TRACE(i);
        const Sample& s = samples[i];
        const TBEventStruct& r = sent[i];
        EXPECT_FLOAT_EQ(r.floatAt(kTBEventPenX), normalizedX(s.at.x()));
        EXPECT_LT(r.floatAt(kTBEventPenX), normalizedX(palmAt.x() - 55)) << "a record at the palm";
        // Pressure: the force over the maximum, along the pen's axis, through the user's curve.
        const double altitude = std::atan2(1.0, std::hypot(std::tan(s.xTilt * M_PI / 180), std::tan(s.yTilt * M_PI / 180)));
        double p = s.pressure / std::sin(altitude);
        if (pencil->pressureCurve()) p = pencil->pressureCurve()->normalizedPressure(p);
        EXPECT_NEAR(r.floatAt(kTBEventPenPressure), std::clamp(p, 0.0, 1.0), 1e-5);
        // Tilt: toward where the pen leans, y up, as long as the pen's shadow.
        const double lean = std::cos(altitude);
        const double azimuth = std::atan2(std::tan(s.yTilt * M_PI / 180), std::tan(s.xTilt * M_PI / 180));
        EXPECT_NEAR(r.floatAt(kTBEventPenTiltX), lean * std::cos(azimuth), 1e-5);
        EXPECT_NEAR(r.floatAt(kTBEventPenTiltY), -lean * std::sin(azimuth), 1e-5);
    }
    EXPECT_NEAR(sent[0].floatAt(kTBEventPenTiltX), 0.5, 1e-5);  // 30 degrees to the right
    EXPECT_NEAR(sent[3].floatAt(kTBEventPenTiltY), 0.5, 1e-5);  // 30 degrees away from the user: up
    EXPECT_EQ(window.liveTouchCount(), 0u);

    // The desktop took exactly these.
    EXPECT_TRUE(pumpUntil([&] { return desk->stats().records == recordsBefore + sent.size(); }));
    window.setRoot(nullptr);
    master->setInputSource(TBInputSourceFinger);
}

// The pen turned over: its eraser end on the window makes the desktop's eraser records.
TEST(WindowInput, ThePensEraserEndErases) {
    App& app = App::shared();
    CableDesktop desk;
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    ASSERT_TRUE(pumpUntil([&] { return app.delegate->rootViewController()->workspaceVisible(); }));
    qtApplication();
    QWindowSystemInterface::setSynchronousWindowSystemEvents(true);
    pf::qt::QtScreenWindow window({{kScreenWidth, kScreenHeight}, false, "Vellumix"});
    window.setRoot(app.delegate->window());
    window.present();
    auto master = app.delegate->inputManager()->masterPen();
    master->setPreferredPenType(TBPenTypeApplePencil);
    master->setInputSource(TBInputSourceStylus);

    auto events = app.delegate->eventService();
    auto keeper = std::make_shared<WindowSentRecords>();
    const uint8_t types[] = {TBEventPenDownType,    TBEventPenDraggedType,   TBEventStokeEnd,
                             TBEventEraserDownType, TBEventEraserDraggedType, TBEventEraserUpType};
    events->addObserverForOutgoingEventTypes(keeper, types, 6);
    static QPointingDevice* eraser = [] {
        auto* d = new QPointingDevice("eraser", 1002, QInputDevice::DeviceType::Stylus,
                                      QPointingDevice::PointerType::Eraser,
                                      QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3,
                                      QString(), QPointingDeviceUniqueId::fromNumericId(2));
        QWindowSystemInterface::registerInputDevice(d);
        return d;
    }();
    ulong ms = 70000;
    const QPointF path[] = {{100, 100}, {130, 110}, {160, 120}, {190, 130}};
    for (const auto& at : path) {
        ms += 16;
        QWindowSystemInterface::handleTabletEvent(&window, ms, eraser, at, window.mapToGlobal(at), Qt::LeftButton, 0.5,
                                                  0, 0, 0, 0, 0);
        pumpFor(0.016);
    }
    QWindowSystemInterface::handleTabletEvent(&window, ms + 16, eraser, path[3], window.mapToGlobal(path[3]),
                                              Qt::NoButton, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !keeper->sent.empty() && keeper->sent.back().type() == TBEventEraserUpType; }));
    events->removeObserverForOutgoingEventTypes(keeper, types, 6);
    const auto& sent = keeper->sent;
    ASSERT_EQ(sent.size(), std::size(path) + 1);
    EXPECT_EQ(sent.front().type(), TBEventEraserDownType);
    for (size_t i = 1; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i].type(), TBEventEraserDraggedType) << i;
    window.setRoot(nullptr);
    master->setInputSource(TBInputSourceFinger);
}

}  // namespace

