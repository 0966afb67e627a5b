// The 40-byte event record and the layouts of everything on the event channel.
//
// A record is kept as its wire bytes, so rings and windows copy it whole; the accessors read and
// write its little-endian fields.
//
//   record:  0 u32 sequence number | 4 u8 type | 5 three zero bytes | 8 payload of 32 bytes
//   window:  u32 first sequence number, the records in order, the end record (all 40 bytes 0x21)
//   ack:     u32 sequence number following the last record the receiving side holds
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t kTBEventStructSize = 40;
inline constexpr uint8_t kTBEventEndSentinelByte = 0x21;

// Message types on the event channel.
inline constexpr uint8_t kTBEventMessageTypeAck = 1;
inline constexpr uint8_t kTBEventMessageTypeWindow = 2;

enum TBEventType : uint8_t {
    TBEventPenDownType = 1,
    TBEventPenDraggedType = 2,
    TBEventStokeEnd = 3,
    TBEventEraserDownType = 4,
    TBEventEraserDraggedType = 5,
    TBEventEraserUpType = 6,
    TBEventPanBeginType = 7,
    TBEventPanMovedType = 8,
    TBEventPanEndedType = 9,
    TBEventPinchBeginType = 10,
    TBEventPinchMovedType = 11,
    TBEventPinchEndedType = 12,
    TBEventSelectionWillMove = 13,
    TBEventSelectionMoving = 14,
    TBEventSelectionDidMove = 15,
    TBEventSelectionDidCancelMove = 16,
    TBEventSelectionWillPinchType = 17,
    TBEventSelectionPinching = 18,
    TBEventSelectionDidPinchType = 19,
    TBEventSelectionDidCancelPinchType = 20,
    TBEventSelectionFullscreen = 21,
    TBEventSelectionZoom100 = 22,
    TBEventSelectionZoomIn = 23,
    TBEventSelectionZoomOut = 24,
    TBEventEnterMoveAndZoomType = 25,
    TBEventExitMoveAndZoomType = 26,
    TBEventMoveAndZoom100Type = 27,
    TBEventButton = 28,
    TBEventCharacterType = 29,
    TBEventKey = 30,
    TBEventKeyCombo = 31,
    TBEventActionType = 32,  // desktop to tablet
    TBEventEndSentinelType = 33,
};

// Field offsets inside the record, by payload layout. Bytes a layout does not name stay zero;
// size-relative values are divided by the input view's width (x) and height (y).
enum : uint32_t {
    kTBEventSequenceOffset = 0,
    kTBEventTypeOffset = 4,
    kTBEventPayloadOffset = 8,
    kTBEventPayloadSize = 32,

    // pen and eraser (types 1 to 6): f32 x, y (normalised), pressure, tilt x, tilt y; u8 tap count
    kTBEventPenX = 8,
    kTBEventPenY = 12,
    kTBEventPenPressure = 24,
    kTBEventPenTiltX = 28,
    kTBEventPenTiltY = 32,
    kTBEventPenTapCount = 36,
    // pan (7 to 9): f32 x, y, previous x, y (normalised; 0 without a previous event), velocity x, y
    kTBEventPanX = 8,
    kTBEventPanY = 12,
    kTBEventPanPreviousX = 16,
    kTBEventPanPreviousY = 20,
    kTBEventPanVelocityX = 24,
    kTBEventPanVelocityY = 28,
    // pinch (10 to 12): f32 point A x, y, point B x, y (normalised), scale, velocity
    kTBEventPinchAX = 8,
    kTBEventPinchAY = 12,
    kTBEventPinchBX = 16,
    kTBEventPinchBY = 20,
    kTBEventPinchScale = 24,
    kTBEventPinchVelocity = 28,
    // offset (14, 15): f32 x, y, size-relative
    kTBEventOffsetX = 8,
    kTBEventOffsetY = 12,
    // point (17, 23, 24) and point and scale (18, 19, 22): f32 x, y (normalised); f32 scale
    kTBEventPointX = 8,
    kTBEventPointY = 12,
    kTBEventPointScale = 24,
    // button (28): u8 index
    kTBEventButtonIndex = 8,
    // key (30): u32 modifier flags, u16 key code, u32 state (0 down, 1 up)
    kTBEventKeyModifiers = 8,
    kTBEventKeyCode = 12,
    kTBEventKeyState = 16,
    // key combination (31): the 8 bytes of the shortcut's key combo
    kTBEventKeyCombo = 8,
    kTBEventKeyComboSize = 8,
    // character (29): one byte
    kTBEventCharacter = 8,
    // action (32): u32 action code
    kTBEventActionCode = 8,
};

inline constexpr uint16_t kTBEventKeyCodeNone = 0xFFFF;  // modifiers only
inline constexpr uint32_t kTBEventKeyStateDown = 0;
inline constexpr uint32_t kTBEventKeyStateUp = 1;

struct TBEventStruct {
    uint8_t bytes[kTBEventStructSize] = {};

    uint32_t sequenceNumber() const { return u32At(kTBEventSequenceOffset); }
    void setSequenceNumber(uint32_t sequence) { setU32At(kTBEventSequenceOffset, sequence); }
    uint8_t type() const { return bytes[kTBEventTypeOffset]; }
    void setType(uint8_t type) { bytes[kTBEventTypeOffset] = type; }

    // Fields at record offsets; an offset whose field would run past the record reads 0 and
    // writes nothing.
    uint8_t u8At(uint32_t offset) const { return offset < kTBEventStructSize ? bytes[offset] : 0; }
    void setU8At(uint32_t offset, uint8_t value) {
        if (offset < kTBEventStructSize) bytes[offset] = value;
    }
    uint16_t u16At(uint32_t offset) const;
    void setU16At(uint32_t offset, uint16_t value);
    uint32_t u32At(uint32_t offset) const;
    void setU32At(uint32_t offset, uint32_t value);
    float floatAt(uint32_t offset) const;
    void setFloatAt(uint32_t offset, float value);

    bool operator==(const TBEventStruct&) const = default;
};
static_assert(sizeof(TBEventStruct) == kTBEventStructSize);

// "[#12 TBEventPanBeginType]"; "[NULL event]" for no record.
std::string TBEventDescription(const TBEventStruct* event);
// The type's name, with the fields that matter for the logs of the common types.
std::string TBEventTypeDescription(const TBEventStruct* event);
