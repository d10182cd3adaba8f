// The bounds on what a save from elsewhere costs, each at, under and past its figure: the bytes
// one marked block works through (its attributes as it carries them, what its expressions give
// and what its var operation reads and makes), the size a foreign save inflates to, and the
// pixels and memory of the pictures marked work decodes, whichever decoder makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/LargestAllocation.h"
#include "common/OneColourPng.h"
#include "common/PictureFiles.h"
#include "common/TempFolder.h"
#include "common/VeltaneHarness.h"
#include "display/ImageFixtures.h"
#include "display/ImageLoaders.h"
#include "display/Jpg.h"
#include "display/MarkedDecode.h"
#include "display/Mja.h"
#include "display/Png.h"
#include "display/PsdLoader.h"
#include "language/ScriptBlock.h"
#include "language/VeltaneVariables.h"
#include "media/Theora.h"
#include "resource/File.h"
#include "save/SaveContainer.h"
#include "text/RenderedFont.h"
#include "trust/MarkedCost.h"
#include "trust/MarkedSpending.h"

namespace veltane::trust {
namespace {

const char *const kTooCostly = "1つのブロックで扱える量の上限";
constexpr uint64_t kMiB = uint64_t{1} << 20;

bool logHas(const std::vector<std::string> &lines, const std::string &part) {
    for (const std::string &line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// A var block whose bytes, as the block's account counts them, come to the bound plus delta:
// an attribute the tag does not read ("pad") fills what the rest leaves. Marked, it runs up to
// the bound and not one byte past it; the game's own runs whatever it costs.
TEST(MarkedBounds, ABlocksAttributesExpressionsAndOperationShareOneBound) {
    constexpr uint64_t bound = CMarkedCost::kMarkedTextBytes;
    const std::string text(4 * kMiB, 'a');
    struct Case {
        const char *what;
        AttributeMap attributes; // beside name=out and pad
        // The bytes counted besides pad's value: every attribute's name and value as carried,
        // what an expression gives, what the operation reads and makes.
        uint64_t counted;
        std::string result; // what out holds when the block ran
    };
    const Case cases[] = {
        // name out, data "", pad: nothing to read or make.
        {"attributes alone", {{"data", ""}}, 4 + 3 + 4 + 3, ""},
        // The value is read and stored as a copy.
        {"a data value, read and copied",
         {{"data", text}},
         4 + 3 + 4 + text.size() + 3 + 2 * text.size(),
         text},
        // url_decode leaves these letters as they are: it reads the text and makes as much,
        // the most it can make of it, which it counts before its work.
        {"an operation's input and output",
         {{"system", "url_decode"}, {"source", text}},
         4 + 3 + 6 + 10 + 6 + text.size() + 3 + 2 * text.size(),
         text},
        // "$t" as carried, the value it gives, then read and copied.
        {"an expression, as carried and as worked out",
         {{"data", "$t"}},
         4 + 3 + 4 + 2 + 3 + text.size() + 2 * text.size(),
         text},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const int delta : {-1, 0, 1}) {
            for (const bool marked : {true, false}) {
                SCOPED_TRACE(std::to_string(delta) + (marked ? " marked" : " the game's own"));
                test::CVeltaneHarness harness;
                harness.collectLog(1);
                CVeltaneVariables &variables = *harness.veltane().variables;
                variables.setString("t", text);
                variables.setString("out", "before");
                CScriptBlock block("var", 1);
                block.attributes = c.attributes;
                block.attributes["name"] = "out";
                block.attributes["pad"] = std::string(static_cast<size_t>(bound + delta - c.counted), 'p');
                block.marked = marked;
                harness.dispatch(block);
                const bool refused = marked && delta > 0;
                EXPECT_EQ(logHas(harness.takeLogLines(), kTooCostly), refused);
                EXPECT_TRUE(variables.getString("out") == (refused ? std::string("before") : c.result));
            }
        }
    }
}

// A container whose stream inflates to the foreign bound plus delta: a foreign save's limit
// takes it up to the bound and refuses it past, from its header; the player's own and the
// game's limit takes all of them.
TEST(MarkedBounds, AForeignSaveInflatesToItsBoundAndNoFurther) {
    constexpr uint64_t bound = CMarkedSpending::kForeignSaveBytes;
    static_assert(bound < SAVE_MAX_STREAM_BYTES, "a foreign save takes less than the player's own");
    for (const int delta : {-1, 0, 1}) {
        SCOPED_TRACE(delta);
        const std::vector<uint8_t> stream(static_cast<size_t>(bound + delta), 0x5A);
        std::vector<uint8_t> file;
        ASSERT_FALSE(encodeSaveContainer(SAVE_KIND_STATE, stream.data(), stream.size(), file));
        ASSERT_LT(file.size(), 256 * 1024u) << "small on disk";
        SaveContainer foreign;
        EXPECT_EQ(decodeSaveContainer(file.data(), file.size(), foreign, bound),
                  delta > 0 ? SaveContainerError::OverLimit : SaveContainerError::None);
        EXPECT_EQ(foreign.stream == nullptr, delta > 0);
        SaveContainer own;
        EXPECT_EQ(decodeSaveContainer(file.data(), file.size(), own), SaveContainerError::None);
        ASSERT_NE(own.stream, nullptr);
        EXPECT_EQ(static_cast<uint64_t>(own.stream->getSize()), bound + delta);
    }
    // The old layouts hold the stream as it is: the same bound on what is stored.
    for (const int delta : {0, 1}) {
        std::vector<uint8_t> old = {'B', 'O', 'W', SAVE_KIND_STATE, 0xE9, 0x03, 0, 0}; // version 1001
        old.resize(old.size() + static_cast<size_t>(bound + delta), 0);
        SaveContainer foreign;
        EXPECT_EQ(decodeSaveContainer(old.data(), old.size(), foreign, bound),
                  delta > 0 ? SaveContainerError::OverLimit : SaveContainerError::None)
            << delta;
    }
}

// A PSD document of one grey, 3 channels of width x height, its rows packed (PackBits): a
// small file however large the picture.
std::string packedGreyPsd(uint32_t width, uint32_t height) {
    std::string out("8BPS");
    const auto put = [&out](uint64_t value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            out += static_cast<char>((value >> shift) & 0xFF);
    };
    put(1, 2); // the version
    out += std::string(6, '\0');
    put(3, 2);
    put(height, 4);
    put(width, 4);
    put(8, 2);
    put(3, 2);
    put(0, 4); // colour mode data
    put(0, 4); // image resources
    put(0, 4); // layers
    put(1, 2); // PackBits
    std::string row;
    for (uint32_t left = width; left > 0;) {
        const uint32_t run = std::min<uint32_t>(left, 128);
        row += static_cast<char>(257 - run);
        row += '\x80';
        left -= run;
    }
    for (uint32_t i = 0; i < 3 * height; ++i)
        put(row.size(), 2);
    for (uint32_t i = 0; i < 3 * height; ++i)
        out += row;
    return out;
}

// Every decoder of pictures the engine has (the loaders the stage registers, a frame
// animation's frames and masks, a pre-rendered font's glyphs, a Theora video's frames and
// mask), each given a picture past the bound of one marked picture while marked work decodes:
// it is refused from its header, before its pixels are made. Nothing past the bound is made or
// charged, and no block of memory near such a picture's size is allocated on the way (as
// AddressSanitizer's allocator sees every block, in the decoding libraries too).
TEST(MarkedBounds, EveryPictureDecoderRefusesAPicturePastTheBoundBeforeItsPixels) {
    // Past 4096 x 4096 on both sides, and whole macroblocks of a video frame.
    constexpr uint32_t kSide = 4112;
    static_assert(uint64_t{kSide} * kSide > CMarkedSpending::kPicturePixels, "past the bound");
    // What a decode that refused its picture from its header may allocate at most on the way:
    // a quarter of the bound's pixels at one byte each.
    constexpr size_t kMostAllocated = CMarkedSpending::kPicturePixels / 4;
    testing::TempFolder folder;
    const std::string png = test::oneColourPng(kSide, kSide, 0x80);
    const std::string jpeg = test::makeJpeg(kSide, kSide, 3, 10, 200, 30);
    const std::string mask = test::makeJpeg(kSide, kSide, 1, 0x80);
    const std::string dot = test::makeJpeg(1, 1, 3, 10, 200, 30);
    const std::string dotMask = test::makeJpeg(1, 1, 1, 0x80);
    folder.write("big.png", png);
    folder.write("big.jpg", jpeg);
    folder.write("big.psd", packedGreyPsd(kSide, kSide));
    folder.write("big_24.rft", test::rftOfOnePicture(png));
    folder.write("big.ogv", test::theoraDeclaringFrame(kSide, kSide));
    folder.write("masked.ogv", test::theoraDeclaringFrame(32, 32));
    folder.write("masked_m.ogv", test::theoraDeclaringFrame(kSide, kSide));
    const std::string animation = test::mjaFile(30, {{dot, ""}, {jpeg, ""}});
    const std::string maskedAnimation = test::mjaFile(30, {{dot, dotMask}, {jpeg, mask}});
    folder.write("big.mja", animation);
    folder.write("masked.mja", maskedAnimation);

    auto files = std::make_shared<CFileFactory>();
    auto loaders = std::make_shared<CImageLoaders>(files);
    // As the stage registers them.
    loaders->addLoader(std::make_shared<CPng>());
    loaders->addLoader(std::make_shared<CJpg>());
    loaders->addLoader(std::make_shared<CPsdLoader>(true));
    const auto opened = [](const std::string &name) {
        std::shared_ptr<CFile> file = makeFile();
        EXPECT_FALSE(file->open(name)) << name;
        return file;
    };
    const auto playFrames = [&](const std::string &name, const std::shared_ptr<CSurface> &target,
                                const std::shared_ptr<CMarkedSpending> &spending) {
        CMja frames;
        frames.decodeForMarkedWork(spending);
        EXPECT_FALSE(frames.open(target, opened(name), false));
        EXPECT_EQ(target->getWidth(), 1) << "the first frame shows";
        frames.showFrame(1);
        return target->getWidth() == 1;
    };

    struct Case {
        const char *what;
        // Decodes into target under the marked decode; true when the picture was refused.
        std::function<bool(const std::shared_ptr<CSurface> &target, const std::shared_ptr<CMarkedSpending> &)>
            decode;
        // Whether the marked decode itself says why (the gate asked here, not in a decode of
        // its own or under a tighter bound).
        bool refusalSeen;
    };
    const Case cases[] = {
        {"PNG", [&](auto &target, auto &) { return loaders->loadImage(target, "big.png"); }, true},
        {"JPEG", [&](auto &target, auto &) { return loaders->loadImage(target, "big.jpg"); }, true},
        {"JPEG with a mask",
         [&](auto &target, auto &) {
             return CJpg().loadFromMemory(
                 target, reinterpret_cast<const uint8_t *>(jpeg.data()), static_cast<uint32_t>(jpeg.size()),
                 reinterpret_cast<const uint8_t *>(mask.data()), static_cast<uint32_t>(mask.size()));
         },
         true},
        {"PSD", [&](auto &target, auto &) { return loaders->loadImage(target, "big.psd"); }, true},
        {"a frame animation's frame after a small one",
         [&](auto &target, auto &spending) { return playFrames("big.mja", target, spending); }, false},
        {"a frame animation's frame with its mask",
         [&](auto &target, auto &spending) { return playFrames("masked.mja", target, spending); }, false},
        // Its cell (four times size 24) bounds it first.
        {"a glyph of a pre-rendered font",
         [&](auto &, auto &) {
             CRenderedFont font(loaders, files);
             EXPECT_FALSE(font.open("big", 128, 24, false, false, false));
             const uint8_t *bitmap = nullptr;
             int x, y, w, h, bytesPerPixel, pitch, advance;
             return font.getGlyph(0x41, bitmap, x, y, w, h, bytesPerPixel, pitch, advance);
         },
         false},
        {"a Theora video",
         [&](auto &target, auto &) { return CTheora().open(target, opened("big.ogv"), false); }, true},
        {"a Theora video's mask",
         [&](auto &target, auto &) {
             CTheora video;
             EXPECT_FALSE(video.open(target, opened("masked.ogv"), false));
             return !video.hasMask();
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto spending = std::make_shared<CMarkedSpending>();
        auto target = makeSurface();
        bool refused = false;
        size_t largest = 0;
        {
            CMarkedDecode decode(spending);
            test::CLargestAllocation allocations;
            refused = c.decode(target, spending);
            largest = allocations.bytes();
            if (c.refusalSeen) {
                EXPECT_EQ(decode.refusal(), PictureRefusal::Pixels);
                EXPECT_EQ(decode.refusedWidth(), kSide);
                EXPECT_EQ(decode.refusedHeight(), kSide);
            }
        }
        EXPECT_TRUE(refused);
        EXPECT_LE(static_cast<uint64_t>(target->getWidth()) * static_cast<uint64_t>(target->getHeight()),
                  CMarkedSpending::kPicturePixels);
        // All that is charged is what the surface holds: a frame or a video's own picture.
        EXPECT_EQ(spending->kept(KeptKind::Pictures), target->getChargedBytes());
        EXPECT_EQ(target->getChargedBytes(), static_cast<uint64_t>(target->getByteSize()));
        if (test::CLargestAllocation::available()) {
            EXPECT_LT(largest, kMostAllocated) << "a block near the picture's size was allocated";
        }
        target.reset();
        EXPECT_EQ(spending->kept(KeptKind::Pictures), 0u);
    }
}

// A marked decode, through the PNG loader: a picture up to the pixels of one marked picture is
// decoded and its bytes are kept while the surface lives; one pixel row more is refused from
// its header, before its pixels are made; and the pictures together keep no more than the
// session's memory, whatever else marked work keeps.
TEST(MarkedBounds, AMarkedDecodeIsBoundedInPixelsAndInTheSessionsMemory) {
    constexpr uint64_t sessionBytes = CMarkedSpending::kSessionBytes;
    constexpr uint64_t pictureBytes = 4096 * 4096; // 8-bit grey
    testing::TempFolder folder;
    for (const auto &[name, height] :
         {std::pair<const char *, uint32_t>{"at.png", 4096}, {"under.png", 4095}, {"past.png", 4097}}) {
        std::ofstream out(folder.osPath(name), std::ios::binary);
        out << test::oneColourPng(4096, height, 0x80);
    }
    CImageLoaders loaders(std::make_shared<CFileFactory>());
    loaders.addLoader(std::make_shared<CPng>());
    struct Case {
        const char *what;
        const char *name;
        uint64_t keptBefore; // what marked work keeps already (as Lua's memory)
        PictureRefusal refusal;
        uint64_t height; // of the picture, as decoded or as refused
    };
    // 4096 x 4096 is kPicturePixels.
    const Case cases[] = {
        {"the most pixels", "at.png", 0, PictureRefusal::None, 4096},
        {"a row fewer", "under.png", 0, PictureRefusal::None, 4095},
        {"a row more", "past.png", 0, PictureRefusal::Pixels, 4097},
        {"the session's memory, to the byte", "at.png", sessionBytes - pictureBytes, PictureRefusal::None,
         4096},
        {"one byte past the session's memory", "at.png", sessionBytes - pictureBytes + 1,
         PictureRefusal::SessionBytes, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto spending = std::make_shared<CMarkedSpending>();
        ASSERT_TRUE(spending->keep(KeptKind::Lua, c.keptBefore));
        auto target = std::make_shared<CSurface>();
        RefusedPicture refused;
        std::shared_ptr<ISurface> picture = decodeMarkedPicture(loaders, target, c.name, spending, refused);
        EXPECT_EQ(refused.refusal, c.refusal);
        if (c.refusal != PictureRefusal::None) {
            EXPECT_EQ(picture, nullptr);
            EXPECT_EQ(target->getLine(0), nullptr) << "no pixels were made";
            EXPECT_EQ(refused.width, 4096);
            EXPECT_EQ(static_cast<uint64_t>(refused.height), c.height);
            EXPECT_EQ(spending->kept(KeptKind::Pictures), 0u);
            continue;
        }
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(static_cast<uint64_t>(picture->getHeight()), c.height);
        EXPECT_EQ(spending->kept(KeptKind::Pictures), static_cast<uint64_t>(picture->getByteSize()));
        target.reset();
        std::shared_ptr<ISurface> another = picture;
        picture.reset();
        EXPECT_NE(spending->kept(KeptKind::Pictures), 0u) << "held while any pointer lives";
        another.reset();
        EXPECT_EQ(spending->kept(KeptKind::Pictures), 0u) << "given back with the surface";
    }
    // The game's own decode of the same picture is neither bounded nor counted.
    auto own = std::make_shared<CSurface>();
    EXPECT_FALSE(loaders.loadImage(own, "past.png"));
    EXPECT_EQ(own->getHeight(), 4097);
}

} // namespace
} // namespace veltane::trust
