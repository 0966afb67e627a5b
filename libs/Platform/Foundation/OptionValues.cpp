/*
 * Reads command-line numbers strictly, explains why getopt_long refused an option, and prepares a
 * person's text for echoing. Numbers are accepted only as plain digits checked before and after
 * conversion. Echoed text is cut to a length without splitting a UTF-8 character and escaped so a
 * terminal shows it as text. Output goes to stdout with SIGPIPE held, so a reader that went away
 * becomes an error string.
 */
#include "Platform/Foundation/OptionValues.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Foundation/UTF8.h"

namespace pf {

bool parseDecimal(const std::string& text, double& out) {
    // Signs, blanks, exponents, hex and words are refused before strtod sees them; "1.2.3" passes
    // this check, but strtod stops at the second dot and the end check below refuses it.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // errno is ERANGE on overflow or underflow, which refuses the text.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

bool parseWholeNumber(const std::string& text, uint64_t largest, uint64_t& out) {
    // Anything over 20 characters is refused outright; the largest uint64_t has 20 digits.
    if (text.empty() || text.size() > 20) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        // value * 10 + digit stays within largest exactly when value <= (largest - digit) / 10.
        // With largest 65535 and value 6553, digit 6 gives 6552 and is refused, while digit 5
        // gives 6553 and is accepted.
        if (digit > largest || value > (largest - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

bool parsePort(const std::string& text, bool allowZero, uint16_t& out) {
    uint64_t value = 0;
    // The cap of 65535 makes the cast to uint16_t lossless.
    if (!parseWholeNumber(text, 65535, value) || (value == 0 && !allowZero)) return false;
    out = static_cast<uint16_t>(value);
    return true;
}

std::vector<std::string> optionsAbbreviatedBy(const std::string& written, const option* options) {
    std::vector<std::string> found;
    if (written.rfind("--", 0) != 0) return found;
    const size_t equals = written.find('=');
    // The name between "--" and any "=": "--na=x" gives "na".
    const std::string prefix = written.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (prefix.empty()) return found;
    // The table ends at the entry with a null name, as getopt_long's does.
    for (const option* o = options; o->name; ++o) {
        // An exact name is no abbreviation, even when it also begins other options' names.
        if (prefix == o->name) return {};
        if (std::string(o->name).compare(0, prefix.size(), prefix) == 0) found.push_back(std::string("--") + o->name);
    }
    // A single candidate is an unambiguous abbreviation, so nothing is listed.
    if (found.size() < 2) found.clear();
    return found;
}

std::string refusedOptionReason(const std::string& written, int optopt, const option* options) {
    const std::string name = shownValue(written.substr(0, written.find('=')));
    // A nonzero optopt with text of the form "--name=value" is reported as a value given to a
    // flag.
    if (optopt != 0 && written.rfind("--", 0) == 0 && written.find('=') != std::string::npos)
        return "option '" + name + "' takes no value";
    if (auto candidates = optionsAbbreviatedBy(written, options); !candidates.empty()) {
        std::string list;
        for (const auto& c : candidates) list += (list.empty() ? "" : ", ") + c;
        return "option '" + name + "' is ambiguous: it could be " + list;
    }
    return "unknown option '" + shownValue(written) + "' (see --help)";
}

std::string shownValue(std::string_view text, size_t most) {
    if (text.size() <= most) return std::string(text);
    size_t end = most;
    // Back to the start of the character the cut would fall in (a character has at most three
    // bytes after its first; bytes that are no UTF-8 are cut where they are).
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
    return std::string(text.substr(0, end)) + "...";
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned char byte) {
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02x", byte);
        out += code;
    };
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            // A length of 0 is handled like bytes that are no UTF-8: only the lead byte is
            // escaped, and scanning resumes at the next byte.
            const size_t length = utf8::sequenceLength(text, i);
            // U+0080 to U+009F are controls as well: some terminals take U+009B for an escape.
            if (length == 0 || (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
                for (size_t end = i + (length ? length : 1); i < end; ++i) escape(static_cast<unsigned char>(text[i]));
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (byte) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                // Other C0 controls and DEL become \xNN: ESC shows as \x1b.
                if (byte < 0x20 || byte == 0x7F) escape(byte);
                else out += static_cast<char>(byte);
        }
        ++i;
    }
    return out;
}

std::string writeToStandardOutput(std::string_view text) {
    // SIGPIPE is held for the write: a pipe whose reader went away fails it with EPIPE instead.
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The previous mask is saved so that it can be restored afterwards.
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 &&
                         !std::ferror(stdout);
    // A failure that left errno at 0 still gets a reason, EIO's.
    const int error = errno ? errno : EIO;
    // Only when SIGPIPE was not blocked before is it drained and the mask restored; otherwise the
    // mask already matched, and a pending SIGPIPE stays pending.
    if (!sigismember(&before, SIGPIPE)) {
        // The signal the failed write raised is taken here, not delivered once it is let through.
        const timespec now{};
        // A zero timeout makes sigtimedwait poll, so this takes each pending SIGPIPE and stops at
        // once when none is left.
        while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    // An empty string means the text was written whole.
    return written ? std::string() : std::strerror(error);
}

}  // namespace pf
