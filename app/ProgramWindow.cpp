#include "ProgramWindow.h"

#include <QGuiApplication>

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/UI/Layer.h"
#include "Platform/Qt/QtGuiApp.h"
#include "Platform/Qt/QtScreenWindow.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"
#include "Surface/TBSurfaceGL.h"
#include "Surface/TBSurfacePresentation.h"
#include "ProgramOptions.h"
#include "TBAppDelegate.h"

namespace vx {

// The surface's frames go straight into the window's drawable, the other views laid over them. Its
// drawing calls come on the thread that draws (the surface's render thread, or main where the
// window's context stays there); willHandOverFrame and setDrawingThread on main.
class WindowTarget : public TBSurfacePresentationTarget {
public:
    WindowTarget(ProgramWindow* owner, pf::qt::QtScreenWindow* window)
        : _owner(owner),
          _window(window),
          _context(TBGLContext::wrap([window] { return window->makeCurrent(); },
                                     [window] { return window->isCurrent(); }, [window] { window->doneCurrent(); })) {}
    std::shared_ptr<TBGLContext> context() override { return _context; }
    bool drawnFromAnyThread() override { return _window->drawnFromAnyThread(); }
    void setDrawingThread(std::function<void(std::function<void()>)> post) override {
        _window->setDrawingThread(std::move(post));
    }
    void willHandOverFrame() override {
        // A frame presented with a transaction shows the views as that transaction left them: a
        // picture of them still waiting to be made is made now and laid over the frame whole.
        auto delegate = _owner->_delegate.lock();
        auto surface = delegate ? delegate->surfaceView() : nullptr;
        if (surface && surface->layer()->presentsWithTransaction() && _owner->_overlayDue) _owner->updateOverlay();
    }
    bool beginFrame(GLuint& framebuffer, int32_t& width, int32_t& height) override {
        unsigned fb = 0;
        if (!_window->beginFrame(fb, width, height)) return false;
        framebuffer = fb;
        latch_(width, height, nullptr);
        return true;
    }
    bool presentsFromMemory() override { return _window->presentsFromMemory(); }
    bool beginMemoryFrame(TBSurfaceMemoryFrame& frame) override {
        pf::qt::QtScreenWindow::MemoryFrame image;
        if (!_window->beginMemoryFrame(image)) return false;
        frame = {image.pixels, image.stride, image.width, image.height};
        latch_(image.width, image.height, &frame);
        return true;
    }
    bool keepsFrame() override { return _window->keepsFrame() && !_fresh && !_composed; }
    // The surface shown moved, scaled or translucent: the frame goes into the views' picture.
    bool readsBackFrame() override { return _composed; }
    void endFrame(const std::vector<TBPixelRect>* changed) override {
        const TBSurfaceMemoryFrame* memory = _memory ? &*_memory : nullptr;
        if (_composed) {
            if (pf::isMainThread()) {
                _owner->composeFrame_(_width, _height, memory);
                return _window->endFrame(nullptr);
            }
            // The views' picture is made on main, from the frame just read back, and shown then.
            return _owner->composeLater_();
        }
        if (memory)
            _owner->_overlay.drawInto(*memory, _fresh ? nullptr : changed);
        else
            _owner->_overlay.draw(_width, _height, _fresh ? nullptr : changed);
        if (!changed) return _window->endFrame(nullptr);
        _parts.clear();
        for (const auto& r : *changed) _parts.push_back({r.x, r.y, r.width, r.height});
        _window->endFrame(&_parts);
    }
    void releaseContext() override { _window->doneCurrent(); }

private:
    void latch_(int32_t width, int32_t height, const TBSurfaceMemoryFrame* memory) {
        _width = width;
        _height = height;
        _memory = memory ? std::optional<TBSurfaceMemoryFrame>(*memory) : std::nullopt;
        // A picture of the views the window has not shown yet lies over a frame drawn whole.
        _fresh = _owner->_overlay.latch();
        _composed = _owner->_composed.load();
    }

    ProgramWindow* _owner;
    pf::qt::QtScreenWindow* _window;
    std::shared_ptr<TBGLContext> _context;
    std::vector<pf::qt::QtScreenWindow::PixelRect> _parts;
    int32_t _width = 0;
    int32_t _height = 0;
    std::optional<TBSurfaceMemoryFrame> _memory;  // this frame's image, shown from memory
    // This frame's: a new picture of the views latched, the surface drawn into that picture.
    bool _fresh = false;
    bool _composed = false;
};

namespace {

// Whether the layer shows in the root's bounds exactly, opaque and unmoved: then its frames go to
// the window as they are, the other views laid over them.
bool shownPlain(const pf::Layer& layer, const pf::Layer& root) {
    for (const pf::Layer* l = &layer; l; l = l->superlayer()) {
        if (l->isHidden() || l->opacity() < 1) return false;
        const pf::AffineTransform& t = l->affineTransform();
        if (t.a != 1 || t.b != 0 || t.c != 0 || t.d != 1) return false;
        if (l == &root) break;
    }
    const pf::Rect r = layer.convertRectTo(layer.bounds(), &root);
    const pf::Rect& b = root.bounds();
    return std::abs(r.origin.x - b.origin.x) < 0.5 && std::abs(r.origin.y - b.origin.y) < 0.5 &&
           std::abs(r.size.width - b.size.width) < 0.5 && std::abs(r.size.height - b.size.height) < 0.5;
}

// The window's image as the surface's kind (nullptr: drawn with GL).
std::optional<TBSurfaceMemoryFrame> inMemory(const pf::qt::QtScreenWindow::MemoryFrame* memory) {
    if (!memory) return std::nullopt;
    return TBSurfaceMemoryFrame{memory->pixels, memory->stride, memory->width, memory->height};
}

void setScreenFacts(pf::Size size, double scale) {
    pf::AppInfo facts = *pf::appInfo();
    facts.screenWidth = size.width;
    facts.screenHeight = size.height;
    facts.screenScale = scale;
    pf::setAppInfo(std::make_shared<const pf::AppInfo>(facts));
}

std::mutex gDisplayLostMutex;
std::function<void(const std::string&, bool)> gDisplayLost;

void tellDisplayLost(const std::string& why, bool mainStopped) {
    std::function<void(const std::string&, bool)> lost;
    {
        std::lock_guard<std::mutex> lock(gDisplayLostMutex);
        lost = gDisplayLost;
    }
    if (lost) lost(why, mainStopped);
}

// What Qt says just before it ends the process because the display went away.
bool tellsTheDisplayIsGone(const std::string& text) {
    return text.rfind("The X11 connection broke", 0) == 0 || text.rfind("The Wayland connection broke", 0) == 0 ||
           text.rfind("The Wayland connection experienced a fatal error", 0) == 0;
}

// Qt's own messages (a display that does not answer, a missing runtime folder) go to the log, not
// between the program's lines.
void qtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const std::string text = message.toStdString();
    if (tellsTheDisplayIsGone(text)) {
        TBLogError("Qt", "%s", text.c_str());
        tellDisplayLost(text, false);
        return;
    }
    if (type == QtFatalMsg || type == QtCriticalMsg)
        TBLogError("Qt", "%s", text.c_str());
    else
        TBLog("Qt", "%s", text.c_str());
}

// The GL driver shares the X server's connection and may fault on a reply that never came once
// the server has gone (while the window or its context is made, while a frame is shown). Such a
// fault is the display going away: the faulting thread stays where it is and the thread below tells
// the handler. Any other fault is left to the handling it had before.
struct sigaction gFaultBefore {};
int gFaultTold = -1;  // an event descriptor: 1 from a thread other than main, 2 from main
pthread_t gMainThread;

void faultedOnTheDisplay(int signal, siginfo_t* info, void* context) {
    if (pf::qt::displayConnectionError() == 0) {
        ::sigaction(SIGSEGV, &gFaultBefore, nullptr);
        // A fault comes again from the same instruction on return; a sent signal is sent again.
        if (info->si_code <= 0) ::raise(signal);
        return;
    }
    const uint64_t which = pthread_equal(pthread_self(), gMainThread) ? 2 : 1;
    [[maybe_unused]] const ssize_t written = ::write(gFaultTold, &which, sizeof which);
    // The process ends from the telling thread; should that never come, from here.
    for (int tenths = 0; tenths < 300; ++tenths) {
        const timespec tenth{0, 100'000'000};
        ::nanosleep(&tenth, nullptr);
    }
    _exit(kExitDisplayLost);
}

void takeFaultsOnTheDisplay() {
    static std::once_flag once;
    std::call_once(once, [] {
        gFaultTold = ::eventfd(0, EFD_CLOEXEC);
        if (gFaultTold < 0) return;
        gMainThread = pthread_self();
        std::thread([] {
            uint64_t which = 0;
            while (::read(gFaultTold, &which, sizeof which) != static_cast<ssize_t>(sizeof which)) {
            }
            tellDisplayLost("The X11 connection broke (error " + std::to_string(pf::qt::displayConnectionError()) + ")",
                            which == 2);
            // Nobody to end the process as the program does: it ends without the display all the same.
            _exit(kExitDisplayLost);
        }).detach();
        struct sigaction action {};
        action.sa_sigaction = faultedOnTheDisplay;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction(SIGSEGV, &action, &gFaultBefore);
    });
}

}  // namespace

void ProgramWindow::setDisplayLostHandler(std::function<void(const std::string&, bool)> lost) {
    std::lock_guard<std::mutex> lock(gDisplayLostMutex);
    gDisplayLost = std::move(lost);
}

std::unique_ptr<ProgramWindow> ProgramWindow::open(pf::Size size, bool fullScreen, std::string* error,
                                                   bool drawOffMain, pf::Size minimumSize, double scale,
                                                   const std::function<void(const char*)>& beforeStep) {
    const auto step = [&beforeStep](const char* name) {
        if (beforeStep) beforeStep(name);
    };
    qInstallMessageHandler(qtMessage);
    step("display connection");
    if (!pf::qt::startGuiApplication(error)) return nullptr;
    takeFaultsOnTheDisplay();
    if (scale > 0) pf::qt::setWindowScale(scale);
    pf::qt::hostMainRunLoop();
    std::unique_ptr<ProgramWindow> program(new ProgramWindow());
    pf::qt::QtScreenWindow::Options options;
    options.size = size;
    options.fullScreen = fullScreen;
    options.drawOffMain = drawOffMain;
    options.minimumSize = minimumSize;
    options.beforeStep = beforeStep;
    step("window creation");
    program->_window = std::make_unique<pf::qt::QtScreenWindow>(options);
    if (!program->_window->hasContext()) {
        if (error) *error = "the window system offers no OpenGL ES 2 context";
        return nullptr;
    }
    ProgramWindow* self = program.get();
    pf::qt::QtScreenWindow::Handlers handlers;
    handlers.resized = [self](pf::Size s, double scale) { self->resized_(s, scale); };
    handlers.closed = [self] {
        if (self->_closed) self->_closed();
    };
    handlers.exposed = [self] { self->refresh(); };
    handlers.escape = [self] {
        if (auto delegate = self->_delegate.lock())
            if (const auto& window = delegate->window()) window->performEscape();
    };
    handlers.enter = [self] {
        if (auto delegate = self->_delegate.lock())
            if (const auto& window = delegate->window()) window->performReturn();
    };
    program->_window->setHandlers(std::move(handlers));
    step("window shown");
    // Full screen, the window was made at the screen's size: the screen facts follow before
    // anything is made.
    program->_window->present();
    setScreenFacts(program->pointSize(), program->scale());
    program->_target = std::make_shared<WindowTarget>(program.get(), program->_window.get());
    return program;
}

ProgramWindow::~ProgramWindow() {
    if (_settle) _settle->cancel();
    if (_overlayDue) _overlayDue->cancel();
    if (_watching) pf::Layer::setChangeHandler(nullptr, nullptr);
    if (auto delegate = _delegate.lock()) {
        if (auto surface = delegate->surfaceView(); surface && surface->presentationTarget() == _target)
            surface->setPresentationTarget(nullptr);
    }
    if (_window) _window->setRoot(nullptr);
}

pf::Size ProgramWindow::pointSize() const { return _window->pointSize(); }
double ProgramWindow::scale() const { return _window->scale(); }
uint64_t ProgramWindow::framesShown() const { return _window->framesShown(); }

void ProgramWindow::attach(const std::shared_ptr<TBAppDelegate>& delegate) {
    _delegate = delegate;
    _window->setRoot(delegate->window());
    if (auto surface = delegate->surfaceView()) {
        surface->layer()->setContentsScale(scale());
        surface->setPresentationTarget(_target);
    }
    pf::Layer::setChangeHandler(&ProgramWindow::layerChanged_, this);
    _watching = true;
    resized_(pointSize(), scale());
}

void ProgramWindow::layerChanged_(pf::Layer&, void* context) {
    auto* self = static_cast<ProgramWindow*>(context);
    // One drawing serves a burst of changes. The surface's frames are no change of its layer; its
    // place, scale and opacity are.
    if (!self->_drawingOverlay) self->scheduleOverlay_();
}

void ProgramWindow::updateOverlay() {
    if (_overlayDue) {
        _overlayDue->cancel();
        _overlayDue.reset();
    }
    auto delegate = _delegate.lock();
    auto window = delegate ? delegate->window() : nullptr;
    if (!window) return;
    auto surface = delegate->surfaceView();
    _drawingOverlay = true;
    window->layoutIfNeeded();
    const double s = scale();
    const pf::Size size = pointSize();
    const int32_t width = static_cast<int32_t>(std::lround(size.width * s));
    const int32_t height = static_cast<int32_t>(std::lround(size.height * s));
    // A surface shown otherwise than plain is drawn into the views' picture, from its last frame.
    const bool composed = surface && surface->window() && !shownPlain(*surface->layer(), *window->layer());
    const bool switched = composed != _composed;
    _composed = composed;
    const bool changed =
        _overlay.update(*window->layer(), surface && !composed ? surface->layer().get() : nullptr, width, height, s) ||
        switched;
    _drawingOverlay = false;
    ++_overlayDraws;
    // While an animation runs the tree is drawn again at the display's rate, until it has ended.
    if (_overlay.animating()) scheduleOverlay_();
    if (!changed) return;
    ++_overlayPictures;
    // The next frame takes the new picture and is drawn whole under it; switched, the window's
    // kept frame holds the other way's picture, which the next frame replaces whole too.
    if (switched) _overlay.handOverAgain();
    refresh();
}

void ProgramWindow::composeLater_() {
    if (_composeDue.exchange(true)) return;
    std::weak_ptr<void> alive = _alive;
    pf::postToMain([this, alive] {
        if (!alive.lock()) return;
        _composeDue.store(false);
        if (!_composed.load()) return;
        auto delegate = _delegate.lock();
        if (!delegate || !delegate->window()) return;
        const double s = scale();
        const int32_t width = static_cast<int32_t>(std::lround(pointSize().width * s));
        const int32_t height = static_cast<int32_t>(std::lround(pointSize().height * s));
        _drawingOverlay = true;
        if (_overlay.update(*delegate->window()->layer(), nullptr, width, height, s)) ++_overlayPictures;
        _drawingOverlay = false;
        ++_overlayDraws;
        if (_overlay.animating()) scheduleOverlay_();
        _window->showBlack([this](int32_t w, int32_t h, const pf::qt::QtScreenWindow::MemoryFrame* memory) {
            const auto image = inMemory(memory);
            drawOverlayWhole_(w, h, image ? &*image : nullptr);
        });
    });
}

void ProgramWindow::scheduleOverlay_() {
    if (_overlayDue) return;
    _overlayDue = pf::mainRunLoop().postAfter(kOverlayDelay, [this] {
        _overlayDue.reset();
        updateOverlay();
    });
}

void ProgramWindow::drawOverlayWhole_(int32_t width, int32_t height, const TBSurfaceMemoryFrame* memory) {
    _overlay.latch();
    if (memory)
        _overlay.drawInto(*memory, nullptr);
    else
        _overlay.draw(width, height, nullptr);
}

void ProgramWindow::composeFrame_(int32_t width, int32_t height, const TBSurfaceMemoryFrame* memory) {
    // The frame just drawn was read back into the surface's picture; the views' picture, the
    // surface in it where and as it is shown, replaces it.
    if (auto delegate = _delegate.lock(); delegate && delegate->window()) {
        _drawingOverlay = true;
        if (_overlay.update(*delegate->window()->layer(), nullptr, width, height, scale())) ++_overlayPictures;
        _drawingOverlay = false;
        ++_overlayDraws;
        if (_overlay.animating()) scheduleOverlay_();
    }
    if (memory) {
        for (int32_t y = 0; y < memory->height; ++y)
            std::memset(memory->pixels + memory->stride * static_cast<size_t>(y), 0, static_cast<size_t>(memory->width) * 4);
        _overlay.latch();
        _overlay.drawInto(*memory, nullptr);
        return;
    }
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    _overlay.latch();
    _overlay.draw(width, height, nullptr);
}

void ProgramWindow::refresh() {
    auto delegate = _delegate.lock();
    auto surface = delegate ? delegate->surfaceView() : nullptr;
    if (surface && surface->window() && !surface->idle()) {
        surface->setNeedsDisplay();
        return;
    }
    _window->showBlack([this](int32_t width, int32_t height, const pf::qt::QtScreenWindow::MemoryFrame* memory) {
        const auto image = inMemory(memory);
        drawOverlayWhole_(width, height, image ? &*image : nullptr);
    });
}

void ProgramWindow::resized_(pf::Size size, double scale) {
    if (!(size.width > 0 && size.height > 0 && scale > 0)) return;
    setScreenFacts(size, scale);
    if (auto delegate = _delegate.lock()) {
        // The view tree lays itself out for the new size (the root's view follows the window; the
        // workspace places its canvas, accessories and modal): the surface stays the screen.
        if (auto window = delegate->window()) {
            window->setFrame({{0, 0}, size});
            window->layoutIfNeeded();
        }
        if (auto surface = delegate->surfaceView()) surface->layer()->setContentsScale(scale);
    }
    updateOverlay();
    refresh();
    // The desktop hears of the size once it has settled, not of every step of a drag.
    if (_settle) _settle->cancel();
    _settle = pf::mainRunLoop().postAfter(kResizeSettleTime, [this] { announce_(); });
}

void ProgramWindow::announce_() {
    _settle.reset();
    auto delegate = _delegate.lock();
    if (!delegate) return;
    auto video = delegate->videoDecoderService();
    auto host = delegate->client();
    if (!video || !host || !host->isConnected()) return;
    // Settled where it was when the desktop was last told: nothing to tell.
    if (!video->screenDiffersFromSent()) return;
    if (!video->sendScreen()) return;
    const auto facts = pf::appInfo();
    if (_screenChanged) _screenChanged({facts->screenWidth, facts->screenHeight}, facts->screenScale);
}

}  // namespace vx
