// What litehtml needs of the system to lay out and draw a page, over Cairo: fonts are the program's
// (the faces its text is drawn in), pixels are points, images come from a cache that the page's
// owner fills (it hears of each image the page wants once), and a followed link goes to the owner.
// The drawing handle litehtml passes around is the page's pf::GraphicsContext.
#pragma once

#include <litehtml.h>
#include <url.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Platform/UI/Image.h"

namespace pf {

class HTMLContainer final : public litehtml::document_container {
public:
    HTMLContainer();
    ~HTMLContainer();

    // The page's address: links and images are resolved against it (a <base> replaces it).
    void setBaseURL(std::string url) { base_ = std::move(url); }
    const std::string& baseURL() const { return base_; }
    // The absolute address of `url` as the page names it.
    std::string resolve(const std::string& url, const std::string& base = "") const;

    // The visible area: the width pages are laid out in and the height of one screen of them.
    void setViewport(int width, int height) {
        width_ = width;
        height_ = height;
    }

    // Asked once for each image the page shows, with its absolute address.
    std::function<void(const std::string& url)> onImageWanted;
    // A link followed, with its absolute address.
    std::function<void(const std::string& url)> onLink;
    // An image arrived (nullptr: it could not be had); the page must be laid out again.
    void setImage(const std::string& url, std::shared_ptr<const Image> image);
    // Images asked for and not yet set.
    const std::set<std::string>& imagesWanted() const { return wanted_; }
    const std::string& title() const { return title_; }

    // The master style sheet: what every page looks like before its own styles.
    static const char* masterStyleSheet();

    // litehtml's interface.
    litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                   litehtml::font_style italic, unsigned int decoration,
                                   litehtml::font_metrics* fm) override;
    void delete_font(litehtml::uint_ptr hFont) override;
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) override;
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont,
                   litehtml::web_color color, const litehtml::position& pos) override;
    int pt_to_px(int pt) const override;
    int get_default_font_size() const override;
    const litehtml::tchar_t* get_default_font_name() const override;
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
    void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool redraw_on_ready) override;
    void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override;
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& draw_pos,
                      bool root) override;
    void set_caption(const litehtml::tchar_t* caption) override;
    void set_base_url(const litehtml::tchar_t* base_url) override;
    void link(const std::shared_ptr<litehtml::document>& doc, const litehtml::element::ptr& el) override;
    void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr& el) override;
    void set_cursor(const litehtml::tchar_t* cursor) override;
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
    void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override;
    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& bdr_radius, bool valid_x,
                  bool valid_y) override;
    void del_clip() override;
    void get_client_rect(litehtml::position& client) const override;
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t* tag_name,
                                                      const litehtml::string_map& attributes,
                                                      const std::shared_ptr<litehtml::document>& doc) override;
    void get_media_features(litehtml::media_features& media) const override;
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

private:
    struct FontFace;
    const Image* image_(const std::string& src, const std::string& base) const;

    std::string base_;
    std::string title_;
    int width_ = 0;
    int height_ = 0;
    std::map<std::string, std::shared_ptr<const Image>> images_;  // nullptr: could not be had
    std::set<std::string> wanted_;
    // The clips set on the context being drawn, innermost last.
    std::vector<litehtml::position> clips_;
};

}  // namespace pf
