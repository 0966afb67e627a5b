/*
 * Parses and lays out the page's HTML on one serial queue and posts each finished Layout back to
 * main, where adopt_ swaps it in, sets the view's height to the document's and starts fetching the
 * pictures it asked for. layOut_ runs one layout at a time: a request made during one sets again_,
 * and adopt_ then starts the next. Each picture that arrives is stored in images_ and starts
 * another layout, which hands a copy of that map to the new container. A page with many elements
 * is drawn on the layout queue into bitmap bands keyed by scale and index, and bandGeneration_
 * lets main drop bands drawn for an older layout. Taps go to litehtml on main or, for banded
 * pages, on the layout queue.
 */
#include "Platform/Web/HTML/HTMLPageView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include <utility>

#include "Platform/Foundation/Log.h"
#include "Platform/UI/Gesture.h"
#include "Platform/UI/Graphics.h"
#include "Platform/Web/HTML/HTMLContainer.h"
#include "Platform/Web/HTML/LayoutLimits.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Web/PageLimits.h"
#include "Platform/Web/WebPageFetcher.h"
#include "Platform/Web/WebView.h"

namespace pf {

namespace {

// The style every page starts from, read once (on the layout thread, where every page is parsed).
litehtml::context& htmlContext() {
    // The context is allocated on the first call only and never freed, so every later layout
    // reuses the same parsed master style sheet.
    static litehtml::context* context = [] {
        auto* c = new litehtml::context();
        c->load_master_stylesheet(HTMLContainer::masterStyleSheet());
        return c;
    }();
    return *context;
}

// What a page over its bounds shows instead of itself.
std::string overLimitsPage(const std::string& why) {
    // `why` goes into the markup as it is, followed by a period.
    return "<html><body style='text-align:center; color:#555555'><br><br><b>This page is too large to show.</b>"
           "<br><br>" + why + ".</body></html>";
}

}  // namespace

// One layout of the page: the document and the container it was made with. The document's fonts
// are the container's, so the document goes first.
struct HTMLPageView::Layout {
    // The container is made with the Layout, before any document exists, because litehtml needs it
    // to create the document.
    std::unique_ptr<HTMLContainer> container = std::make_unique<HTMLContainer>();
    std::shared_ptr<litehtml::document> document;
    // Set on the layout thread; isDrawnInBands compares it with kMaxElementsDrawnOnMain.
    size_t elements = 0;  // in the document's tree
    // Releasing the document here makes it go while the container it was made with still lives.
    ~Layout() { document.reset(); }
};

namespace {
// Counts the element and all its descendants by recursion: a root with two children, each holding
// one child, gives 5.
size_t countElements(const litehtml::element& element) {
    size_t n = 1;
    for (size_t i = 0; i < element.get_children_count(); ++i) n += countElements(*element.get_child(int(i)));
    return n;
}
}  // namespace

// The heap shared_ptr is deliberately leaked, so the queue stays usable from destructors that run
// during exit.
Queue& HTMLPageView::layoutQueue() {
    // Never destroyed: pages held by objects that outlive the statics (a view controller freed at
    // exit) still hand their layouts to it from their destructors.
    static const std::shared_ptr<Queue>& queue = *new std::shared_ptr<Queue>(Queue::serial("pf.html.layout"));
    return *queue;
}

// The view starts zero tall; laidOutWidth_ equals the first width, so layoutSubviews does not lay
// out again at that width.
HTMLPageView::HTMLPageView(const std::string& html, const std::string& baseURL, double width)
    : View(Rect{{0, 0}, {width, 0}}),
      html_(std::make_shared<const std::string>(html)),
      baseURL_(baseURL),
      budget_(std::make_shared<PictureBudget>()),
      laidOutWidth_(width) {}

namespace {
// A layout that is no longer drawn ends on the layout thread: freeing a large page's elements
// would hold main.
void retire(std::shared_ptr<void> layout) {
    // A view that never adopted a layout has nothing to retire.
    if (!layout) return;
    // The pointer is moved into the task; if it is the last reference, the Layout is destroyed on
    // the layout queue.
    HTMLPageView::layoutQueue().async([layout = std::move(layout)]() mutable { layout.reset(); });
}
}  // namespace

HTMLPageView::~HTMLPageView() {
    // Cancels the picture fetches still running; their callbacks hold only weak pointers to the
    // view.
    for (auto& task : tasks_) task->cancel();
    retire(std::move(layout_));
}

std::shared_ptr<HTMLPageView> HTMLPageView::create(const std::string& html, const std::string& baseURL, double width,
                                                   std::shared_ptr<HTTPClient> client) {
    // The constructor is private, so make_shared cannot reach it; the view must be owned by a
    // shared_ptr before layOut_ takes a weak pointer to it through sharedAs.
    auto view = std::shared_ptr<HTMLPageView>(new HTMLPageView(html, baseURL, width));
    view->client_ = std::move(client);
    // The action captures a raw pointer, so registering it does not by itself keep the view alive.
    view->registerAction("__followLink:", [raw = view.get()](Object* sender) { raw->tapped_(sender); });
    view->addGestureRecognizer(std::make_shared<TapGestureRecognizer>(view, "__followLink:"));
    // The first layout starts at once; the view stays zero tall until adopt_ receives it.
    view->layOut_();
    return view;
}

void HTMLPageView::install(std::shared_ptr<HTTPClient> client) {
    WebView::setPageRenderer([client](WebView& web, const std::string& html, const std::string& baseURL) {
        // The client is chosen for each page created: the installed one, else the fetcher's at
        // that moment.
        auto page = create(html, baseURL, web.bounds().size.width, client ? client : WebPageFetcher::client());
        // Both handlers hold the web view weakly, so a page does not keep its web view alive.
        std::weak_ptr<WebView> weak = web.sharedAs<WebView>();
        page->setLinkHandler([weak](const std::string& url) {
            if (auto w = weak.lock()) w->clickLink(url);
        });
        page->setResizeHandler([weak] {
            if (auto w = weak.lock()) w->pageViewDidResize();
        });
        return std::shared_ptr<View>(page);
    });
}

void HTMLPageView::uninstall() { WebView::setPageRenderer(nullptr); }

const std::string& HTMLPageView::title() const {
    // A static empty string keeps the returned reference valid when there is no layout yet.
    static const std::string none;
    return layout_ ? layout_->container->title() : none;
}

namespace {
// An inline element has no box of its own: it covers what its text and children do.
Rect frameOf(const litehtml::element& element) {
    const litehtml::position p = element.get_placement();
    // An element with a positive width or height uses its own box; otherwise its frame is the
    // union of its children's non-empty frames, so text pieces at (0,0,10,5) and (20,0,10,5) give
    // (0,0,30,5).
    if (p.width > 0 || p.height > 0) return {{double(p.x), double(p.y)}, {double(p.width), double(p.height)}};
    Rect united;
    bool any = false;
    for (size_t i = 0; i < element.get_children_count(); ++i) {
        const Rect child = frameOf(*element.get_child(int(i)));
        // Children with no size at all are skipped; if none has one, the result is an empty Rect.
        if (child.size.width <= 0 && child.size.height <= 0) continue;
        united = any ? united.unionWith(child) : child;
        any = true;
    }
    return united;
}
}  // namespace

Rect HTMLPageView::frameOfElement(const std::string& selector) const {
    // Before the first layout is adopted there is nothing to search.
    if (!layout_ || !layout_->document || !layout_->document->root()) return {};
    litehtml::element::ptr element = layout_->document->root()->select_one(selector);
    return element ? frameOf(*element) : Rect{};
}

void HTMLPageView::layOut_() {
    // Only one layout runs at a time; a request during one is remembered and replayed by adopt_.
    if (building_) {
        again_ = true;
        return;
    }
    building_ = true;
    again_ = false;
    // Only the first layout logs a refused page, so layouts repeated as pictures arrive do not log
    // it again.
    const bool first = layouts_ == 0;
    const double width = laidOutWidth_;
    const int screenHeight = int(Screen::bounds().size.height);
    std::weak_ptr<HTMLPageView> weak = sharedAs<HTMLPageView>();
    // The task captures copies of everything it needs (the shared HTML, the base address, the
    // picture map), so the layout thread never reads the view's members.
    layoutQueue().async([weak, first, width, screenHeight, html = html_, base = baseURL_, images = images_] {
        if (weak.expired()) return;  // the view went while this waited
        auto layout = std::make_shared<Layout>();
        // Used twice: for the first container and again for a fresh one when the parsed page is
        // refused.
        const auto prepare = [&](HTMLContainer& container) {
            container.setBaseURL(base);
            container.setViewport(int(width), screenHeight);
            for (const auto& [url, image] : images) container.setImage(url, image);
        };
        prepare(*layout->container);
        const std::string* page = html.get();
        std::string refused;
        const auto refuse = [&](const std::string& why) {
            if (first) logError("HTMLPageView", "page %s not shown: %s", base.substr(0, 200).c_str(), why.c_str());
            refused = overLimitsPage(why);
        };
        // The text is checked before parsing; a page over its bounds is never parsed, and the
        // error page is parsed in its place.
        if (auto why = pageOverLimits(*html)) {
            refuse(*why);
            page = &refused;
        }
        layout->document = litehtml::document::createFromUTF8(page->c_str(), layout->container.get(), &htmlContext());
        // The layout cost is checked only for a real page; the error page itself is never checked.
        if (layout->document && refused.empty()) {
            if (auto why = layoutOverLimits(*layout->document)) {
                refuse(*why);
                // A new container: the refused page's pictures are never fetched.
                layout->document.reset();
                layout->container = std::make_unique<HTMLContainer>();
                prepare(*layout->container);
                layout->document = litehtml::document::createFromUTF8(refused.c_str(), layout->container.get(), &htmlContext());
            }
        }
        if (layout->document) {
            // A negative width is laid out as zero.
            layout->document->render(std::max(0, int(width)));
            if (layout->document->root()) layout->elements = countElements(*layout->document->root());
        }
        // The finished layout reaches adopt_ only if the view still lives.
        postToMain([weak, layout] {
            if (auto v = weak.lock()) v->adopt_(layout);
        });
    });
}

void HTMLPageView::adopt_(std::shared_ptr<Layout> layout) {
    // Cleared first, so the layOut_ below can start the pending request.
    building_ = false;
    ++layouts_;
    // Bands of the previous layout no longer match, and those still being drawn will be dropped by
    // generation.
    forgetBands_();
    retire(std::exchange(layout_, std::move(layout)));
    std::weak_ptr<HTMLPageView> weak = sharedAs<HTMLPageView>();
    // Each new container gets its own link hook, holding the view weakly.
    layout_->container->onLink = [weak](const std::string& url) {
        auto v = weak.lock();
        if (v && v->onLink_) v->onLink_(url);
    };
    const double before = frame().size.height;
    // Without a document the view collapses to zero height.
    const double height = layout_->document ? std::max(0, layout_->document->height()) : 0;
    setFrame({frame().origin, {frame().size.width, height}});
    setNeedsDisplay();
    // The pictures the page shows, up to its bound; the others are drawn as nothing.
    for (const std::string& url : layout_->container->imagesWanted()) {
        if (asked_.count(url)) continue;
        // The bound counts every picture ever asked for; past it the rest are skipped, and the
        // error is logged once.
        if (asked_.size() >= PageLimits::kMaxPictures) {
            if (!tooManyPictures_)
                logError(__func__, "page %s: only its first %zu pictures are shown", baseURL_.substr(0, 200).c_str(),
                         PageLimits::kMaxPictures);
            tooManyPictures_ = true;
            break;
        }
        asked_.insert(url);
        ++imagesPending_;
        fetchImage_(url);
    }
    // The replayed layout starts before the resize handler runs.
    if (again_) layOut_();
    // The handler runs only when the height changed, after the new frame is set.
    if (height != before && onResize_) onResize_();
}

void HTMLPageView::layoutSubviews() {
    // Only a change of width needs a new layout; height follows the document.
    if (bounds().size.width == laidOutWidth_) return;
    laidOutWidth_ = bounds().size.width;
    layOut_();
}

bool HTMLPageView::isDrawnInBands() const { return layout_ && layout_->elements > kMaxElementsDrawnOnMain; }

void HTMLPageView::drawRect(GraphicsContext& context, const Rect& rect) {
    if (!layout_ || !layout_->document) return;
    // Only what the context can show is drawn.
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // The clip extents are in the context's user space, the same points as `rect`.
    cairo_clip_extents(context.cairo(), &x1, &y1, &x2, &y2);
    const Rect visible = rect.intersection({{x1, y1}, {x2 - x1, y2 - y1}});
    if (visible.size.width <= 0 || visible.size.height <= 0) return;
    if (isDrawnInBands()) {
        // The bands on screen, at the context's own pixels per point.
        double dx = 1, dy = 0;
        // Mapping a one-point step along x to device space gives pixels per point: at 2x it
        // becomes (2,0), a hypot of 2, so hundredths is 200.
        cairo_user_to_device_distance(context.cairo(), &dx, &dy);
        const double scale = std::clamp(std::hypot(dx, dy), 0.25, 4.0);
        const int hundredths = int(std::lround(scale * 100));
        // With kBandHeight 256, a visible span from y 300, 400 tall, gives first 1 and last
        // ceil(700/256)-1 = 2.
        const int first = std::max(0, int(std::floor(visible.origin.y / kBandHeight)));
        const int last = std::max(first, int(std::ceil((visible.origin.y + visible.size.height) / kBandHeight)) - 1);
        // Kept so bandArrived_ can spare the bands on screen.
        lastVisibleBands_ = {first, last};
        for (int index = first; index <= last; ++index) {
            const Band band{hundredths, index};
            auto found = bands_.find(band);
            if (found == bands_.end()) {
                // A missing band leaves its strip blank in this pass; bandArrived_ asks for
                // display when it comes.
                askForBand_(band, hundredths / 100.0);
                continue;
            }
            const Image& image = *found->second;
            context.drawImage(image, {{0, index * kBandHeight}, {image.size().width, image.size().height}});
        }
        return;
    }
    // The origin is floored and the size rounded up plus one so partial pixels are covered: x
    // 10.5, width 20.2 gives x 10, width 22.
    const litehtml::position clip(int(std::floor(visible.origin.x)), int(std::floor(visible.origin.y)),
                                  int(std::ceil(visible.size.width)) + 1, int(std::ceil(visible.size.height)) + 1);
    // Saved and restored around the draw, since the container sets clips on the context.
    context.save();
    layout_->document->draw(reinterpret_cast<litehtml::uint_ptr>(&context), 0, 0, &clip);
    context.restore();
}

void HTMLPageView::askForBand_(Band band, double scale) {
    // A band already asked for and not yet arrived is not asked again.
    if (!bandsAsked_.insert(band).second) return;
    std::weak_ptr<HTMLPageView> weak = sharedAs<HTMLPageView>();
    const double width = std::max(1.0, std::ceil(laidOutWidth_));
    // The task holds the layout it draws, so the document stays alive even if the view adopts
    // another meanwhile.
    layoutQueue().async([weak, layout = layout_, generation = bandGeneration_, band, scale, width] {
        if (weak.expired()) return;  // the view went while this waited
        const double top = band.second * kBandHeight;
        // The bitmap is in pixels: 320 points wide at scale 2 gives 640 by 512.
        auto context = GraphicsContext::createBitmap(int(std::ceil(width * scale)), int(std::ceil(kBandHeight * scale)), scale);
        std::shared_ptr<const Image> image;
        if (context) {
            // Shifts the page up so the band's top lands at the bitmap's top.
            context->translate(0, -top);
            const litehtml::position clip(0, int(top), int(width) + 1, int(kBandHeight) + 1);
            layout->document->draw(reinterpret_cast<litehtml::uint_ptr>(context.get()), 0, 0, &clip);
            image = context->makeImage();
        }
        // The image is null when no bitmap could be made.
        postToMain([weak, generation, band, image = std::move(image)] {
            if (auto v = weak.lock()) v->bandArrived_(generation, band, image);
        });
    });
}

void HTMLPageView::bandArrived_(uint64_t generation, Band band, std::shared_ptr<const Image> image) {
    // forgetBands_ has already emptied bandsAsked_ for that generation.
    if (generation != bandGeneration_) return;  // drawn for a layout or a state no longer shown
    // Erased before the null check, so a band that failed is asked for again at the next draw.
    bandsAsked_.erase(band);
    if (!image) return;
    bands_[band] = std::move(image);
    // Within the bound, the bands farthest from the screen go first; those on screen stay.
    const auto [first, last] = lastVisibleBands_;
    // With bands 3 and 4 on screen, band 0 (distance 3) goes before band 1 (distance 2); ties keep
    // the first in map order.
    while (bands_.size() > kMaxBands) {
        auto farthest = bands_.end();
        int distance = 0;
        for (auto it = bands_.begin(); it != bands_.end(); ++it) {
            const int index = it->first.second;
            const int d = index < first ? first - index : index > last ? index - last : 0;
            if (d > distance) {
                distance = d;
                farthest = it;
            }
        }
        // When every band kept is on screen none can go, and the map stays over kMaxBands.
        if (farthest == bands_.end()) break;
        bands_.erase(farthest);
    }
    setNeedsDisplay();
}

void HTMLPageView::forgetBands_() {
    // Bands drawn before this, including those still on the queue, are dropped on arrival.
    ++bandGeneration_;
    bands_.clear();
    bandsAsked_.clear();
}

void HTMLPageView::fetchImage_(const std::string& url) {
    std::weak_ptr<HTMLPageView> weak = sharedAs<HTMLPageView>();
    // Pictures that arrive while a layout runs are laid out together in the next one; one that
    // cannot be had is drawn as nothing, and the page stops waiting for it.
    auto arrive = [weak, url](std::shared_ptr<Image> image) {
        // Every answer, even one without a client, reaches the view on main.
        postToMain([weak, url, image = std::move(image)] {
            auto v = weak.lock();
            if (!v) return;
            // The counter never goes below zero.
            if (v->imagesPending_) --v->imagesPending_;
            // A failure is stored as nullptr too, so the next layout's container knows not to wait
            // for it.
            v->images_[url] = image;
            // Only a real picture causes a new layout; a failure changes nothing drawn.
            if (image) v->layOut_();
        });
    };
    if (!client_) {
        arrive(nullptr);
        return;
    }
    // Decoded on the client's queue, never on main.
    auto task = client_->dataTask(HTTPRequest(url), [arrive, budget = budget_](const HTTPResult& result) {
        // Only a 2xx answer without error is decoded; anything else counts as no picture.
        const bool ok = !result.error && result.response && result.response->statusCode >= 200 &&
                        result.response->statusCode < 300;
        // The budget is shared by all of this page's pictures and captured by value, so it lives
        // while decoding runs.
        arrive(ok ? decodePagePicture(result.data.data(), result.data.size(), *budget) : nullptr);
    });
    // Kept so the destructor can cancel it.
    tasks_.push_back(task);
    task->resume();
}

void HTMLPageView::tapped_(Object* sender) {
    // Only a gesture recognizer sender, on a laid-out page, is handled.
    auto* tap = dynamic_cast<GestureRecognizer*>(sender);
    if (!tap || !layout_ || !layout_->document) return;
    const Point at = tap->locationInView(this);
    const int x = int(std::lround(at.x)), y = int(std::lround(at.y));
    if (isDrawnInBands()) {
        // The layout thread may be drawing the page: the tap is handled there too, and the links
        // it follows come back to main.
        std::weak_ptr<HTMLPageView> weak = sharedAs<HTMLPageView>();
        layoutQueue().async([weak, layout = layout_, x, y] {
            std::vector<std::string> links;
            // Links are collected instead of followed while the clicks run, then the previous hook
            // is put back.
            auto onLink = std::exchange(layout->container->onLink, [&links](const std::string& url) { links.push_back(url); });
            litehtml::position::vector redraw;
            layout->document->on_lbutton_down(x, y, x, y, redraw);
            layout->document->on_lbutton_up(x, y, x, y, redraw);
            layout->container->onLink = std::move(onLink);
            postToMain([weak, layout, links = std::move(links), changed = !redraw.empty()] {
                auto v = weak.lock();
                // A tap answered for a layout the view no longer shows is dropped.
                if (!v || v->layout_ != layout) return;
                if (changed) {
                    // The clicks changed what is drawn, so every band is redrawn.
                    v->forgetBands_();
                    v->setNeedsDisplay();
                }
                for (const auto& url : links)
                    if (v->onLink_) v->onLink_(url);
            });
        });
        return;
    }
    // Following a link may replace this page: it stays until the tap is handled.
    auto keep = sharedAs<HTMLPageView>();
    // The local copy holds the layout through both clicks too.
    const auto layout = layout_;
    litehtml::position::vector redraw;
    layout->document->on_lbutton_down(x, y, x, y, redraw);
    layout->document->on_lbutton_up(x, y, x, y, redraw);
    // Only the regions litehtml reports as changed cause a redraw.
    if (!redraw.empty()) setNeedsDisplay();
}

}  // namespace pf
