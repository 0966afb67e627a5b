#include "Platform/Web/PageLimits.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

namespace pf {

namespace {

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isVoid(std::string_view n) {
    return isOneOf(n, {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "meta", "param",
                       "source", "track", "wbr", "image"});
}

// Their content is text up to their own end tag.
bool isRawText(std::string_view n) {
    return isOneOf(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"});
}

// Elements the parser opens again inside the next block when a block closed them unended.
bool isFormatting(std::string_view n) {
    return isOneOf(n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// Start tags that end an open paragraph.
bool closesParagraph(std::string_view n) {
    return isOneOf(n, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
                       "dd", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5",
                       "h6", "header", "hgroup", "hr", "li", "main", "menu", "nav", "ol", "p", "pre", "section",
                       "summary", "table", "ul"});
}

class Scanner {
public:
    explicit Scanner(std::string_view html) : s_(html) { cost_.bytes = html.size(); }

    PageCost run() {
        while (at_ < s_.size() && !over_()) {
            if (s_[at_] == '<') {
                tag_();
            } else {
                text_();
            }
        }
        return cost_;
    }

private:
    bool over_() const { return cost_.elements > PageLimits::kMaxElements || cost_.depth > PageLimits::kMaxDepth; }

    void added_(size_t elements) {
        cost_.elements += elements;
        cost_.depth = std::max(cost_.depth, open_.size());
    }

    // The parser opens the formatting elements a block closed again before what comes next.
    void reopen_() {
        if (reopen_count_ == 0) return;
        for (size_t i = 0; i < reopen_count_; ++i) open_.push_back("b");
        added_(reopen_count_);
        reopen_count_ = 0;
    }

    // Closes open elements from the top down to (and with) the one at `index`.
    void popTo_(size_t index) {
        while (open_.size() > index) {
            if (isFormatting(open_.back())) ++reopen_count_;
            open_.pop_back();
        }
    }

    // The nearest open element named one of `names`, not looking past one named in `stops`.
    std::optional<size_t> find_(std::initializer_list<std::string_view> names,
                                std::initializer_list<std::string_view> stops) const {
        for (size_t i = open_.size(); i-- > 0;) {
            if (isOneOf(open_[i], names)) return i;
            if (isOneOf(open_[i], stops) || open_[i] == "html" || open_[i] == "template") return std::nullopt;
        }
        return std::nullopt;
    }

    bool inForeignContent_() const {
        return std::any_of(open_.begin(), open_.end(), [](const std::string& n) { return n == "svg" || n == "math"; });
    }

    void closeImplied_(std::string_view n) {
        if (closesParagraph(n))
            if (auto p = find_({"p"}, {"table", "td", "th", "caption", "button", "object", "applet", "marquee"}))
                popTo_(*p);
        if (n == "li") {
            if (auto i = find_({"li"}, {"ul", "ol", "menu", "table", "td", "th"})) popTo_(*i);
        } else if (n == "dt" || n == "dd") {
            if (auto i = find_({"dt", "dd"}, {"dl", "table", "td", "th"})) popTo_(*i);
        } else if (n == "tr") {
            if (auto i = find_({"tr"}, {"tbody", "thead", "tfoot", "table"})) popTo_(*i);
        } else if (n == "td" || n == "th") {
            if (auto i = find_({"td", "th"}, {"tr", "table"})) popTo_(*i);
        } else if (n == "option" || n == "optgroup") {
            if (!open_.empty() && open_.back() == "option") popTo_(open_.size() - 1);
        } else if (n == "tbody" || n == "thead" || n == "tfoot") {
            if (auto i = find_({"tbody", "thead", "tfoot"}, {"table"})) popTo_(*i);
        }
    }

    std::string name_() {
        std::string n;
        while (at_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[at_]);
            if (std::isspace(c) || c == '/' || c == '>') break;
            n += char(std::tolower(c));
            ++at_;
        }
        return n;
    }

    // Past the rest of a tag; answers whether it ended with "/>".
    bool skipTag_() {
        char quote = 0;
        bool slash = false;
        for (; at_ < s_.size(); ++at_) {
            const char c = s_[at_];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                ++at_;
                return slash;
            }
            if (!quote && c != ' ') slash = c == '/';
        }
        return slash;
    }

    void skipPast_(std::string_view end) {
        const size_t found = s_.find(end, at_);
        at_ = found == std::string_view::npos ? s_.size() : found + end.size();
    }

    void tag_() {
        const size_t start = at_;
        ++at_;  // '<'
        if (s_.substr(start, 4) == "<!--") {
            at_ = start + 4;
            skipPast_("-->");
            return;
        }
        if (at_ < s_.size() && (s_[at_] == '!' || s_[at_] == '?')) {
            skipPast_(">");
            return;
        }
        const bool end = at_ < s_.size() && s_[at_] == '/';
        if (end) ++at_;
        if (at_ >= s_.size() || !std::isalpha(static_cast<unsigned char>(s_[at_]))) {
            text_();
            return;
        }
        const std::string n = name_();
        const bool selfClosed = skipTag_();
        if (end) {
            for (size_t i = open_.size(); i-- > 0;) {
                if (open_[i] == n) {
                    // Ended by name: it is not opened again, though those inside it are.
                    popTo_(i + 1);
                    open_.pop_back();
                    return;
                }
            }
            if (isFormatting(n) && reopen_count_ > 0) --reopen_count_;
            return;
        }
        closeImplied_(n);
        // Inside the element that follows a block the parser opens the unended formatting ones again.
        if (!closesParagraph(n)) reopen_();
        // "/>" ends an element only in drawings and formulas: the parser leaves an HTML one open.
        if (isVoid(n) || (selfClosed && inForeignContent_())) {
            added_(1);
            return;
        }
        open_.push_back(n);
        added_(1);
        if (isRawText(n)) {
            // Up to its end tag, whatever its case; a style sheet's rules each cost like an element.
            size_t close = at_;
            for (;; ++close) {
                close = s_.find("</", close);
                if (close == std::string_view::npos) break;
                std::string candidate(s_.substr(close + 2, n.size()));
                for (auto& c : candidate) c = char(std::tolower(static_cast<unsigned char>(c)));
                if (candidate == n) break;
            }
            const std::string_view body = s_.substr(at_, close == std::string_view::npos ? std::string_view::npos : close - at_);
            if (n == "style") added_(size_t(std::count(body.begin(), body.end(), '}')));
            at_ = close == std::string_view::npos ? s_.size() : close;
        }
    }

    // Text up to the next tag: each word is an element of the layout.
    void text_() {
        bool inWord = false;
        size_t words = 0;
        for (; at_ < s_.size() && s_[at_] != '<'; ++at_) {
            const bool space = std::isspace(static_cast<unsigned char>(s_[at_]));
            if (!space && !inWord) ++words;
            inWord = !space;
        }
        if (words) {
            reopen_();
            added_(words);
        }
    }

    std::string_view s_;
    size_t at_ = 0;
    std::vector<std::string> open_;
    size_t reopen_count_ = 0;
    PageCost cost_;
};

}  // namespace

PageCost measurePage(std::string_view html) { return Scanner(html.substr(0, PageLimits::kMaxBytes + 1)).run(); }

std::optional<std::string> pageOverLimits(std::string_view html) {
    if (html.size() > PageLimits::kMaxBytes)
        return "the page is larger than " + std::to_string(PageLimits::kMaxBytes) + " bytes";
    const PageCost cost = measurePage(html);
    if (cost.depth > PageLimits::kMaxDepth)
        return "the page nests its elements deeper than " + std::to_string(PageLimits::kMaxDepth);
    if (cost.elements > PageLimits::kMaxElements)
        return "the page has more than " + std::to_string(PageLimits::kMaxElements) + " elements and words";
    return std::nullopt;
}

}  // namespace pf
