// A web page from whoever serves it, through litehtml and the program's container: parsed, laid
// out, its pictures answered, laid out again, drawn and tapped. The input is the page's text up to
// its first zero byte; what follows is the PNG answered for every picture the page asks for.
// Pages over the program's bounds, on their text or on the layout's work once parsed, go no
// further, as in the program (which lays out its error page in their place).
#include <litehtml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "../QuietLog.h"
#include "Platform/UI/Graphics.h"
#include "Platform/Web/HTML/HTMLContainer.h"
#include "Platform/Web/HTML/LayoutLimits.h"
#include "Platform/Web/HTML/PagePicture.h"
#include "Platform/Web/PageLimits.h"

// The layout library allocates a great deal for each element, and a run spent most of its time
// on the allocator taking back blocks gone cold in a large quarantine. One page frees 60-85 KB (the
// median), 200 KB at the 90th page of 100 and about 1 MB at the 99th, so a quarantine of 1 MB (64 KB
// a thread) still keeps what a page frees poisoned until the page is done for all but the largest
// pages, and the blocks it recycles are still in the processor's cache: a third more pages a second.
// New blocks are not filled.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0:quarantine_size_mb=1:thread_local_quarantine_size_kb=64:"
           "max_malloc_fill_size=0:malloc_context_size=0";
}

namespace {

litehtml::context* gContext = nullptr;
pf::GraphicsContext* gCanvas = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    gContext = new litehtml::context();
    gContext->load_master_stylesheet(pf::HTMLContainer::masterStyleSheet());
    gCanvas = pf::GraphicsContext::createBitmap(160, 240).release();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    const size_t htmlLength = strnlen(text, size);
    const std::string html(text, htmlLength);
    if (pf::pageOverLimits(html)) return 0;
    const uint8_t* picture = data + std::min(size, htmlLength + 1);
    const size_t pictureSize = size - std::min(size, htmlLength + 1);

    pf::HTMLContainer container;
    container.setBaseURL("https://help.example.test/pen/index.html");
    container.setViewport(160, 240);
    {
        auto document = litehtml::document::createFromUTF8(html.c_str(), &container, gContext);
        if (!document || pf::layoutOverLimits(*document)) return 0;
        document->render(160);
        pf::PictureBudget budget(int64_t(1) << 18, int64_t(1) << 16);
        const auto wanted = container.imagesWanted();
        std::shared_ptr<const pf::Image> image;
        if (!wanted.empty()) image = pf::decodePagePicture(picture, pictureSize, budget);
        for (const std::string& url : wanted) container.setImage(url, image);
        // As in the program, only a picture that decoded lays the page out again.
        if (image) document->render(160);
        const litehtml::position clip(0, 0, 160, 240);
        gCanvas->save();
        document->draw(reinterpret_cast<litehtml::uint_ptr>(gCanvas), 0, 0, &clip);
        gCanvas->restore();
        litehtml::position::vector redraw;
        document->on_lbutton_down(20, 20, 20, 20, redraw);
        document->on_lbutton_up(20, 20, 20, 20, redraw);
    }  // the document's fonts are the container's: it goes first
    return 0;
}
