// The window's pen, touch and mouse events, handed to it through Qt's window-system interface as a
// real tablet and touch screen would, become the view tree's touches with their pressure, tilt,
// eraser, contact radius and times; closing and resizing are told to the program.
#include <gtest/gtest.h>

#include <QPointingDevice>
#include <qpa/qwindowsysteminterface.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Qt/QtScreenWindow.h"
#include "Platform/UI/Touch.h"
#include "QtTestApplication.h"

namespace {

using pf::Touch;

struct Seen {
    Touch::Phase phase;
    Touch::Type type;
    pf::Point location;
    double force, maximumForce, altitude, azimuth, radius, timestamp;
    bool eraser;
};

class RecordingView : public pf::View {
public:
    using pf::View::View;
    std::vector<Seen> seen;
    void record(const pf::TouchSet& touches) {
        for (const auto& t : touches)
            seen.push_back({t->phase(), t->type(), t->locationInView(this), t->force(), t->maximumPossibleForce(),
                            t->altitudeAngle(), t->azimuthAngle(), t->majorRadius(), t->timestamp(), t->isEraser()});
    }
    void touchesBegan(const pf::TouchSet& t, const pf::Event*) override { record(t); }
    void touchesMoved(const pf::TouchSet& t, const pf::Event*) override { record(t); }
    void touchesEnded(const pf::TouchSet& t, const pf::Event*) override { record(t); }
    void touchesCancelled(const pf::TouchSet& t, const pf::Event*) override { record(t); }
};

class QtScreenWindowTest : public testing::Test {
protected:
    void SetUp() override {
        qt_test::application();
        // Delivered before the call returns, as if the window system's queue were flushed at once.
        QWindowSystemInterface::setSynchronousWindowSystemEvents(true);
        root = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {400, 300}});
        view = std::make_shared<RecordingView>(pf::Rect{{0, 0}, {400, 300}});
        view->setMultipleTouchEnabled(true);
        root->addSubview(view);
        window = std::make_unique<pf::qt::QtScreenWindow>(pf::qt::QtScreenWindow::Options{{400, 300}, false, "Test"});
        window->setRoot(root);
        window->present();
    }

    static QPointingDevice* pen(QPointingDevice::PointerType type, qint64 id) {
        // One device per kind for the program, as a tablet's stay registered.
        static auto* devices = new std::map<qint64, QPointingDevice*>;
        if (devices->count(id)) return (*devices)[id];
        auto* device = (*devices)[id] = new QPointingDevice(type == QPointingDevice::PointerType::Eraser ? "eraser" : "pen", 1000 + id,
                                           QInputDevice::DeviceType::Stylus, type,
                                           QInputDevice::Capability::Position | QInputDevice::Capability::Pressure |
                                               QInputDevice::Capability::XTilt | QInputDevice::Capability::YTilt,
                                           1, 3, QString(), QPointingDeviceUniqueId::fromNumericId(id));
        QWindowSystemInterface::registerInputDevice(device);
        return device;
    }
    static QPointingDevice* touchScreen() {
        static QPointingDevice* device = [] {
            auto* d = new QPointingDevice("touch screen", 2000, QInputDevice::DeviceType::TouchScreen,
                                          QPointingDevice::PointerType::Finger,
                                          QInputDevice::Capability::Position | QInputDevice::Capability::Area, 10, 0);
            QWindowSystemInterface::registerInputDevice(d);
            return d;
        }();
        return device;
    }
    void tablet(QPointingDevice* device, ulong ms, QPointF at, Qt::MouseButtons buttons, double pressure, int xTilt,
                int yTilt) {
        clock->advance(0.05);  // the events come in a little after they happened
        QWindowSystemInterface::handleTabletEvent(
            window.get(), ms, device, at, window->mapToGlobal(at), buttons, pressure, xTilt, yTilt, 0, 0, 0);
    }
    void touch(ulong ms, QList<QWindowSystemInterface::TouchPoint> points) {
        clock->advance(0.05);
        for (auto& p : points) p.area.moveCenter(window->mapToGlobal(p.area.center()));
        QWindowSystemInterface::handleTouchEvent(window.get(), ms,
                                                                                             touchScreen(), points);
    }
    static QWindowSystemInterface::TouchPoint point(int id, QPointF at, QSizeF contact, QEventPoint::State state) {
        QWindowSystemInterface::TouchPoint p;
        p.id = id;
        p.state = state;
        p.area = QRectF(QPointF(), contact);
        p.area.moveCenter(at);
        p.pressure = 1;
        return p;
    }

    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>(500.0);
    pf::ClockOverride useClock{clock};
    std::shared_ptr<pf::Window> root;
    std::shared_ptr<RecordingView> view;
    std::unique_ptr<pf::qt::QtScreenWindow> window;
};

TEST_F(QtScreenWindowTest, PenEventsAreStylusTouchesWithPressureTiltEraserAndTheirOwnTimes) {
    struct Case {
        QPointingDevice::PointerType type;
        bool eraser;
    } cases[] = {{QPointingDevice::PointerType::Pen, false}, {QPointingDevice::PointerType::Eraser, true}};
    qint64 id = 1;
    ulong t = 10000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eraser);
        view->seen.clear();
        QPointingDevice* device = pen(c.type, id++);
        tablet(device, t, {50, 60}, Qt::NoButton, 0, 0, 0);  // hovering: no touch
        tablet(device, t + 20, {50, 60}, Qt::LeftButton, 0.25, 30, 0);
        tablet(device, t + 36, {80, 70}, Qt::LeftButton, 0.5, 0, 45);
        tablet(device, t + 53, {90, 75}, Qt::NoButton, 0, 0, 45);
        t += 1000;
        ASSERT_EQ(view->seen.size(), 3u);
        const Seen& down = view->seen[0];
        EXPECT_EQ(down.phase, Touch::Phase::Began);
        EXPECT_EQ(down.type, Touch::Type::Stylus);
        EXPECT_EQ(down.location, (pf::Point{50, 60}));
        EXPECT_DOUBLE_EQ(down.force, 1.0);
        EXPECT_DOUBLE_EQ(down.maximumForce, 4.0);
        EXPECT_NEAR(down.altitude, M_PI / 3, 1e-9);
        EXPECT_NEAR(down.azimuth, 0, 1e-9);
        EXPECT_EQ(down.eraser, c.eraser);
        const Seen& moved = view->seen[1];
        EXPECT_EQ(moved.phase, Touch::Phase::Moved);
        EXPECT_DOUBLE_EQ(moved.force, 2.0);
        EXPECT_NEAR(moved.altitude, M_PI / 4, 1e-9);
        EXPECT_NEAR(moved.azimuth, M_PI / 2, 1e-9);
        EXPECT_EQ(view->seen[2].phase, Touch::Phase::Ended);
        // The events' own spacing, not the time they were handled at.
        EXPECT_NEAR(moved.timestamp - down.timestamp, 0.016, 1e-9);
        EXPECT_NEAR(view->seen[2].timestamp - moved.timestamp, 0.017, 1e-9);
        EXPECT_EQ(window->liveTouchCount(), 0u);
    }
}

TEST_F(QtScreenWindowTest, TouchPointsAreFingersWithTheirContactRadiusAndMakeNoMouse) {
    touch(20000, {point(1, {100, 100}, {40, 24}, QEventPoint::State::Pressed),
                  point(2, {300, 200}, {120, 90}, QEventPoint::State::Pressed)});
    touch(20016, {point(1, {110, 105}, {40, 24}, QEventPoint::State::Updated),
                  point(2, {300, 200}, {120, 90}, QEventPoint::State::Stationary)});
    touch(20033, {point(1, {110, 105}, {40, 24}, QEventPoint::State::Released),
                  point(2, {300, 200}, {120, 90}, QEventPoint::State::Released)});
    ASSERT_EQ(view->seen.size(), 5u);  // two began, one moved, two ended: no mouse finger besides
    for (const auto& s : view->seen) {
        EXPECT_EQ(s.type, Touch::Type::Direct);
        EXPECT_DOUBLE_EQ(s.radius, s.location.x < 200 ? 20.0 : 60.0);
    }
    EXPECT_EQ(view->seen[2].phase, Touch::Phase::Moved);
    EXPECT_EQ(view->seen[2].location, (pf::Point{110, 105}));
    EXPECT_EQ(window->liveTouchCount(), 0u);

    // A cancelled sequence cancels what is down.
    touch(21000, {point(3, {50, 50}, {20, 20}, QEventPoint::State::Pressed)});
    QWindowSystemInterface::handleTouchCancelEvent(window.get(), 21010,
                                                                                             touchScreen());
    EXPECT_EQ(view->seen.back().phase, Touch::Phase::Cancelled);
    EXPECT_EQ(window->liveTouchCount(), 0u);
}

TEST_F(QtScreenWindowTest, TheMouseIsOneFingerWhileItsButtonIsDown) {
    auto mouse = [&](ulong ms, QPointF at, Qt::MouseButtons buttons, Qt::MouseButton button, QEvent::Type type) {
        clock->advance(0.05);
        QWindowSystemInterface::handleMouseEvent(
            window.get(), ms, at, window->mapToGlobal(at), buttons, button, type);
    };
    mouse(30000, {20, 20}, Qt::NoButton, Qt::NoButton, QEvent::MouseMove);  // no button: nothing
    mouse(30010, {20, 20}, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    mouse(30020, {60, 40}, Qt::LeftButton, Qt::NoButton, QEvent::MouseMove);
    mouse(30030, {60, 40}, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
    mouse(30040, {90, 40}, Qt::RightButton, Qt::RightButton, QEvent::MouseButtonPress);  // not the left: nothing
    ASSERT_EQ(view->seen.size(), 3u);
    EXPECT_EQ(view->seen[0].phase, Touch::Phase::Began);
    EXPECT_EQ(view->seen[1].location, (pf::Point{60, 40}));
    EXPECT_EQ(view->seen[2].phase, Touch::Phase::Ended);
    for (const auto& s : view->seen) {
        EXPECT_EQ(s.type, Touch::Type::Direct);
        EXPECT_DOUBLE_EQ(s.radius, pf::qt::kDefaultFingerRadius);
    }
}

TEST_F(QtScreenWindowTest, ClosingAsksTheProgramAndResizingTellsItTheNewSize) {
    int closes = 0;
    std::vector<pf::Size> sizes;
    pf::qt::QtScreenWindow::Handlers handlers;
    handlers.resized = [&](pf::Size s, double) { sizes.push_back(s); };
    handlers.closed = [&] { ++closes; };
    window->setHandlers(std::move(handlers));
    QWindowSystemInterface::handleCloseEvent(window.get());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(window->isVisible()) << "the program decides when the window goes";
    window->resize(640, 480);
    QCoreApplication::processEvents();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), (pf::Size{640, 480}));
    EXPECT_EQ(window->pointSize(), (pf::Size{640, 480}));
}

}  // namespace
