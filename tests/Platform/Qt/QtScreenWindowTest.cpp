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
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Gesture.h"
#include "Platform/Qt/QtScreenWindow.h"
#include "Platform/UI/Touch.h"
#include "QtTestApplication.h"

namespace {

using pf::Touch;

// One snapshot per touch per delivery, copied out when the view is called so the tests can check
// the whole sequence of phases, places, forces and times afterwards.
struct Seen {
    Touch::Phase phase;
    Touch::Type type;
    pf::Point location;
    double force, maximumForce, altitude, azimuth, radius, timestamp;
    bool eraser;
};

// Every touch phase goes to the same recorder, so seen lists each touch the view was handed, in
// the order the calls came.
class RecordingView : public pf::View {
public:
    using pf::View::View;
    std::vector<Seen> seen;
    // A set holding two fingers adds two entries; locationInView(this) is in the view's own
    // points, which equal the window's because the view fills the root from the origin.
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

// Each test gets a fresh 400x300 window whose root holds one recording view of the same size, so
// the points handed to Qt can be compared directly with the locations the view records.
class QtScreenWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // The QGuiApplication has to exist before any Qt window is made, so it is created first.
        qt_test::application();
        // Delivered before the call returns, as if the window system's queue were flushed at once.
        QWindowSystemInterface::setSynchronousWindowSystemEvents(true);
        root = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {400, 300}});
        view = std::make_shared<RecordingView>(pf::Rect{{0, 0}, {400, 300}});
        // Multiple touches are enabled because the touch and wheel tests put two fingers on the
        // view at once.
        view->setMultipleTouchEnabled(true);
        root->addSubview(view);
        window = std::make_unique<pf::qt::QtScreenWindow>(pf::qt::QtScreenWindow::Options{{400, 300}, false, "Test"});
        window->setRoot(root);
        window->present();
    }

    // Devices are cached by id: a second call with an id already seen returns the stored device
    // whatever type is passed. Neither the map nor the devices are ever deleted, so the pointers
    // stay valid for all later tests. The pressure and tilt capabilities are what let pressure and
    // tilt reach the window.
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
    // Built and registered only once, on first call; the Area capability means each touch point
    // carries a contact rectangle.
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
    // The managed clock moves 0.05 s before every event, so handling time deliberately drifts from
    // the Qt millisecond stamp; the timestamp checks then show which of the two the window used.
    // The trailing zeros are tangential pressure, rotation and z.
    void tablet(QPointingDevice* device, ulong ms, QPointF at, Qt::MouseButtons buttons, double pressure, int xTilt,
                int yTilt) {
        clock->advance(0.05);  // the events come in a little after they happened
        QWindowSystemInterface::handleTabletEvent(
            window.get(), ms, device, at, window->mapToGlobal(at), buttons, pressure, xTilt, yTilt, 0, 0, 0);
    }
    // Touch point areas are given in global screen coordinates, so each centre is moved from
    // window to global before the points are handed to Qt.
    void touch(ulong ms, QList<QWindowSystemInterface::TouchPoint> points) {
        clock->advance(0.05);
        for (auto& p : points) p.area.moveCenter(window->mapToGlobal(p.area.center()));
        QWindowSystemInterface::handleTouchEvent(window.get(), ms,
                                                                                             touchScreen(), points);
    }
    // The area is the contact size centred on the point: {40, 24} at (100, 100) spans (80, 88) to
    // (120, 112).
    static QWindowSystemInterface::TouchPoint point(int id, QPointF at, QSizeF contact, QEventPoint::State state) {
        QWindowSystemInterface::TouchPoint p;
        p.id = id;
        p.state = state;
        p.area = QRectF(QPointF(), contact);
        p.area.moveCenter(at);
        p.pressure = 1;
        return p;
    }

    // The clock is declared before useClock so that it exists when the override is built; for the
    // fixture's lifetime the code under test reads this clock, which starts at 500.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>(500.0);
    pf::ClockOverride useClock{clock};
    std::shared_ptr<pf::Window> root;
    std::shared_ptr<RecordingView> view;
    std::unique_ptr<pf::qt::QtScreenWindow> window;
};

// Each case takes a new device id, so the pen and the eraser are separate devices. t jumps by 1000
// so that timestamps keep rising from one case to the next.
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
        // With no button pressed and zero pressure the pen is hovering, so the four events give
        // three records: began, moved and ended.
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
        // Force is pressure scaled to a maximum of 4: 0.25 × 4 = 1 here, and 0.5 × 4 = 2 for the
        // move.
        EXPECT_DOUBLE_EQ(down.force, 1.0);
        EXPECT_DOUBLE_EQ(down.maximumForce, 4.0);
        // An x tilt of 30° gives an altitude of 90° − 30° = π/3 with azimuth 0; the move's y tilt
        // of 45° gives π/4 with azimuth π/2.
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
        // Once the pen lifts, no touch is left live in the window.
        EXPECT_EQ(window->liveTouchCount(), 0u);
    }
}

// The radius is half the contact's larger side: 40x24 gives 20 and 120x90 gives 60. Finger 1 stays
// left of x = 200 and finger 2 stays at 300, which is how the loop tells them apart.
TEST_F(QtScreenWindowTest, TouchPointsAreFingersWithTheirContactRadiusAndMakeNoMouse) {
    touch(20000, {point(1, {100, 100}, {40, 24}, QEventPoint::State::Pressed),
                  point(2, {300, 200}, {120, 90}, QEventPoint::State::Pressed)});
    // The stationary finger 2 produces no Moved record, so the only move is finger 1's, at index 2
    // after the two Began records.
    touch(20016, {point(1, {110, 105}, {40, 24}, QEventPoint::State::Updated),
                  point(2, {300, 200}, {120, 90}, QEventPoint::State::Stationary)});
    touch(20033, {point(1, {110, 105}, {40, 24}, QEventPoint::State::Released),
                  point(2, {300, 200}, {120, 90}, QEventPoint::State::Released)});
    // Qt may turn touches into mouse events; a count of five shows none of them became a further
    // finger.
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
    // Finger 3 is still down when the sequence is cancelled, so its last record is Cancelled
    // rather than Ended.
    QWindowSystemInterface::handleTouchCancelEvent(window.get(), 21010,
                                                                                             touchScreen());
    EXPECT_EQ(view->seen.back().phase, Touch::Phase::Cancelled);
    EXPECT_EQ(window->liveTouchCount(), 0u);
}

// Only the left button makes a finger. With no button, a move is ignored, and a right-button press
// adds nothing. The mouse has no contact area, so every record has the default radius.
TEST_F(QtScreenWindowTest, TheMouseIsOneFingerWhileItsButtonIsDown) {
    auto mouse = [&](ulong ms, QPointF at, Qt::MouseButtons buttons, Qt::MouseButton button, QEvent::Type type) {
        clock->advance(0.05);
        QWindowSystemInterface::handleMouseEvent(
            window.get(), ms, at, window->mapToGlobal(at), buttons, button, type);
    };
    mouse(30000, {20, 20}, Qt::NoButton, Qt::NoButton, QEvent::MouseMove);  // no button: nothing
    mouse(30010, {20, 20}, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    // Qt's buttons argument is the set held down and button is the one that changed, so a drag
    // passes LeftButton then NoButton.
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

// The wheel, a drag with the middle button and the wheel with ctrl reach the recognisers that
// follow fingers as two fingers: a two-finger pan by the notches' or the drag's distance, a pinch
// about the pointer by the notches' scale; the fingers lift once the wheel rests.
TEST_F(QtScreenWindowTest, TheWheelAndTheMiddleButtonPanAndPinchAsTwoFingers) {
    // Keeps the latest pan translation, pinch scale and pinch location, and counts how many pans
    // have ended, each written by the actions registered below.
    struct Heard : pf::Object {
        pf::Point translation;
        double scale = 1;
        pf::Point pinchAt;
        int ended = 0;
    };
    auto heard = std::make_shared<Heard>();
    auto pan = std::make_shared<pf::PanGestureRecognizer>();
    // The pan needs two touches, so it is recognised only from the two fingers made by the wheel
    // or the middle button.
    pan->setMinimumNumberOfTouches(2);
    auto pinch = std::make_shared<pf::PinchGestureRecognizer>();
    heard->registerAction("pan:", [&](pf::Object*) {
        heard->translation = pan->translationInView(view.get());
        if (pan->state() == pf::GestureRecognizer::State::Ended) ++heard->ended;
    });
    heard->registerAction("pinch:", [&](pf::Object*) {
        heard->scale = pinch->scale();
        heard->pinchAt = pinch->locationInView(view.get());
    });
    pan->addTarget(heard, "pan:");
    pinch->addTarget(heard, "pinch:");
    view->addGestureRecognizer(pan);
    view->addGestureRecognizer(pinch);

    // An angle delta of 120 is one notch in Qt's eighths of a degree; the pixel delta is left
    // empty. The clock moves only 0.02 s between events, and both fingers are expected to stay
    // down between the two.
    auto wheel = [&](ulong ms, QPointF at, QPoint notches, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        clock->advance(0.02);
        QWindowSystemInterface::handleWheelEvent(window.get(), ms, at, window->mapToGlobal(at), QPoint(),
                                                 notches, mods);
    };
    // Moves the clock past the wheel's quiet time and pumps the main run loop so that whatever
    // lifts the fingers gets to run.
    auto rest = [&] {
        clock->advance(pf::qt::TwoFingers::kWheelQuietSeconds + 0.05);
        pf::mainRunLoop().runUntilIdle();
    };
    // Two notches down: the fingers pan 80 points down, then lift.
    wheel(40000, {200, 150}, {0, 120});
    wheel(40020, {200, 150}, {0, 120});
    EXPECT_EQ(window->liveTouchCount(), 2u);
    rest();
    EXPECT_EQ(window->liveTouchCount(), 0u);
    // Two notches of +120 on y give a y translation of twice the per-notch distance, with no x
    // movement.
    EXPECT_EQ(heard->translation, (pf::Point{0, 2 * pf::qt::TwoFingers::kWheelNotchPoints}));
    EXPECT_EQ(heard->ended, 1);

    // Ctrl and two notches up: a pinch out by the notches' scale, about the pointer.
    wheel(41000, {250, 100}, {0, 120}, Qt::ControlModifier);
    wheel(41020, {250, 100}, {0, 120}, Qt::ControlModifier);
    rest();
    EXPECT_NEAR(heard->scale, std::pow(pf::qt::TwoFingers::kWheelNotchScale, 2), 1e-9);
    EXPECT_NEAR(heard->pinchAt.x, 250, 1e-9);
    EXPECT_NEAR(heard->pinchAt.y, 100, 1e-9);

    // A drag with the middle button pans as far as the pointer went.
    auto mouse = [&](ulong ms, QPointF at, Qt::MouseButtons buttons, Qt::MouseButton button, QEvent::Type type) {
        clock->advance(0.02);
        QWindowSystemInterface::handleMouseEvent(window.get(), ms, at, window->mapToGlobal(at), buttons, button, type);
    };
    // Dragging from (100, 100) to (160, 20) gives a translation of (60, −80); this is the second
    // pan to end, so ended becomes 2.
    mouse(42000, {100, 100}, Qt::MiddleButton, Qt::MiddleButton, QEvent::MouseButtonPress);
    mouse(42020, {130, 60}, Qt::MiddleButton, Qt::NoButton, QEvent::MouseMove);
    mouse(42040, {160, 20}, Qt::MiddleButton, Qt::NoButton, QEvent::MouseMove);
    mouse(42060, {160, 20}, Qt::NoButton, Qt::MiddleButton, QEvent::MouseButtonRelease);
    EXPECT_EQ(window->liveTouchCount(), 0u);
    EXPECT_EQ(heard->translation, (pf::Point{60, -80}));
    EXPECT_EQ(heard->ended, 2);
    // The fingers from the wheel and the middle button are recorded as Direct touches like any
    // other.
    for (const auto& s : view->seen) EXPECT_EQ(s.type, Touch::Type::Direct);
}

// The close handler runs once while the window stays shown; a resize made by the program reaches
// the resized handler and pointSize.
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
    // Events are pumped here so that a resize delivered through the event queue has arrived before
    // sizes is checked.
    QCoreApplication::processEvents();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), (pf::Size{640, 480}));
    EXPECT_EQ(window->pointSize(), (pf::Size{640, 480}));
}

// Made smaller than its minimum from outside (no window manager holds it to its size hints), the
// window grows back to the minimum on that side, and the program never hears the smaller size.
TEST_F(QtScreenWindowTest, AWindowMadeSmallerThanItsMinimumGrowsBack) {
    pf::qt::QtScreenWindow::Options options{{640, 480}, false, "Least"};
    // The minimum is 320x240, set on a window that starts at 640x480.
    options.minimumSize = {320, 240};
    auto least = std::make_unique<pf::qt::QtScreenWindow>(options);
    std::vector<pf::Size> sizes;
    pf::qt::QtScreenWindow::Handlers handlers;
    handlers.resized = [&](pf::Size s, double) { sizes.push_back(s); };
    least->setHandlers(std::move(handlers));
    least->present();
    QCoreApplication::processEvents();
    struct Case {
        QSize made;
        pf::Size expected;
    };
    // At 200x150 both sides are too small, giving 320x240; at 500x100 only the height grows,
    // giving 500x240; 400x300 is above the minimum and is kept as it is. Every size reported to
    // the handler must stay at least 320x240.
    for (const Case& c : {Case{{200, 150}, {320, 240}}, Case{{500, 100}, {500, 240}}, Case{{400, 300}, {400, 300}}}) {
        SCOPED_TRACE(c.made.width());
        sizes.clear();
        // This acts as the window system resizing the window at its current position, outside the
        // program's own resize call.
        QWindowSystemInterface::handleGeometryChange(least.get(), QRect(least->position(), c.made));
        QCoreApplication::processEvents();
        EXPECT_EQ(least->pointSize(), c.expected);
        for (const auto& s : sizes) {
            EXPECT_GE(s.width, 320);
            EXPECT_GE(s.height, 240);
        }
    }
}

}  // namespace
