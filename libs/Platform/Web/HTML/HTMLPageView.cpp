#include "Platform/Web/HTML/HTMLPageView.h"

#include <cairo.h>

#include <cmath>
#include <cstring>

#include "Platform/UI/Gesture.h"
#include "Platform/UI/Graphics.h"
#include "Platform/Web/HTML/HTMLContainer.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Web/WebPageFetcher.h"
#include "Platform/Web/WebView.h"

namespace pf {

namespace {

// The style every page starts from, read once (main thread, as every view).
litehtml::context& htmlContext() {
    static litehtml::context* context = [] {
        auto* c = new litehtml::context();
        c->load_master_stylesheet(HTMLContainer::masterStyleSheet());
        return c;
    }();
    return *context;
}

// A PNG file's bytes as an image; nullptr when they are none.
std::shared_ptr<Image> decodePNG(const std::vector<uint8_t>& bytes) {
    struct Reader {
        const std::vector<uint8_t>* bytes;
        size_t at = 0;
    } reader{&bytes};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes->data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    std::shared_ptr<Image> image;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        // Every format Cairo reads PNGs into is drawn the same way once it is 32-bit.
        cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface),
                                                           cairo_image_surface_get_height(surface));
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(argb);
        image = Image::fromPixels(cairo_image_surface_get_data(argb), cairo_image_surface_get_width(argb),
                                  cairo_image_surface_get_height(argb), size_t(cairo_image_surface_get_stride(argb)));
        cairo_surface_destroy(argb);
    }
    cairo_surface_destroy(surface);
    return image;
}

}  // namespace

HTMLPageView::HTMLPageView(const std::string& baseURL, double width)
    : View(Rect{{0, 0}, {width, 0}}), container_(std::make_unique<HTMLContainer>()) {
    container_->setBaseURL(baseURL);
}

HTMLPageView::~HTMLPageView() {
    // The document's fonts go back to the container, so it goes first.
    document_.reset();
}

std::shared_ptr<HTMLPageView> HTMLPageView::create(const std::string& html, const std::string& baseURL, double width,
                                                   std::shared_ptr<HTTPClient> client) {
    auto view = std::shared_ptr<HTMLPageView>(new HTMLPageView(baseURL, width));
    view->client_ = std::move(client);
    std::weak_ptr<HTMLPageView> weak = view;
    view->container_->onImageWanted = [weak](const std::string& url) {
        if (auto v = weak.lock()) v->fetchImage_(url);
    };
    view->container_->onLink = [weak](const std::string& url) {
        auto v = weak.lock();
        if (v && v->onLink_) v->onLink_(url);
    };
    view->registerAction("__followLink:", [raw = view.get()](Object* sender) { raw->tapped_(sender); });
    view->addGestureRecognizer(std::make_shared<TapGestureRecognizer>(view, "__followLink:"));
    view->container_->setViewport(int(width), int(Screen::bounds().size.height));
    view->document_ = litehtml::document::createFromUTF8(html.c_str(), view->container_.get(), &htmlContext());
    view->layOut_(width);
    return view;
}

void HTMLPageView::install(std::shared_ptr<HTTPClient> client) {
    WebView::setPageRenderer([client](WebView& web, const std::string& html, const std::string& baseURL) {
        auto page = create(html, baseURL, web.bounds().size.width, client ? client : WebPageFetcher::client());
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

const std::string& HTMLPageView::title() const { return container_->title(); }

size_t HTMLPageView::imagesLoading() const { return container_->imagesWanted(); }

namespace {
// An inline element has no box of its own: it covers what its text and children do.
Rect frameOf(const litehtml::element& element) {
    const litehtml::position p = element.get_placement();
    if (p.width > 0 || p.height > 0) return {{double(p.x), double(p.y)}, {double(p.width), double(p.height)}};
    Rect united;
    bool any = false;
    for (size_t i = 0; i < element.get_children_count(); ++i) {
        const Rect child = frameOf(*element.get_child(int(i)));
        if (child.size.width <= 0 && child.size.height <= 0) continue;
        united = any ? united.unionWith(child) : child;
        any = true;
    }
    return united;
}
}  // namespace

Rect HTMLPageView::frameOfElement(const std::string& selector) const {
    if (!document_ || !document_->root()) return {};
    litehtml::element::ptr element = document_->root()->select_one(selector);
    return element ? frameOf(*element) : Rect{};
}

void HTMLPageView::layOut_(double width) {
    laidOutWidth_ = width;
    const double before = frame().size.height;
    if (document_) document_->render(std::max(0, int(width)));
    const double height = document_ ? std::max(0, document_->height()) : 0;
    setFrame({frame().origin, {width, height}});
    setNeedsDisplay();
    if (height != before && onResize_) onResize_();
}

void HTMLPageView::layoutSubviews() {
    if (bounds().size.width != laidOutWidth_) layOut_(bounds().size.width);
}

void HTMLPageView::drawRect(GraphicsContext& context, const Rect& rect) {
    if (!document_) return;
    const litehtml::position clip(int(std::floor(rect.origin.x)), int(std::floor(rect.origin.y)),
                                  int(std::ceil(rect.size.width)) + 1, int(std::ceil(rect.size.height)) + 1);
    context.save();
    document_->draw(reinterpret_cast<litehtml::uint_ptr>(&context), 0, 0, &clip);
    context.restore();
}

void HTMLPageView::fetchImage_(const std::string& url) {
    std::weak_ptr<HTMLPageView> weak = sharedAs<HTMLPageView>();
    // An image that cannot be had is drawn as nothing, and the page stops waiting for it.
    auto arrive = [weak, url](std::shared_ptr<Image> image) {
        postToMain([weak, url, image = std::move(image)] {
            auto v = weak.lock();
            if (!v) return;
            v->container_->setImage(url, image);
            v->layOut_(v->laidOutWidth_);
        });
    };
    if (!client_) {
        arrive(nullptr);
        return;
    }
    auto task = client_->dataTask(HTTPRequest(url), [arrive](const HTTPResult& result) {
        const bool ok = !result.error && result.response && result.response->statusCode < 400;
        arrive(ok ? decodePNG(result.data) : nullptr);
    });
    task->resume();
}

void HTMLPageView::tapped_(Object* sender) {
    auto* tap = dynamic_cast<GestureRecognizer*>(sender);
    if (!tap || !document_) return;
    // Following a link may replace this page: it stays until the tap is handled.
    auto keep = sharedAs<HTMLPageView>();
    const Point at = tap->locationInView(this);
    const int x = int(std::lround(at.x)), y = int(std::lround(at.y));
    litehtml::position::vector redraw;
    document_->on_lbutton_down(x, y, x, y, redraw);
    document_->on_lbutton_up(x, y, x, y, redraw);
    if (!redraw.empty()) setNeedsDisplay();
}

}  // namespace pf
