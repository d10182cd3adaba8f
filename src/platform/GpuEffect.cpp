// Effect text parsing and the GLSL programs of its passes.
#include "platform/GpuEffect.h"

#include <algorithm>
#include <sstream>

#include "platform/GlApi.h"

namespace veltane {
namespace platform {

namespace {

// The fixed vertex stage: positions arrive in target pixels with pixel centres on integers
// (hence the half-pixel shift to OpenGL's centres) and texture coordinates pass through.
const char *const kVertexShader = "#version 330 core\n"
                                  "layout(location = 0) in vec4 position;\n"
                                  "layout(location = 1) in vec2 vertexTexCoord0;\n"
                                  "layout(location = 2) in vec2 vertexTexCoord1;\n"
                                  "uniform vec2 veltaneTargetSize;\n"
                                  "out vec2 texCoord0;\n"
                                  "out vec2 texCoord1;\n"
                                  "void main() {\n"
                                  "    vec2 p = (position.xy + 0.5) / veltaneTargetSize * 2.0 - 1.0;\n"
                                  "    gl_Position = vec4(p, 0.0, 1.0);\n"
                                  "    texCoord0 = vertexTexCoord0;\n"
                                  "    texCoord1 = vertexTexCoord1;\n"
                                  "}\n";

// Fragment stages are this text, then the common GLSL, then the pass's own GLSL. Its inputs match
// the vertex stage's outputs by name, and "result" is bound to colour output 0 when a program is
// linked.
const char *const kFragmentPrelude = "#version 330 core\n"
                                     "in vec2 texCoord0;\n"
                                     "in vec2 texCoord1;\n"
                                     "out vec4 result;\n";

// Splits on runs of spaces and tabs, so extra blanks between a directive's words never give empty
// words, and an all-blank line gives none.
std::vector<std::string> splitWords(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// Tells the GLSL compiler which effect-text line comes next, so its messages point into the effect
// text and not into the joined prelude and common code.
std::string lineMarker(int line) {
    return "#line " + std::to_string(line) + "\n";
}

} // namespace

// Reads the text line by line. A line whose first non-blank character is '@' is a directive that
// decides where the following lines go: @common sends them to the shared GLSL, @pass to a new pass
// of the latest technique, and @technique stops collecting until a section starts. The first error
// ends parsing and is returned with its line number, leaving out partly filled. Success also needs
// a technique named "technique0" with at least one pass.
std::string parseEffectText(const std::string &text, EffectSource &out) {
    // Resetting first means a second call never mixes in an earlier effect.
    out = EffectSource();
    enum class Mode { None, Common, Pass } mode = Mode::None;
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        // CRLF line endings lose the carriage return, so directive words still compare equal.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '@') {
            std::vector<std::string> words = splitWords(line.substr(first + 1));
            // lineNumber counts from 1.
            const std::string where = "line " + std::to_string(lineNumber) + ": ";
            if (words.empty())
                return where + "a directive name must follow '@'";
            // Repeated @common sections all append to the same shared text, each behind its own
            // line marker.
            if (words[0] == "common" && words.size() == 1) {
                mode = Mode::Common;
                // The marker names the line after the directive, which is the first GLSL line that
                // follows.
                out.common += lineMarker(lineNumber + 1);
            } else if (words[0] == "technique" && words.size() == 2) {
                for (const auto &t : out.techniques)
                    if (t.name == words[1])
                        return where + "technique \"" + words[1] + "\" is defined twice";
                out.techniques.push_back({words[1], {}});
                // A technique line ends any open section, so GLSL placed right after it, before
                // any @pass or @common, is rejected below.
                mode = Mode::None;
            } else if (words[0] == "pass" && (words.size() == 2 || words.size() == 3)) {
                if (out.techniques.empty())
                    return where + "@pass outside a technique";
                EffectSource::Pass pass;
                pass.name = words[1];
                // Example: "@pass p0 blend" gives three words and turns blending on, while "@pass
                // p0 add" fails.
                if (words.size() == 3) {
                    if (words[2] != "blend")
                        return where + "unknown pass option \"" + words[2] + "\"";
                    pass.blend = true;
                }
                pass.source = lineMarker(lineNumber + 1);
                out.techniques.back().passes.push_back(pass);
                mode = Mode::Pass;
            } else {
                return where + "unknown directive \"@" + words[0] + "\" or wrong number of words";
            }
            // Directive lines themselves are never copied into any GLSL.
            continue;
        }
        switch (mode) {
        case Mode::Common:
            out.common += line + "\n";
            break;
        case Mode::Pass:
            out.techniques.back().passes.back().source += line + "\n";
            break;
        case Mode::None:
            if (first != std::string::npos && line.compare(first, 2, "//") != 0)
                return "line " + std::to_string(lineNumber) + ": GLSL outside @common or @pass";
            break;
        }
    }
    // Only "technique0" must have a pass; other techniques may be empty.
    for (const auto &t : out.techniques)
        if (t.name == "technique0" && !t.passes.empty())
            return "";
    return "the effect has no technique \"technique0\" with a pass";
}

GpuEffect::GpuEffect(GpuDevice &device) : device(device) {}

GpuEffect::~GpuEffect() {
    release();
}

// Keeps the effect all-or-nothing. Everything is cleared first. On a parse or build failure the
// programs, kept text and parsed source are dropped again, so onResetDevice has nothing to
// rebuild. On success technique0 is selected, and the parser has already checked that it exists.
bool GpuEffect::compile(const std::string &effectText, std::string &error) {
    release();
    source = EffectSource();
    text.clear();
    // With no technique selected, getPassCount returns 0 until setTechnique succeeds.
    technique = -1;
    error = parseEffectText(effectText, source);
    if (!error.empty())
        return true;
    // The text is kept for onResetDevice, which rebuilds from it after a device loss.
    text = effectText;
    if (build(error)) {
        release();
        text.clear();
        source = EffectSource();
        return true;
    }
    // Parameters are not cleared, so values set before this compile apply by name to the new
    // programs.
    setTechnique("technique0");
    return false;
}

namespace {

// 0 on failure, with the compiler's log (possibly empty) in error.
GLuint compileShader(const GlApi &gl, GLenum kind, const std::string &code, std::string &error) {
    GLuint shader = gl.CreateShader(kind);
    const char *text = code.c_str();
    gl.ShaderSource(shader, 1, &text, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // The log buffer is at least one byte long, so &log[0] is valid even when the driver reports a
    // length of 0.
    if (!ok) {
        GLint length = 0;
        gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
        gl.GetShaderInfoLog(shader, length, nullptr, &log[0]);
        // Copying through c_str stops at the first NUL, which drops the terminator and any unused
        // buffer; trailing newlines and spaces are then trimmed.
        error = log.c_str();
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
        // A failed shader is deleted here, so callers only ever own non-zero results.
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

// Compiles the fixed vertex stage once and links it with one fragment stage per pass, technique by
// technique, into programs laid out like source.techniques. It returns true at the first failure
// with error set; programs already linked stay in programs for release to delete. Each program
// records its blend switch, the target-size location and its active uniforms for applyParameters.
bool GpuEffect::build(std::string &error) {
    error.clear();
    if (!device.isCreated()) {
        error = "no GPU device";
        return true;
    }
    const GlApi &gl = device.api();
    GLuint vertex = compileShader(gl, GL_VERTEX_SHADER, kVertexShader, error);
    if (!vertex) {
        error = "vertex stage: " + error;
        return true;
    }
    bool failed = false;
    // Every technique gets a slot, even one with no passes, so the indices match source.techniques
    // and the index that setTechnique stores.
    programs.assign(source.techniques.size(), {});
    for (size_t t = 0; t < source.techniques.size() && !failed; ++t) {
        for (const auto &pass : source.techniques[t].passes) {
            std::string code = kFragmentPrelude + source.common + pass.source;
            GLuint fragment = compileShader(gl, GL_FRAGMENT_SHADER, code, error);
            if (!fragment) {
                // An empty compiler log leaves error empty, which the caller sees as a failure
                // with no message.
                if (!error.empty())
                    error = "pass " + pass.name + ": " + error;
                failed = true;
                break;
            }
            GLuint program = gl.CreateProgram();
            gl.AttachShader(program, vertex);
            gl.AttachShader(program, fragment);
            gl.BindFragDataLocation(program, 0, "result");
            gl.LinkProgram(program);
            // Deleting the fragment shader after linking only flags it while it is attached; GL
            // frees it together with the program.
            gl.DeleteShader(fragment);
            GLint ok = 0;
            gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
            if (!ok) {
                GLint length = 0;
                gl.GetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
                std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
                gl.GetProgramInfoLog(program, length, nullptr, &log[0]);
                std::string message = log.c_str();
                while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
                    message.pop_back();
                // An empty link log leaves error as it is, which here is still the empty text set
                // at the start.
                if (!message.empty())
                    error = "pass " + pass.name + ": " + message;
                gl.DeleteProgram(program);
                failed = true;
                break;
            }
            Program p;
            p.program = program;
            p.blend = pass.blend;
            // GL returns -1 when the name is not an active uniform, and applyParameters then skips
            // the target size.
            p.targetSizeLocation = gl.GetUniformLocation(program, "veltaneTargetSize");
            GLint count = 0;
            gl.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
            // Each active uniform is listed once; an array appears once, under a name such as
            // "weights[0]", with its element count in size.
            for (GLint i = 0; i < count; ++i) {
                char name[256];
                GLsizei length = 0;
                GLint size = 0;
                GLenum type = 0;
                gl.GetActiveUniform(program, static_cast<GLuint>(i), sizeof(name), &length, &size, &type,
                                    name);
                std::string uniformName(name, static_cast<size_t>(length));
                // The bracket suffix is cut so the uniform matches a parameter set under the bare
                // name: "weights[0]" becomes "weights". The location is still looked up with GL's
                // full name.
                size_t bracket = uniformName.find('[');
                if (bracket != std::string::npos)
                    uniformName.resize(bracket);
                // applyParameters sets the target size from the device and not from parameters, so
                // it is left out of the list.
                if (uniformName == "veltaneTargetSize")
                    continue;
                p.uniforms.push_back({uniformName, gl.GetUniformLocation(program, name), type, size});
            }
            programs[t].push_back(p);
        }
    }
    // The vertex shader is shared by every program, so it is deleted only after all passes are
    // linked.
    gl.DeleteShader(vertex);
    return failed;
}

// Deletes GL programs only while the device exists; after a loss their names died with the context
// and are just forgotten. The parsed source and kept text stay, so build can run again.
void GpuEffect::release() {
    if (device.isCreated()) {
        const GlApi &gl = device.api();
        for (auto &technique : programs)
            for (auto &p : technique)
                if (p.program)
                    gl.DeleteProgram(p.program);
    }
    programs.clear();
    activePass = -1;
}

// Stores an index into source and programs; an unknown name leaves the current selection as it is.
bool GpuEffect::setTechnique(const std::string &name) {
    for (size_t t = 0; t < source.techniques.size(); ++t) {
        if (source.techniques[t].name == name) {
            technique = static_cast<int>(t);
            return true;
        }
    }
    return false;
}

// Counts linked programs and not parsed passes, so this is 0 when no technique is selected or
// after onLostDevice has released the programs.
int GpuEffect::getPassCount() const {
    if (technique < 0 || static_cast<size_t>(technique) >= programs.size())
        return 0;
    return static_cast<int>(programs[static_cast<size_t>(technique)].size());
}

// begun only feeds isBegun; beginPass does not check it.
void GpuEffect::begin() {
    begun = true;
}

void GpuEffect::end() {
    // Ending the effect also ends any open pass.
    endPass();
    begun = false;
}

// Binds the program, sets the device's blend switch and uploads the current parameters on every
// call, so parameters changed between passes take effect at the next beginPass.
bool GpuEffect::beginPass(int pass) {
    if (pass < 0 || pass >= getPassCount() || !device.isCreated())
        return false;
    const Program &p = programs[static_cast<size_t>(technique)][static_cast<size_t>(pass)];
    device.api().UseProgram(p.program);
    device.setBlendEnabled(p.blend);
    // This must follow UseProgram, because glUniform calls act on the program in use.
    applyParameters(p);
    activePass = pass;
    return true;
}

void GpuEffect::endPass() {
    activePass = -1;
}

// Samplers take consecutive texture units in uniform order, starting at 0. Each one is bound to
// its parameter's texture, or to 0 when no texture was set under that name. A float uniform with
// no matching float parameter keeps whatever value the program already holds. Only float, vec2,
// vec3 and vec4 uniforms and their arrays are uploaded; other types are skipped.
void GpuEffect::applyParameters(const Program &p) {
    const GlApi &gl = device.api();
    if (p.targetSizeLocation >= 0)
        gl.Uniform2f(p.targetSizeLocation, static_cast<float>(device.getTargetWidth()),
                     static_cast<float>(device.getTargetHeight()));
    int unit = 0;
    for (const Uniform &u : p.uniforms) {
        auto found = parameters.find(u.name);
        if (u.type == GL_SAMPLER_2D) {
            GpuHandle texture =
                found != parameters.end() && found->second.isTexture ? found->second.texture : 0;
            gl.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            gl.BindTexture(GL_TEXTURE_2D, texture);
            gl.Uniform1i(u.location, unit);
            ++unit;
            continue;
        }
        // A float uniform whose name was set as a texture is left unchanged.
        if (found == parameters.end() || found->second.isTexture)
            continue;
        int components = u.type == GL_FLOAT        ? 1
                         : u.type == GL_FLOAT_VEC2 ? 2
                         : u.type == GL_FLOAT_VEC3 ? 3
                         : u.type == GL_FLOAT_VEC4 ? 4
                                                   : 0;
        if (components == 0)
            continue;
        // As many elements as the values fill (the last one padded with zeros), at most the
        // uniform's array size.
        const std::vector<float> &values = found->second.values;
        // Example: a vec3 uniform of array size 4 with 7 values gives (7 + 2) / 3 = 3 elements,
        // padded to 9 floats with two zeros. 20 values would be capped at 4 elements. Empty values
        // give 0 elements, and nothing is uploaded.
        int elements = std::min(u.size, static_cast<int>((values.size() + components - 1) / components));
        if (elements < 1)
            continue;
        std::vector<float> padded(values);
        padded.resize(static_cast<size_t>(elements * components), 0.0f);
        switch (components) {
        case 1:
            gl.Uniform1fv(u.location, elements, padded.data());
            break;
        case 2:
            gl.Uniform2fv(u.location, elements, padded.data());
            break;
        case 3:
            gl.Uniform3fv(u.location, elements, padded.data());
            break;
        default:
            gl.Uniform4fv(u.location, elements, padded.data());
            break;
        }
    }
    // Leaves unit 0 active, so texture binds made later by other code land on the default unit.
    gl.ActiveTexture(GL_TEXTURE0);
}

// A name holds either a texture or floats; setting one kind clears the other.
void GpuEffect::setTexture(const std::string &name, GpuHandle texture) {
    Parameter &p = parameters[name];
    p.isTexture = true;
    p.texture = texture;
    p.values.clear();
}

void GpuEffect::setFloat(const std::string &name, float value) {
    setFloatArray(name, &value, 1);
}

void GpuEffect::setFloatArray(const std::string &name, const float *values, int count) {
    Parameter &p = parameters[name];
    p.isTexture = false;
    p.texture = 0;
    // A negative count stores no values. The floats are copied, so the caller's buffer need not
    // outlive the call.
    p.values.assign(values, values + std::max(count, 0));
}

// A texture parameter or an unknown name gives an empty vector.
std::vector<float> GpuEffect::getFloats(const std::string &name) const {
    auto found = parameters.find(name);
    return found == parameters.end() ? std::vector<float>() : found->second.values;
}

void GpuEffect::onLostDevice() {
    // The programs are dropped, but the text, source and parameter floats are kept for
    // onResetDevice.
    release();
    // Texture names die with the context.
    for (auto &entry : parameters)
        entry.second.texture = 0;
}

// True when there is nothing to rebuild because no effect was compiled successfully. A rebuild
// failure's message is discarded, and the selected technique is unchanged.
bool GpuEffect::onResetDevice() {
    if (text.empty())
        return true;
    release();
    std::string error;
    return !build(error);
}

} // namespace platform
} // namespace veltane
