// The save file container: its byte layout, the versions it reads, and the damaged files it
// refuses before anything is read.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "save/SaveContainer.h"

namespace veltane {
namespace {

// Copies the text's bytes one for one, with no terminator.
std::vector<uint8_t> bytesOf(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Appends the value as four little-endian bytes, the order the container header uses for its
// words.
void putWord(std::vector<uint8_t> &out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A header of the given kind and version, then the given body bytes.
std::vector<uint8_t> container(char kind, uint32_t version, const std::vector<uint8_t> &body) {
    // The layout's first four bytes are the magic "BOW" and the kind letter; the version word
    // follows, so the body starts at offset 8.
    std::vector<uint8_t> out = {'B', 'O', 'W', static_cast<uint8_t>(kind)};
    putWord(out, version);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> compressed(const std::vector<uint8_t> &raw) {
    // compressBound gives the most room deflate may need; compress2 then shrinks size to what it
    // wrote, and the vector is cut to match.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

std::string streamOf(const SaveContainer &read) {
    return read.stream ? std::string(reinterpret_cast<const char *>(read.stream->getData()),
                                     static_cast<size_t>(read.stream->getSize()))
                       : std::string("<none>");
}

TEST(SaveContainer, WrittenLayoutIsMagicKindVersionLengthAndZlibBody) {
    const std::vector<uint8_t> raw = bytesOf("object stream bytes, object stream bytes");
    std::vector<uint8_t> file;
    ASSERT_FALSE(encodeSaveContainer(SAVE_KIND_GLOBAL, raw.data(), raw.size(), file));
    ASSERT_GT(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "BOWG");
    // 0xEB, 0x03 little-endian is 0x03EB, 1003; the raw text is 40 bytes, so the length word is 40
    // in its low byte and zeros after.
    const uint8_t header[] = {0xEB, 0x03, 0, 0, static_cast<uint8_t>(raw.size()), 0, 0, 0};
    EXPECT_EQ(std::memcmp(file.data() + 4, header, 8), 0); // 1003, then the raw length
    // The body is a plain zlib stream of the raw bytes.
    std::vector<uint8_t> inflated(raw.size());
    uLongf size = static_cast<uLongf>(inflated.size());
    // The body starts right after the 12-byte header of magic, version and length, and must
    // inflate to exactly the raw bytes.
    ASSERT_EQ(uncompress(inflated.data(), &size, file.data() + 12, static_cast<uLong>(file.size() - 12)),
              Z_OK);
    EXPECT_EQ(inflated, raw);

    SaveContainer read;
    ASSERT_EQ(decodeSaveContainer(file.data(), file.size(), read), SaveContainerError::None);
    EXPECT_EQ(read.kind, SAVE_KIND_GLOBAL);
    EXPECT_EQ(read.version, 1003u);
    EXPECT_EQ(read.attachMode, 0);
    EXPECT_EQ(streamOf(read), std::string(raw.begin(), raw.end()));
}

TEST(SaveContainer, DataThatDoesNotCompressStillFits) {
    std::vector<uint8_t> raw(100000);
    uint32_t x = 12345;
    for (uint8_t &byte : raw) {
        // Each step of this linear congruential sequence keeps its top byte, which gives bytes
        // deflate can barely shrink and may even grow, so the body can be larger than the raw
        // data.
        x = x * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(x >> 24);
    }
    std::vector<uint8_t> file;
    ASSERT_FALSE(encodeSaveContainer(SAVE_KIND_STATE, raw.data(), raw.size(), file));
    SaveContainer read;
    ASSERT_EQ(decodeSaveContainer(file.data(), file.size(), read), SaveContainerError::None);
    EXPECT_EQ(streamOf(read), std::string(raw.begin(), raw.end()));
}

TEST(SaveContainer, VersionsAndTheirLayouts) {
    const std::vector<uint8_t> raw = bytesOf("0123456789");
    // Versions 1002 and above carry a length word before the zlib data, so this body is the length
    // 10, then the compressed bytes.
    std::vector<uint8_t> body = {static_cast<uint8_t>(raw.size()), 0, 0, 0};
    const std::vector<uint8_t> zipped = compressed(raw);
    body.insert(body.end(), zipped.begin(), zipped.end());
    struct Case {
        uint32_t version;
        std::vector<uint8_t> body;
        SaveContainerError result;
        int mode;
    };
    // Only 1000 gives attachMode 1. Versions 1000 and 1001 take the raw stream straight after the
    // 8-byte header, and 999 and 1100 fall outside the accepted range.
    const Case cases[] = {
        // The old layouts: the stream from offset 8, inline key tables for 1000.
        {1000, raw, SaveContainerError::None, 1},    {1001, raw, SaveContainerError::None, 0},
        {1002, body, SaveContainerError::None, 0},   {1099, body, SaveContainerError::None, 0},
        {999, body, SaveContainerError::Version, 0}, {1100, body, SaveContainerError::Version, 0},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> file = container('G', c.version, c.body);
        SaveContainer read;
        EXPECT_EQ(decodeSaveContainer(file.data(), file.size(), read), c.result) << c.version;
        EXPECT_EQ(read.version, c.version) << "the version is kept even when refused";
        if (c.result != SaveContainerError::None)
            continue;
        EXPECT_EQ(read.attachMode, c.mode) << c.version;
        EXPECT_EQ(streamOf(read), "0123456789") << c.version;
    }
}

TEST(SaveContainer, DamagedFilesAreRefused) {
    const std::vector<uint8_t> raw = bytesOf(std::string(3000, 'a') + "tail of the stream");
    std::vector<uint8_t> good;
    ASSERT_FALSE(encodeSaveContainer(SAVE_KIND_STATE, raw.data(), raw.size(), good));

    std::vector<uint8_t> flipped = good;
    // Flipping one bit near the middle lands in the compressed body, and decoding must report the
    // damage, not return altered data.
    flipped[flipped.size() / 2] ^= 0x10;
    std::vector<uint8_t> truncated(good.begin(), good.end() - 6);
    std::vector<uint8_t> longer = good; // claims one byte more than the body gives
    // The raw data is 3018 bytes, so 3019 is 0x0BCB and both of its low bytes must be written.
    longer[8] = static_cast<uint8_t>(raw.size() + 1);
    longer[9] = static_cast<uint8_t>((raw.size() + 1) >> 8);
    std::vector<uint8_t> shorter = good; // the body gives more than the header claims
    // 3017 is 0x0BC9, so only the low byte changes; the 0x0B above it is already in place.
    shorter[8] = static_cast<uint8_t>(raw.size() - 1);
    std::vector<uint8_t> huge = good; // far more than deflate could have packed in the body
    // A length of 0x0FFFFFFF, 268435455 bytes, is refused as StreamLength before inflating, unlike
    // a length that is merely wrong.
    huge[8] = huge[9] = huge[10] = 0xFF;
    huge[11] = 0x0F;
    // Eleven bytes hold magic and version 1003 but end one byte short of the length word, so this
    // counts as no container at all.
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 11);

    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        SaveContainerError result;
    };
    const Case cases[] = {
        {"empty", {}, SaveContainerError::NotAContainer},
        {"seven bytes", bytesOf("BOWS\xEB\x03\x00"), SaveContainerError::NotAContainer},
        {"no magic", bytesOf("BOXS\xEB\x03\x00\x00\x01\x00\x00\x00"), SaveContainerError::NotAContainer},
        {"eleven bytes of 1003", headerOnly, SaveContainerError::NotAContainer},
        {"a bit flipped", flipped, SaveContainerError::DamagedBody},
        {"truncated", truncated, SaveContainerError::DamagedBody},
        {"length too long", longer, SaveContainerError::DamagedBody},
        {"length too short", shorter, SaveContainerError::DamagedBody},
        {"length beyond what deflate packs", huge, SaveContainerError::StreamLength},
    };
    for (const Case &c : cases) {
        SaveContainer read;
        EXPECT_EQ(decodeSaveContainer(c.bytes.data(), c.bytes.size(), read), c.result) << c.what;
        // On every refusal the stream stays null, so a caller never sees partial data.
        EXPECT_EQ(read.stream, nullptr) << c.what;
    }
}

// Byte i is seed plus 13 times i, wrapping at 256: seed 1 gives 1, 14, 27 and seed 2 gives 2, 15,
// 28, so two seeds differ at every byte.
platform::InstallationKey keyOf(uint8_t seed) {
    platform::InstallationKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(seed + i * 13);
    return key;
}

// The trailer signs the whole file under one key: a reader that does not know it still reads
// the file, and nothing but the same bytes under the same key passes as signed.
TEST(SaveContainer, ASignedContainerIsKnownByItsKeyAndReadAsBefore) {
    const std::vector<uint8_t> raw = bytesOf("the stream of a slot save, the stream of a slot save");
    const platform::InstallationKey mine = keyOf(1), theirs = keyOf(2);
    std::vector<uint8_t> plain;
    ASSERT_FALSE(encodeSaveContainer(SAVE_KIND_STATE, raw.data(), raw.size(), plain));
    std::vector<uint8_t> signedFile = plain;
    const trust::SaveSignedFor slot{"dawn", trust::SaveRole::Slot};
    // The test treats false from the sign and encode calls as success, as the following asserts go
    // on to use the output.
    ASSERT_FALSE(trust::signSaveBytes(signedFile, mine, slot));
    ASSERT_EQ(signedFile.size(), plain.size() + trust::SAVE_SIGNATURE_BYTES);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), signedFile.begin())) << "the trailer only follows";
    // The four bytes 36 from the end read "VSIG", with 32 bytes after them; the last 36 bytes are
    // the trailer that "onlyTrailer" copies.
    EXPECT_EQ(std::string(signedFile.end() - 36, signedFile.end() - 32), "VSIG");

    SaveContainer read;
    // The compressed layout is bounded by its length word, so the trailer after the body does not
    // stop the file from decoding.
    ASSERT_EQ(decodeSaveContainer(signedFile.data(), signedFile.size(), read), SaveContainerError::None);
    EXPECT_EQ(streamOf(read), std::string(raw.begin(), raw.end()));

    EXPECT_TRUE(trust::isSaveContainerSignedBy(signedFile.data(), signedFile.size(), mine, slot));
    EXPECT_FALSE(trust::isSaveContainerSignedBy(signedFile.data(), signedFile.size(), theirs, slot));
    EXPECT_FALSE(trust::isSaveContainerSignedBy(plain.data(), plain.size(), mine, slot)) << "written before signing";
    // Any one byte changed, of the data or of the trailer.
    for (size_t at = 0; at < signedFile.size(); ++at) {
        std::vector<uint8_t> changed = signedFile;
        changed[at] ^= 0x01;
        EXPECT_FALSE(trust::isSaveContainerSignedBy(changed.data(), changed.size(), mine, slot)) << "byte " << at;
    }

    std::vector<uint8_t> extended = signedFile;
    extended.push_back(0);
    std::vector<uint8_t> cut(signedFile.begin(), signedFile.end() - 1);
    // A trailer made for the uncompressed layouts, which are never signed: their stream runs
    // to the end of the file, trailer and all.
    std::vector<uint8_t> uncompressed = container('S', 1001, raw);
    // Signing the 1001 layout still succeeds, but verification must refuse it, since that stream
    // would take the trailer in.
    ASSERT_FALSE(trust::signSaveBytes(uncompressed, mine, slot));
    std::vector<uint8_t> onlyTrailer(signedFile.end() - 36, signedFile.end());
    // A byte added or dropped at the end, a signed uncompressed layout, and a trailer with no file
    // in front all fail.
    for (const auto &[what, bytes] :
         {std::pair<const char *, const std::vector<uint8_t> &>{"a byte more", extended},
          {"a byte less", cut},
          {"version 1001", uncompressed},
          {"a trailer alone", onlyTrailer}})
        EXPECT_FALSE(trust::isSaveContainerSignedBy(bytes.data(), bytes.size(), mine, slot)) << what;
}

// The code names the game and the file's role as well as the bytes: the same key's save of
// another game, or one made for another role, does not pass.
TEST(SaveContainer, ASignatureHoldsOnlyForItsGameAndRole) {
    const std::vector<uint8_t> raw = bytesOf("a global save's stream");
    const platform::InstallationKey mine = keyOf(1);
    std::vector<uint8_t> signedFile;
    ASSERT_FALSE(encodeSaveContainer(SAVE_KIND_GLOBAL, raw.data(), raw.size(), signedFile));
    ASSERT_FALSE(trust::signSaveBytes(signedFile, mine, {"dawn", trust::SaveRole::Global}));
    const struct {
        const char *what;
        trust::SaveSignedFor signedFor;
        bool passes;
    } cases[] = {
        {"the game and role it was made for", {"dawn", trust::SaveRole::Global}, true},
        {"another game", {"dusk", trust::SaveRole::Global}, false},
        {"a game whose name only begins alike", {"dawn2", trust::SaveRole::Global}, false},
        {"no game named", {"", trust::SaveRole::Global}, false},
        {"a slot", {"dawn", trust::SaveRole::Slot}, false},
        {"the system save", {"dawn", trust::SaveRole::System}, false},
    };
    // Only the exact game name and role pass: "dawn2" shows the name is compared whole, not by
    // prefix.
    for (const auto &c : cases)
        EXPECT_EQ(trust::isSaveContainerSignedBy(signedFile.data(), signedFile.size(), mine, c.signedFor), c.passes)
            << c.what;
}

// The role comes from the name as the file system finds the file.
TEST(SaveContainer, AFileNameSaysItsRole) {
    // Only a bare name, or one after "./" or ".\\", matching saveg.dat or system.dat in any letter
    // case names the global or system role. A folder in front or a suffix after makes it a slot.
    const std::pair<const char *, trust::SaveRole> cases[] = {
        {"saveg.dat", trust::SaveRole::Global},   {"SAVEG.DAT", trust::SaveRole::Global},
        {"./saveg.dat", trust::SaveRole::Global}, {"system.dat", trust::SaveRole::System},
        {"System.Dat", trust::SaveRole::System},  {".\\system.dat", trust::SaveRole::System},
        {"slots/saveg.dat", trust::SaveRole::Slot}, {"saveg.dat.foreign", trust::SaveRole::Slot},
        {"slots/system.dat", trust::SaveRole::Slot}, {"slots\\System.dat", trust::SaveRole::Slot},
        {"01.dat", trust::SaveRole::Slot},        {"autosave.dat", trust::SaveRole::Slot},
    };
    for (const auto &[name, role] : cases)
        EXPECT_EQ(trust::saveRoleOfName(name), role) << name;
    // Each role maps to its own container kind, the one its file is encoded with.
    EXPECT_EQ(saveKindOfRole(trust::SaveRole::Slot), SAVE_KIND_STATE);
    EXPECT_EQ(saveKindOfRole(trust::SaveRole::Global), SAVE_KIND_GLOBAL);
    EXPECT_EQ(saveKindOfRole(trust::SaveRole::System), SAVE_KIND_SYSTEM);
}

} // namespace
} // namespace veltane
