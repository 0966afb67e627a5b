// OpenGL ES 2 for the surface: one EGL display for the process, contexts that render into frame
// buffer objects (no window system surface), the few extension entry points the surface uses, and
// program building.
//
// The display is Mesa's surfaceless platform, so drawing works without a display server or a GPU
// (the software rasteriser takes over). It is initialised on first use and never terminated: the
// driver stays loaded for the life of the process, as the platform's own GL stack would.
//
//     auto context = TBGLContext::create();      // nullptr when EGL or GLES 2 is unavailable
//     context->makeCurrent();                    // main thread
//
// A context is current on one thread at a time; current() answers for the calling thread.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Attribute locations the surface's programs bind before they link: the view's picture, its
// drawings and the path line share them.
inline constexpr GLuint kPositionAttribute = 0;
inline constexpr GLuint kTextureCoordinateAttribute = 1;
inline constexpr GLuint kColorAttribute = 2;

class TBGLContext : public std::enable_shared_from_this<TBGLContext> {
public:
    // A GLES 2 context on the process display; nullptr (after an error line) when none can be made.
    static std::shared_ptr<TBGLContext> create();
    // One that shares the objects (textures, buffers) of `share`, a context create() made; for
    // another thread. nullptr when `share` is a window system's or none can be made.
    static std::shared_ptr<TBGLContext> createSharing(const TBGLContext* share);
    // A context that a window system owns (a window's), made current through its hooks: the
    // surface and its lines then draw and keep their objects in it as in one of their own.
    // `doneCurrent` (may be empty) lets it go on the calling thread, for a context that moves
    // between threads.
    static std::shared_ptr<TBGLContext> wrap(std::function<bool()> makeCurrent, std::function<bool()> isCurrent,
                                             std::function<void()> doneCurrent = {});
    ~TBGLContext();
    TBGLContext(const TBGLContext&) = delete;
    TBGLContext& operator=(const TBGLContext&) = delete;

    // Makes this context current on the calling thread (without a drawable). True on success.
    bool makeCurrent();
    bool isCurrent() const;
    // This context stops being current on the calling thread (another thread may then make it
    // current). Nothing for a window system's context without its own hook.
    void doneCurrent();
    // The context that makeCurrent() made current last and that still lives, else nullptr.
    static std::shared_ptr<TBGLContext> current();

    EGLContext eglContext() const { return context_; }

private:
    TBGLContext() = default;
    EGLContext context_ = EGL_NO_CONTEXT;
    std::function<bool()> makeCurrentHook_;
    std::function<bool()> isCurrentHook_;
    std::function<void()> doneCurrentHook_;
};

// The process display, initialised on first use; EGL_NO_DISPLAY when the platform is missing.
EGLDisplay TBGLDisplay();
// Whether the current context offers the named extension.
bool TBGLHasExtension(const char* name);

// Vertex array objects (OES_vertex_array_object); null entries when the context lacks them.
struct TBGLVertexArrayFunctions {
    PFNGLGENVERTEXARRAYSOESPROC genVertexArrays = nullptr;
    PFNGLBINDVERTEXARRAYOESPROC bindVertexArray = nullptr;
    PFNGLDELETEVERTEXARRAYSOESPROC deleteVertexArrays = nullptr;
    bool available() const { return genVertexArrays && bindVertexArray && deleteVertexArrays; }
};
const TBGLVertexArrayFunctions& TBGLVertexArrays();

// Fences of the process display (EGL_KHR_fence_sync): one is made after the commands issued so far
// in the current context and may be waited for on any thread. Null entries when EGL lacks them.
struct TBGLFenceFunctions {
    PFNEGLCREATESYNCKHRPROC createSync = nullptr;
    PFNEGLCLIENTWAITSYNCKHRPROC clientWaitSync = nullptr;
    PFNEGLDESTROYSYNCKHRPROC destroySync = nullptr;
    bool available() const { return createSync && clientWaitSync && destroySync; }
};
const TBGLFenceFunctions& TBGLFences();

// Compiles both shaders, binds each attribute with a non-empty name to its location and links.
// Only on success are the non-empty uniform names looked up into uniformLocations and the program
// stored through program; both shaders are deleted either way.
bool TBBuildGLProgram(const char* vertexSource, const char* fragmentSource, int attributeCount,
                      const char* const* attributeNames, const GLuint* attributeLocations, int uniformCount,
                      const char* const* uniformNames, GLint* uniformLocations, GLuint* program);

// Where the surface's shader resources are read from: the folder set here, else "resources/shaders"
// beside the executable. nullopt returns to the default.
void TBSurfaceSetShaderDirectory(std::optional<std::string> directory);
std::string TBSurfaceShaderDirectory();
