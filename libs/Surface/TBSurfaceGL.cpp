/*
 * Provides OpenGL ES 2 on one lazily opened surfaceless EGL display for the process, making
 * contexts on it or wrapping a window system's context behind hooks. Each thread keeps a weak slot
 * naming the context that makeCurrent last made current there; doneCurrent clears it and current()
 * checks it against the real current state. Fence and vertex-array entry points are resolved once
 * and cached. Shader programs are compiled and linked with caller-given attribute locations, and a
 * mutex-guarded setting chooses the shader folder.
 */
#include "Surface/TBSurfaceGL.h"

#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Resources.h"

namespace {

// Current is per thread, as the contexts are. A view released after its thread's storage has gone
// (at the process's exit, by a controller that lives for the process) finds no slot and tracks
// nothing: the flag outlives the slot, having no destructor.
thread_local bool tCurrentSlotGone = false;

// Its destructor runs when the thread's storage is torn down and marks the slot gone, so later
// calls on that thread get nullptr rather than a destroyed object.
struct CurrentSlot {
    std::weak_ptr<TBGLContext> context;
    ~CurrentSlot() {
        context.reset();
        tCurrentSlotGone = true;
    }
};

std::weak_ptr<TBGLContext>* currentSlot() {
    // Constructed on the first call from each thread.
    thread_local CurrentSlot slot;
    return tCurrentSlotGone ? nullptr : &slot.context;
}

// Matches one whole word of a space-separated list, never a prefix. In "EGL_KHR_fence_sync
// EGL_KHR_image", "EGL_KHR_image" matches the second word, while "EGL_KHR_fence" matches neither
// word. A null list has no words.
bool hasWord(const char* list, std::string_view word) {
    if (!list) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        size_t space = rest.find(' ');
        if (rest.substr(0, space) == word) return true;
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return false;
}

EGLDisplay openDisplay() {
    // Client extensions are queried with EGL_NO_DISPLAY, since no display exists yet.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasWord(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        TBLogError(TB_FUNC, "EGL has no surfaceless platform");
        return EGL_NO_DISPLAY;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        TBLogError(TB_FUNC, "eglGetPlatformDisplayEXT is missing");
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        TBLogError(TB_FUNC, "eglInitialize failed: 0x%x", unsigned(eglGetError()));
        return EGL_NO_DISPLAY;
    }
    // Contexts here are made current with EGL_NO_SURFACE, which needs this display extension.
    if (!hasWord(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
        TBLogError(TB_FUNC, "EGL display cannot make a context current without a surface");
        return EGL_NO_DISPLAY;
    }
    return display;
}

}  // namespace

EGLDisplay TBGLDisplay() {
    // Never terminated: unloading the driver at exit buys nothing and leaks inside the driver.
    static EGLDisplay display = openDisplay();
    return display;
}

std::shared_ptr<TBGLContext> TBGLContext::create() { return createSharing(nullptr); }

std::shared_ptr<TBGLContext> TBGLContext::createSharing(const TBGLContext* share) {
    // A wrapped context has no EGL context whose objects could be shared.
    if (share && share->context_ == EGL_NO_CONTEXT) return nullptr;
    EGLDisplay display = TBGLDisplay();
    if (display == EGL_NO_DISPLAY) return nullptr;
    // EGL binds the API per thread, so it is bound again on each creation.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        TBLogError(TB_FUNC, "eglBindAPI failed: 0x%x", unsigned(eglGetError()));
        return nullptr;
    }
    EGLConfig config = EGL_NO_CONFIG_KHR;
    // With EGL_KHR_no_config_context the context is made with no config; otherwise the first
    // config that renders ES 2 is used.
    if (!hasWord(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
        const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
        EGLint found = 0;
        if (!eglChooseConfig(display, wanted, &config, 1, &found) || found < 1) {
            TBLogError(TB_FUNC, "no EGL configuration for OpenGL ES 2");
            return nullptr;
        }
    }
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, share ? share->context_ : EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        TBLogError(TB_FUNC, "eglCreateContext failed: 0x%x", unsigned(eglGetError()));
        return nullptr;
    }
    // Made with new because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<TBGLContext> result(new TBGLContext());
    result->context_ = context;
    return result;
}

std::shared_ptr<TBGLContext> TBGLContext::wrap(std::function<bool()> makeCurrent, std::function<bool()> isCurrent,
                                               std::function<void()> doneCurrent) {
    // Both hooks are needed to make the context current and to answer isCurrent; doneCurrent may
    // stay empty.
    if (!makeCurrent || !isCurrent) return nullptr;
    std::shared_ptr<TBGLContext> result(new TBGLContext());
    result->makeCurrentHook_ = std::move(makeCurrent);
    result->isCurrentHook_ = std::move(isCurrent);
    result->doneCurrentHook_ = std::move(doneCurrent);
    return result;
}

TBGLContext::~TBGLContext() {
    // A window system's context is its own to destroy.
    if (context_ == EGL_NO_CONTEXT) return;
    EGLDisplay display = TBGLDisplay();
    if (display == EGL_NO_DISPLAY) return;
    // The context is released from this thread first if it is current here; the thread's slot
    // needs no clearing, because its weak pointer has already expired.
    if (eglGetCurrentContext() == context_) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context_);
}

void TBGLContext::doneCurrent() {
    if (doneCurrentHook_) {
        // For a context that is not current, the call does nothing.
        if (!isCurrent()) return;
        doneCurrentHook_();
        if (auto slot = currentSlot()) slot->reset();
        return;
    }
    // A wrapped context without a doneCurrent hook ends here, having no EGL context.
    if (context_ == EGL_NO_CONTEXT || eglGetCurrentContext() != context_) return;
    eglMakeCurrent(TBGLDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (auto slot = currentSlot()) slot->reset();
}

bool TBGLContext::makeCurrent() {
    if (makeCurrentHook_) {
        if (!makeCurrentHook_()) return false;
        // weak_from_this works because every factory hands the object out in a shared_ptr.
        if (auto slot = currentSlot()) *slot = weak_from_this();
        return true;
    }
    if (context_ == EGL_NO_CONTEXT) return false;
    // eglMakeCurrent is skipped when this context is already current on the thread, but the slot
    // is still refreshed.
    if (eglGetCurrentContext() != context_ &&
        !eglMakeCurrent(TBGLDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
        TBLogError(TB_FUNC, "eglMakeCurrent failed: 0x%x", unsigned(eglGetError()));
        return false;
    }
    if (auto slot = currentSlot()) *slot = weak_from_this();
    return true;
}

bool TBGLContext::isCurrent() const {
    if (isCurrentHook_) return isCurrentHook_();
    return context_ != EGL_NO_CONTEXT && eglGetCurrentContext() == context_;
}

std::shared_ptr<TBGLContext> TBGLContext::current() {
    auto slot = currentSlot();
    auto context = slot ? slot->lock() : nullptr;
    // A context made current some other way leaves a stale slot, which the isCurrent check filters
    // out.
    return context && context->isCurrent() ? context : nullptr;
}

bool TBGLHasExtension(const char* name) {
    // Needs a current context; without one glGetString yields null and the answer is false.
    return hasWord(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), name);
}

const TBGLFenceFunctions& TBGLFences() {
    static const TBGLFenceFunctions functions = [] {
        TBGLFenceFunctions f;
        EGLDisplay display = TBGLDisplay();
        // Without the extension, all three entries stay null and available() is false.
        if (display == EGL_NO_DISPLAY || !hasWord(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_fence_sync"))
            return f;
        f.createSync = reinterpret_cast<PFNEGLCREATESYNCKHRPROC>(eglGetProcAddress("eglCreateSyncKHR"));
        f.clientWaitSync = reinterpret_cast<PFNEGLCLIENTWAITSYNCKHRPROC>(eglGetProcAddress("eglClientWaitSyncKHR"));
        f.destroySync = reinterpret_cast<PFNEGLDESTROYSYNCKHRPROC>(eglGetProcAddress("eglDestroySyncKHR"));
        return f;
    }();
    return functions;
}

const TBGLVertexArrayFunctions& TBGLVertexArrays() {
    // Entry points are the same for every context of the display.
    static const TBGLVertexArrayFunctions functions = [] {
        TBGLVertexArrayFunctions f;
        // A lookup that finds nothing leaves its entry null.
        f.genVertexArrays = reinterpret_cast<PFNGLGENVERTEXARRAYSOESPROC>(eglGetProcAddress("glGenVertexArraysOES"));
        f.bindVertexArray = reinterpret_cast<PFNGLBINDVERTEXARRAYOESPROC>(eglGetProcAddress("glBindVertexArrayOES"));
        f.deleteVertexArrays =
            reinterpret_cast<PFNGLDELETEVERTEXARRAYSOESPROC>(eglGetProcAddress("glDeleteVertexArraysOES"));
        return f;
    }();
    return functions;
}

namespace {

// The shader, or 0 after printing the source that failed.
GLuint compileShader(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    if (!shader) return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        // Only the source is printed, not the compiler's info log.
        std::printf("Failed to compile shader:\n%s\n", source ? source : "");
        std::fflush(stdout);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

bool TBBuildGLProgram(const char* vertexSource, const char* fragmentSource, int attributeCount,
                      const char* const* attributeNames, const GLuint* attributeLocations, int uniformCount,
                      const char* const* uniformNames, GLint* uniformLocations, GLuint* program) {
    GLuint prog = glCreateProgram();
    if (!prog) return false;
    // A null source yields no shader, and the build fails.
    GLuint vertexShader = vertexSource ? compileShader(GL_VERTEX_SHADER, vertexSource) : 0;
    GLuint fragmentShader = fragmentSource ? compileShader(GL_FRAGMENT_SHADER, fragmentSource) : 0;
    bool ok = vertexShader && fragmentShader;
    if (ok) {
        glAttachShader(prog, vertexShader);
        glAttachShader(prog, fragmentShader);
        for (int i = 0; i < attributeCount; ++i) {
            // Bindings take effect when the program links, so they are set before glLinkProgram;
            // null or empty names are skipped.
            if (attributeNames[i] && *attributeNames[i]) glBindAttribLocation(prog, attributeLocations[i], attributeNames[i]);
        }
        glLinkProgram(prog);
        GLint linked = GL_FALSE;
        glGetProgramiv(prog, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            std::printf("Failed to link program %d\n", int(prog));
            std::fflush(stdout);
            ok = false;
        }
    }
    if (ok) {
        for (int i = 0; i < uniformCount; ++i) {
            // Entries with a null or empty name keep whatever the caller put there.
            if (uniformNames[i] && *uniformNames[i]) uniformLocations[i] = glGetUniformLocation(prog, uniformNames[i]);
        }
        if (program) *program = prog;
    } else {
        // On failure *program keeps its earlier value.
        glDeleteProgram(prog);
    }
    // Deleting an attached shader only flags it, so the linked program stays usable and frees the
    // shaders with itself.
    if (vertexShader) glDeleteShader(vertexShader);
    if (fragmentShader) glDeleteShader(fragmentShader);
    return ok;
}

namespace {

struct ShaderDirectory {
    std::mutex mutex;
    // nullopt means no folder is set and the default applies; mutex guards it.
    std::optional<std::string> configured;
};

ShaderDirectory& shaderDirectory() {
    static ShaderDirectory d;
    return d;
}

}  // namespace

void TBSurfaceSetShaderDirectory(std::optional<std::string> directory) {
    auto& d = shaderDirectory();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.configured = std::move(directory);
}

std::string TBSurfaceShaderDirectory() {
    auto& d = shaderDirectory();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // The configured folder is copied out while the lock is held.
        if (d.configured) return *d.configured;
    }
    const std::string root = pf::resourceDirectory();
    // An empty resource root gives an empty string rather than a relative "shaders".
    return root.empty() ? std::string() : (std::filesystem::path(root) / "shaders").string();
}
