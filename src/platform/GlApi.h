// OpenGL 3.3 core entry points, loaded through SDL for the current context. Private to the
// platform layer: only src/platform includes GL headers.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

namespace veltane {
namespace platform {

// clang-format off
#define VELTANE_GL_FUNCTIONS(X) \
    X(ActiveTexture) X(AttachShader) X(BindAttribLocation) X(BindBuffer) X(BindFragDataLocation) X(BindFramebuffer) \
    X(BindTexture) X(BindVertexArray) X(BlendFunc) X(BlitFramebuffer) X(BufferData) X(BufferSubData) \
    X(CheckFramebufferStatus) X(Clear) X(ClearColor) X(ColorMask) X(CompileShader) X(CreateProgram) \
    X(CreateShader) X(DeleteBuffers) X(DeleteFramebuffers) X(DeleteProgram) X(DeleteShader) X(DeleteTextures) \
    X(DeleteVertexArrays) X(Disable) X(DrawArrays) X(Enable) X(EnableVertexAttribArray) X(Finish) \
    X(FramebufferTexture2D) X(GenBuffers) X(GenFramebuffers) X(GenTextures) X(GenVertexArrays) X(GetActiveUniform) \
    X(GetError) X(GetIntegerv) X(GetProgramInfoLog) X(GetProgramiv) X(GetShaderInfoLog) X(GetShaderiv) \
    X(GetString) X(GetUniformLocation) X(LinkProgram) X(PixelStorei) X(ReadPixels) X(ShaderSource) \
    X(TexImage2D) X(TexParameteri) X(TexSubImage2D) X(Uniform1fv) X(Uniform1i) X(Uniform2f) \
    X(Uniform2fv) X(Uniform3fv) X(Uniform4fv) X(UseProgram) X(VertexAttribPointer) X(Viewport)
// clang-format on

// One table of entry points per context; members are named without the "gl" prefix.
struct GlApi {
#define VELTANE_GL_MEMBER(name) decltype(&::gl##name) name = nullptr;
    VELTANE_GL_FUNCTIONS(VELTANE_GL_MEMBER)
#undef VELTANE_GL_MEMBER

    // Loads every entry point of the current context; false when one is missing.
    bool load();
};

} // namespace platform
} // namespace veltane
