/*
 * Validates binary property lists before a parser reads them, measures in-memory values against
 * the same expansion budget, rewrites one-byte strings holding NUL as two-byte strings, and bounds
 * XML element nesting. checkBinaryPlist hands the buffer to a Checker, whose run reads the trailer
 * and bounds the offset table. Its walk then goes depth-first over the graph, calling load for
 * each object's header and tracking per-object state and cost, so a shared object is walked once
 * but counted at every reference. measure applies the same cost of 64 bytes a node plus payload to
 * a Value, backing checkValueBounds and expandedSize; the last two functions are separate scans of
 * raw input.
 */
#include "Platform/Foundation/BinaryPlistCheck.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace pf {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;
// Flat cost charged per object in the expansion budget, added to its payload bytes; a 10-byte
// string costs 74.
constexpr uint64_t kNodeCost = 64;

// Big-endian unsigned read of n bytes, so n must be at most 8 and all n bytes in range; bytes 01
// 02 with n = 2 give 258.
uint64_t readBE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Used for UID widths, which must be a power of two up to 8, unlike table widths.
bool validIntSize(uint64_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }
// Offsets and references take as many bytes as their largest value needs: libplist writes three
// for a file between 64 KiB and 16 MiB.
bool validTableIntSize(uint64_t n) { return n >= 1 && n <= 8; }

// Clamps instead of wrapping, so an oversized total still compares above any budget; UINT64_MAX -
// 5 plus 10 gives UINT64_MAX.
uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Header of one object as load fills it: payload and bytes are set only for data and strings,
// refCount and refs only for arrays and dictionaries; every other type leaves zeros.
struct PlistObject {
    uint8_t type = 0;
    uint64_t payload = 0;     // bytes of string/data payload, for the expansion budget
    const uint8_t* bytes = nullptr;  // start of that payload
    uint64_t refCount = 0;    // child references (dictionary: keys and values)
    const uint8_t* refs = nullptr;
};

// One-shot validator over a borrowed buffer; run must come first, since it sets the
// trailer-derived fields that load and walk rely on.
class Checker {
public:
    Checker(const uint8_t* data, size_t length, const PlistBounds& bounds)
        : data_(data), length_(length), bounds_(bounds) {}

    bool run(std::string& why) {
        // The smallest possible file is the 8-byte header, one object marker and the 32-byte
        // trailer: 41 bytes.
        if (length_ < kHeaderSize + 1 + kTrailerSize) return fail(why, "too short");
        if (length_ > kMaxPlistInput) return fail(why, "too large");
        if (std::memcmp(data_, "bplist00", kHeaderSize) != 0) return fail(why, "bad signature");
        const uint8_t* trailer = data_ + length_ - kTrailerSize;
        // Trailer layout: byte 6 is the offset-table entry width, byte 7 the reference width, then
        // three 8-byte big-endian fields: object count, root index and table start.
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        numObjects_ = readBE(trailer + 8, 8);
        uint64_t root = readBE(trailer + 16, 8);
        uint64_t tableOffset = readBE(trailer + 24, 8);
        if (!validTableIntSize(offsetSize_) || !validTableIntSize(refSize_)) return fail(why, "bad integer sizes");
        if (numObjects_ == 0 || root >= numObjects_) return fail(why, "bad object count or root");
        const uint64_t trailerStart = length_ - kTrailerSize;
        if (tableOffset < kHeaderSize || tableOffset > trailerStart) return fail(why, "bad offset table");
        // Division avoids overflow: with 100 bytes between table and trailer and 3-byte entries,
        // at most 33 objects fit. offsetSize_ is nonzero by the check above.
        if (numObjects_ > (trailerStart - tableOffset) / offsetSize_) return fail(why, "offset table out of range");
        // Objects must lie between the header and the offset table; load bounds every object
        // against this end.
        objectsEnd_ = tableOffset;
        table_ = data_ + tableOffset;

        // Both vectors are indexed by object number, so their size is bounded by the table bytes
        // actually present.
        state_.assign(numObjects_, 0);
        cost_.assign(numObjects_, 0);
        return walk(root, why);
    }

private:
    bool fail(std::string& why, const char* text) {
        why = text;
        return false;
    }

    // Reads the object header at index `i`; false when anything lies out of bounds.
    bool load(uint64_t i, PlistObject& o, std::string& why) {
        // The entry is in range because i is below numObjects_, which run bounded against the
        // table.
        uint64_t offset = readBE(table_ + i * offsetSize_, offsetSize_);
        if (offset < kHeaderSize || offset >= objectsEnd_) return fail(why, "object offset out of range");
        const uint8_t* p = data_ + offset;
        // Bytes from the marker up to the table; every width and length read below is checked
        // against it.
        uint64_t remaining = objectsEnd_ - offset;
        uint8_t marker = *p++;
        remaining -= 1;
        o.type = marker >> 4;
        uint8_t info = marker & 0x0F;

        // A low nibble of 0xF means the length follows as an integer object whose marker 0x1n
        // gives a width of 2^n bytes, n at most 3; 0x11 then 01 2C gives 300. Any other nibble is
        // the length itself, 0 to 14.
        auto readLength = [&](uint64_t& len) {
            if (info != 0x0F) {
                len = info;
                return true;
            }
            if (1 > remaining) return false;
            uint8_t intMarker = *p++;
            remaining -= 1;
            if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return false;
            size_t n = size_t(1) << (intMarker & 0x0F);
            if (n > remaining) return false;
            len = readBE(p, n);
            p += n;
            remaining -= n;
            return true;
        };

        uint64_t len = 0;
        switch (o.type) {
            case 0x0:
                // Only 0x08 and 0x09 (false and true) are accepted among the simple objects.
                if (info != 0x8 && info != 0x9) return fail(why, "unsupported simple object");
                return true;
            case 0x1:
                // The integer takes 2^info bytes, up to 16, and they must lie before the table.
                if (info > 4 || (uint64_t(1) << info) > remaining) return fail(why, "bad integer");
                return true;
            case 0x2:
            case 0x3:
                // Info 2 or 3 means 4 or 8 bytes.
                if ((info != 2 && info != 3) || (uint64_t(1) << info) > remaining) return fail(why, "bad real or date");
                return true;
            case 0x4:
            case 0x5:
                // For data and the one-byte string, len counts bytes.
                if (!readLength(len) || len > remaining) return fail(why, "data or string out of range");
                o.payload = len;
                o.bytes = p;
                // The one-byte string form holds ASCII only.
                if (o.type == 0x5)
                    for (uint64_t k = 0; k < len; ++k)
                        if (p[k] >= 0x80) return fail(why, "non-ASCII byte in an ASCII string");
                return true;
            case 0x6:
                // The length counts UTF-16 units of two bytes each; dividing remaining instead of
                // doubling len avoids overflow, so payload never exceeds remaining.
                if (!readLength(len) || len > remaining / 2) return fail(why, "string out of range");
                o.payload = len * 2;
                o.bytes = p;
                return true;
            case 0x8:
                // A UID takes info + 1 bytes, which must be 1, 2, 4 or 8.
                if (!validIntSize(uint64_t(info) + 1) || uint64_t(info) + 1 > remaining) return fail(why, "bad UID");
                return true;
            case 0xA:
                // len references of refSize_ bytes each; division again avoids overflow.
                if (!readLength(len) || len > remaining / refSize_) return fail(why, "array out of range");
                o.refCount = len;
                o.refs = p;
                return true;
            case 0xD:
                // A dictionary stores len key references then len value references, so refCount is
                // 2 * len and walk treats the first half as keys.
                if (!readLength(len) || len > remaining / refSize_ / 2) return fail(why, "dictionary out of range");
                o.refCount = len * 2;
                o.refs = p;
                return true;
            default:
                return fail(why, "unsupported object type");
        }
    }

    // libplist aborts on a dictionary key with a NUL character in it.
    bool isKeyString(uint64_t i) {
        // Loads the key's header with a discarded reason, so a malformed key reads as not a
        // string. A one-byte key fails on any zero byte, a UTF-16 key on any aligned zero unit.
        PlistObject o;
        std::string ignored;
        if (!load(i, o, ignored)) return false;
        if (o.type == 0x5) return std::memchr(o.bytes, 0, o.payload) == nullptr;
        if (o.type != 0x6) return false;
        for (uint64_t k = 0; k + 1 < o.payload; k += 2)
            if (o.bytes[k] == 0 && o.bytes[k + 1] == 0) return false;
        return true;
    }

    // Depth-first over the graph with an explicit stack: cycle check, depth limit and the
    // expanded-size budget (each object's cost computed once, counted at every reference).
    bool walk(uint64_t root, std::string& why) {
        // One object on the current path: next is the next reference to visit; cost is its own
        // cost plus that of the children done so far.
        struct Frame {
            uint64_t index;
            PlistObject object;
            uint64_t next = 0;
            uint64_t cost = 0;
        };
        std::vector<Frame> stack;
        // Marks the object as on the path before any child is read, which is what lets a
        // back-reference show up as a cycle.
        auto enter = [&](uint64_t i) {
            Frame f{i, {}};
            if (!load(i, f.object, why)) return false;
            f.cost = saturatingAdd(kNodeCost, f.object.payload);
            state_[i] = 1;
            stack.push_back(f);
            return true;
        };
        if (!enter(root)) return false;
        while (!stack.empty()) {
            Frame& top = stack.back();
            // All references visited: the object is finished, its total cost is cached and added
            // to its parent's.
            if (top.next == top.object.refCount) {
                state_[top.index] = 2;
                cost_[top.index] = top.cost;
                uint64_t c = top.cost;
                stack.pop_back();
                // The root's total is compared with the budget only here; a budget of 1000 and a
                // root costing 1064 fails.
                if (stack.empty()) return c <= bounds_.maxExpandedBytes || fail(why, "expands too large");
                Frame& parent = stack.back();
                parent.cost = saturatingAdd(parent.cost, c);
                if (parent.cost > bounds_.maxExpandedBytes) return fail(why, "expands too large");
                continue;
            }
            uint64_t r = top.next++;
            uint64_t child = readBE(top.object.refs + r * refSize_, refSize_);
            if (child >= numObjects_) return fail(why, "object reference out of range");
            // Only the first half of a dictionary's references are keys.
            if (top.object.type == 0xD && r < top.object.refCount / 2 && !isKeyString(child))
                return fail(why, "dictionary key is not a string");
            if (state_[child] == 1) return fail(why, "object references itself");
            // A finished object reached again adds its cached cost without another walk; an array
            // of three references to one 10-byte string costs 64 + 3 * 74 = 286.
            if (state_[child] == 2) {
                top.cost = saturatingAdd(top.cost, cost_[child]);
                if (top.cost > bounds_.maxExpandedBytes) return fail(why, "expands too large");
                continue;
            }
            // The stack size is the depth of the next child; a negative maxDepth counts as 0. With
            // maxDepth 2, children at depths 1 and 2 are entered and one at depth 3 fails.
            if (stack.size() > static_cast<size_t>(std::max(bounds_.maxDepth, 0))) return fail(why, "nested too deeply");
            if (!enter(child)) return false;
        }
        return true;
    }

    const uint8_t* data_;
    size_t length_;
    PlistBounds bounds_;
    uint8_t offsetSize_ = 0;
    uint8_t refSize_ = 0;
    uint64_t numObjects_ = 0;
    uint64_t objectsEnd_ = 0;
    const uint8_t* table_ = nullptr;
    std::vector<uint8_t> state_;  // 0 unseen, 1 on the current path, 2 done
    // Total cost of each finished object, meaningful only where state_ is 2.
    std::vector<uint64_t> cost_;
};

}  // namespace

// Null input fails with "no input"; otherwise a fresh Checker validates, and the reason is copied
// out only on failure and only when why is not null.
bool checkBinaryPlist(const uint8_t* bytes, size_t length, std::string* why, const PlistBounds& bounds) {
    std::string reason;
    bool ok = bytes != nullptr && Checker(bytes, length, bounds).run(reason);
    if (!ok && why) *why = bytes ? reason : "no input";
    return ok;
}

namespace {

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A string's payload as the binary form could hold it at most: its bytes when ASCII, else two
// bytes for each (a UTF-16 unit never stands for fewer than one UTF-8 byte).
uint64_t stringCost(const std::string& s) { return kNodeCost + (isAscii(s) ? s.size() : 2 * uint64_t(s.size())); }

// The tree's cost, or a value above the budget once it is exceeded; recursion is bounded by
// maxDepth.
bool measure(const Value& v, int depth, const PlistBounds& bounds, uint64_t& total, std::string& why) {
    // Null values add nothing and skip the depth check.
    if (v.isNull()) return true;  // left out when written
    // The top value is depth 0, so values down to depth maxDepth are measured.
    if (depth > bounds.maxDepth) {
        why = "nested too deeply";
        return false;
    }
    switch (v.kind()) {
        case Value::Kind::String:
            total = saturatingAdd(total, stringCost(v.asString()));
            break;
        case Value::Kind::Data:
            total = saturatingAdd(total, kNodeCost + v.asData().size());
            break;
        case Value::Kind::Array:
            total = saturatingAdd(total, kNodeCost);
            for (const Value& item : v.asArray())
                if (!measure(item, depth + 1, bounds, total, why)) return false;
            break;
        case Value::Kind::Dictionary:
            total = saturatingAdd(total, kNodeCost);
            for (const auto& [key, item] : v.asDictionary()) {
                // A null entry is skipped together with its key, so the key costs nothing either.
                if (item.isNull()) continue;
                total = saturatingAdd(total, stringCost(key));
                if (!measure(item, depth + 1, bounds, total, why)) return false;
            }
            break;
        default:
            // Other scalars cost one node with no payload.
            total = saturatingAdd(total, kNodeCost);
            break;
    }
    // The total is shared across the whole recursion, so this check after each node stops the walk
    // as soon as the budget is passed.
    if (total > bounds.maxExpandedBytes) {
        why = "expands too large";
        return false;
    }
    return true;
}

void appendBE(std::vector<uint8_t>& out, uint64_t v, size_t n) {
    // Writes the low n bytes of v, most significant first; 0x0102 with n = 2 appends 01 02.
    for (size_t i = n; i-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

bool checkValueBounds(const Value& value, const PlistBounds& bounds, std::string* why) {
    uint64_t total = 0;
    std::string reason;
    bool ok = measure(value, 0, bounds, total, reason);
    if (!ok && why) *why = reason;
    return ok;
}

// The depth limit of INT_MAX and a budget of UINT64_MAX keep measure from stopping on either
// limit, so the result is ignored; saturation caps the total at UINT64_MAX.
uint64_t expandedSize(const Value& value) {
    uint64_t total = 0;
    std::string reason;
    measure(value, 0, PlistBounds{INT_MAX, UINT64_MAX}, total, reason);
    return total;
}

// Meant for a buffer that checkBinaryPlist accepted: the trailer and offset table are read here
// without bounds checks of their own.
std::vector<uint8_t> widenStringsHoldingNul(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length < kHeaderSize + 1 + kTrailerSize) return {};
    const uint8_t* trailer = bytes + length - kTrailerSize;
    const size_t offsetSize = trailer[6];
    const uint64_t count = readBE(trailer + 8, 8);
    const uint64_t tableOffset = readBE(trailer + 24, 8);
    // Copied so that entries can point at rewritten strings.
    std::vector<uint64_t> offsets(count);
    for (uint64_t i = 0; i < count; ++i) offsets[i] = readBE(bytes + tableOffset + i * offsetSize, offsetSize);

    // The objects stay where they are; each one-byte string that holds a NUL gets a two-byte twin
    // after them, and the offset table (rewritten with 8-byte entries) points at the twin.
    std::vector<uint8_t> out(bytes, bytes + tableOffset);
    bool widened = false;
    for (uint64_t i = 0; i < count; ++i) {
        // Objects the root does not reach were never checked: bounds first.
        if (offsets[i] < kHeaderSize || offsets[i] >= tableOffset) continue;
        const uint8_t* p = bytes + offsets[i];
        // Bytes after the marker up to the table.
        const uint64_t room = tableOffset - offsets[i] - 1;
        if ((*p >> 4) != 0x5) continue;
        uint64_t len = *p & 0x0F;
        const uint8_t* text = p + 1;
        if (len == 0x0F) {
            // Same extended-length rule as load; any object that does not fit is left alone.
            if (room < 1 || (p[1] >> 4) != 0x1 || (p[1] & 0x0F) > 3) continue;
            size_t n = size_t(1) << (p[1] & 0x0F);
            if (room < 1 + n) continue;
            len = readBE(p + 2, n);
            text = p + 2 + n;
            if (len > room - 1 - n) continue;
        } else if (len > room) {
            continue;
        }
        if (std::memchr(text, 0, len) == nullptr) continue;
        widened = true;
        // The twin goes at the current end of out, which starts as a copy of everything before the
        // old table.
        offsets[i] = out.size();
        // Short lengths go in the marker nibble; longer ones use 0x6F, the integer marker 0x13 and
        // an 8-byte length, so 20 appends 6F 13 then seven zero bytes and 14.
        if (len < 0x0F) {
            out.push_back(static_cast<uint8_t>(0x60 | len));
        } else {
            out.push_back(0x6F);
            out.push_back(0x13);
            appendBE(out, len, 8);
        }
        // Each byte becomes a big-endian UTF-16 unit with a zero high byte.
        for (uint64_t k = 0; k < len; ++k) appendBE(out, text[k], 2);
    }
    // Empty tells the caller to keep the original buffer.
    if (!widened) return {};
    const uint64_t newTable = out.size();
    // Entries widen to 8 bytes so every new offset fits.
    for (uint64_t offset : offsets) appendBE(out, offset, 8);
    out.insert(out.end(), trailer, trailer + kTrailerSize);
    uint8_t* newTrailer = out.data() + out.size() - kTrailerSize;
    // The copied trailer keeps count, root and reference width; only the offset width and table
    // start change.
    newTrailer[6] = 8;
    for (size_t k = 0; k < 8; ++k) newTrailer[24 + k] = static_cast<uint8_t>(newTable >> (8 * (7 - k)));
    return out;
}

bool checkXmlPlistNesting(std::string_view xml, int maxDepth) {
    // Counts open elements; comments, CDATA, processing instructions and declarations do not nest.
    const int limit = maxDepth + 2;  // <plist> and a scalar element inside the deepest container
    int depth = 0;
    size_t i = 0;
    const size_t n = xml.size();
    // Moves i past the next occurrence of end, or to the end of input when there is none.
    auto skipPast = [&](std::string_view end) {
        size_t e = xml.find(end, i);
        i = e == std::string_view::npos ? n : e + end.size();
    };
    while (i < n) {
        size_t lt = xml.find('<', i);
        if (lt == std::string_view::npos) break;
        i = lt + 1;
        std::string_view rest = xml.substr(i);
        if (rest.substr(0, 3) == "!--") {
            skipPast("-->");
        } else if (rest.substr(0, 8) == "![CDATA[") {
            skipPast("]]>");
        } else if (!rest.empty() && (rest[0] == '?' || rest[0] == '!')) {
            skipPast(">");
        } else if (!rest.empty() && rest[0] == '/') {
            // Closing tags lower the depth, never below zero.
            if (depth > 0) --depth;
            skipPast(">");
        } else {
            size_t gt = xml.find('>', i);
            if (gt == std::string_view::npos) break;
            // Self-closing elements such as <true/> add no depth. With maxDepth 1 the limit is 3:
            // plist, array, string passes and a fourth open element fails.
            bool selfClosing = gt > i && xml[gt - 1] == '/';
            if (!selfClosing && ++depth > limit) return false;
            i = gt + 1;
        }
    }
    return true;
}

}  // namespace pf
