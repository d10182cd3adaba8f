// Start-up settings from system.ini.
#include "app/SystemIni.h"

#include "display/Surface.h"
#include "platform/Charset.h"
#include "resource/DynamicVariables.h"
#include "resource/Ini.h"
#include "resource/QueuedLog.h"
#include "resource/StringFunctions.h"
#include "resource/VeltanePackFile.h"

#include <vector>

namespace veltane {

namespace {

// Selects which store getter and setter, and which CIni reader, ApplyWindowsSection uses for a
// key.
enum class Type { Int, Bool, String };

// Used both by writeDefaults and as the fallback in checkScreenSize, so a rejected side and a
// missing key end at the same size.
constexpr int32_t kDefaultScreenWidth = 800;
constexpr int32_t kDefaultScreenHeight = 600;

// One start-up key: its name in the section, the store variable it fills and the type used to read
// and write it.
struct Setting {
    const char *key;
    const char *variable;
    Type type;
};

// In the order the keys are applied.
const Setting windowsSettings[] = {
    {"WIDTH", "ini.Width", Type::Int},
    {"HEIGHT", "ini.Height", Type::Int},
    {"SIDECUT", "ini.SideCut", Type::Bool},
    {"SIDE_PICTURE", "ini.SidePicture", Type::String},
    {"SURFACE_CACHE_SIZE", "ini.SurfaceCacheSize", Type::Int},
    {"FONT_CACHE_SIZE", "ini.FontCacheSize", Type::Int},
    {"POWER_SAVING", "ini.PowerSaving", Type::Int},
    {"BOOT", "ini.Boot", Type::String},
    {"CHARSET", "ini.Charset", Type::String},
    {"NO_SAVE", "ini.NoSave", Type::Bool},
    {"DEBUG_MODE", "ini.DebugMode", Type::Int},
    {"DEBUG_LEVEL", "ini.DebugLevel", Type::Int},
    {"SCREEN_SAVER", "ini.ScreenSaver", Type::Bool},
    {"SCREEN_SAVER_TITLE", "ini.ScreenSaverTitle", Type::String},
    {"SAVEPATH", "ini.SavePath", Type::String},
    {"SAVEPATH_CSIDL", "ini.SavePathCSIDL", Type::Int},
    {"FRAMELESS", "ini.Frameless", Type::Bool},
    {"RESIZABLE", "ini.Resizable", Type::Bool},
    {"FIXED_ASPECT_RATIO", "ini.FixedAspectRatio", Type::Bool},
    {"FORCE_SOFTWARE_RENDER", "ini.ForceSoftwareRender", Type::Bool},
    {"PREVENT_MULTIPLE_PROCESS", "ini.PreventMultipleProcess", Type::String},
};

// Every read in ApplyWindowsSection falls back to the value written here, so this must run before
// it; when system.ini is missing, these values are the result.
void writeDefaults(CDynamicVariables &store) {
    store.setBool("ini.SideCut", false);
    store.setString("ini.SidePicture", "");
    store.setInt("ini.SurfaceCacheSize", 0);
    store.setInt("ini.PowerSaving", 0);
    store.setString("ini.Boot", "main.iet");
    store.setString("ini.Charset", "SHIFT_JIS");
    store.setBool("ini.NoSave", false);
    store.setInt("ini.DebugMode", 0);
    store.setInt("ini.DebugLevel", 0);
    store.setInt("ini.Width", kDefaultScreenWidth);
    store.setInt("ini.Height", kDefaultScreenHeight);
    store.setBool("ini.ScreenSaver", false);
    store.setString("ini.ScreenSaverTitle", "");
    store.setString("ini.SavePath", "");
    // A negative value makes chooseSaveFolder put the save folder under the game folder, e.g.
    // SAVEPATH "save" gives "<game folder>\save".
    store.setInt("ini.SavePathCSIDL", -1);
    store.setBool("ini.Frameless", false);
    store.setBool("ini.Resizable", false);
    store.setBool("ini.FixedAspectRatio", false);
    store.setBool("ini.ForceSoftwareRender", false);
    store.setString("ini.PreventMultipleProcess", "");
}

// Logs at level 1 the key, the rejected value and the default, then overwrites it; the log line is
// built first so it still shows the bad value.
void useDefaultScreenSide(CDynamicVariables &store, const char *key, const char *variable, int32_t fallback) {
    queueLogLine(1, std::string("system.ini の ") + key + " の値 " + std::to_string(store.getInt(variable)) +
                        " は画面の大きさに使えないため、既定値 " + std::to_string(fallback) +
                        " を使います。");
    store.setInt(variable, fallback);
}

// The game screen is a surface: a side of 0 or less, or a size over the surface caps, would give
// a frame of nothing or a window that cannot start. Such a value takes the key's default.
void checkScreenSize(CDynamicVariables &store) {
    // Each side is tested alone with the other set to 1, so a bad width is replaced whatever the
    // height is: WIDTH 0 with HEIGHT 600 fails here and becomes 800.
    if (!isSurfaceSizeAllowed(store.getInt("ini.Width"), 1, SURFACE_ARGB32))
        useDefaultScreenSide(store, "WIDTH", "ini.Width", kDefaultScreenWidth);
    if (!isSurfaceSizeAllowed(1, store.getInt("ini.Height"), SURFACE_ARGB32))
        useDefaultScreenSide(store, "HEIGHT", "ini.Height", kDefaultScreenHeight);
    // Two sides that pass alone can still fail together; then both return to 800 and 600, not only
    // one, and each gets its own log line.
    if (!isSurfaceSizeAllowed(store.getInt("ini.Width"), store.getInt("ini.Height"), SURFACE_ARGB32)) {
        useDefaultScreenSide(store, "WIDTH", "ini.Width", kDefaultScreenWidth);
        useDefaultScreenSide(store, "HEIGHT", "ini.Height", kDefaultScreenHeight);
    }
}

} // namespace

// Walks the table in order; an absent key keeps the store's current value, so calling it again for
// another section only overrides the keys that section has.
void ApplyWindowsSection(const std::string &section, CDynamicVariables &store, const CIni &ini) {
    for (const Setting &setting : windowsSettings) {
        switch (setting.type) {
        case Type::Int:
            store.setInt(setting.variable, ini.readInt(section, setting.key, store.getInt(setting.variable)));
            break;
        case Type::Bool:
            store.setBool(setting.variable,
                          ini.readBool(section, setting.key, store.getBool(setting.variable)));
            break;
        case Type::String: {
            std::string value = ini.readString(section, setting.key, store.getString(setting.variable));
            // Upper-cased with the ini's own charset, so "utf-8" in the file still matches the
            // "UTF-8" test in LoadSystemIni.
            if (std::string(setting.key) == "CHARSET")
                value = toUpperMultibyte(value, ini.getCharset());
            store.setString(setting.variable, value);
            break;
        }
        }
    }
}

void LoadSystemIni() {
    std::shared_ptr<CVeltanePackFile> file = makeVeltanePackFile();
    std::shared_ptr<CIni> ini = makeIni();
    // open reports failure with true, so this block runs only when the file opened.
    if (!file->open("system.ini")) {
        int64_t size = file->getSize();
        // One byte more than the size, so the terminator fits even after a full read; a size of 0
        // or less leaves a one-byte buffer that parses as empty text.
        std::vector<char> text(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
        // read may return fewer bytes than asked; the terminator goes after what was actually read
        // (size 120 but 100 read puts it at index 100).
        uint32_t got = size > 0 ? file->read(text.data(), static_cast<uint32_t>(size)) : 0;
        text[got] = '\0';
        // The byte-order mark is not skipped: it becomes part of the first key.
        if (platform::detectEncoding(text.data(), got) == platform::Encoding::Utf8)
            ini->setCharset(CHARSET_UTF8);
        ini->parse(text.data());
        file->close();
    }
    CDynamicVariables &store = CDynamicVariables::instance();
    writeDefaults(store);
    ApplyWindowsSection("WINDOWS", store, *ini);
    checkScreenSize(store);
    // Only the exact value "UTF-8" selects UTF-8; "SHIFT_JIS", an empty value or any misspelling
    // selects Shift_JIS.
    setCharsetCode(store.getString("ini.Charset") == "UTF-8" ? CHARSET_UTF8 : CHARSET_SHIFT_JIS);
}

} // namespace veltane
