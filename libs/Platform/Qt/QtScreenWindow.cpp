#include "Platform/Qt/QtScreenWindow.h"

#include <QExposeEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QOpenGLContext>
#include <QPointingDevice>
#include <QResizeEvent>
#include <QScreen>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/qopenglcontext_platform.h>

#include <GLES2/gl2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Threads.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Qt/X11SharedImage.h"

namespace pf::qt {

namespace {

QSurfaceFormat glesFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(2, 0);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setAlphaBufferSize(0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    // The display link paces the frames; a swap that waited for the vertical blank would hold the
    // pen's events back on this same thread by up to a frame.
    format.setSwapInterval(0);
    return format;
}

Point pointOf(const QPointF& p) { return {p.x(), p.y()}; }

}  // namespace

QtScreenWindow::QtScreenWindow(Options options) : options_(std::move(options)) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(glesFormat());
    setTitle(QString::fromStdString(options_.title));
    // Set before the window is made, so that its first size hints carry it.
    if (options_.minimumSize.width > 0 || options_.minimumSize.height > 0)
        setMinimumSize(QSize(static_cast<int>(std::ceil(options_.minimumSize.width)),
                             static_cast<int>(std::ceil(options_.minimumSize.height))));
    // Full screen, the window has the screen's place and size from the start: where no window
    // manager puts it in the full-screen state nothing else would, and where one does, a size asked
    // for after that state would take the window out of it again.
    if (QScreen* screen = options_.fullScreen ? this->screen() : nullptr)
        setGeometry(screen->geometry());
    else
        resize(static_cast<int>(options_.size.width), static_cast<int>(options_.size.height));
    create();
    if (options_.beforeStep) options_.beforeStep("GL context");
    auto* context = new QOpenGLContext(this);
    context->setFormat(glesFormat());
    if (context->create()) {
        context_ = context;
        if (options_.showParts) findCopySubBuffer_();
        // The context is made current on the thread that draws, one thread at a time; Qt lets a
        // context be current on a thread it does not belong to only when told so.
        offMain_ = options_.drawOffMain && QOpenGLContext::supportsThreadedOpenGL();
        if (offMain_) QCoreApplication::setAttribute(Qt::AA_DontCheckOpenGLContextThreadAffinity);
    } else {
        delete context;
    }
    windowId_ = static_cast<unsigned long>(winId());
    if (context_ && context_->makeCurrent(this)) {
        if (const GLubyte* name = glGetString(GL_RENDERER)) renderer_ = reinterpret_cast<const char*>(name);
        context_->doneCurrent();
    }
    if (context_ && choosePresenter(options_.presenter, std::getenv("VX_PRESENTER"), renderer_.c_str()) ==
                        Options::Presenter::Memory)
        openImage_();
    lastSize_ = pointSize();
    lastScale_ = scale();
    noteGeometry_();
}

QtScreenWindow::Options::Presenter QtScreenWindow::choosePresenter(Options::Presenter asked, const char* environment,
                                                                 const char* renderer) {
    if (asked != Options::Presenter::Automatic) return asked;
    const std::string forced = environment ? environment : "";
    if (forced == "gl") return Options::Presenter::GL;
    if (forced == "memory") return Options::Presenter::Memory;
    const std::string name = renderer ? renderer : "";
    return name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos
               ? Options::Presenter::Memory
               : Options::Presenter::GL;
}

void QtScreenWindow::openImage_() {
    std::string why = "the window system is not X11";
#if QT_CONFIG(xcb_glx_plugin)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->display()) image_ = X11SharedImage::open(x11->display(), windowId_, &why);
#endif
    if (!image_) logInfo("QtScreenWindow", "Frames are drawn with GL (%s): %s", renderer_.c_str(), why.c_str());
}

void QtScreenWindow::noteGeometry_() {
    const double s = scale();
    pixelWidth_.store(static_cast<int>(std::lround(width() * s)));
    pixelHeight_.store(static_cast<int>(std::lround(height() * s)));
    exposed_.store(isExposed());
}

QtScreenWindow::~QtScreenWindow() {
    if (wheelEnd_) wheelEnd_->cancel();
    image_.reset();
    if (context_ && QOpenGLContext::currentContext() == context_) context_->doneCurrent();
}

void QtScreenWindow::setRoot(std::shared_ptr<View> root) {
    if (dispatcher_ && !down_.empty()) cancelAll_(0);
    dispatcher_ = root ? std::make_unique<TouchDispatcher>(std::move(root)) : nullptr;
}

void QtScreenWindow::present() {
    if (options_.fullScreen)
        showFullScreen();
    else
        show();
}

Size QtScreenWindow::pointSize() const { return {static_cast<double>(width()), static_cast<double>(height())}; }

double QtScreenWindow::scale() const { return devicePixelRatio(); }

bool QtScreenWindow::makeCurrent() {
    if (!context_) return false;
    if (isMainThread()) mainGLUses_.fetch_add(1);
    if (!context_->makeCurrent(this)) return false;
    // The first time, the back buffer is made, at the window's size of now.
    if (backWidth_.load() == 0) {
        backWidth_.store(pixelWidth_.load());
        backHeight_.store(pixelHeight_.load());
    }
    return true;
}

void QtScreenWindow::doneCurrent() {
    if (isCurrent()) context_->doneCurrent();
}

bool QtScreenWindow::isCurrent() const {
    return context_ && QOpenGLContext::currentContext() == context_ && context_->surface() == this;
}

bool QtScreenWindow::beginFrame(unsigned& framebuffer, int32_t& width, int32_t& height) {
    if (!context_ || !exposed_.load() || !makeCurrent()) return false;
    takeGeometry_();
    width = frameWidth_ = pixelWidth_.load();
    height = frameHeight_ = pixelHeight_.load();
    if (showsParts_ && (width != backWidth_.load() || height != backHeight_.load())) {
        // A software back buffer takes the window's new size at a swap only, also when no frame
        // was shown at the old size (a frame begun there went to the views' picture instead): the
        // swap shows what the buffer holds once more, and the frame that follows is drawn whole
        // at the new size.
        context_->swapBuffers(this);
        kept_ = false;
        showAll_ = true;
        if (!makeCurrent()) return false;
    }
    backWidth_.store(width);
    backHeight_.store(height);
    framebuffer = context_->defaultFramebufferObject();
    return width > 0 && height > 0;
}

void QtScreenWindow::takeGeometry_() {
    // What main saw of the window since the last frame.
    if (resizedSince_.exchange(false)) {
        kept_ = false;
        showAll_ = true;
    }
    if (exposedAgain_.exchange(false)) showAll_ = true;
}

bool QtScreenWindow::beginMemoryFrame(MemoryFrame& frame) {
    if (!image_ || !exposed_.load()) return false;
    takeGeometry_();
    const int width = pixelWidth_.load(), height = pixelHeight_.load();
    if (width <= 0 || height <= 0) return false;
    if (image_->resize(width, height)) {
        kept_ = false;
        showAll_ = true;
    }
    if (!image_->pixels()) return false;
    frameWidth_ = width;
    frameHeight_ = height;
    frame = {image_->pixels(), image_->stride(), width, height};
    return true;
}

void QtScreenWindow::findCopySubBuffer_() {
#if QT_CONFIG(xcb_glx_plugin)
    auto* glx = context_->nativeInterface<QNativeInterface::QGLXContext>();
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!glx || !x11 || !x11->display()) return;
    using QueryContext = int (*)(void*, void*, int, int*);
    using QueryExtensions = const char* (*)(void*, int);
    auto queryContext = reinterpret_cast<QueryContext>(context_->getProcAddress("glXQueryContext"));
    auto queryExtensions = reinterpret_cast<QueryExtensions>(context_->getProcAddress("glXQueryExtensionsString"));
    if (!queryContext || !queryExtensions) return;
    constexpr int kGlxScreen = 0x800C;  // GLX_SCREEN
    int screen = 0;
    if (queryContext(x11->display(), glx->nativeContext(), kGlxScreen, &screen) != 0) return;
    const char* extensions = queryExtensions(x11->display(), screen);
    const std::string list = extensions ? std::string(" ") + extensions + " " : std::string();
    if (list.find(" GLX_MESA_copy_sub_buffer ") == std::string::npos) return;
    copySubBuffer_ = reinterpret_cast<CopySubBuffer>(context_->getProcAddress("glXCopySubBufferMESA"));
    display_ = x11->display();
    showsParts_ = copySubBuffer_ != nullptr;
#endif
}

void QtScreenWindow::endFrame(const std::vector<PixelRect>* changed) {
    if (!context_) return;
    const int w = frameWidth_;
    const int h = frameHeight_;
    if (image_) {
        // The image's rows run from the top; the rectangles' from the bottom.
        if (!changed || !kept_ || showAll_) {
            image_->put(0, 0, w, h);
            pixelsShown_ += static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
        } else {
            for (const PixelRect& r : *changed) {
                if (r.width <= 0 || r.height <= 0) continue;
                image_->put(r.x, h - r.y - r.height, r.width, r.height);
                pixelsShown_ += static_cast<uint64_t>(r.width) * static_cast<uint64_t>(r.height);
            }
        }
        // The next frame writes the same memory: the server has read it first.
        image_->sync();
        kept_ = true;
        showAll_ = false;
        ++framesShown_;
        return;
    }
    if (!showsParts_) {
        context_->swapBuffers(this);
        pixelsShown_ += static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    } else if (!changed || !kept_ || showAll_) {
        copySubBuffer_(display_, windowId_, 0, 0, w, h);
        pixelsShown_ += static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    } else {
        for (const PixelRect& r : *changed) {
            if (r.width <= 0 || r.height <= 0) continue;
            copySubBuffer_(display_, windowId_, r.x, r.y, r.width, r.height);
            pixelsShown_ += static_cast<uint64_t>(r.width) * static_cast<uint64_t>(r.height);
        }
    }
    // Copying leaves the back buffer as it was; a swap leaves it undefined.
    kept_ = showsParts_;
    showAll_ = false;
    ++framesShown_;
}

void QtScreenWindow::showBlack(Over over) {
    if (post_) {
        post_([this, over = std::move(over)] { drawBlack_(over); });
        return;
    }
    drawBlack_(over);
}

void QtScreenWindow::drawBlack_(const Over& over) {
    if (image_) {
        MemoryFrame frame;
        if (!beginMemoryFrame(frame)) return;
        for (int32_t y = 0; y < frame.height; ++y)
            std::memset(frame.pixels + frame.stride * static_cast<size_t>(y), 0, static_cast<size_t>(frame.width) * 4);
        if (over) over(frame.width, frame.height, &frame);
        endFrame();
        kept_ = false;
        return;
    }
    unsigned framebuffer = 0;
    int32_t w = 0, h = 0;
    if (!beginFrame(framebuffer, w, h)) return;
    // The surface shares this context: its clear colour stays as it was.
    GLfloat previous[4] = {0, 0, 0, 1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(previous[0], previous[1], previous[2], previous[3]);
    if (over) over(w, h, nullptr);
    endFrame();
    // The back buffer holds black now, not the last frame of whoever draws here.
    kept_ = false;
    // Not left current: the surface may still make its own context (of another window-system
    // API) current before it draws here.
    doneCurrent();
}

bool QtScreenWindow::event(QEvent* event) {
    if (event->type() == QEvent::Close) {
        event->ignore();
        if (handlers_.closed) handlers_.closed();
        return true;
    }
    if (event->type() == QEvent::NativeGesture) {
        // A touchpad's pinch and two-finger pan, as the fingers would make them on the screen.
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const uint64_t ms = gesture->timestamp();
        switch (gesture->gestureType()) {
            case Qt::BeginNativeGesture:
                if (!down_.count(kMouseContactId)) {
                    endWheel_();
                    dispatch_(fingers_.begin(pointOf(gesture->position()), pointSize()), ms);
                }
                break;
            case Qt::ZoomNativeGesture: dispatch_(fingers_.pinch(1 + gesture->value()), ms); break;
            case Qt::PanNativeGesture: dispatch_(fingers_.pan(gesture->delta().x(), gesture->delta().y()), ms); break;
            case Qt::EndNativeGesture:
                if (!wheelEnd_) dispatch_(fingers_.end(), ms);
                break;
            default: return QWindow::event(event);
        }
        event->accept();
        return true;
    }
    return QWindow::event(event);
}

void QtScreenWindow::exposeEvent(QExposeEvent*) {
    noteGeometry_();
    if (!isExposed()) return;
    // The window system may have lost the picture; the back buffer still has it.
    exposedAgain_ = true;
    // A move to a screen of another scale shows here first.
    if (scale() != lastScale_) {
        lastScale_ = scale();
        lastSize_ = pointSize();
        if (handlers_.resized) handlers_.resized(lastSize_, lastScale_);
    }
    if (handlers_.exposed) handlers_.exposed();
}

void QtScreenWindow::resizeEvent(QResizeEvent*) {
    // Without a window manager nothing holds the window to its size hints: below its minimum it
    // grows back at once, and the screens are laid out only at the size it grows to.
    const QSize least = minimumSize();
    if (!options_.fullScreen && (width() < least.width() || height() < least.height())) {
        resize(std::max(width(), least.width()), std::max(height(), least.height()));
        return;
    }
    // The thread that draws takes the new size at its next frame.
    noteGeometry_();
    resizedSince_ = true;
    const Size size = pointSize();
    const double s = scale();
    if (size.width == lastSize_.width && size.height == lastSize_.height && s == lastScale_) return;
    lastSize_ = size;
    lastScale_ = s;
    if (handlers_.resized) handlers_.resized(size, s);
}

void QtScreenWindow::dispatch_(const std::vector<TouchDispatcher::Contact>& contacts, uint64_t eventMilliseconds) {
    for (const auto& c : contacts) {
        if (c.phase == Touch::Phase::Ended || c.phase == Touch::Phase::Cancelled)
            down_.erase(c.id);
        else
            down_[c.id] = c;
    }
    if (!dispatcher_ || contacts.empty()) return;
    dispatcher_->dispatch(contacts, timeBase_.map(eventMilliseconds, clock().now()));
}

void QtScreenWindow::cancelAll_(uint64_t eventMilliseconds) {
    if (wheelEnd_) wheelEnd_->cancel();
    wheelEnd_.reset();
    fingers_.end(Touch::Phase::Cancelled);  // among the contacts down, cancelled below
    middleDown_ = false;
    std::vector<TouchDispatcher::Contact> ends;
    for (auto [id, contact] : down_) {
        contact.phase = Touch::Phase::Cancelled;
        ends.push_back(contact);
    }
    dispatch_(ends, eventMilliseconds);
}

void QtScreenWindow::tabletEvent(QTabletEvent* event) {
    // Taken here: Qt makes no mouse events of it.
    event->accept();
    PenSample sample;
    sample.location = pointOf(event->position());
    sample.pressure = event->pressure();
    sample.xTilt = event->xTilt();
    sample.yTilt = event->yTilt();
    sample.eraser = event->pointerType() == QPointingDevice::PointerType::Eraser;
    sample.penId = event->pointingDevice() ? static_cast<uint64_t>(event->pointingDevice()->uniqueId().numericId()) : 0;
    const uint64_t id = stylusContact(sample, Touch::Phase::Began).id;
    const bool down = down_.count(id) > 0;
    Touch::Phase phase;
    switch (event->type()) {
        case QEvent::TabletPress: phase = down ? Touch::Phase::Moved : Touch::Phase::Began; break;
        case QEvent::TabletMove:
            if (!down) return;  // hovering
            phase = Touch::Phase::Moved;
            break;
        case QEvent::TabletRelease:
            if (!down) return;
            phase = Touch::Phase::Ended;
            break;
        default: return;
    }
    dispatch_({stylusContact(sample, phase)}, event->timestamp());
}

void QtScreenWindow::touchEvent(QTouchEvent* event) {
    event->accept();
    if (event->type() == QEvent::TouchCancel) {
        std::vector<TouchDispatcher::Contact> ends;
        for (auto [id, contact] : down_) {
            if (id < kTouchContactBase || id >= kMouseContactId) continue;
            contact.phase = Touch::Phase::Cancelled;
            ends.push_back(contact);
        }
        dispatch_(ends, event->timestamp());
        return;
    }
    std::vector<TouchDispatcher::Contact> contacts;
    for (const QEventPoint& point : event->points()) {
        FingerSample sample;
        sample.id = static_cast<uint64_t>(point.id());
        sample.location = pointOf(point.position());
        sample.ellipseWidth = point.ellipseDiameters().width();
        sample.ellipseHeight = point.ellipseDiameters().height();
        Touch::Phase phase;
        switch (point.state()) {
            case QEventPoint::State::Pressed: phase = Touch::Phase::Began; break;
            case QEventPoint::State::Updated: phase = Touch::Phase::Moved; break;
            case QEventPoint::State::Released: phase = Touch::Phase::Ended; break;
            default: continue;  // stationary: the dispatcher keeps it in the event
        }
        contacts.push_back(fingerContact(sample, phase));
    }
    dispatch_(contacts, event->timestamp());
}

namespace {
// Mouse events that the window system made up from a pen or a touch are theirs, not the mouse's.
bool fromMouse(const QMouseEvent* event) {
    return !event->pointingDevice() || event->pointingDevice()->type() == QInputDevice::DeviceType::Mouse ||
           event->pointingDevice()->type() == QInputDevice::DeviceType::TouchPad;
}
}  // namespace

void QtScreenWindow::mousePressEvent(QMouseEvent* event) {
    if (!fromMouse(event)) return;
    if (event->button() == Qt::MiddleButton && !down_.count(kMouseContactId)) {
        // A drag with the middle button pans as two fingers do.
        event->accept();
        endWheel_();
        middleAt_ = pointOf(event->position());
        middleDown_ = true;
        dispatch_(fingers_.begin(middleAt_, pointSize()), event->timestamp());
        return;
    }
    if (event->button() != Qt::LeftButton || middleDown_) return;
    event->accept();
    endWheel_();
    dispatch_({mouseContact(pointOf(event->position()), down_.count(kMouseContactId) ? Touch::Phase::Moved
                                                                                      : Touch::Phase::Began)},
              event->timestamp());
}

void QtScreenWindow::mouseMoveEvent(QMouseEvent* event) {
    if (fromMouse(event) && middleDown_) {
        event->accept();
        const Point at = pointOf(event->position());
        dispatch_(fingers_.pan(at.x - middleAt_.x, at.y - middleAt_.y), event->timestamp());
        middleAt_ = at;
        return;
    }
    if (!fromMouse(event) || !down_.count(kMouseContactId)) return;
    event->accept();
    dispatch_({mouseContact(pointOf(event->position()), Touch::Phase::Moved)}, event->timestamp());
}

void QtScreenWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (fromMouse(event) && event->button() == Qt::MiddleButton && middleDown_) {
        event->accept();
        middleDown_ = false;
        dispatch_(fingers_.end(), event->timestamp());
        return;
    }
    if (!fromMouse(event) || event->button() != Qt::LeftButton || !down_.count(kMouseContactId)) return;
    event->accept();
    dispatch_({mouseContact(pointOf(event->position()), Touch::Phase::Ended)}, event->timestamp());
}

void QtScreenWindow::wheelEvent(QWheelEvent* event) {
    // Not while a button holds a finger down: the wheel then has nothing to add to it.
    if (down_.count(kMouseContactId) || middleDown_) return;
    event->accept();
    const uint64_t ms = event->timestamp();
    if (!fingers_.isDown()) dispatch_(fingers_.begin(pointOf(event->position()), pointSize()), ms);
    const QPoint notches = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        dispatch_(fingers_.pinch(std::pow(TwoFingers::kWheelNotchScale, notches.y() / 120.0)), ms);
    } else if (!event->pixelDelta().isNull()) {
        // A touchpad's scroll: already in the window's pixels, in the direction the fingers went.
        const QPointF d = QPointF(event->pixelDelta()) / devicePixelRatio();
        dispatch_(fingers_.pan(d.x(), d.y()), ms);
    } else {
        dispatch_(fingers_.pan(notches.x() / 120.0 * TwoFingers::kWheelNotchPoints,
                               notches.y() / 120.0 * TwoFingers::kWheelNotchPoints),
                  ms);
    }
    // The fingers lift once the wheel rests.
    if (wheelEnd_) wheelEnd_->cancel();
    lastWheelMs_ = ms;
    wheelEnd_ = postToMainAfter(TwoFingers::kWheelQuietSeconds, [this] {
        wheelEnd_.reset();
        dispatch_(fingers_.end(), lastWheelMs_ + uint64_t(TwoFingers::kWheelQuietSeconds * 1000));
    });
}

void QtScreenWindow::endWheel_() {
    if (!wheelEnd_) return;
    wheelEnd_->cancel();
    wheelEnd_.reset();
    dispatch_(fingers_.end(), lastWheelMs_);
}

void QtScreenWindow::keyPressEvent(QKeyEvent* event) {
    // The keys a screen of the tablet answers: a way back out of what is shown, and its default.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat() && handlers_.escape) {
        handlers_.escape();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat() &&
        handlers_.enter) {
        handlers_.enter();
        event->accept();
        return;
    }
    QWindow::keyPressEvent(event);
}

}  // namespace pf::qt
