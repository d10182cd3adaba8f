// The video tag on a headless interpreter: layer videos found by name and told apart by
// content, their end handlers, their records; full-window videos of common formats drawn over
// the window until they end or are skipped; and where the picture goes in the window.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/TheoraEncoder.h"
#include "common/VeltaneHarness.h"
#include "common/Watchdog.h"
#include "display/Mja.h"
#include "display/Surface.h"
#include "display/TweenRegistry.h"
#include "display/VeltaneLayer.h"
#include "language/VeltaneVariables.h"
#include "media/Theora.h"
#include "media/Video.h"
#include "media/VideoFiles.h"
#include "platform/Clock.h"
#include "platform/MediaPlayer.h"
#include "platform/NullPresenter.h"
#include "resource/DynamicVariables.h"
#include "resource/PackFile.h"
#include "save/SaveData.h"
#include "stage/Stage.h"

namespace veltane::test {
namespace {

constexpr int KEY_LEFT_BUTTON = 1;
constexpr int KEY_ENTER = 13;
constexpr int KEY_ESCAPE = 27;

// A w x h JPEG of one grey level.
std::string flatJpeg(int w, int h, uint8_t level) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3, level);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string bytes(reinterpret_cast<char *>(out), outSize);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return bytes;
}

void putUint32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// A frame animation of three grey frames at 30 frames per second.
std::string mjaFile() {
    std::string out = {'M', 'J', 'A', 0};
    putUint32(out, 30);
    for (int i = 0; i < 3; ++i) {
        const std::string jpeg = flatJpeg(8, 8, static_cast<uint8_t>(40 * i));
        putUint32(out, static_cast<uint32_t>(jpeg.size()));
        out += jpeg;
    }
    return out;
}

// A Theora video of three 16 x 16 pictures at 30 frames per second.
std::string theoraFile(th_pixel_fmt format = TH_PF_420) {
    TheoraOptions options;
    options.width = options.height = 16;
    options.format = format;
    TheoraEncoder encoder(options);
    std::vector<uint8_t> picture(16 * 16 * 4, 128);
    for (int i = 0; i < 3; ++i)
        encoder.addFrame(picture.data(), i == 2);
    return encoder.file();
}

// ---- layer videos ----

class VideoTagThreadTest : public ::testing::Test {
protected:
    VideoTagThreadTest() { harness.collectLog(1); }
    ~VideoTagThreadTest() override { deleteAllTweens(); }

    CVeltane &v() { return harness.veltane(); }
    CStage &stage() { return *v().stage; }
    std::string log() {
        std::string text;
        for (const std::string &line : harness.takeLogLines())
            text += line + "\n";
        return text;
    }
    // One frame: the interpreter's update, then the stage's draw.
    void frame() {
        harness.runFrame();
        stage().render();
    }

    CVeltaneHarness harness;
};

TEST_F(VideoTagThreadTest, TheNameIsTriedAloneThenAsMjaThenAsOgvAndTheContentDecides) {
    enum Kind { NONE, MJA, THEORA };
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;
        Kind kind;
        const char *error;
    } cases[] = {
        {"op.ogv, a Theora video", {{"op.ogv", theoraFile()}}, THEORA, nullptr},
        {"op.mja beside op.ogv", {{"op.mja", mjaFile()}, {"op.ogv", theoraFile()}}, MJA, nullptr},
        {"op itself first", {{"op", theoraFile()}, {"op.mja", mjaFile()}}, THEORA, nullptr},
        {"op.ogv holding a frame animation", {{"op.ogv", mjaFile()}}, MJA, nullptr},
        {"no such file", {}, NONE, "指定されたファイルは見つかりません。"},
        {"neither kind", {{"op.ogv", std::string(3000, 'x')}}, NONE, "指定されたファイルは非対応形式です。"},
        {"4:2:2 pictures", {{"op.ogv", theoraFile(TH_PF_422)}}, NONE, "指定されたファイルは非対応形式です。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *name : {"op", "op.mja", "op.ogv"})
            std::remove((harness.gameFolder() + "/" + name).c_str());
        clearPackCaches();
        for (const auto &file : c.files)
            harness.writeFile(file.first, file.second);
        // A layer of that name is replaced, and stays when the tag fails.
        harness.dispatchText("[lyc id=op width=4 height=4 color=ff0000]");
        const std::shared_ptr<CVeltaneLayer> before = v().findLayer("op");
        harness.dispatchText("[video id=op file=op]");
        const std::shared_ptr<CVeltaneLayer> layer = v().findLayer("op");
        ASSERT_TRUE(layer);
        const std::string messages = log();
        if (c.kind == NONE) {
            EXPECT_EQ(layer, before);
            EXPECT_NE(messages.find(c.error), std::string::npos) << messages;
            continue;
        }
        EXPECT_EQ(messages, "");
        EXPECT_NE(layer, before);
        IVideoLayer *video = layer->getAnimation().get();
        EXPECT_EQ(dynamic_cast<CMja *>(video) != nullptr, c.kind == MJA);
        EXPECT_EQ(dynamic_cast<CTheora *>(video) != nullptr, c.kind == THEORA);
        EXPECT_TRUE(layer->isAnimationRunning());
    }
}

// The end of a video is found while the stage draws it; a handler that deletes the layer
// runs at the next frame, never inside the drawing.
TEST(VideoTagThread, AnEndHandlerThatDeletesItsLayerRunsAfterTheFrame) {
    for (const std::string &content : {mjaFile(), theoraFile()}) {
        SCOPED_TRACE(content.substr(0, 3));
        CVeltaneHarness harness;
        CVeltane &v = harness.veltane();
        harness.writeFile("op.ogv", content);
        ASSERT_FALSE(
            harness.boot("[video id=op file=op]\n[flip]\n[setonvideofinish id=op label=gone]\n[stop]\n"
                         "*gone\n[lydel id=op]\n[var name=t.gone data=1]\n[stop]\n"));
        auto frame = [&] {
            harness.runFrame();
            v.stage->render();
        };
        frame();
        ASSERT_TRUE(v.findLayer("op"));
        int frames = 0;
        while (v.deferredCalls.empty() && ++frames < 60)
            frame();
        ASSERT_LT(frames, 60);
        // Ended in this frame's drawing: the layer is still there, its handler waits.
        EXPECT_TRUE(v.findLayer("op"));
        EXPECT_EQ(harness.getString("t.gone"), "");
        harness.runFrame();
        EXPECT_FALSE(v.findLayer("op"));
        EXPECT_EQ(harness.getString("t.gone"), "1");
        v.stage->render();
        deleteAllTweens();
    }
}

TEST_F(VideoTagThreadTest, ALayerVideoRecordsOnlyItselfAndAReplayRecordsNothing) {
    harness.writeFile("op.ogv", theoraFile());
    harness.dispatchText("[video id=op file=op loop=1 delaymargin=100]");
    ASSERT_EQ(v().saveData->layerTags["op"].size(), 1u);
    CScriptBlock recorded = v().saveData->layerTags["op"][0];
    EXPECT_EQ(recorded.name, "video");
    const std::shared_ptr<CVeltaneLayer> first = v().findLayer("op");

    // A restored game replays the record: the layer is made again, the record stays one.
    v().tagVideo(recorded, true);
    EXPECT_NE(v().findLayer("op"), first);
    EXPECT_TRUE(v().findLayer("op"));
    EXPECT_EQ(v().saveData->layerTags["op"].size(), 1u);
    // The tag again (not replayed) replaces the record instead of adding one.
    harness.dispatchText("[video id=op file=op]");
    EXPECT_EQ(v().saveData->layerTags["op"].size(), 1u);
    EXPECT_EQ(v().saveData->layerTags["op"][0].attributes.count("loop"), 0u);
}

// ---- where the picture goes ----

TEST(VideoFit, ThePictureFillsOneSideOfTheWindowCentredOnTheOther) {
    const struct {
        int clientWidth, clientHeight, videoWidth, videoHeight;
        bool drawn;
        platform::WindowRect rect;
    } cases[] = {
        {640, 480, 640, 480, true, {0, 0, 640, 480}},   // the same ratio: the whole area
        {640, 480, 1280, 720, true, {0, 60, 640, 420}}, // wider: bars above and below
        {640, 480, 480, 640, true, {140, 0, 500, 480}}, // narrower: bars left and right
        {800, 450, 320, 240, true, {100, 0, 700, 450}}, // a resized window refits
        {801, 451, 320, 240, true, {100, 0, 701, 451}}, // odd halves truncate
        {640, 480, 0, 0, false, {}},                    // an audio-only file
        {0, 480, 320, 240, false, {}},                  // no client area
        {640, 0, 320, 240, false, {}},
        {4, 4, 4000, 1, false, {}}, // a picture of no height once fitted
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.clientWidth << "x" << c.clientHeight << " " << c.videoWidth
                                          << "x" << c.videoHeight);
        platform::WindowRect rect{-1, -1, -1, -1};
        EXPECT_EQ(CVideo::fitVideoRect(c.clientWidth, c.clientHeight, c.videoWidth, c.videoHeight, rect),
                  c.drawn);
        if (c.drawn) {
            EXPECT_EQ(rect, c.rect);
        }
    }
}

// ---- full-window videos ----

// A headless interpreter in a 96 x 64 window; videos are 64 x 32 pictures at 25 frames per
// second (so the picture fills rows 8 to 55 between black bars).
class FullWindowVideoTest : public ::testing::Test {
protected:
    FullWindowVideoTest() {
        savedFactories = stageRendererFactories();
        stageRendererFactories() = defaultStageRendererFactories();
        stageRendererFactories().makePresenter = [this](CGameWindow *) {
            presenter = std::make_shared<platform::CNullPresenter>(96, 64);
            return presenter;
        };
        CDynamicVariables::instance().setInt("ini.Width", 96);
        CDynamicVariables::instance().setInt("ini.Height", 64);
        restart();
    }
    ~FullWindowVideoTest() override {
        harness.reset();
        stageRendererFactories() = savedFactories;
        deleteAllTweens();
    }
    void restart() {
        harness.reset();
        harness = std::make_unique<CVeltaneHarness>();
        harness->collectLog(1);
    }

    CVeltane &v() { return harness->veltane(); }
    CStage &stage() { return *v().stage; }
    CVideo &video() { return *stage().getFullWindowVideo(); }
    std::string log() {
        std::string text;
        for (const std::string &line : harness->takeLogLines())
            text += line + "\n";
        return text;
    }
    void frame(const std::set<int> &keys = {}) {
        harness->runFrame(keys);
        stage().render();
    }
    // B, G, R of a drawn pixel.
    std::array<int, 3> pixel(int x, int y) {
        const uint32_t p = stage().getRenderer()->getRenderTarget()->getPixel(TPoint<int>(x, y));
        return {static_cast<int>(p & 0xFF), static_cast<int>(p >> 8 & 0xFF),
                static_cast<int>(p >> 16 & 0xFF)};
    }
    // The rows from top to bottom (exclusive) show colour in every column, within 6; the rest is black.
    ::testing::AssertionResult showsPicture(int top, int bottom, std::array<uint8_t, 3> colour) {
        const int width = stage().getRenderer()->getWidth(), height = stage().getRenderer()->getHeight();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The rows at the bars' edges may blend.
                if (y == top - 1 || y == top || y == bottom - 1 || y == bottom)
                    continue;
                const std::array<int, 3> got = pixel(x, y);
                const bool inside = y >= top && y < bottom;
                for (int c = 0; c < 3; ++c) {
                    const int want = inside ? colour[c] : 0;
                    if (std::abs(got[c] - want) > 6)
                        return ::testing::AssertionFailure() << "(" << x << "," << y << ") channel " << c
                                                             << ": " << got[c] << " instead of " << want;
                }
            }
        return ::testing::AssertionSuccess();
    }

    StageRendererFactories savedFactories;
    std::shared_ptr<platform::CNullPresenter> presenter;
    std::unique_ptr<CVeltaneHarness> harness;
};

TEST_F(FullWindowVideoTest, AVideoPlaysToItsEndOverTheWindowWhileTheScenarioWaits) {
    VideoFileSpec mp4;
    VideoFileSpec webm;
    webm.container = "webm";
    webm.videoCodec = "libvpx";
    webm.audioCodec = "libvorbis";
    for (const auto &[name, spec] :
         {std::pair<std::string, VideoFileSpec>{"clip.mp4", mp4}, {"clip.webm", webm}}) {
        SCOPED_TRACE(name);
        restart();
        ASSERT_FALSE(writeVideoFile(harness->gameFolder() + "/" + name, spec));
        ASSERT_FALSE(harness->boot("[video file=" + name + "]\n[var name=t.after data=1]\n[stop]\n"));
        frame();
        const uint32_t start = platform::getTimeMs();
        EXPECT_EQ(log(), "");
        EXPECT_TRUE(video().isOpen());
        EXPECT_EQ(harness->status(), CVeltane::STATUS_VIDEO);
        // Picture i is due from 40 i ms on (the WebM muxer delays the video by 3 ms).
        frame();
        EXPECT_TRUE(showsPicture(8, 56, spec.colour(0)));
        for (int i = 0; i < 10; ++i)
            frame();
        EXPECT_TRUE(showsPicture(8, 56, spec.colour(4)));
        // Ten pictures and the tone last 400 ms (the sound codecs round the tone up to whole
        // blocks, AAC's of 1024 samples: up to 23 ms more); then the scenario goes on.
        while (harness->status() == CVeltane::STATUS_VIDEO && platform::getTimeMs() - start < 1000)
            frame();
        EXPECT_FALSE(video().isOpen());
        EXPECT_GE(platform::getTimeMs() - start, 400u);
        EXPECT_LE(platform::getTimeMs() - start, 440u);
        EXPECT_EQ(harness->getString("t.after"), "");
        frame();
        EXPECT_EQ(harness->getString("t.after"), "1");
    }
}

// The sound of a full-window video plays through the game's mixer, at the volume in
// s.videovol converted as music's volume is, for as long as it lasts, and stops with the video.
TEST_F(FullWindowVideoTest, TheSoundIsMixedAtTheVideoVolumeAndStopsWithTheVideo) {
    VideoFileSpec spec; // a 440 Hz tone at half of full scale for 0.4 s
    spec.frames = 30;   // 1.2 s of pictures: the sound ends first
    const struct {
        const char *container, *videoCodec, *audioCodec;
        int volume;
        int peak; // of the tone as heard
    } cases[] = {
        {"mp4", "mpeg4", "aac", 1000, 16384},
        {"webm", "libvpx", "libvorbis", 1000, 16384},
        {"mp4", "mpeg4", "aac", 500, 8192}, // -6 dB
        {"mp4", "mpeg4", "aac", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.container) + " at " + std::to_string(c.volume));
        restart();
        spec.container = c.container;
        spec.videoCodec = c.videoCodec;
        spec.audioCodec = c.audioCodec;
        ASSERT_FALSE(writeVideoFile(harness->gameFolder() + "/clip." + c.container, spec));
        ASSERT_FALSE(harness->boot(std::string("[video file=clip.") + c.container + "]\n[stop]\n"));
        v().variables->setInt("s.videovol", c.volume);
        harness->audio().setCapture(true);
        const uint32_t start = platform::getTimeMs();
        do {
            frame();
            harness->audio().advance(16);
        } while (harness->status() == CVeltane::STATUS_VIDEO && platform::getTimeMs() - start < 3000);
        EXPECT_FALSE(video().isOpen());
        // Some time after the end: nothing more is heard.
        for (int i = 0; i < 10; ++i) {
            frame();
            harness->audio().advance(16);
        }
        const std::vector<int16_t> &heard = harness->audio().getCaptured();
        int peak = 0;
        size_t first = heard.size(), last = 0;
        for (size_t i = 0; i < heard.size(); i += 2) {
            const int level = std::max(std::abs(heard[i]), std::abs(heard[i + 1]));
            peak = std::max(peak, level);
            if (level > 1000) {
                first = std::min(first, i / 2);
                last = i / 2;
            }
        }
        EXPECT_NEAR(peak, c.peak, 1600);
        if (c.peak == 0)
            continue;
        // The tone starts with the video and lasts its 0.4 s (the codecs pad a little).
        EXPECT_LT(first, 44100u / 50);
        EXPECT_NEAR(static_cast<double>(last - first), 0.4 * 44100, 0.03 * 44100);
        EXPECT_GT(heard.size() / 2, last + 44100u / 4);
    }
}

TEST_F(FullWindowVideoTest, EveryModeFitsThePictureAndAResizedWindowRefitsIt) {
    VideoFileSpec spec;
    spec.frames = 40;
    ASSERT_FALSE(writeVideoFile(harness->gameFolder() + "/clip.mp4", spec));
    // (Names written for Windows find the file whatever the case of their letters.)
    const std::pair<const char *, const char *> plays[] = {
        {"0", "clip.mp4"}, {"1", "CLIP.MP4"}, {"2", "Clip.mp4"}};
    for (const auto &[mode, file] : plays) {
        SCOPED_TRACE(mode);
        harness->dispatchText(std::string("[video file=") + file + " mode=" + mode + "]");
        EXPECT_EQ(log(), "");
        frame();
        EXPECT_TRUE(showsPicture(8, 56, spec.colour(0)));
    }
    // A square window: the 2:1 picture takes rows 16 to 47.
    presenter->width = 64;
    stage().getRenderer()->initialize(nullptr);
    frame();
    EXPECT_TRUE(showsPicture(16, 48, spec.colour(0)));
}

TEST_F(FullWindowVideoTest, TheSkipModeSaysWhichInputEndsTheVideo) {
    VideoFileSpec spec;
    spec.frames = 100;
    const struct {
        const char *name;
        const char *attribute;
        int key;          // 0: none
        bool commandSkip; // the player skips text
        bool ends;
    } cases[] = {
        {"default: a click", "", KEY_LEFT_BUTTON, false, true},
        {"1: confirm", " skip=1", KEY_ENTER, false, true},
        {"1: skipping", " skip=1", 0, true, true},
        {"1: cancel", " skip=1", KEY_ESCAPE, false, false},
        {"0: confirm", " skip=0", KEY_ENTER, false, false},
        {"0: skipping", " skip=0", 0, true, false},
        {"2: confirm", " skip=2", KEY_ENTER, false, false},
        {"2: cancel", " skip=2", KEY_ESCAPE, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ASSERT_FALSE(writeVideoFile(harness->gameFolder() + "/clip.mp4", spec));
        ASSERT_FALSE(harness->boot(std::string("[video file=clip.mp4") + c.attribute +
                                   "]\n[var name=t.after data=1]\n[stop]\n"));
        frame();
        ASSERT_EQ(harness->status(), CVeltane::STATUS_VIDEO);
        if (c.commandSkip)
            v().setCommandSkip(true, true);
        if (c.key)
            frame({c.key});
        frame();
        frame();
        EXPECT_EQ(video().isOpen(), !c.ends);
        EXPECT_EQ(harness->status(), c.ends ? CVeltane::STATUS_STOP : CVeltane::STATUS_VIDEO);
        EXPECT_EQ(harness->getString("t.after"), c.ends ? "1" : "");
        EXPECT_EQ(harness->getString("s.clickskip"), c.ends ? "1" : "");
    }
}

TEST_F(FullWindowVideoTest, ASecondVideoKeepsTheStateToComeBackTo) {
    VideoFileSpec spec;
    spec.frames = 100;
    ASSERT_FALSE(writeVideoFile(harness->gameFolder() + "/clip.mp4", spec));
    v().caret.status = CVeltane::STATUS_STOP;
    harness->dispatchText("[video file=clip.mp4]");
    EXPECT_EQ(harness->status(), CVeltane::STATUS_VIDEO);
    harness->dispatchText("[video file=clip.mp4 skip=2]");
    EXPECT_EQ(harness->status(), CVeltane::STATUS_VIDEO);
    EXPECT_EQ(v().caret.previousStatus, CVeltane::STATUS_STOP);
    harness->press(KEY_ESCAPE);
    EXPECT_EQ(harness->status(), CVeltane::STATUS_STOP);
    EXPECT_FALSE(video().isOpen());
}

TEST_F(FullWindowVideoTest, NothingPlaysDuringADebugSkipOrFromAFileThatIsNoVideo) {
    VideoFileSpec spec;
    ASSERT_FALSE(writeVideoFile(harness->gameFolder() + "/clip.mp4", spec));
    harness->writeFile("notes.mp4", "no video in here");
    v().debugSkipTarget = 100;
    harness->dispatchText("[video file=clip.mp4]");
    EXPECT_FALSE(video().isOpen());
    EXPECT_EQ(harness->status(), CVeltane::STATUS_RUN);
    EXPECT_EQ(log(), "");
    v().debugSkipTarget = 0;
    for (const char *file : {"missing.mp4", "notes.mp4", ""}) {
        SCOPED_TRACE(file);
        harness->dispatchText(std::string("[video file=\"") + file + "\"]");
        EXPECT_FALSE(video().isOpen());
        EXPECT_EQ(harness->status(), CVeltane::STATUS_RUN);
        EXPECT_NE(log().find("再生に失敗しました。"), std::string::npos);
    }
}

// Sets the media player's hook for the life of the object.
struct HeldHook {
    explicit HeldHook(std::function<void(const std::string &)> hook) {
        platform::CMediaPlayer::setHeldHook(std::move(hook));
    }
    ~HeldHook() { platform::CMediaPlayer::setHeldHook(nullptr); }
};

// A video's name is opened once, without waiting, and only as a regular file: a pipe there
// (which nothing may ever write to) is refused at once, and a pipe put in the file's place
// after that open is never opened, since the decoder reads the file held open, not the name.
TEST_F(FullWindowVideoTest, APipeAtTheNameIsRefusedAndThePipeSwappedInAfterTheOpenIsNeverOpened) {
    namespace fs = std::filesystem;
    VideoFileSpec spec;
    spec.frames = 40;
    const std::string folder = harness->gameFolder();
    ASSERT_FALSE(writeVideoFile(folder + "/clip.mp4", spec));
    ASSERT_EQ(::mkfifo((folder + "/pipe.mp4").c_str(), 0600), 0);
    // An open that waits for a writer would hold the test here for good.
    const veltane::testing::Watchdog watchdog("opening a video", std::chrono::seconds(60));
    harness->dispatchText("[video file=pipe.mp4]");
    EXPECT_FALSE(video().isOpen());
    EXPECT_EQ(harness->status(), CVeltane::STATUS_RUN);
    EXPECT_NE(log().find("再生に失敗しました。"), std::string::npos);

    int swaps = 0;
    {
        HeldHook hook([&](const std::string &osPath) {
            ++swaps;
            fs::rename(osPath, osPath + ".moved");
            ASSERT_EQ(::mkfifo(osPath.c_str(), 0600), 0);
        });
        harness->dispatchText("[video file=clip.mp4]");
    }
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(log(), "");
    ASSERT_TRUE(video().isOpen());
    frame();
    EXPECT_TRUE(showsPicture(8, 56, spec.colour(0)));
    for (int i = 0; i < 10; ++i)
        frame();
    EXPECT_TRUE(showsPicture(8, 56, spec.colour(4)));
}

// Only the file the game names is read: a playlist or a list of files beside a clip that
// plays, which the libraries would follow by opening the names they hold, plays nothing.
TEST_F(FullWindowVideoTest, NothingThatAFileNamesIsOpened) {
    VideoFileSpec spec;
    spec.container = "mpegts";
    ASSERT_FALSE(writeVideoFile(harness->gameFolder() + "/clip.ts", spec));
    const std::pair<const char *, const char *> lists[] = {
        {"list.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                      "#EXTINF:0.4,\nclip.ts\n#EXT-X-ENDLIST\n"},
        {"list.ffconcat", "ffconcat version 1.0\nfile clip.ts\n"},
    };
    for (const auto &[name, text] : lists) {
        SCOPED_TRACE(name);
        harness->writeFile(name, text);
        harness->dispatchText(std::string("[video file=") + name + "]");
        EXPECT_FALSE(video().isOpen());
        EXPECT_EQ(harness->status(), CVeltane::STATUS_RUN);
        EXPECT_NE(log().find("再生に失敗しました。"), std::string::npos);
    }
    // What the lists name plays on its own.
    harness->dispatchText("[video file=clip.ts]");
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(video().isOpen());
}

// Power saving skips frames in which nothing changed; a video changes every frame.
TEST_F(FullWindowVideoTest, PowerSavingDrawsEveryFrameOfAVideo) {
    VideoFileSpec spec;
    spec.frames = 50;
    ASSERT_FALSE(writeVideoFile(harness->gameFolder() + "/clip.mp4", spec));
    stage().setPowerSaving(1);
    frame();
    frame();
    const int before = presenter->framesPresented;
    frame();
    EXPECT_EQ(presenter->framesPresented, before);
    harness->dispatchText("[video file=clip.mp4]");
    for (int i = 0; i < 5; ++i)
        frame();
    EXPECT_EQ(presenter->framesPresented, before + 5);
}

} // namespace
} // namespace veltane::test
