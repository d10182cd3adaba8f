// Finding the decoder of a named sound: by the name's extension, by trying every decoder, and
// by trying the name with each decoder's extensions.
#include <gtest/gtest.h>

#include "common/SoundFixtures.h"
#include "common/TempFolder.h"
#include "media/SoundLoaders.h"
#include "media/Vorbis.h"
#include "media/VorbisLoader.h"
#include "media/Wave.h"
#include "media/WaveLoader.h"
#include "resource/File.h"

namespace veltane::test {
namespace {

// A file factory that counts the files it makes.
class CountingFactory : public CFileFactory {
public:
    // Each call counts itself and then hands the work to the base factory, so a test can see how
    // many file objects one load made.
    std::shared_ptr<CFile> create() override {
        ++made;
        return CFileFactory::create();
    }
    int made = 0;
};

// Vorbis is added before WAVE; the case with both se.wav and se.ogg under the name se expects
// Vorbis.
std::shared_ptr<CSoundLoaders> engineLoaders(std::shared_ptr<CFileFactory> factory) {
    auto loaders = std::make_shared<CSoundLoaders>(std::move(factory));
    loaders->addLoader(std::make_shared<CVorbisLoader>());
    loaders->addLoader(std::make_shared<CWaveLoader>());
    return loaders;
}

TEST(SoundLoaders, FindTheDecoderByNameAndByContent) {
    enum Kind { NONE, WAVE, VORBIS };
    // 40 zero bytes of 16-bit stereo are 10 frames of 4 bytes each.
    const std::string wave = makeWave(std::string(40, '\0'), 2, 44100, 16);
    const std::string vorbis = makeVorbis(sineFrames(100, 2, 44100, 440.0, 0.5), 2, 44100);
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;
        const char *name;
        Kind kind;
    };
    // Extensions are tried in the case written in the name, so se.Ogg and se.Wav depend on content
    // or a case-blind match; a name with no extension is tried as is before the extensions are
    // added.
    const Case cases[] = {
        {"an extension of the Vorbis loader", {{"se.ogg", vorbis}}, "se.ogg", VORBIS},
        {"its second extension", {{"se.OGG", vorbis}}, "se.OGG", VORBIS},
        {"WAVE data behind .ogg", {{"se.ogg", wave}}, "se.ogg", WAVE},
        {"an extension in mixed case", {{"se.Ogg", vorbis}}, "se.Ogg", VORBIS},
        {"WAVE in mixed case", {{"se.Wav", wave}}, "se.Wav", WAVE},
        {"no extension, only se.wav", {{"se.wav", wave}}, "se", WAVE},
        {"Vorbis first among the extensions", {{"se.wav", wave}, {"se.ogg", vorbis}}, "se", VORBIS},
        {"se is no sound, se.ogg is", {{"se", "not a sound"}, {"se.ogg", vorbis}}, "se", VORBIS},
        {"se is a sound itself", {{"se", wave}, {"se.ogg", vorbis}}, "se", WAVE},
        {"a Japanese name", {{"効果音.wav", wave}}, "効果音", WAVE},
        {"nothing of that name", {{"other.ogg", vorbis}}, "se", NONE},
        {"nothing decodes", {{"se.ogg", "garbage"}, {"se.wav", "garbage"}}, "se.ogg", NONE},
    };
    Utf8FileNames utf8;
    for (const Case &c : cases) {
        // A fresh folder for each case, so no file written for one case is seen by the next.
        testing::TempFolder folder;
        for (const auto &[name, bytes] : c.files)
            folder.write(name, bytes);
        auto factory = std::make_shared<CountingFactory>();
        std::shared_ptr<ISound> sound;
        // load returns true on failure, the convention every check below follows.
        const bool failed = engineLoaders(factory)->load(sound, c.name);
        EXPECT_EQ(failed, c.kind == NONE) << c.what;
        EXPECT_EQ(sound == nullptr, c.kind == NONE) << c.what;
        EXPECT_EQ(dynamic_cast<CWave *>(sound.get()) != nullptr, c.kind == WAVE) << c.what;
        EXPECT_EQ(dynamic_cast<CVorbis *>(sound.get()) != nullptr, c.kind == VORBIS) << c.what;
        EXPECT_EQ(factory->made, 1) << c.what; // one file object serves every attempt
    }
}

TEST(SoundLoaders, KeepOneEntryPerLoaderAndFailWithoutLoaders) {
    testing::TempFolder folder;
    folder.write("se.wav", makeWave(std::string(40, '\0'), 2, 44100, 16));
    CSoundLoaders loaders(std::make_shared<CFileFactory>());
    std::shared_ptr<ISound> sound;
    // With no loader registered, even a valid WAVE file fails to load.
    EXPECT_TRUE(loaders.load(sound, "se.wav"));
    auto wave = std::make_shared<CWaveLoader>();
    // A null loader is refused with true and is not counted.
    EXPECT_TRUE(loaders.addLoader(nullptr));
    EXPECT_FALSE(loaders.addLoader(wave));
    // Adding the same loader twice succeeds both times, yet the count below stays at one.
    EXPECT_FALSE(loaders.addLoader(wave));
    EXPECT_EQ(loaders.getLoaderCount(), 1u);
    EXPECT_FALSE(loaders.load(sound, "se.wav"));
    std::vector<std::string> extensions{"kept"};
    // The set with no loaders leaves the vector as it was.
    loaders.getExtensions(extensions);
    EXPECT_EQ(extensions, std::vector<std::string>{"kept"});
    // The loader replaces the vector's contents rather than appending, so "kept" is gone.
    wave->getExtensions(extensions);
    EXPECT_EQ(extensions, (std::vector<std::string>{"wav", "WAV"}));
}

} // namespace
} // namespace veltane::test
