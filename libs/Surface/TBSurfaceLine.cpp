/*
 * Keeps a stroke as a fixed-capacity ring of points and draws it as GL line strips with alpha
 * blending. Points are appended until the line is completed, can be found and replaced by
 * identifier, and fade by age. Each redrawing change drops the GPU buffers; draw() rebuilds them
 * in the current context and records that context, so later deletion happens there. Once the ring
 * wraps, the oldest points sit at the back of storage and the newest at the front, so the line is
 * uploaded as two strips that share a repeated point.
 */
#include "Surface/TBSurfaceLine.h"

#include <algorithm>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/View.h"
#include "Surface/TBSurfaceGL.h"

namespace {

// Runs fn with the context that owns a line's GPU objects current, then puts the caller's context
// back. Without that context the objects went with it and there is nothing to delete.
template <class Fn>
bool inContext(const std::weak_ptr<TBGLContext>& owner, Fn&& fn) {
    auto context = owner.lock();
    if (!context) return false;
    auto previous = TBGLContext::current();
    if (!context->isCurrent() && !context->makeCurrent()) return false;
    fn();
    // The earlier context is restored only if there was one; otherwise the owner stays current on
    // this thread.
    if (previous && previous != context) previous->makeCurrent();
    return true;
}

}  // namespace

_TBVector4 TBSurfaceColorMake(float red, float green, float blue, float alpha) { return {red, green, blue, alpha}; }

std::shared_ptr<TBSurfaceLine> TBSurfaceLine::surfaceLineWithCapacity(int64_t capacity) {
    // At capacity 1 every point would wrap the ring, and the wrap step would repeat the point
    // without end.
    if (capacity < 2) {
        TBLogError(TB_FUNC, "A line needs a capacity of at least 2, not %lld", static_cast<long long>(capacity));
        return nullptr;
    }
    return std::shared_ptr<TBSurfaceLine>(new TBSurfaceLine(capacity));
}

TBSurfaceLine::TBSurfaceLine(int64_t capacity)
    : modifiedTimestamp_(pf::absoluteTimeNow()),
      points_(new TBSurfacePoint[static_cast<size_t>(capacity)]),
      lineWidth_(static_cast<float>(3.0 * pf::Screen::scale())),
      capacity_(capacity) {}

TBSurfaceLine::~TBSurfaceLine() {
    _invalidateBuffers();
    // A drawing's copy goes with every frame: not worth a line of the log.
    if (!copy_) TBLog(TB_FUNC, "%s", "");
}

std::shared_ptr<TBSurfaceLine> TBSurfaceLine::copy() const {
    std::shared_ptr<TBSurfaceLine> line(new TBSurfaceLine(capacity_));
    // The whole ring is copied, unused slots included; GPU buffers are not, so the copy builds its
    // own when drawn.
    std::copy(points_.get(), points_.get() + capacity_, line->points_.get());
    line->sequenceIndex_ = sequenceIndex_;
    line->modifiedTimestamp_ = modifiedTimestamp_;
    line->completed_ = completed_;
    line->lineWidth_ = lineWidth_;
    line->copy_ = true;
    return line;
}

// Before the ring wraps, each stored point counts; after, all capacity slots do, the repeated
// point included.
int64_t TBSurfaceLine::numberOfPoints() const { return sequenceIndex_ < capacity_ ? sequenceIndex_ : capacity_; }

int64_t TBSurfaceLine::_storageIndexForPointIndex(int64_t index) const {
    // Maps a logical index, where 0 is the oldest point, to a slot. At capacity 4 and
    // sequenceIndex 6, indices 0 to 3 map to slots 2, 3, 0 and 1.
    return (index + sequenceIndex_ - numberOfPoints()) % capacity_;
}

void TBSurfaceLine::addPoint(const TBSurfacePoint& point) {
    if (addPointOnce(point)) _setNeedsRedraw();
}

bool TBSurfaceLine::addPointOnce(const TBSurfacePoint& point) {
    // The timestamp is refreshed even when the point is refused.
    modifiedTimestamp_ = pf::absoluteTimeNow();
    if (completed_) {
        TBLogError(TB_FUNC, "Cannot add points to a line marked completed");
        return false;
    }
    // At capacity 4, the fourth point p3 lands in slot 3 and sequenceIndex reaches 4, so p3 is
    // repeated into slot 0, leaving 5; the next point p4 goes to slot 1.
    points_[static_cast<size_t>(sequenceIndex_ % capacity_)] = point;
    ++sequenceIndex_;
    // The ring wrapped: repeat the point in slot 0 so the two drawn segments meet.
    if (sequenceIndex_ % capacity_ == 0) addPointOnce(point);
    return true;
}

std::optional<TBSurfacePoint> TBSurfaceLine::pointWithIdentifier(uint32_t identifier, int64_t* foundAtIndex) const {
    int64_t n = numberOfPoints();
    if (n == 0) return std::nullopt;
    // The search stops early for an identifier below the oldest point's or above the newest
    // point's.
    if (identifier < points_[static_cast<size_t>(_storageIndexForPointIndex(0))].identifier) {
        TBLog(TB_FUNC, "Cannot find point to match in line - Beyond scope <");
        return std::nullopt;
    }
    if (identifier > points_[static_cast<size_t>(_storageIndexForPointIndex(n - 1))].identifier) {
        TBLog(TB_FUNC, "Cannot find point to match in line - Beyond scope >");
        return std::nullopt;
    }
    // Searching from the newest end finds a repeated point at its later logical index.
    for (int64_t i = n - 1; i >= 0; --i) {
        const TBSurfacePoint& p = points_[static_cast<size_t>(_storageIndexForPointIndex(i))];
        if (p.identifier == identifier) {
            if (foundAtIndex) *foundAtIndex = i;
            return p;
        }
    }
    return std::nullopt;
}

bool TBSurfaceLine::replacePointWithIdentifier(uint32_t identifier, const TBSurfacePoint& point) {
    int64_t index = 0;
    if (!pointWithIdentifier(identifier, &index)) return false;
    int64_t slot = _storageIndexForPointIndex(index);
    int64_t last = capacity_ - 1;
    points_[static_cast<size_t>(slot)] = point;
    // After a wrap, slot 0 and the last slot hold the same point, so both are replaced. In the
    // capacity-4 example, p3 is found in slot 0, and slot 3 is updated too.
    if (slot == 0 && sequenceIndex_ > capacity_) {
        if (points_[static_cast<size_t>(last)].identifier == identifier)
            points_[static_cast<size_t>(last)] = point;
        else
            TBLogError(TB_FUNC, "Expected same point at the end of the ring");
    } else if (slot == last) {
        if (points_[0].identifier == identifier)
            points_[0] = point;
        else
            TBLogError(TB_FUNC, "Expected same point at index 0");
    }
    _setNeedsRedraw();
    return true;
}

std::optional<TBSurfacePoint> TBSurfaceLine::pointAtIndex(int64_t index) const {
    int64_t n = numberOfPoints();
    if (index < 0 || index >= n) {
        TBLogError(TB_FUNC, "%d out of range: [0, %d]", static_cast<int>(index), static_cast<int>(n));
        return std::nullopt;
    }
    return points_[static_cast<size_t>(_storageIndexForPointIndex(index))];
}

bool TBSurfaceLine::applyAlphaAgingWithTimeInterval(double fadeTime) {
    double now = pf::absoluteTimeNow();
    double age = now - modifiedTimestamp_;
    bool changed = false;
    bool storedAlpha = false;
    bool loggedForcedFade = false;
    // Walks from the newest point to the oldest.
    for (int64_t i = numberOfPoints() - 1; i >= 0; --i) {
        TBSurfacePoint& p = points_[static_cast<size_t>(_storageIndexForPointIndex(i))];
        // A timestamp of zero, below zero or NaN marks an unacknowledged point, and such a point
        // always counts as a change.
        if (!(p.timestamp > 0)) {
            // Not acknowledged yet. A line left alone this long will not be: let it fade anyway.
            if (age > kForceFadeAge) {
                if (!loggedForcedFade) {
                    TBLogError(TB_FUNC, "Line is too old, force fade away");
                    loggedForcedFade = true;
                }
                p.timestamp = now;
            }
            changed = true;
            continue;
        }
        double d = now - p.timestamp;
        // A point stamped after now ends the pass, and older points keep their alpha.
        if (d < 0) {
            TBLogError(TB_FUNC, "diff < 0, this should not happen");
            break;
        }
        float alpha = 0;
        // No fade time (0, negative or not a number) means gone at once, never a NaN alpha.
        if (fadeTime > 0 && d <= fadeTime) {
            double x = d / fadeTime;
            float linear = static_cast<float>(1.0 - x);
            float square = static_cast<float>(1.0 - x * x);
            // Eases from 1 at age 0 down to 0 at fadeTime; halfway, 0.34 × 0.5 + 0.66 × 0.75 gives
            // 0.665.
            alpha = static_cast<float>(0.34 * linear + 0.66 * square);
        }
        if (p.color.a != alpha) {
            p.color.a = alpha;
            changed = true;
            storedAlpha = true;
        }
    }
    // Buffers are dropped only when an alpha was stored; a pass that saw only unacknowledged
    // points returns true and keeps them.
    if (storedAlpha) _setNeedsRedraw();
    return changed;
}

// ---- GPU side

void TBSurfaceLine::_setNeedsRedraw() { _invalidateBuffers(); }

void TBSurfaceLine::_invalidateBuffers() {
    // With nothing to delete, the owner context is not made current.
    if (!buffer0_ && !buffer0_VAO_ && !buffer1_ && !buffer1_VAO_) return;
    inContext(bufferContext_, [this] {
        _invalidateBuffer(&buffer0_, &buffer0_VAO_);
        _invalidateBuffer(&buffer1_, &buffer1_VAO_);
    });
    // Names are zeroed even when the owner context is gone and nothing could be deleted.
    buffer0_ = buffer0_VAO_ = buffer1_ = buffer1_VAO_ = 0;
    count0_ = count1_ = 0;
}

void TBSurfaceLine::_invalidateBuffer(GLuint* buffer, GLuint* vao) {
    if (buffer && *buffer) glDeleteBuffers(1, buffer);
    if (vao && *vao && TBGLVertexArrays().available()) TBGLVertexArrays().deleteVertexArrays(1, vao);
    if (buffer) *buffer = 0;
    if (vao) *vao = 0;
}

void TBSurfaceLine::_setupBuffer(GLuint* buffer, GLuint* vao, const TBSurfacePoint* data, int32_t count) {
    const auto& va = TBGLVertexArrays();
    if (va.available()) {
        // The vertex array is bound while the attribute arrays are enabled, so it records that
        // state; pointers are set when drawing.
        va.genVertexArrays(1, vao);
        va.bindVertexArray(*vao);
    }
    glGenBuffers(1, buffer);
    glBindBuffer(GL_ARRAY_BUFFER, *buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(TBSurfacePoint)) * count, data, GL_DYNAMIC_DRAW);
    // The array's own attribute state: position and colour, read from the point records.
    glEnableVertexAttribArray(kPositionAttribute);
    glEnableVertexAttribArray(kColorAttribute);
    if (va.available()) va.bindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void TBSurfaceLine::_setup() {
    _invalidateBuffers();
    int64_t n = numberOfPoints();
    if (n == 0) return;
    // Records the context the buffers are made in, which later deletion and draw() rely on.
    bufferContext_ = TBGLContext::current();
    int64_t a = _storageIndexForPointIndex(0);
    // Before a wrap, one strip holds every point from slot 0. At capacity 4 and sequenceIndex 6, a
    // = 2: the first buffer takes slots 2 and 3 (p2, p3), and count1_ = 2 takes slots 0 and 1 (p3,
    // p4), so the strips meet at p3.
    count0_ = static_cast<int32_t>(sequenceIndex_ < capacity_ ? sequenceIndex_ : capacity_ - a);
    _setupBuffer(&buffer0_, &buffer0_VAO_, &points_[static_cast<size_t>(a)], count0_);
    if (a > 0) {
        count1_ = static_cast<int32_t>(capacity_ - count0_);
        _setupBuffer(&buffer1_, &buffer1_VAO_, &points_[0], count1_);
    }
}

void TBSurfaceLine::_drawBuffer(const GLuint* buffer, const GLuint* vao, int32_t count) {
    if (!buffer) {
        TBLogError(TB_FUNC, "buffer is nil");
        return;
    }
    if (*buffer == 0) {
        TBLogError(TB_FUNC, "*buffer is 0 not valid");
        return;
    }
    if (!vao) {
        TBLogError(TB_FUNC, "vao is nil");
        return;
    }
    const auto& va = TBGLVertexArrays();
    if (*vao == 0 && va.available()) {
        TBLogError(TB_FUNC, "*vao is 0 not valid");
        return;
    }
    if (va.available()) va.bindVertexArray(*vao);
    glBindBuffer(GL_ARRAY_BUFFER, *buffer);
    // Without vertex arrays the enable state is global, so it is set on each draw.
    if (!va.available()) {
        glEnableVertexAttribArray(kPositionAttribute);
        glEnableVertexAttribArray(kColorAttribute);
    }
    // Pointers refer to the bound buffer, and a bound vertex array stores them too.
    glVertexAttribPointer(kColorAttribute, 4, GL_FLOAT, GL_FALSE, sizeof(TBSurfacePoint),
                          reinterpret_cast<const void*>(offsetof(TBSurfacePoint, color)));
    glVertexAttribPointer(kPositionAttribute, 2, GL_FLOAT, GL_FALSE, sizeof(TBSurfacePoint),
                          reinterpret_cast<const void*>(offsetof(TBSurfacePoint, position)));
    glDrawArrays(GL_LINE_STRIP, 0, count);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (va.available()) va.bindVertexArray(0);
}

void TBSurfaceLine::_draw() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Index 1 is kTextureCoordinateAttribute.
    glDisableVertexAttribArray(1);  // no texture coordinates on lines
    glLineWidth(lineWidth_);
    _drawBuffer(&buffer0_, &buffer0_VAO_, count0_);
    // A second buffer exists only when the ring's oldest point is not in slot 0.
    if (buffer1_) _drawBuffer(&buffer1_, &buffer1_VAO_, count1_);
    glDisable(GL_BLEND);
}

void TBSurfaceLine::draw() {
    // Buffers made in another context mean nothing here; build them again in this one.
    if (buffer0_ && bufferContext_.lock() != TBGLContext::current()) _invalidateBuffers();
    // For an empty line, _setup leaves buffer0_ at 0, so nothing is drawn.
    if (buffer0_ == 0) _setup();
    if (buffer0_) _draw();
}
