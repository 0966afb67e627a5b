/*
 * Reads and writes the 40-byte record's little-endian fields by byte offset and renders records as
 * log text. Each multi-byte accessor first checks with fits that the whole field lies inside the
 * record, so a bad offset reads 0 or writes nothing. The float accessors go through the 32-bit
 * ones and carry the float's bits unchanged. TBEventDescription adds the sequence number to
 * TBEventTypeDescription, which reads only the fields named for that type.
 */
#include "Event/Stream/TBEventStruct.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Checks size against the record first so the subtraction cannot wrap; computing offset + size
// could overflow near UINT32_MAX. Example: offset 38, size 4 gives 38 <= 36, false; offset 36,
// size 4 is the last four bytes and passes.
bool fits(uint32_t offset, uint32_t size) { return size <= kTBEventStructSize && offset <= kTBEventStructSize - size; }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Output past 255 characters is cut off, since vsnprintf writes at most sizeof text bytes
// including the terminator.
std::string format(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

}  // namespace

uint16_t TBEventStruct::u16At(uint32_t offset) const {
    if (!fits(offset, 2)) return 0;
    // The byte at offset is the low half; both bytes promote to int before the shift, so the high
    // byte survives until the cast. Example: 0x34, 0x12 read as 0x1234.
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void TBEventStruct::setU16At(uint32_t offset, uint16_t value) {
    if (!fits(offset, 2)) return;
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

uint32_t TBEventStruct::u32At(uint32_t offset) const {
    if (!fits(offset, 4)) return 0;
    // Each byte is widened to 32 bits before shifting; shifting a promoted int by 24 could reach
    // its sign bit.
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void TBEventStruct::setU32At(uint32_t offset, uint32_t value) {
    if (!fits(offset, 4)) return;
    for (int i = 0; i < 4; i++) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

float TBEventStruct::floatAt(uint32_t offset) const {
    // An out-of-range offset gives bits 0, which become +0.0f; memcpy reinterprets the bits
    // without a pointer cast.
    uint32_t bits = u32At(offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void TBEventStruct::setFloatAt(uint32_t offset, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    setU32At(offset, bits);
}

std::string TBEventDescription(const TBEventStruct* event) {
    if (!event) return "[NULL event]";
    // Printed signed, so a sequence number above INT32_MAX shows negative: 0xFFFFFFFF prints as
    // #-1.
    return "[#" + std::to_string(static_cast<int32_t>(event->sequenceNumber())) + " " + TBEventTypeDescription(event) +
           "]";
}

std::string TBEventTypeDescription(const TBEventStruct* event) {
    if (!event) return "[NULL event]";
    const TBEventStruct& e = *event;
    auto f = [&](uint32_t offset) { return static_cast<double>(e.floatAt(offset)); };
    // Types without a case, among them the eraser types 4 to 6, pan end (9) and character (29),
    // fall to default.
    switch (e.type()) {
        case TBEventPenDownType: return "TBEventPenDownType";
        case TBEventPenDraggedType:
            return format("TBEventPenDraggedType(%2.3f, %2.3f p:%2.3f)", f(kTBEventPenX), f(kTBEventPenY),
                          f(kTBEventPenPressure));
        case TBEventStokeEnd: return "TBEventStokeEnd";
        case TBEventPanBeginType: return "TBEventPanBeginType";
        case TBEventPanMovedType:
            return format("TBEventPanMovedType( {%2.3f, %2.3f} => {%2.3f, %2.3f} )", f(kTBEventPanPreviousX),
                          f(kTBEventPanPreviousY), f(kTBEventPanX), f(kTBEventPanY));
        case TBEventPinchBeginType: return "TBEventPinchBeginType";
        case TBEventPinchMovedType: return "TBEventPinchMovedType";
        case TBEventPinchEndedType: return "TBEventPinchEndedType";
        case TBEventSelectionWillMove: return "TBEventSelectionWillMove";
        case TBEventSelectionMoving:
            return format("TBEventSelectionMoving(%2.2f, %2.2f)", f(kTBEventOffsetX), f(kTBEventOffsetY));
        case TBEventSelectionDidMove:
            return format("TBEventSelectionDidMove(%2.2f, %2.2f)", f(kTBEventOffsetX), f(kTBEventOffsetY));
        case TBEventSelectionDidCancelMove: return "TBEventSelectionDidCancelMove";
        case TBEventSelectionWillPinchType: return "TBEventSelectionWillPinchType";
        case TBEventSelectionPinching:
            return format("TBEventSelectionPinching(%2.2f, %2.2f) : %2.2f", f(kTBEventPointX), f(kTBEventPointY),
                          f(kTBEventPointScale));
        case TBEventSelectionDidPinchType: return "TBEventSelectionDidPinchType";
        case TBEventSelectionDidCancelPinchType: return "TBEventSelectionDidCancelPinchType";
        case TBEventSelectionFullscreen:
            return format("TBEventSelectionFullscreen(%2.2f, %2.2f)", f(kTBEventPointX), f(kTBEventPointY));
        case TBEventSelectionZoom100:
            return format("TBEventSelectionZoom100(%2.2f, %2.2f)", f(kTBEventPointX), f(kTBEventPointY));
        case TBEventSelectionZoomIn:
            return format("TBEventSelectionZoomIn(%2.2f, %2.2f)", f(kTBEventPointX), f(kTBEventPointY));
        case TBEventSelectionZoomOut:
            return format("TBEventSelectionZoomOut(%2.2f, %2.2f)", f(kTBEventPointX), f(kTBEventPointY));
        case TBEventButton: return format("TBEventButton(%d)", e.u8At(kTBEventButtonIndex));
        case TBEventKey:
            // A modifiers-only event shows its code kTBEventKeyCodeNone as FFFF.
            return format("TBEventKey(%X mod:%X up:%d)", e.u16At(kTBEventKeyCode), e.u32At(kTBEventKeyModifiers),
                          static_cast<int32_t>(e.u32At(kTBEventKeyState)));
        case TBEventKeyCombo:
            return format("TBEventKeyCombo(%d mod:%X)", e.u16At(kTBEventKeyCode), e.u32At(kTBEventKeyModifiers));
        // A zeroed record prints "Event type:0"; the all-0x21 end record prints "Event type:33".
        default: return format("Event type:%d", e.type());
    }
}
