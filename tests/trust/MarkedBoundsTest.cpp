// The bounds on what a save from elsewhere costs, each at, under and past its figure: the bytes
// one marked block works through (its attributes as it carries them, what its expressions give
// and what its var operation reads and makes), the size a foreign save inflates to, and the
// pixels and memory of the pictures marked work decodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/OneColourPng.h"
#include "common/TempFolder.h"
#include "common/VeltaneHarness.h"
#include "display/ImageLoaders.h"
#include "display/MarkedDecode.h"
#include "display/Png.h"
#include "language/ScriptBlock.h"
#include "language/VeltaneVariables.h"
#include "save/SaveContainer.h"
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
