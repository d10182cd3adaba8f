// The whole engine on the sample game: its images are drawn and packed by the project's tools,
// the headless driver runs it with scripted clicks, and the last frame must be the background
// with the character placed by the layer tags, as the software renderer blends it (exactly on
// the software renderer, within a small tolerance on the GPU renderer).
#include "common/TempFolder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

// Runs a program with extra environment entries; returns its exit status (-1 when it could
// not start).
int runProgram(const std::vector<std::string> &arguments, const std::vector<std::string> &extraEnvironment) {
    std::vector<std::string> environment(extraEnvironment);
    for (char **e = environ; *e; ++e)
        environment.push_back(*e);
    std::vector<char *> argv, envp;
    std::vector<std::string> args(arguments);
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An image as RGBA bytes.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
    uint8_t *at(uint32_t x, uint32_t y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool readPng(const std::string &path, Picture &picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) != 0;
}

bool writePng(const std::string &path, const Picture &picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr) != 0;
}

} // namespace

// Runs the packed sample through the headless driver and compares its last frame with the
// background and the character composited by the software renderer's formula, allowing each
// colour channel to differ by at most tolerance.
void runSampleAndCompare(bool forceSoftware, int tolerance) {
    veltane::testing::TempFolder temp;
    const std::string bin = VELTANE_BINARY_DIR;
    const std::string source = VELTANE_SOURCE_DIR;
    namespace fs = std::filesystem;

    fs::create_directories(temp.osPath("sample"));
    for (const char *name : {"system.ini", "main.iet", "macro.iet", "rclick.iet"})
        fs::copy_file(source + "/examples/sample/" + name, temp.osPath(std::string("sample/") + name));
    ASSERT_EQ(runProgram({bin + "/veltane-sample-art", temp.osPath("sample")}, {}), 0);
    ASSERT_EQ(runProgram({bin + "/veltane-pack", "--charset", "utf8", temp.osPath("sample"),
                          temp.osPath("sample.pfs")},
                         {}),
              0);
    // The game's save folder goes below the test's folder, not the user's home.
    std::vector<std::string> arguments{bin + "/veltane-run", "--frames", "400", "--click-every", "60",
                                       "--out", temp.osPath("last.png"), temp.osPath("sample.pfs")};
    if (forceSoftware)
        arguments.push_back("-fsr");
    ASSERT_EQ(runProgram(arguments, {"XDG_DATA_HOME=" + temp.path(), "SDL_VIDEODRIVER=offscreen",
                                     "SDL_AUDIODRIVER=dummy"}),
              0);

    Picture actual, expected, character;
    ASSERT_TRUE(readPng(temp.osPath("last.png"), actual));
    ASSERT_TRUE(readPng(temp.osPath("sample/bg.png"), expected));
    ASSERT_TRUE(readPng(temp.osPath("sample/chara.png"), character));
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);

    // main.iet leaves the character unscaled and opaque with its top-left corner at (300, 120).
    // An image with alpha lands on the opaque frame as d + floor(sa * (s - d) / 256).
    const uint32_t left = 300, top = 120;
    for (uint32_t y = 0; y < character.height && top + y < expected.height; ++y) {
        for (uint32_t x = 0; x < character.width && left + x < expected.width; ++x) {
            const uint8_t *s = character.at(x, y);
            uint8_t *d = expected.at(left + x, top + y);
            if (s[3] == 0)
                continue;
            for (int c = 0; c < 3; ++c) {
                int step = s[3] * (s[c] - d[c]);
                d[c] = static_cast<uint8_t>(d[c] + (step >> 8));
            }
        }
    }

    size_t differing = 0;
    Picture difference = actual;
    for (uint32_t y = 0; y < actual.height; ++y) {
        for (uint32_t x = 0; x < actual.width; ++x) {
            uint8_t *a = actual.at(x, y), *e = expected.at(x, y), *d = difference.at(x, y);
            bool same = std::abs(a[0] - e[0]) <= tolerance && std::abs(a[1] - e[1]) <= tolerance &&
                        std::abs(a[2] - e[2]) <= tolerance;
            differing += same ? 0 : 1;
            d[0] = d[1] = d[2] = same ? 0 : 255;
            d[3] = 255;
        }
    }
    if (differing != 0) {
        const std::string out = bin + "/test-output";
        const std::string prefix = out + (forceSoftware ? "/end-to-end-software-" : "/end-to-end-gpu-");
        fs::create_directories(out);
        writePng(prefix + "actual.png", actual);
        writePng(prefix + "expected.png", expected);
        writePng(prefix + "difference.png", difference);
        ADD_FAILURE() << differing << " pixels differ; images in " << out;
    }
}

TEST(EndToEnd, SampleGameEndsWithTheCharacterPlacedByTheLayerTags) { runSampleAndCompare(true, 0); }

// Without "-fsr" the engine draws through OpenGL (llvmpipe here) and must show the same frame
// within a small tolerance.
TEST(EndToEnd, SampleGameOnTheGpuRendererMatchesTheSoftwareFrame) { runSampleAndCompare(false, 3); }
