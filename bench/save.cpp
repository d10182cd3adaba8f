// Slot saves and loads of a game with 100 layers (each built by lyc, lyprop and lytween), a
// full back log, a page of message records and looping music: the engine's save (game state into the object
// stream, deflate, file written through a temporary name) and load (read, inflate, reset,
// restore, replay) against zlib and plain stdio doing the same bytes: compress2 and fwrite of
// the same stream, and fread and uncompress of the same file.
#include "BenchSupport.h"

#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/IdleInputSampler.h"
#include "platform/InstallationKey.h"
#include "platform/NullAudioDevice.h"
#include "platform/OsPath.h"
#include "resource/DynamicVariables.h"
#include "resource/Serializer.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "text/BackLog.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace veltane;
namespace fs = std::filesystem;

namespace {

std::string scenario() {
    std::string text;
    for (int i = 0; i < 100; ++i) {
        const std::string id = "scene.layer" + std::to_string(i);
        text +=
            "[lyc id=" + id + " file=none width=64 height=64 color=" + (i % 2 ? "ff0000" : "00ff00") + "]\n";
        text += "[lyprop id=" + id + " left=" + std::to_string(i * 3) + " top=" + std::to_string(i * 2) +
                " alpha=200]\n";
        text += "[lytween id=" + id + " param=left from=0 to=100 time=1000 loop=-1]\n";
    }
    // A full back log: 100 pages of three lines each.
    for (int i = 0; i < 100; ++i)
        text +=
            "[print data=\"page " + std::to_string(i) +
            " of the morning\"][rt][print data=\"the second line\"][rt][print data=\"and a third\"][rp]\n";
    return text + "[stop]\n";
}

} // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("veltane-bench-save-" + std::to_string(::getpid()));
    fs::create_directories(root / "save");
    std::ofstream(root / "main.iet") << scenario();
    setCharsetCode(CHARSET_UTF8);
    platform::setGameDataFolder(root.string());
    platform::setAudioDevice(std::make_shared<platform::CNullAudioDevice>());
    static platform::CIdleInputSampler idle;
    platform::setInputSampler(&idle);
    CDynamicVariables::instance().setString("ini.Boot", "main.iet");
    CDynamicVariables::instance().setString("SaveDataPath", (root / "save").string());
    // The key that signs the saves stays with the benchmark's files.
    platform::setEngineDataFolder((root / "player").string());
    auto veltane = std::make_unique<CVeltane>(nullptr);
    veltane->initialize(false);
    platform::setTestTimeMs(1000);
    veltane->update(1000);
    // A page of text as the message tags record it, and looping music.
    std::vector<CScriptBlock> &page = veltane->saveData->messageRecords["message0"];
    for (int line = 0; line < 20; ++line) {
        CScriptBlock print("print", line + 1);
        print.attributes["text"] = std::string(120, 'a' + line % 26);
        page.push_back(print);
        page.push_back(CScriptBlock("rt", line + 1));
    }
    veltane->saveData->musicRecorded = true;
    veltane->saveData->musicRecord = CScriptBlock("splay", 1);
    veltane->saveData->musicRecord.attributes["file"] = "missing.ogg";

    // The stream the engine saves, for the anchors.
    CSerializer probe;
    veltane->saveData->serializeState(probe, true);
    std::shared_ptr<CMemory> stream = probe.finish();
    const std::vector<uint8_t> raw(stream->getData(), stream->getData() + stream->getSize());
    const std::string plainPath = (root / "plain.bin").string();

    bench::printLoad();
    std::printf("state: %zu bytes of object stream, %zu layers recorded, %d back-log pages\n", raw.size(),
                veltane->saveData->layerTags.size(), veltane->backLog ? veltane->backLog->getPageCount() : 0);
    const int rounds = 15;
    const bench::Unit ms{"ms", 1000.0, false};
    bench::Pair save = bench::sideBySide(
        rounds, 1.0, [&] { veltane->saveData->save(true, false, "slot.dat"); },
        [&] {
            uLongf size = compressBound(static_cast<uLong>(raw.size()));
            std::vector<uint8_t> packed(size);
            compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
            if (FILE *file = std::fopen(plainPath.c_str(), "wb")) {
                std::fwrite(packed.data(), 1, size, file);
                std::fclose(file);
            }
        });
    bench::printRatioLine("slot save (state, deflate, write)", "compress2+fwrite", ms, save, 0);
    bench::Pair load = bench::sideBySide(
        rounds, 1.0, [&] { veltane->saveData->load("slot.dat", false); },
        [&] {
            std::vector<uint8_t> packed(fs::file_size(plainPath));
            if (FILE *file = std::fopen(plainPath.c_str(), "rb")) {
                if (std::fread(packed.data(), 1, packed.size(), file) != packed.size())
                    packed.clear();
                std::fclose(file);
            }
            std::vector<uint8_t> back(raw.size());
            uLongf size = static_cast<uLongf>(back.size());
            uncompress(back.data(), &size, packed.data(), static_cast<uLong>(packed.size()));
        });
    bench::printRatioLine("slot load (read, inflate, restore, replay)", "fread+uncompress", ms, load, 0);
    veltane.reset();
    platform::setAudioDevice(nullptr);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
