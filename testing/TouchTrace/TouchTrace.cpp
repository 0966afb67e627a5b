/*
 * Reads, writes and replays touch traces. A trace is text: its first line that is neither blank
 * nor a comment is "vxtrace 1", and each later line is a time followed either by touches separated
 * by "|" or by a recognizer state. parseTouchTrace checks every field against fixed ranges and
 * stops at the first error, reporting its line; formatTouchTrace writes the same format and leaves
 * out options at their defaults. TouchTracePlayer steps through the lines on a manual clock. It
 * runs the main run loop up to each line's time, then sends the line's touches through the
 * dispatcher or drives or checks the named recognizers, collecting any mismatches.
 */
#include "TouchTrace/TouchTrace.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <iterator>
#include <set>

#include "Platform/Foundation/NamedFiles.h"
#include "Platform/Foundation/RunLoop.h"

namespace vxtest {

namespace {

// Every parsed number must lie inside these ranges, bounds included. A value outside them fails
// the line; it is not clamped.
constexpr double kMaxCoordinate = 1e7;
constexpr double kMaxRadius = 1e4;
constexpr double kMaxForce = 1e6;
constexpr double kMaxAngle = 100;
constexpr size_t kMaxNameLength = 128;

// '\n' is left out because lines are split on it before tokenizing.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits on blanks; "|" is a token of its own even without blanks around it.
std::vector<std::string_view> tokenize(std::string_view line) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < line.size()) {
        if (isBlank(line[i])) {
            ++i;
            continue;
        }
        // Example: "1 began 2 3|4 ended 5 6" gives 1, began, 2, 3, |, 4, ended, 5, 6. Empty tokens
        // are never produced.
        if (line[i] == '|') {
            tokens.push_back(line.substr(i, 1));
            ++i;
            continue;
        }
        size_t start = i;
        while (i < line.size() && !isBlank(line[i]) && line[i] != '|') ++i;
        tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// Accepts a token only if from_chars reads the whole of it as a finite double: "+1.5" and "1e3"
// pass, while "1.5x", "nan" and "inf" fail.
bool parseNumber(std::string_view text, double& out) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    if (*first == '+') ++first;  // from_chars takes no plus sign
    double value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// Both bounds are inclusive, and out is written only on success.
bool parseBounded(std::string_view text, double low, double high, double& out) {
    double value = 0;
    if (!parseNumber(text, value) || value < low || value > high) return false;
    out = value;
    return true;
}

// Only digits are accepted. A value above 18446744073709551615 fails through from_chars' range
// error.
bool parseId(std::string_view text, uint64_t& out) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Splits at the first comma: "3,-4" gives (3, -4), while "3,4,5" fails because "4,5" is not a
// number.
bool parsePoint(std::string_view text, pf::Point& out) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    return parseBounded(text.substr(0, comma), -kMaxCoordinate, kMaxCoordinate, out.x) &&
           parseBounded(text.substr(comma + 1), -kMaxCoordinate, kMaxCoordinate, out.y);
}

// Matches against phaseName, so the parser and the formatter share a single spelling for each
// phase.
std::optional<pf::Touch::Phase> parsePhase(std::string_view text) {
    using P = pf::Touch::Phase;
    for (P p : {P::Began, P::Moved, P::Stationary, P::Ended, P::Cancelled}) {
        if (text == phaseName(p)) return p;
    }
    return std::nullopt;
}

std::optional<pf::GestureRecognizer::State> parseState(std::string_view text) {
    using S = pf::GestureRecognizer::State;
    for (S s : {S::Possible, S::Began, S::Changed, S::Ended, S::Cancelled, S::Failed}) {
        if (text == stateName(s)) return s;
    }
    return std::nullopt;
}

// Values outside the three enumerators fall back to "direct".
const char* typeName(pf::Touch::Type type) {
    switch (type) {
        case pf::Touch::Type::Direct: return "direct";
        case pf::Touch::Type::Indirect: return "indirect";
        case pf::Touch::Type::Stylus: return "stylus";
    }
    return "direct";
}

std::optional<pf::Touch::Type> parseType(std::string_view text) {
    using T = pf::Touch::Type;
    for (T t : {T::Direct, T::Indirect, T::Stylus}) {
        if (text == typeName(t)) return t;
    }
    return std::nullopt;
}

// Recognizer names are 1..128 characters of letters, digits, '.', '_', '-' and ':'. Blanks and '|'
// can therefore never appear, and a name is read back by the tokenizer as one token.
bool validName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-' || c == ':';
        if (!ok) return false;
    }
    return true;
}

// One touch from tokens [begin, end); the message says what is wrong.
bool parseTouch(const std::vector<std::string_view>& tokens, size_t begin, size_t end, TraceTouch& touch,
                std::string& message) {
    // The tokens are id, phase, x and y, followed by key=value options in any order.
    if (end - begin < 4) {
        message = "a touch needs an id, a phase and a position";
        return false;
    }
    if (!parseId(tokens[begin], touch.id)) {
        message = "bad touch id";
        return false;
    }
    auto phase = parsePhase(tokens[begin + 1]);
    if (!phase) {
        message = "unknown phase";
        return false;
    }
    touch.phase = *phase;
    if (!parseBounded(tokens[begin + 2], -kMaxCoordinate, kMaxCoordinate, touch.location.x) ||
        !parseBounded(tokens[begin + 3], -kMaxCoordinate, kMaxCoordinate, touch.location.y)) {
        message = "bad position";
        return false;
    }
    // seen holds views into the caller's tokens, which outlive this function.
    std::set<std::string_view> seen;
    for (size_t i = begin + 4; i < end; ++i) {
        std::string_view option = tokens[i];
        size_t eq = option.find('=');
        if (eq == std::string_view::npos) {
            message = "an option is key=value";
            return false;
        }
        std::string_view key = option.substr(0, eq);
        std::string_view value = option.substr(eq + 1);
        if (!seen.insert(key).second) {
            message = "option given twice";
            return false;
        }
        bool ok = true;
        if (key == "r") {
            ok = parseBounded(value, 0, kMaxRadius, touch.radius);
        } else if (key == "f") {
            ok = parseBounded(value, 0, kMaxForce, touch.force);
        } else if (key == "fmax") {
            ok = parseBounded(value, 0, kMaxForce, touch.maximumForce);
        } else if (key == "alt") {
            ok = parseBounded(value, -kMaxAngle, kMaxAngle, touch.altitude);
        } else if (key == "az") {
            ok = parseBounded(value, -kMaxAngle, kMaxAngle, touch.azimuth);
        } else if (key == "type") {
            auto type = parseType(value);
            ok = type.has_value();
            if (ok) touch.type = *type;
        } else if (key == "c") {
            // c takes x,y points separated by semicolons: "c=1,2;3,4" adds (1, 2) and (3, 4). An
            // empty piece, as a trailing ';' makes, fails parsePoint.
            size_t start = 0;
            while (ok) {
                size_t semicolon = value.find(';', start);
                std::string_view piece = value.substr(start, semicolon == std::string_view::npos ? value.npos : semicolon - start);
                pf::Point p;
                // The limit is checked before parsing, so a point beyond kMaxTraceCoalesced fails
                // even when it is well formed.
                ok = touch.coalesced.size() < kMaxTraceCoalesced && parsePoint(piece, p);
                if (ok) touch.coalesced.push_back(p);
                if (semicolon == std::string_view::npos) break;
                start = semicolon + 1;
            }
        } else {
            message = "unknown option";
            return false;
        }
        if (!ok) {
            message = "bad value for option " + std::string(key);
            return false;
        }
    }
    return true;
}

// to_chars without a format writes the shortest text that reads back to the same double, so a
// formatted trace parses to equal values. If the conversion fails, nothing is appended.
void appendNumber(std::string& out, double value) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, ec == std::errc() ? static_cast<size_t>(end - text) : 0);
}

}  // namespace

const char* phaseName(pf::Touch::Phase phase) {
    switch (phase) {
        case pf::Touch::Phase::Began: return "began";
        case pf::Touch::Phase::Moved: return "moved";
        case pf::Touch::Phase::Stationary: return "stationary";
        case pf::Touch::Phase::Ended: return "ended";
        case pf::Touch::Phase::Cancelled: return "cancelled";
    }
    return "began";
}

const char* stateName(pf::GestureRecognizer::State state) {
    switch (state) {
        case pf::GestureRecognizer::State::Possible: return "possible";
        case pf::GestureRecognizer::State::Began: return "began";
        case pf::GestureRecognizer::State::Changed: return "changed";
        case pf::GestureRecognizer::State::Ended: return "ended";
        case pf::GestureRecognizer::State::Cancelled: return "cancelled";
        case pf::GestureRecognizer::State::Failed: return "failed";
    }
    return "possible";
}

std::optional<TouchTrace> parseTouchTrace(std::string_view text, TraceError* error) {
    TouchTrace trace;
    bool headerSeen = false;
    double lastTime = 0;
    size_t lineNumber = 0;
    // The error carries lineNumber as it stands when fail is called.
    auto fail = [&](std::string message) -> std::optional<TouchTrace> {
        if (error) *error = {lineNumber, std::move(message)};
        return std::nullopt;
    };
    // The size limit is checked before any line is scanned.
    if (text.size() > kMaxTraceFileBytes) return fail("trace too large");
    size_t position = 0;
    // The loop runs while position <= size, so the text after the last newline is taken as a line
    // even when it is empty: "a\nb" gives "a" and "b", and "a\n" gives "a" and an empty line. A
    // position of size + 1 ends the loop.
    while (position <= text.size()) {
        size_t newline = text.find('\n', position);
        std::string_view line = text.substr(position, newline == text.npos ? text.npos : newline - position);
        position = newline == text.npos ? text.size() + 1 : newline + 1;
        ++lineNumber;
        if (line.find('\0') != line.npos) return fail("NUL byte");
        auto tokens = tokenize(line);
        // Lines with no tokens, and lines whose first token starts with '#', are skipped both
        // before and after the header.
        if (tokens.empty() || tokens.front().front() == '#') continue;
        if (!headerSeen) {
            // The header must be exactly the two tokens "vxtrace" and "1".
            if (tokens.size() != 2 || tokens[0] != "vxtrace") return fail("expected the header \"vxtrace 1\"");
            if (tokens[1] != "1") return fail("unsupported trace version");
            headerSeen = true;
            continue;
        }
        TraceLine entry;
        entry.sourceLine = lineNumber;
        if (!parseBounded(tokens[0], 0, kMaxTraceTime, entry.time)) return fail("bad time");
        // Equal times are allowed, so several events may share one instant.
        if (entry.time < lastTime) return fail("time goes backwards");
        lastTime = entry.time;
        // A line whose second token is "state" is a recognizer line; every other line is read as
        // touches. A line holding only a time fails in parseTouch for too few tokens.
        if (tokens.size() >= 2 && tokens[1] == "state") {
            if (tokens.size() != 4) return fail("a state line is: time state <recognizer> <state>");
            if (!validName(tokens[2])) return fail("bad recognizer name");
            auto state = parseState(tokens[3]);
            if (!state) return fail("unknown recognizer state");
            entry.kind = TraceLine::Kind::RecognizerState;
            entry.recognizer = std::string(tokens[2]);
            entry.state = *state;
            trace.lines.push_back(std::move(entry));
            continue;
        }
        std::set<uint64_t> ids;
        size_t begin = 1;
        while (true) {
            size_t end = begin;
            while (end < tokens.size() && tokens[end] != "|") ++end;
            if (entry.touches.size() >= kMaxTraceTouchesPerLine) return fail("too many touches in one event");
            TraceTouch touch;
            std::string message;
            if (!parseTouch(tokens, begin, end, touch, message)) return fail(message);
            // Ids must be unique within one event only; the same id may appear on later lines.
            if (!ids.insert(touch.id).second) return fail("touch id given twice in one event");
            entry.touches.push_back(std::move(touch));
            if (end == tokens.size()) break;
            begin = end + 1;
        }
        trace.lines.push_back(std::move(entry));
    }
    // Reset to 0 so that a missing header is reported against no particular line.
    lineNumber = 0;
    // Text that is empty, or holds only blank and comment lines, fails here.
    if (!headerSeen) return fail("expected the header \"vxtrace 1\"");
    return trace;
}

std::optional<TouchTrace> loadTouchTrace(const std::string& path, TraceError* error) {
    std::string text;
    if (std::string why = pf::readRegularFile(path, text, kMaxTraceFileBytes); !why.empty()) {
        if (error) *error = {0, why};
        return std::nullopt;
    }
    return parseTouchTrace(text, error);
}

std::string formatTouchTrace(const TouchTrace& trace) {
    // defaults holds TraceTouch's default values. An option is written only when it differs from
    // its default, and parseTouchTrace fills an absent option with that same default.
    const TraceTouch defaults;
    std::string out = "vxtrace 1\n";
    for (const TraceLine& line : trace.lines) {
        appendNumber(out, line.time);
        if (line.kind == TraceLine::Kind::RecognizerState) {
            out += " state ";
            out += line.recognizer;
            out += " ";
            out += stateName(line.state);
            out += "\n";
            continue;
        }
        bool first = true;
        for (const TraceTouch& t : line.touches) {
            // Touches after the first are separated by " | ", the separator the tokenizer splits
            // on.
            out += first ? " " : " | ";
            first = false;
            out += std::to_string(t.id) + " " + phaseName(t.phase) + " ";
            appendNumber(out, t.location.x);
            out += " ";
            appendNumber(out, t.location.y);
            auto option = [&](const char* key, double value, double fallback) {
                // The comparison is exact, so any value differing from the default, however
                // slightly, is written out.
                if (value == fallback) return;
                out += " ";
                out += key;
                out += "=";
                appendNumber(out, value);
            };
            option("r", t.radius, defaults.radius);
            option("f", t.force, defaults.force);
            option("fmax", t.maximumForce, defaults.maximumForce);
            if (t.type != defaults.type) out += std::string(" type=") + typeName(t.type);
            option("alt", t.altitude, defaults.altitude);
            option("az", t.azimuth, defaults.azimuth);
            if (!t.coalesced.empty()) {
                out += " c=";
                for (size_t i = 0; i < t.coalesced.size(); ++i) {
                    if (i) out += ";";
                    appendNumber(out, t.coalesced[i].x);
                    out += ",";
                    appendNumber(out, t.coalesced[i].y);
                }
            }
        }
        out += "\n";
    }
    return out;
}

// ---- TouchTracePlayer ----

TouchTracePlayer::TouchTracePlayer(std::shared_ptr<pf::View> root, std::shared_ptr<pf::ManualClock> clock,
                                   TouchTrace trace, RecognizerLines mode)
    : dispatcher_(std::move(root)), clock_(std::move(clock)), trace_(std::move(trace)), mode_(mode),
      start_(clock_ ? clock_->now() : 0) {}

// Time is measured from the clock's reading when the player was built; without a clock it is 0.
double TouchTracePlayer::now() const { return clock_ ? clock_->now() - start_ : 0; }

void TouchTracePlayer::advanceTo(double traceTime) {
    if (!clock_) return;
    const double target = start_ + traceTime;
    // Each due item runs with the clock standing at its own due time. A loop that keeps posting
    // work due now would never let time move, so the steps are bounded.
    for (int guard = 0; guard < 1000000; ++guard) {
        auto due = pf::mainRunLoop().nextDueTime();
        if (!due || *due > target) break;
        // The clock is moved to each due time before that item runs, and never moved backwards.
        if (*due > clock_->now()) clock_->advance(*due - clock_->now());
        // After the advance, *due <= now holds, so the loop ends once a run executes nothing;
        // repeating would only see the same due time again.
        if (pf::mainRunLoop().runUntilIdle() == 0 && *due <= clock_->now()) break;
    }
    // The clock is brought to the target even when nothing was due, and the work that releases is
    // then run.
    if (target > clock_->now()) clock_->advance(target - clock_->now());
    pf::mainRunLoop().runUntilIdle();
}

bool TouchTracePlayer::step() {
    if (done()) return false;
    // next_ is advanced before the line plays, so a line that fails to match is not replayed.
    const TraceLine& line = trace_.lines[next_++];
    // Time is advanced before the line is played, so timers due before the line's time fire first.
    advanceTo(line.time);
    play_(line);
    return true;
}

void TouchTracePlayer::playUntil(double traceTime) {
    while (!done() && trace_.lines[next_].time <= traceTime) step();
    advanceTo(traceTime);
}

void TouchTracePlayer::playAll() {
    while (step()) {
    }
}

std::vector<pf::GestureRecognizer*> TouchTracePlayer::recognizersNamed_(const std::string& name) const {
    std::vector<pf::GestureRecognizer*> found;
    // Depth-first walk: each view's recognizers are collected before those of its subviews. Every
    // recognizer with the name is returned, not only the first.
    std::function<void(const pf::View&)> walk = [&](const pf::View& view) {
        for (const auto& r : view.gestureRecognizers()) {
            if (r->name() == name) found.push_back(r.get());
        }
        for (const auto& sub : view.subviews()) walk(*sub);
    };
    if (dispatcher_.root()) walk(*dispatcher_.root());
    return found;
}

std::vector<pf::TouchDispatcher::Contact> traceContacts(const TraceLine& line) {
    std::vector<pf::TouchDispatcher::Contact> contacts;
    traceContacts(line, contacts);
    return contacts;
}

void traceContacts(const TraceLine& line, std::vector<pf::TouchDispatcher::Contact>& contacts) {
    // Clearing first means a reused vector, such as the player's contacts_, carries nothing over;
    // a recognizer-state line leaves it empty.
    contacts.clear();
    if (line.kind != TraceLine::Kind::Touches) return;
    contacts.reserve(line.touches.size());
    for (const TraceTouch& t : line.touches) {
        pf::TouchDispatcher::Contact c;
        c.id = t.id;
        c.phase = t.phase;
        c.location = t.location;
        c.type = t.type;
        c.force = t.force;
        c.maximumPossibleForce = t.maximumForce;
        c.altitude = t.altitude;
        c.azimuth = t.azimuth;
        // The trace's radius becomes the contact's majorRadius, and maximumForce becomes
        // maximumPossibleForce.
        c.majorRadius = t.radius;
        c.coalesced = t.coalesced;
        contacts.push_back(std::move(c));
    }
}

void TouchTracePlayer::play_(const TraceLine& line) {
    if (line.kind == TraceLine::Kind::RecognizerState) {
        // A name that no recognizer has is recorded as a mismatch in both modes.
        auto recognizers = recognizersNamed_(line.recognizer);
        const std::string where = "line " + std::to_string(line.sourceLine) + ": ";
        if (recognizers.empty()) {
            mismatches_.push_back(where + "no recognizer named " + line.recognizer);
            return;
        }
        for (pf::GestureRecognizer* r : recognizers) {
            // In Drive mode the state is set on every matching recognizer; in the other mode each
            // one's state is compared, and every difference is recorded with the line number.
            if (mode_ == RecognizerLines::Drive) {
                r->setState(line.state);
            } else if (r->state() != line.state) {
                mismatches_.push_back(where + line.recognizer + " is " + stateName(r->state()) + ", the trace says " +
                                      stateName(line.state));
            }
        }
        return;
    }
    // contacts_ is reused from line to line to keep its capacity. The run loop runs after dispatch
    // so that work the touches post happens before the next line.
    traceContacts(line, contacts_);
    dispatcher_.dispatch(contacts_);
    pf::mainRunLoop().runUntilIdle();
}

}  // namespace vxtest
