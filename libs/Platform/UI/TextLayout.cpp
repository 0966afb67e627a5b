#include "Platform/UI/TextLayout.h"

#include <algorithm>
#include <cmath>

namespace pf {

namespace {

constexpr double kSlack = 1e-9;

// Byte offsets where the UTF-8 code points of `s` begin, and the end.
std::vector<size_t> codePointStarts(const std::string& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    starts.push_back(s.size());
    return starts;
}

double widthOf(const std::string& s, const Font& font) {
    return double(codePointStarts(s).size() - 1) * font.pointSize * 0.5;
}

// Appends the lines of one paragraph (no "\n" inside).
void wrapParagraph(const std::string& paragraph, const Font& font, double maxWidth, std::vector<std::string>& out) {
    if (maxWidth <= 0 || widthOf(paragraph, font) <= maxWidth + kSlack) {
        out.push_back(paragraph);
        return;
    }
    std::vector<std::string> words;
    size_t start = 0;
    while (true) {
        size_t space = paragraph.find(' ', start);
        words.push_back(paragraph.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    std::string line;
    bool open = false;        // a line has begun (it may be empty after spaces)
    bool afterBreak = false;  // spaces right after a break hang off the line before
    for (const std::string& word : words) {
        if (open) {
            std::string candidate = line + " " + word;
            if (widthOf(candidate, font) <= maxWidth + kSlack) {
                line = std::move(candidate);
                continue;
            }
            out.push_back(line);
            open = false;
            afterBreak = true;
        }
        if (afterBreak && word.empty()) continue;
        afterBreak = false;
        line = word;
        open = true;
        // A word wider than the line by itself is cut between characters.
        while (widthOf(line, font) > maxWidth + kSlack) {
            auto starts = codePointStarts(line);
            size_t fit = std::max<size_t>(1, size_t(std::floor((maxWidth + kSlack) / (font.pointSize * 0.5))));
            fit = std::min(fit, starts.size() - 1);
            out.push_back(line.substr(0, starts[fit]));
            line = line.substr(starts[fit]);
            if (line.empty()) {
                open = false;
                afterBreak = true;
            }
        }
    }
    if (open) out.push_back(line);
}

}  // namespace

double textLineHeight(const Font& font) { return font.pointSize * 1.2; }

TextLines layoutText(const std::string& text, const Font& font, double maxWidth, int maxLines) {
    TextLines result;
    if (text.empty()) return result;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        wrapParagraph(text.substr(start, end - start), font, maxWidth, result.lines);
        start = end + 1;
    }
    if (maxLines > 0 && result.lines.size() > size_t(maxLines)) {
        result.lines.resize(size_t(maxLines));
        std::string& last = result.lines.back();
        last += "…";
        while (maxWidth > 0 && widthOf(last, font) > maxWidth + kSlack) {
            auto starts = codePointStarts(last);
            if (starts.size() <= 2) break;  // the ellipsis alone
            size_t cut = starts[starts.size() - 3];  // the code point before the ellipsis
            last.erase(cut, starts[starts.size() - 2] - cut);
        }
    }
    double widest = 0;
    for (const auto& line : result.lines) widest = std::max(widest, widthOf(line, font));
    result.size = {std::ceil(widest), std::ceil(double(result.lines.size()) * textLineHeight(font))};
    return result;
}

}  // namespace pf
