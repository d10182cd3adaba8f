// The whole engine on the sample game: its images and sounds are made and packed by the
// project's tools, the headless driver runs it with the sample's scripted input, and a frame in
// the middle (the sepia memory) and the last frame must be the sample's pictures placed by the
// layer tags, as the software renderer blends them (exactly on the software renderer, within a
// small tolerance on the GPU renderer); what it played must hold its music and, from the click
// on the keepsake on, its chime. A game of one tone shows that levels and lengths come out of
// the mixer as the sound tags set them.
#include "common/ChildProcess.h"
#include "common/SoundFixtures.h"
#include "common/TempFolder.h"
#include "text/EditControl.h"
#include "text/OverlayFont.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs a program with extra environment entries, its standard output going to outputPath when
// one is given; returns its exit status (-1 when it could not start).
int runProgram(const std::vector<std::string> &arguments, const std::vector<std::string> &extraEnvironment,
               const std::string &outputPath = std::string()) {
    return veltane::testing::runProgram(arguments, extraEnvironment, outputPath, std::string());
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

// An image with alpha drawn at full opacity onto an opaque frame, the way the software
// renderer blends it: d + floor(sa * (s - d) / 256) per colour channel.
void drawOnto(Picture &frame, Picture &image, uint32_t left, uint32_t top) {
    for (uint32_t y = 0; y < image.height && top + y < frame.height; ++y) {
        for (uint32_t x = 0; x < image.width && left + x < frame.width; ++x) {
            const uint8_t *s = image.at(x, y);
            uint8_t *d = frame.at(left + x, top + y);
            if (s[3] == 0)
                continue;
            for (int c = 0; c < 3; ++c) {
                int step = s[3] * (s[c] - d[c]);
                d[c] = static_cast<uint8_t>(d[c] + (step >> 8));
            }
        }
    }
}

// The sepia edit of lyedit: the luminance in single precision, then each channel scaled by
// 240, 200 and 145 and divided by 256; alpha stays.
void sepia(Picture &picture) {
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            uint8_t *p = picture.at(x, y);
            float luminance = 0.298912f * static_cast<float>(p[0]) + 0.586611f * static_cast<float>(p[1]);
            luminance = luminance + 0.114478f * static_cast<float>(p[2]);
            p[0] = static_cast<uint8_t>(std::min(255, static_cast<int>(luminance * 240.0f) >> 8));
            p[1] = static_cast<uint8_t>(std::min(255, static_cast<int>(luminance * 200.0f) >> 8));
            p[2] = static_cast<uint8_t>(std::min(255, static_cast<int>(luminance * 145.0f) >> 8));
        }
    }
}

// A 16-bit stereo WAVE file as the headless driver writes it.
struct Recording {
    uint32_t rate = 0;
    std::vector<int16_t> left;
    double seconds() const { return rate ? static_cast<double>(left.size()) / rate : 0.0; }
    // The left channel from one time to another.
    std::vector<int16_t> between(double from, double to) const {
        const size_t first = std::min(left.size(), static_cast<size_t>(from * rate));
        const size_t last = std::min(left.size(), static_cast<size_t>(to * rate));
        return std::vector<int16_t>(left.begin() + static_cast<std::ptrdiff_t>(first),
                                    left.begin() + static_cast<std::ptrdiff_t>(std::max(first, last)));
    }
};

bool readRecording(const std::string &path, Recording &recording) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                           << 8);
    };
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0 ||
        u16(22) != 2 || u16(34) != 16)
        return false;
    recording.rate = u16(24) | u16(26) << 16;
    for (size_t at = 44; at + 3 < bytes.size(); at += 4)
        recording.left.push_back(static_cast<int16_t>(u16(at)));
    return true;
}

double rootMeanSquare(const std::vector<int16_t> &samples) {
    double sum = 0;
    for (int16_t sample : samples)
        sum += static_cast<double>(sample) * sample;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The amplitude of one frequency in the samples (Goertzel's filter).
double toneLevel(const std::vector<int16_t> &samples, double hz, uint32_t rate) {
    const double k = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (int16_t sample : samples) {
        const double s0 = sample + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return samples.empty() ? 0.0
                           : 2.0 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / samples.size();
}

// The driver's arguments of the sample's scripted run, one to a line.
std::vector<std::string> readRunArguments(const std::string &path) {
    std::vector<std::string> arguments;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            arguments.push_back(line);
    return arguments;
}

// Compares two frames channel by channel within tolerance; on a difference writes the actual,
// expected and difference images under the build's test-output folder, named by name.
void expectSameFrame(const Picture &actual, const Picture &expected, int tolerance, const std::string &name) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    size_t differing = 0;
    Picture difference = actual;
    for (uint32_t y = 0; y < actual.height; ++y) {
        for (uint32_t x = 0; x < actual.width; ++x) {
            const uint8_t *a = &actual.rgba[(static_cast<size_t>(y) * actual.width + x) * 4];
            const uint8_t *e = &expected.rgba[(static_cast<size_t>(y) * expected.width + x) * 4];
            uint8_t *d = difference.at(x, y);
            bool same = std::abs(a[0] - e[0]) <= tolerance && std::abs(a[1] - e[1]) <= tolerance &&
                        std::abs(a[2] - e[2]) <= tolerance;
            differing += same ? 0 : 1;
            d[0] = d[1] = d[2] = same ? 0 : 255;
            d[3] = 255;
        }
    }
    if (differing != 0) {
        const std::string out = std::string(VELTANE_BINARY_DIR) + "/test-output";
        std::filesystem::create_directories(out);
        writePng(out + "/" + name + "-actual.png", actual);
        writePng(out + "/" + name + "-expected.png", expected);
        writePng(out + "/" + name + "-difference.png", difference);
        ADD_FAILURE() << name << ": " << differing << " pixels differ; images in " << out;
    }
}

} // namespace

// Runs the packed sample through the headless driver with the sample's scripted input and
// checks two frames against pictures composed from the sample's own images by the software
// renderer's formulas, allowing each colour channel to differ by at most tolerance:
// - while the memory lasts (frame 450, after the keepsake was clicked in frame 420): the
//   background and the character turned sepia, the flowers in their colours;
// - the last frame: the background, the character and the flowers as main.iet leaves them,
//   with the save menu's two buttons, after the menu saved the game (frame 780) and loaded it
//   again (frames 840 and 900).
// An earlier frame (90) only checks that the morning star's video plays. After the load, the
// scripted right click (frame 925) opens the sample's name dialog; frame 950 shows it with the
// name typed in frame 935 after the one it offers, and after Enter (frame 958) the window's
// title carries the new name.
// What it played (960 frames, 16 s) holds the music throughout, the keepsake's chime at
// 1568 Hz only from the click in frame 420 on, and the music starting over (faded in
// again) when the load restores the game.
void runSampleAndCompare(bool forceSoftware, int tolerance) {
    veltane::testing::TempFolder temp;
    const std::string bin = VELTANE_BINARY_DIR;
    const std::string source = VELTANE_SOURCE_DIR;
    namespace fs = std::filesystem;

    fs::create_directories(temp.osPath("sample"));
    for (const fs::directory_entry &entry : fs::directory_iterator(source + "/examples/sample")) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".ini" || extension == ".iet")
            fs::copy_file(entry.path(), temp.osPath("sample/" + entry.path().filename().string()));
    }
    ASSERT_EQ(runProgram({bin + "/veltane-sample-art", temp.osPath("sample")}, {}), 0);
    ASSERT_EQ(runProgram({bin + "/veltane-pack", "--charset", "utf8", temp.osPath("sample"),
                          temp.osPath("sample.pfs")},
                         {}),
              0);
    // The game's save folder goes below the test's folder, not the user's home.
    std::vector<std::string> arguments{bin + "/veltane-run"};
    for (const std::string &argument : readRunArguments(source + "/examples/sample/headless.args"))
        arguments.push_back(argument);
    ASSERT_GT(arguments.size(), 1u);
    for (const std::string &argument :
         {std::string("--shot"), "90:" + temp.osPath("star.png"), std::string("--shot"),
          "450:" + temp.osPath("memory.png"), std::string("--shot"), "950:" + temp.osPath("dialog.png"),
          std::string("--out"), temp.osPath("last.png"), std::string("--audio-out"),
          temp.osPath("played.wav"), temp.osPath("sample.pfs")})
        arguments.push_back(argument);
    if (forceSoftware)
        arguments.push_back("-fsr");
    ASSERT_EQ(
        runProgram(arguments,
                   {"XDG_DATA_HOME=" + temp.path(), "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"},
                   temp.osPath("printed.txt")),
        0);

    Picture background, character, flower, saveButton, loadButton;
    ASSERT_TRUE(readPng(temp.osPath("sample/bg.png"), background));
    ASSERT_TRUE(readPng(temp.osPath("sample/chara.png"), character));
    ASSERT_TRUE(readPng(temp.osPath("sample/flower.png"), flower));
    ASSERT_TRUE(readPng(temp.osPath("sample/save.png"), saveButton));
    ASSERT_TRUE(readPng(temp.osPath("sample/load.png"), loadButton));
    // The menu's save button wrote its slot below the game's save folder.
    bool saved = false;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(temp.path()))
        saved = saved || entry.path().filename() == "morning.dat";
    EXPECT_TRUE(saved);

    // main.iet leaves the character unscaled and opaque with its top-left corner at (300, 120)
    // and places flower n (0 to 4) at (30 + 50n, 438 - 12 (n mod 2)); layers draw in name
    // order: bg, chara, flower0 to flower4.
    auto compose = [&](Picture frame, Picture figure) {
        drawOnto(frame, figure, 300, 120);
        for (uint32_t n = 0; n < 5; ++n)
            drawOnto(frame, flower, 30 + 50 * n, 438 - 12 * (n % 2));
        return frame;
    };
    const std::string renderer = forceSoftware ? "end-to-end-software" : "end-to-end-gpu";

    // Early on, the morning star (a video layer whose shape is its mask) shines at its centre
    // in pale gold; the video is lossy, so only nearly.
    Picture star;
    ASSERT_TRUE(readPng(temp.osPath("star.png"), star));
    const uint8_t *core = star.at(120, 72);
    EXPECT_NEAR(core[0], 255, 12);
    EXPECT_NEAR(core[1], 245, 12);
    EXPECT_NEAR(core[2], 215, 12);

    Picture memory, sepiaBackground = background, sepiaCharacter = character;
    sepia(sepiaBackground);
    sepia(sepiaCharacter);
    ASSERT_TRUE(readPng(temp.osPath("memory.png"), memory));
    expectSameFrame(memory, compose(sepiaBackground, sepiaCharacter), tolerance, renderer + "-memory");

    // The menu's buttons sort after the flowers ("menu.load", "menu.save") and draw last.
    Picture last, expectedLast = compose(background, character);
    drawOnto(expectedLast, loadButton, 566, 12);
    drawOnto(expectedLast, saveButton, 500, 12);
    ASSERT_TRUE(readPng(temp.osPath("last.png"), last));
    expectSameFrame(last, expectedLast, tolerance, renderer + "-last");

    // The name dialog, centred: a client area of 240 x 88 pixels at (200, 196) below its title
    // bar, the field at (212, 208), 216 x 20 pixels. The field holds the name it offered with
    // the typed part after it, and its caret (a black line the field's height) stands where
    // that text ends: one pixel of margin plus the text's width in the dialog's font.
    Picture dialog;
    ASSERT_TRUE(readPng(temp.osPath("dialog.png"), dialog));
    auto rgb = [&](uint32_t x, uint32_t y) {
        const uint8_t *p = dialog.at(x, y);
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(rgb(320, 175), 0x3A5A80u) << "the title bar";
    EXPECT_EQ(rgb(205, 240), 0xF0F0F0u) << "the dialog's face";
    veltane::COverlayFont font;
    ASSERT_FALSE(font.open("Tahoma", 20));
    const int nameWidth = font.measure("ハルカ Tabito");
    std::vector<uint32_t> caretColumns;
    for (uint32_t x = 212; x < 428; ++x) {
        bool line = true;
        for (uint32_t y = 208; y < 228 && line; ++y)
            line = dialog.at(x, y)[0] < 40 && dialog.at(x, y)[1] < 40 && dialog.at(x, y)[2] < 40;
        if (line)
            caretColumns.push_back(x);
    }
    EXPECT_EQ(caretColumns, std::vector<uint32_t>{
                                static_cast<uint32_t>(212 + veltane::CEditControl::kTextMargin + nameWidth)});
    std::ifstream printedFile(temp.osPath("printed.txt"));
    const std::string printed((std::istreambuf_iterator<char>(printedFile)),
                              std::istreambuf_iterator<char>());
    EXPECT_NE(printed.find("title: 夜明けの旅 - ハルカ Tabito\n"), std::string::npos) << printed;

    Recording played;
    ASSERT_TRUE(readRecording(temp.osPath("played.wav"), played));
    EXPECT_EQ(played.rate, 44100u);
    EXPECT_NEAR(played.seconds(), 16.0, 0.05);
    EXPECT_GT(rootMeanSquare(played.between(3.0, 7.0)), 1000.0); // the music, faded in
    const double before = toneLevel(played.between(5.5, 6.9), 1568.0, played.rate);
    const double after = toneLevel(played.between(7.02, 7.5), 1568.0, played.rate);
    EXPECT_LT(before, 50.0);
    EXPECT_GT(after, 1000.0);
    // The load in frame 840 (14 s) replays the looping music from its start, fading in.
    EXPECT_LT(rootMeanSquare(played.between(14.05, 14.2)), 0.5 * rootMeanSquare(played.between(12.5, 13.8)));
}

// A game that plays a one-second 440 Hz tone at 80 % of full scale once, at gain 500 (half the
// amplitude), then waits: the recording holds the tone for one second at 40 % of full scale,
// and silence around it.
TEST(EndToEnd, AToneComesOutAtTheGainAndForTheTimeTheTagsGive) {
    veltane::testing::TempFolder temp;
    const std::string bin = VELTANE_BINARY_DIR;
    temp.write("tone/system.ini", "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nBOOT=main.iet\n"
                                  "SAVEPATH=veltane-tone\n");
    temp.write("tone/main.iet", "[seplay id=tone file=tone.wav gain=500]\n[stop]\n");
    temp.write("tone/tone.wav", veltane::test::makeWave(veltane::test::pcmBytes(veltane::test::sineFrames(
                                                            44100, 2, 44100, 440.0, 0.8)),
                                                        2, 44100, 16));
    ASSERT_EQ(
        runProgram({bin + "/veltane-run", "--frames", "150", "--click-every", "0", "--out",
                    temp.osPath("last.png"), "--audio-out", temp.osPath("played.wav"), temp.osPath("tone"),
                    "-fsr"},
                   {"XDG_DATA_HOME=" + temp.path(), "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"}),
        0);
    Recording played;
    ASSERT_TRUE(readRecording(temp.osPath("played.wav"), played));
    EXPECT_NEAR(played.seconds(), 2.5, 0.05);
    size_t first = played.left.size(), last = 0;
    for (size_t i = 0; i < played.left.size(); ++i) {
        if (played.left[i] != 0) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, last);
    EXPECT_NEAR(static_cast<double>(last + 1 - first) / played.rate, 1.0, 0.002);
    const std::vector<int16_t> tone(played.left.begin() + static_cast<std::ptrdiff_t>(first),
                                    played.left.begin() + static_cast<std::ptrdiff_t>(last + 1));
    const double expected = 0.8 * 0.5 * 32767.0;
    EXPECT_NEAR(rootMeanSquare(tone), expected / std::sqrt(2.0), expected * 0.01);
    EXPECT_NEAR(toneLevel(tone, 440.0, played.rate), expected, expected * 0.01);
    EXPECT_NEAR(*std::max_element(tone.begin(), tone.end()), expected, expected * 0.01);
}

// A game that asks a question with the dialog tag: the frame the headless driver captures shows
// the dialog centred over the (black) game with its title bar, its message text and both
// buttons with their captions, laid out as the dialog's default sizes give (a client area of
// 240 x 88 pixels centred in the 320 x 240 window, below a 26-pixel title bar).
TEST(EndToEnd, TheDialogShowsInTheCapturedFrame) {
    veltane::testing::TempFolder temp;
    const std::string bin = VELTANE_BINARY_DIR;
    temp.write("ask/system.ini", "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nBOOT=main.iet\n"
                                 "SAVEPATH=veltane-ask\n");
    temp.write("ask/main.iet", "[dialog title=Question message=\"Shall we go?\" varname=answer]\n[stop]\n");
    ASSERT_EQ(
        runProgram({bin + "/veltane-run", "--frames", "10", "--click-every", "0", "--quiet", "--out",
                    temp.osPath("last.png"), temp.osPath("ask"), "-fsr"},
                   {"XDG_DATA_HOME=" + temp.path(), "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"}),
        0);
    Picture frame;
    ASSERT_TRUE(readPng(temp.osPath("last.png"), frame));
    ASSERT_EQ(frame.width, 320u);
    ASSERT_EQ(frame.height, 240u);
    auto rgb = [&](uint32_t x, uint32_t y) {
        const uint8_t *p = frame.at(x, y);
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    // Pixels of dark text in a rectangle.
    auto darkPixels = [&](uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
        int count = 0;
        for (uint32_t y = top; y < bottom; ++y)
            for (uint32_t x = left; x < right; ++x)
                count += frame.at(x, y)[0] < 96 && frame.at(x, y)[1] < 96 && frame.at(x, y)[2] < 96;
        return count;
    };
    EXPECT_EQ(rgb(5, 5), 0x000000u) << "the game around the dialog";
    EXPECT_EQ(rgb(160, 60), 0x3A5A80u) << "the title bar";
    EXPECT_EQ(rgb(45, 80), 0xF0F0F0u) << "the dialog's face";
    // The message in the edit area (x 52 to 268, y 88 to 108).
    EXPECT_GT(darkPixels(52, 88, 268, 108), 20);
    // OK (x 52 to 148) and Cancel (x 172 to 268), y 120 to 152, each with its caption.
    for (uint32_t left : {52u, 172u}) {
        EXPECT_EQ(rgb(left + 5, 125), 0xE1E1E1u) << left;
        EXPECT_GT(darkPixels(left + 8, 124, left + 88, 148), 10) << left;
    }
    EXPECT_EQ(darkPixels(150, 124, 170, 148), 0) << "nothing between the buttons";
}

TEST(EndToEnd, SampleGameShowsTheMemoryAndEndsWithTheSceneTheLayerTagsBuilt) {
    runSampleAndCompare(true, 0);
}

// Without "-fsr" the engine draws through OpenGL (llvmpipe here) and must show the same frames
// within a small tolerance.
TEST(EndToEnd, SampleGameOnTheGpuRendererMatchesTheSoftwareFrames) {
    runSampleAndCompare(false, 3);
}
