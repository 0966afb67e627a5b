// Stroke preview lines: what the user draws, shown at once over the video frame until the
// desktop's own rendering of it arrives in the tiles.
//
// A line is a ring of fixed capacity holding the newest points of one stroke. Whenever the ring
// wraps, the point written into the last slot is written once more into slot 0, so the two
// segments that are drawn (oldest slot to the end, then slot 0 onwards) join without a gap:
//
//     auto line = TBSurfaceLine::surfaceLineWithCapacity(4);
//     for (uint32_t i = 1; i <= 4; ++i) line->addPoint(point(i));
//     // sequenceIndex 5, 4 points: slots 1..3 then slot 0 (a copy of point 4)
//
// Points fade out by their age once the desktop has acknowledged them (applyAlphaAging). Lines
// draw with the GL context current on the main thread; their GPU buffers are rebuilt lazily after
// any change. Main thread only; a copy() may go to another thread.
#pragma once

#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

class TBGLContext;

struct _TBVector2 {
    float x = 0;
    float y = 0;
    float& operator[](size_t i) { return i == 0 ? x : y; }
    float operator[](size_t i) const { return i == 0 ? x : y; }
};

struct _TBVector4 {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
    float& operator[](size_t i) { return i == 0 ? r : i == 1 ? g : i == 2 ? b : a; }
    float operator[](size_t i) const { return i == 0 ? r : i == 1 ? g : i == 2 ? b : a; }
};

// One point, uploaded to the GPU as it stands: 40 bytes.
struct TBSurfacePoint {
    uint32_t identifier = 0;  // the event's sequence number; grows along a line
    uint32_t padding = 0;
    double timestamp = 0;     // seconds since 2001-01-01 (pf::absoluteTimeNow); 0: not stamped yet
    _TBVector2 position;      // GL coordinates, -1 to 1, y up
    _TBVector4 color;
};
static_assert(sizeof(TBSurfacePoint) == 40, "points are uploaded as 40-byte records");
static_assert(offsetof(TBSurfacePoint, timestamp) == 8);
static_assert(offsetof(TBSurfacePoint, position) == 16);
static_assert(offsetof(TBSurfacePoint, color) == 24);

_TBVector4 TBSurfaceColorMake(float red, float green, float blue, float alpha);

class TBSurfaceLine {
public:
    static constexpr int64_t kDefaultCapacity = 128;
    // A line older than this whose points were never stamped gets them stamped to fade out.
    static constexpr double kForceFadeAge = 5.0;

    // nullptr, after an error line, for a capacity below 2: a one-slot ring would copy its seam
    // point forever and an empty one has no slot at all.
    static std::shared_ptr<TBSurfaceLine> surfaceLineWithCapacity(int64_t capacity);
    // A line of the default capacity, 128.
    static std::shared_ptr<TBSurfaceLine> surfaceLine() { return surfaceLineWithCapacity(kDefaultCapacity); }
    ~TBSurfaceLine();
    TBSurfaceLine(const TBSurfaceLine&) = delete;
    TBSurfaceLine& operator=(const TBSurfaceLine&) = delete;

    void addPoint(const TBSurfacePoint& point);
    // Overwrites the point with that identifier (and its seam copy); false when there is none.
    bool replacePointWithIdentifier(uint32_t identifier, const TBSurfacePoint& point);
    // The newest stored point with that identifier and its logical index (0 = oldest).
    std::optional<TBSurfacePoint> pointWithIdentifier(uint32_t identifier, int64_t* foundAtIndex = nullptr) const;
    std::optional<TBSurfacePoint> pointAtIndex(int64_t index) const;

    int64_t numberOfPoints() const;
    int64_t capacity() const { return capacity_; }
    int64_t sequenceIndex() const { return sequenceIndex_; }
    double modifiedTimestamp() const { return modifiedTimestamp_; }
    bool isCompleted() const { return completed_; }
    void setCompleted(bool completed) { completed_ = completed; }
    float lineWidth() const { return lineWidth_; }
    void setLineWidth(float width) { lineWidth_ = width; }

    // Recomputes every point's alpha from its age and the fade time; true when anything changed.
    bool applyAlphaAgingWithTimeInterval(double fadeTime);

    // Draws with the current GL context (the surface's, on its drawing thread).
    void draw();
    // A copy of the points and the look, without GPU buffers: what the surface hands its render
    // thread, which draws it (and lets it go) there.
    std::shared_ptr<TBSurfaceLine> copy() const;

    // The GPU side, for diagnostics: 0 until built by draw(), and again after any change.
    GLuint buffer0() const { return buffer0_; }
    GLuint buffer1() const { return buffer1_; }
    int32_t count0() const { return count0_; }
    int32_t count1() const { return count1_; }
    // The ring slot of logical point i.
    int64_t _storageIndexForPointIndex(int64_t index) const;

private:
    explicit TBSurfaceLine(int64_t capacity);
    bool addPointOnce(const TBSurfacePoint& point);
    void _setNeedsRedraw();
    void _setup();
    void _draw();
    void _invalidateBuffers();
    static void _setupBuffer(GLuint* buffer, GLuint* vao, const TBSurfacePoint* data, int32_t count);
    static void _drawBuffer(const GLuint* buffer, const GLuint* vao, int32_t count);
    static void _invalidateBuffer(GLuint* buffer, GLuint* vao);

    double modifiedTimestamp_ = 0;
    std::unique_ptr<TBSurfacePoint[]> points_;
    int64_t sequenceIndex_ = 0;
    GLuint buffer0_ = 0;
    GLuint buffer0_VAO_ = 0;
    int32_t count0_ = 0;
    GLuint buffer1_ = 0;
    GLuint buffer1_VAO_ = 0;
    int32_t count1_ = 0;
    bool completed_ = false;
    float lineWidth_ = 0;
    const int64_t capacity_;
    bool copy_ = false;
    // The context the GPU buffers were made in; they are deleted there.
    std::weak_ptr<TBGLContext> bufferContext_;
};
