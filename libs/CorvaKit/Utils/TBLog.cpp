#include "CorvaKit/Utils/TBLog.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "CorvaKit/Utils/TBLogManager.h"
#include "CorvaKit/Utils/TBLogRepeatable.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/CrashReporter.h"

namespace {

// The formatted text, cut to a line's bound before it is ever made whole: a reply the size of a
// message may print as megabytes.
std::string vformat(const char* format, va_list args) {
    if (!format) return "(null)";
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    const size_t whole = static_cast<size_t>(n);
    // One byte over the bound, so that capped() sees the text is longer and cuts it.
    const size_t made = std::min(whole, TBLogManager::kMaxLineLength + 1);
    std::string out(made + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(made);
    if (whole <= TBLogManager::kMaxLineLength) return out;
    std::string cut = TBLogManager::capped(out);
    // capped() counted only the byte over the bound; the note tells the whole of it.
    const size_t kept = cut.rfind(" [... ");
    return cut.substr(0, kept) + " [... " + std::to_string(whole - kept) + " bytes cut]";
}

// How often one call site may write: a peer that can make a line repeat (a bad message a
// thousand times a second) gets kLinesPerSitePerSecond of them, and the next line of that site
// after the second says how many were left out. Sites are told apart by function and format; a
// fixed table keeps the cost bounded (sites sharing a slot share its budget).
constexpr uint32_t kLinesPerSitePerSecond = 50;

// Across every site, such lines also share TBLogManager::kMaxRepeatableBytesPerSecond: many sites
// at their rate would still write megabytes a second. Past it a line is left out before it is
// formatted, and the first line let through afterwards is preceded by one saying how many went.
class LineBudget {
public:
    // Whether the line may be written; `leftOut` is set to the lines of the site dropped since
    // its last written one, `overBytes` to the lines of every site dropped for the byte budget.
    bool take(const char* function, const char* format, uint64_t& leftOut, uint64_t& overBytes) {
        const size_t h = (std::hash<std::string_view>{}(function ? function : "") * 31) ^
                         std::hash<const void*>{}(format);
        const std::shared_ptr<pf::Clock> clock = pf::currentClock();
        const double now = clock ? clock->now() : pf::clock().now();
        std::lock_guard<std::mutex> guard(lock_);
        // Another clock's seconds are not this one's (a test's manual clock): a new second begins.
        if (now - bytesWindowStart_ >= 1 || now < bytesWindowStart_ || bytesWindowClock_.lock() != clock) {
            bytesWindowStart_ = now;
            bytesWindowClock_ = clock;
            bytes_ = 0;
        }
        if (bytes_ >= TBLogManager::kMaxRepeatableBytesPerSecond) {
            ++overBytes_;
            return false;
        }
        overBytes = overBytes_;
        overBytes_ = 0;
        Slot& slot = slots_[h % slots_.size()];
        if (now - slot.windowStart >= 1 || now < slot.windowStart) {
            slot.windowStart = now;
            slot.lines = 0;
        }
        if (slot.lines >= kLinesPerSitePerSecond) {
            ++slot.leftOut;
            return false;
        }
        ++slot.lines;
        leftOut = slot.leftOut;
        slot.leftOut = 0;
        return true;
    }

    // Counts a written line against the byte budget.
    void spend(size_t bytes) {
        std::lock_guard<std::mutex> guard(lock_);
        bytes_ += bytes;
    }

private:
    struct Slot {
        double windowStart = -1e300;
        uint32_t lines = 0;
        uint64_t leftOut = 0;
    };
    std::mutex lock_;
    std::array<Slot, 512> slots_;
    double bytesWindowStart_ = -1e300;
    std::weak_ptr<pf::Clock> bytesWindowClock_;
    size_t bytes_ = 0;
    uint64_t overBytes_ = 0;
};

LineBudget& lineBudget() {
    static auto* budget = new LineBudget;  // lives past the end of main: threads may still log
    return *budget;
}

const char* orNull(const char* s) { return s ? s : "(null)"; }

// The manager when info lines are wanted, else null.
std::shared_ptr<TBLogManager> infoManager() {
    auto manager = TBLogManager::sharedManager();
    return manager && manager->infoLogEnabled() ? manager : nullptr;
}

// What a written line adds when lines of its site were left out before it.
std::string leftOutNote(uint64_t leftOut) {
    return leftOut ? " (" + std::to_string(leftOut) + " more lines like this one were left out)" : std::string();
}

// The line that says how many lines the byte budget left out.
std::string overBytesLine(uint64_t overBytes) {
    return std::to_string(overBytes) + " lines were left out: errors and repeated lines are kept to " +
           std::to_string(TBLogManager::kMaxRepeatableBytesPerSecond) + " bytes a second";
}

void writeErrorLine(const std::string& fn, const std::string& text) {
    TBLogManager::writeToConsole("**** " + fn + " " + text);
    pf::crashReporter().log(fn + " " + text);
    // While the manager is being made (its caches folder failing), there is none yet: the
    // console has the line.
    if (auto manager = TBLogManager::sharedManager()) manager->errorLogString(text);
    lineBudget().spend(fn.size() + text.size() + 6);  // as the console line: "**** fn text"
}

void writeRepeatableLine(const std::string& text) {
    TBLogManager::writeToConsole(text);
    if (auto manager = TBLogManager::sharedManager()) manager->logString(text);
    lineBudget().spend(text.size());
}

}  // namespace

void TBLogAlways(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    TBLogManager::writeToConsole(text);
    if (auto manager = TBLogManager::sharedManager()) manager->logString(text);
}

void TBLogAlwaysRepeatable(const char* format, ...) {
    uint64_t leftOut = 0, overBytes = 0;
    if (!lineBudget().take(nullptr, format, leftOut, overBytes)) return;
    if (overBytes) writeRepeatableLine(overBytesLine(overBytes));
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args) + leftOutNote(leftOut);
    va_end(args);
    writeRepeatableLine(text);
}

bool TBInfoLogEnabled() {
    auto manager = TBLogManager::sharedManager();
    return manager && manager->infoLogEnabled();
}

void TBLogInfo_(const char* function, const char* format, ...) {
    auto manager = infoManager();
    if (!manager) return;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    manager->logString(std::string(orNull(function)) + ": " + text);
}

void TBLogPlain_(const char* format, ...) {
    auto manager = infoManager();
    if (!manager) return;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    manager->logString(text);
}

void TBLogComponent_(const char* component, const char* function, const char* format, ...) {
    auto manager = infoManager();
    if (!manager) return;
    va_list args;
    va_start(args, format);
    std::string text = std::string(orNull(function)) + ": " + vformat(format, args);
    va_end(args);
    TBLogManager::writeToConsole(text);
    manager->component(component ? component : "", text);
}

void TBLogError(const char* function, const char* format, ...) {
    uint64_t leftOut = 0, overBytes = 0;
    if (!lineBudget().take(function, format, leftOut, overBytes)) return;
    if (overBytes) writeErrorLine("TBLog", overBytesLine(overBytes));
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args) + leftOutNote(leftOut);
    va_end(args);
    writeErrorLine(orNull(function), text);
}

void TBAssertionFailed(const char* condition, const char* function, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = vformat(format, args);
    va_end(args);
    TBLogError(function, "Assertion failure: %s in %s on line %s:%d. %s", orNull(condition), orNull(function),
               orNull(file), line, message.c_str());
}

// ---- Function names

namespace tb {

namespace {

bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Position of the first occurrence of needle outside any parentheses, or npos.
size_t findOutsideParens(std::string_view s, std::string_view needle) {
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (depth == 0 && s.substr(i, needle.size()) == needle) return i;
        if (s[i] == '(') ++depth;
        else if (s[i] == ')' && depth > 0) --depth;
    }
    return std::string_view::npos;
}

// The "operator" keyword that names the function, or npos.
size_t findOperatorKeyword(std::string_view head) {
    size_t found = std::string_view::npos;
    for (size_t i = head.find("operator"); i != std::string_view::npos; i = head.find("operator", i + 1)) {
        bool startsWord = i == 0 || head[i - 1] == ':' || head[i - 1] == ' ';
        bool endsWord = i + 8 >= head.size() || !isIdentifierChar(head[i + 8]);
        if (startsWord && endsWord) found = i;
    }
    return found;
}

// Drops template arguments and anonymous namespaces from the qualifying part of a name.
std::string cleanScope(std::string_view scope) {
    std::string s(scope);
    for (std::string_view anon : {std::string_view("{anonymous}::"), std::string_view("(anonymous namespace)::")}) {
        for (size_t i = s.find(anon); i != std::string::npos; i = s.find(anon, i)) s.erase(i, anon.size());
    }
    std::string out;
    int depth = 0;
    for (char c : s) {
        if (c == '<') ++depth;
        else if (c == '>' && depth > 0) --depth;
        else if (depth == 0) out.push_back(c);
    }
    return out;
}

}  // namespace

namespace {
std::string functionNameOf(const char* prettyFunction);

// Names already worked out, by the text they came from: sites on paths a peer can drive name
// their function for every refused message. Bounded by the program's functions; past the bound
// (a caller naming made-up texts) names are worked out each time.
struct NameCache {
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    static constexpr size_t kMaxNames = 8192;
    std::mutex lock;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> names;
};
}  // namespace

std::string functionName(const char* prettyFunction) {
    if (!prettyFunction) return std::string();
    static auto* cache = new NameCache();  // never destroyed: threads may still log at exit
    const std::string_view key(prettyFunction);
    {
        std::lock_guard<std::mutex> guard(cache->lock);
        if (auto found = cache->names.find(key); found != cache->names.end()) return found->second;
    }
    std::string name = functionNameOf(prettyFunction);
    std::lock_guard<std::mutex> guard(cache->lock);
    if (cache->names.size() < NameCache::kMaxNames) cache->names.emplace(key, name);
    return name;
}

namespace {
std::string functionNameOf(const char* prettyFunction) {
    std::string text(prettyFunction);

    // ABI tags ("[abi:cxx11]") and template bindings (" [with T = int]", " [T = int]").
    for (size_t i = text.find("[abi:"); i != std::string::npos; i = text.find("[abi:", i)) {
        size_t end = text.find(']', i);
        if (end == std::string::npos) break;
        text.erase(i, end - i + 1);
    }
    std::string_view s(text);
    if (!s.empty() && s.back() == ']') {
        int depth = 0;
        for (size_t i = s.size(); i-- > 0;) {
            if (s[i] == ']') {
                ++depth;
            } else if (s[i] == '[' && --depth == 0) {
                s = s.substr(0, i);
                while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
                break;
            }
        }
    }

    // A lambda reports the function it was written in.
    size_t lambda = std::string_view::npos;
    for (std::string_view marker : {"::<lambda", "::(anonymous class)", "::(lambda"})
        lambda = std::min(lambda, findOutsideParens(s, marker));
    if (lambda != std::string_view::npos) s = s.substr(0, lambda);

    // The parameter list is the last parenthesised group; the name stands before it.
    size_t close = s.rfind(')');
    if (close == std::string_view::npos) return std::string(prettyFunction);
    size_t open = close;
    for (int depth = 0;; --open) {
        if (s[open] == ')') ++depth;
        else if (s[open] == '(' && --depth == 0) break;
        if (open == 0) return std::string(prettyFunction);
    }
    std::string_view head = s.substr(0, open);

    size_t op = findOperatorKeyword(head);
    size_t scanFrom = op != std::string_view::npos ? op : head.size();
    size_t start = scanFrom;
    for (int depth = 0; start > 0; --start) {
        char c = head[start - 1];
        if (c == '>' || c == ')') {
            ++depth;
        } else if (c == '<' || c == '(') {
            if (depth == 0) break;
            --depth;
        } else if (depth == 0 && (c == ' ' || c == '*' || c == '&')) {
            break;
        }
    }
    std::string_view name = head.substr(start);

    // Qualifying part: up to the operator keyword, else up to the last "::" outside brackets.
    size_t scopeLength = 0;
    if (op != std::string_view::npos) {
        scopeLength = op - start;
    } else {
        int depth = 0;
        for (size_t i = 0; i + 1 < name.size(); ++i) {
            char c = name[i];
            if (c == '<' || c == '(') ++depth;
            else if ((c == '>' || c == ')') && depth > 0) --depth;
            else if (depth == 0 && c == ':' && name[i + 1] == ':') scopeLength = i + 2;
        }
    }
    std::string result = cleanScope(name.substr(0, scopeLength)) + std::string(name.substr(scopeLength));
    if (result.empty()) return std::string(prettyFunction);
    return result;
}
}  // namespace

}  // namespace tb
