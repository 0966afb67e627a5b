/*
 * Strict UTF-8 checks and conversions built on GLib, with zero bytes counted as characters.
 * validPrefixLength moves past each zero byte where GLib's validator stops, and isValid builds on
 * it. convertRuns refuses malformed text first, then converts each zero-free run with a GLib
 * converter and puts the zeros back between runs. sequenceLength and append handle single
 * characters.
 */
#include "Platform/Foundation/UTF8.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace pf::utf8 {

namespace {

// Frees each converted run, since GLib allocates it.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};

// Converts each run between zero bytes with `convert` (GLib stops at a zero byte), keeping the
// zeros themselves; nothing when a run is malformed.
template <typename String, typename Convert>
std::optional<String> convertRuns(std::string_view text, Convert convert) {
    if (!isValid(text)) return std::nullopt;
    String out;
    for (size_t start = 0;;) {
        // find gives npos when no zero is left, and min turns that into the end. For example,
        // "a\0b" converts "a", appends a zero, then converts "b".
        const size_t zero = std::min(text.find('\0', start), text.size());
        if (zero > start) {
            glong written = 0;
            std::unique_ptr<typename String::value_type, GFreeDeleter> run(
                convert(text.data() + start, static_cast<glong>(zero - start), &written));
            // A null result means GLib could not convert the run.
            if (!run) return std::nullopt;
            out.append(run.get(), static_cast<size_t>(written));
        }
        if (zero == text.size()) return out;
        out.push_back(0);
        start = zero + 1;
    }
}

}  // namespace

size_t validPrefixLength(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    while (p < end) {
        const char* stop = nullptr;
        // A true result means the whole rest is well formed with no zero byte in it.
        if (g_utf8_validate_len(p, static_cast<gsize>(end - p), &stop)) return text.size();
        // GLib refuses a zero byte; it is a character of its own here.
        if (stop < end && *stop == '\0') {
            p = stop + 1;
            continue;
        }
        // stop is the first malformed byte, so its offset is the prefix length.
        return static_cast<size_t>(stop - begin);
    }
    return text.size();
}

size_t sequenceLength(std::string_view text, size_t i) {
    if (i >= text.size()) return 0;
    if (text[i] == '\0') return 1;
    const size_t wanted = static_cast<size_t>(g_utf8_skip[static_cast<unsigned char>(text[i])]);
    // The lead byte announces more bytes than remain: a cut sequence.
    if (wanted > text.size() - i) return 0;
    const char* stop = nullptr;
    if (!g_utf8_validate_len(text.data() + i, wanted, &stop)) return 0;
    return wanted;
}

bool append(std::string& out, char32_t code) {
    if (!g_unichar_validate(static_cast<gunichar>(code))) return false;
    // Six bytes hold the longest encoding g_unichar_to_utf8 writes.
    char bytes[6];
    const gint length = g_unichar_to_utf8(static_cast<gunichar>(code), bytes);
    out.append(bytes, static_cast<size_t>(length));
    return true;
}

std::optional<std::u16string> toUTF16(std::string_view text) {
    return convertRuns<std::u16string>(text, [](const char* run, glong length, glong* written) {
        return reinterpret_cast<char16_t*>(g_utf8_to_utf16(run, length, nullptr, written, nullptr));
    });
}

std::optional<std::u32string> toUTF32(std::string_view text) {
    return convertRuns<std::u32string>(text, [](const char* run, glong length, glong* written) {
        // The fast variant does no checking of its own, so it relies on the isValid check in
        // convertRuns.
        return reinterpret_cast<char32_t*>(g_utf8_to_ucs4_fast(run, length, written));
    });
}

}  // namespace pf::utf8
