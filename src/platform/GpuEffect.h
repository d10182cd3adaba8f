// Effects: techniques of passes, each pass a GLSL fragment program with a blend switch, and
// named parameters (floats, float arrays and textures) that every pass reads by uniform name.
// The text format is the engine's own (see README, "Custom effects"):
//
//   @technique technique0
//   @common
//   uniform sampler2D textureFore;   // GLSL shared by every pass
//   uniform float alpha;
//   @pass p0 blend                   // "blend": blending on, factors set by the caller
//   void main() { result = texture(textureFore, texCoord1); result.a *= alpha; }
//
// Every pass sees "in vec2 texCoord0, texCoord1" and writes "out vec4 result".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/GpuDevice.h"

namespace veltane {
namespace platform {

// The parsed form of an effect text, before anything is compiled.
struct EffectSource {
    struct Pass {
        std::string name;
        bool blend = false;
        std::string source; // GLSL with #line markers pointing into the effect text
    };
    struct Technique {
        std::string name;
        std::vector<Pass> passes;
    };
    std::string common; // GLSL with #line markers
    std::vector<Technique> techniques;
};

// Parses effect text; returns the error text, empty on success.
std::string parseEffectText(const std::string &text, EffectSource &out);

class GpuEffect {
public:
    explicit GpuEffect(GpuDevice &device);
    ~GpuEffect();
    GpuEffect(const GpuEffect &) = delete;
    GpuEffect &operator=(const GpuEffect &) = delete;

    // Parses and compiles text (it must have a technique "technique0" with at least one pass).
    // True on failure, with the parser's or the compiler's message in error (empty when the
    // compiler gave none); the effect then keeps nothing.
    bool compile(const std::string &text, std::string &error);

    // Selects a technique by name; false when there is none.
    bool setTechnique(const std::string &name);
    int getPassCount() const;
    void begin();
    void end();
    bool isBegun() const { return begun; }
    // Uses the pass's program with the current parameters and its blend switch; false for a
    // pass that does not exist (nothing is drawn with it).
    bool beginPass(int pass);
    void endPass();

    void setTexture(const std::string &name, GpuHandle texture);
    void setFloat(const std::string &name, float value);
    void setFloatArray(const std::string &name, const float *values, int count);
    // The last floats set under name (tests).
    std::vector<float> getFloats(const std::string &name) const;

    // Drops the programs before the context goes away; onResetDevice compiles them again from
    // the kept text in the new context (false on failure).
    void onLostDevice();
    bool onResetDevice();

private:
    struct Uniform {
        std::string name;
        int location;
        unsigned type;
        int size;
    };
    struct Program {
        GpuHandle program = 0;
        bool blend = false;
        int targetSizeLocation = -1;
        std::vector<Uniform> uniforms;
    };
    struct Parameter {
        bool isTexture = false;
        GpuHandle texture = 0;
        std::vector<float> values;
    };

    bool build(std::string &error);
    void release();
    void applyParameters(const Program &program);

    GpuDevice &device;
    std::string text;
    EffectSource source;
    std::vector<std::vector<Program>> programs; // per technique, per pass
    int technique = -1;
    bool begun = false;
    int activePass = -1;
    std::map<std::string, Parameter> parameters;
};

} // namespace platform
} // namespace veltane
