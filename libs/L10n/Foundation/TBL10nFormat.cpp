// Format placeholders of localised texts. Callers fill texts in as formats with the arguments the
// English text asks for, so a translation must ask for the same ones.
#include <cstring>

#include "L10n/Foundation/TBL10nInternal.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits at i, advancing past them; 0 when there are none.
int number(std::string_view text, size_t& i) {
    int n = 0;
    while (i < text.size() && isDigit(text[i])) {
        n = n < 100000 ? n * 10 + (text[i] - '0') : n;
        i++;
    }
    return n;
}

// A "*" width or precision at i reads an int argument of its own, numbered like the value's.
void star(std::string_view text, size_t& i, int& next, std::vector<TBL10nFormatArgument>& arguments) {
    if (i >= text.size() || text[i] != '*') return;
    i++;
    size_t j = i;
    int position = number(text, j);
    if (position > 0 && j < text.size() && text[j] == '$') {
        arguments.push_back({position, "*"});
        i = j + 1;
    } else {
        arguments.push_back({++next, "*"});
    }
}

}  // namespace

std::vector<TBL10nPlaceholder> TBL10nPlaceholders(std::string_view text) {
    // The platform's format syntax: % [n$] [flags] [width] [.precision] [length] conversion.
    // A blank is not taken as a flag, so that "50 % off" and "100% sure" stay text. (strchr also
    // finds a NUL, which is never part of a placeholder.)
    static constexpr const char* kFlags = "-+#0'";
    static constexpr const char* kConversions = "@dDiuUxXoOfFeEgGaAcCsSpn";
    std::vector<TBL10nPlaceholder> out;
    int next = 0;  // the argument a placeholder without a position reads
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out.push_back({i, i + 2, {}});
            i++;
            continue;
        }
        TBL10nPlaceholder p{i, i, {}};
        int sequential = next;
        size_t j = i + 1;
        int position = 0;
        {
            size_t k = j;
            int n = number(text, k);
            if (n > 0 && k < text.size() && text[k] == '$') {
                position = n;
                j = k + 1;
            }
        }
        while (j < text.size() && text[j] != '\0' && std::strchr(kFlags, text[j])) j++;
        star(text, j, sequential, p.arguments);
        number(text, j);
        if (j < text.size() && text[j] == '.') {
            j++;
            star(text, j, sequential, p.arguments);
            number(text, j);
        }
        std::string_view length;
        for (std::string_view modifier : {"hh", "ll", "h", "l", "q", "L", "z", "t", "j"}) {
            if (text.substr(j).starts_with(modifier)) {
                length = modifier;
                j += modifier.size();
                break;
            }
        }
        if (j >= text.size() || text[j] == '\0' || !std::strchr(kConversions, text[j])) continue;  // text
        char kind[4] = {};
        length.copy(kind, length.size());
        kind[length.size()] = text[j] == 'i' ? 'd' : text[j];
        p.arguments.push_back({position > 0 ? position : ++sequential, kind});
        p.end = j + 1;
        next = sequential;
        out.push_back(std::move(p));
        i = j;
    }
    return out;
}

std::set<TBL10nFormatArgument> TBL10nFormatArguments(std::string_view text) {
    std::set<TBL10nFormatArgument> out;
    for (const auto& p : TBL10nPlaceholders(text)) out.insert(p.arguments.begin(), p.arguments.end());
    return out;
}
