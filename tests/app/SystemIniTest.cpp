// system.ini into the "ini." variables.
#include "app/SystemIni.h"
#include "common/TempFolder.h"
#include "platform/Charset.h"
#include "resource/DynamicVariables.h"
#include "resource/PackFile.h"
#include "resource/PackWriter.h"
#include "resource/QueuedLog.h"

#include <gtest/gtest.h>

#include <vector>

using namespace veltane;
using veltane::testing::TempFolder;

namespace {

// Fixture that gives each test an empty variable store, empty pack caches, the root pack path
// "root.pfs" and the UTF-8 code, then restores the process's character-set code, which
// LoadSystemIni itself changes (see CharsetSelectsTheProcessCode).
class SystemIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept so TearDown can put back the process-wide code that these tests and the loader
        // change.
        savedCharset = getCharsetCode();
        setCharsetCode(CHARSET_UTF8);
        CDynamicVariables::destroyInstance();
        // Emptied so nothing an earlier test cached can be read in place of the files this test
        // writes.
        clearPackCaches();
        // A relative name: ReadFromThePackArchive writes its archive as root.pfs inside the temp
        // folder.
        setRootPackPath("root.pfs");
    }
    void TearDown() override {
        CDynamicVariables::destroyInstance();
        clearPackCaches();
        setRootPackPath("root.pfs");
        setCharsetCode(savedCharset);
    }
    // Writes the text as system.ini, then resets caches, store and code before loading, so each
    // row of a table starts from the same state as a fresh test; the destroyed instance is
    // recreated empty and holds only what this load put there.
    CDynamicVariables &load(const std::string &text) {
        temp.write("system.ini", text);
        clearPackCaches();
        CDynamicVariables::destroyInstance();
        // Reset because an earlier row's CHARSET line may have switched the process to another
        // code.
        setCharsetCode(CHARSET_UTF8);
        LoadSystemIni();
        return CDynamicVariables::instance();
    }
    // Holds the system.ini that load writes and, in one test, the root.pfs archive.
    TempFolder temp;
    int savedCharset = 0;
};

} // namespace

// No system.ini is written, so each key checked takes its default, and the process code ends as
// Shift_JIS even though SetUp chose UTF-8.
TEST_F(SystemIniTest, DefaultsWithoutAFile) {
    LoadSystemIni();
    CDynamicVariables &v = CDynamicVariables::instance();
    EXPECT_EQ(v.getInt("ini.Width"), 800);
    EXPECT_EQ(v.getInt("ini.Height"), 600);
    EXPECT_EQ(v.getString("ini.Boot"), "main.iet");
    EXPECT_EQ(v.getString("ini.Charset"), "SHIFT_JIS");
    EXPECT_EQ(v.getInt("ini.SavePathCSIDL"), -1);
    EXPECT_EQ(v.getInt("ini.FontCacheSize"), 0);
    EXPECT_FALSE(v.getBool("ini.Frameless"));
    EXPECT_EQ(getCharsetCode(), CHARSET_SHIFT_JIS);
}

TEST_F(SystemIniTest, WindowsSectionOverridesDefaults) {
    // The rows pin these readings: a ';' comment ends a value; an empty BOOT gives "" while an
    // empty WIDTH keeps 800; FRAMELESS=true reads as false and only 1 as true; after [OTHER] a
    // second [WINDOWS] counts, yet WIDTH from the first is lost; utf-8 is stored as UTF-8; an
    // escaped '=' in a key does not stop later keys; a line without '=' hides the next line only;
    // a leading BOM or a lowercase [windows] leaves all defaults.
    struct Case {
        const char *text;
        const char *variable;
        int intValue;            // for int and bool variables
        const char *stringValue; // for string variables (nullptr: an int or bool)
    } cases[] = {
        {"[WINDOWS]\nWIDTH=1280\nHEIGHT = 720\n", "ini.Width", 1280, nullptr},
        {"[WINDOWS]\nWIDTH=1280\nHEIGHT = 720\n", "ini.Height", 720, nullptr},
        {"[WINDOWS]\nWIDTH=1 ; x\n", "ini.Width", 1, nullptr},
        {"[WINDOWS]\nBOOT=\n", "ini.Boot", 0, ""},
        {"[WINDOWS]\nBOOT=first.iet\n", "ini.Boot", 0, "first.iet"},
        {"[WINDOWS]\nWIDTH=\n", "ini.Width", 800, nullptr},
        {"[WINDOWS]\nFRAMELESS=true\n", "ini.Frameless", 0, nullptr},
        {"[WINDOWS]\nFRAMELESS=1\n", "ini.Frameless", 1, nullptr},
        {"[WINDOWS]\nWIDTH=1024\n[OTHER]\n[WINDOWS]\nHEIGHT=480\n", "ini.Width", 800, nullptr},
        {"[WINDOWS]\nWIDTH=1024\n[OTHER]\n[WINDOWS]\nHEIGHT=480\n", "ini.Height", 480, nullptr},
        {"[WINDOWS]\nCHARSET=utf-8\n", "ini.Charset", 0, "UTF-8"},
        {"[WINDOWS]\nA\\=B=1\nFONT_CACHE_SIZE=64\n", "ini.FontCacheSize", 64, nullptr},
        {"[WINDOWS]\nNOEQUALS\nWIDTH=1024\n", "ini.Width", 800, nullptr},
        {"[WINDOWS]\nNOEQUALS\nWIDTH=1024\nHEIGHT=700\n", "ini.Height", 700, nullptr},
        {"\xEF\xBB\xBF[WINDOWS]\nWIDTH=1024\n", "ini.Width", 800, nullptr},
        {"[WINDOWS]\nSAVEPATH_CSIDL=26\nSAVEPATH=save\\x\n", "ini.SavePath", 0, "save\\x"},
        {"[WINDOWS]\nSAVEPATH_CSIDL=26\n", "ini.SavePathCSIDL", 26, nullptr},
        {"[windows]\nWIDTH=1024\n", "ini.Width", 800, nullptr},
    };
    // Each row reloads from scratch through load, and its text is streamed into every failure
    // message to tell the rows apart.
    for (const Case &c : cases) {
        CDynamicVariables &v = load(c.text);
        // A non-null stringValue selects a string check; otherwise Frameless is read as a bool
        // (intValue 0 expects false) and every other variable as an int.
        if (c.stringValue)
            EXPECT_EQ(v.getString(c.variable), c.stringValue) << c.text;
        else if (std::string(c.variable) == "ini.Frameless")
            EXPECT_EQ(v.getBool(c.variable), c.intValue != 0) << c.text;
        else
            EXPECT_EQ(v.getInt(c.variable), c.intValue) << c.text;
    }
}

// Only CHARSET=utf-8 moves the process to the UTF-8 code; EUC-JP and the hyphenless UTF8 both
// leave it on Shift_JIS.
TEST_F(SystemIniTest, CharsetSelectsTheProcessCode) {
    load("[WINDOWS]\nCHARSET=utf-8\n");
    EXPECT_EQ(getCharsetCode(), CHARSET_UTF8);
    load("[WINDOWS]\nCHARSET=EUC-JP\n");
    EXPECT_EQ(getCharsetCode(), CHARSET_SHIFT_JIS);
    load("[WINDOWS]\nCHARSET=UTF8\n");
    EXPECT_EQ(getCharsetCode(), CHARSET_SHIFT_JIS);
}

// The reader takes the process's character-set code, which is Shift_JIS until something sets
// another. UTF-8 text is recognised and read as UTF-8 all the same: read as Shift_JIS,
// the last byte of each Japanese name below would pair with the ']', '\', '=' or line feed
// after it and swallow it. Shift_JIS text stays Shift_JIS.
TEST_F(SystemIniTest, Utf8TextIsReadAsUtf8UnderTheStartUpCode) {
    // Every row expects ini.Width 1024 from [WINDOWS]; a 1 would mean a line under the other
    // section, or the header of that section, was read wrongly.
    struct Case {
        const char *text;
        int32_t width;
        const char *savePath;
    } cases[] = {
        {"[設定]\nWIDTH=1\n[WINDOWS]\nWIDTH=1024\n", 1024, ""},
        {"[設定\\\\]\nWIDTH=1\n[WINDOWS]\nWIDTH=1024\n", 1024, ""},
        {"[WINDOWS]\n設定=1\nWIDTH=1024\n", 1024, ""},
        {"[WINDOWS]\nSAVEPATH=セーブ\nWIDTH=1024\n", 1024, "セーブ"},
        {"[WINDOWS]\n; 設定\nWIDTH=1024\n", 1024, ""},
        // Shift_JIS: the second byte of 表 is '\', which a UTF-8 reading would take as an escape.
        {"[\x95\x5C]\nWIDTH=1\n[WINDOWS]\nWIDTH=1024\n", 1024, ""},
    };
    // Unlike load, each row sets Shift_JIS before reading, so the rows test how the reader tells
    // UTF-8 text from Shift_JIS text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        temp.write("system.ini", c.text);
        clearPackCaches();
        CDynamicVariables::destroyInstance();
        // The start-up code described above; load would have set UTF-8 instead.
        setCharsetCode(CHARSET_SHIFT_JIS);
        LoadSystemIni();
        CDynamicVariables &v = CDynamicVariables::instance();
        EXPECT_EQ(v.getInt("ini.Width"), c.width);
        EXPECT_EQ(v.getString("ini.SavePath"), c.savePath);
    }
}

// The only system.ini here is an entry in root.pfs, written with CRLF line ends, which must not
// end up in the values.
TEST_F(SystemIniTest, ReadFromThePackArchive) {
    PackWriterOptions options;
    options.version = 9;
    // A false result means the archive was written, the same convention as the other ASSERT_FALSE
    // calls on writePackArchive.
    ASSERT_FALSE(writePackArchive(
        temp.osPath("root.pfs"),
        {{"system.ini", "[WINDOWS]\r\nWIDTH=1920\r\nBOOT=\x8B\x4E\x93\xAE.iet\r\n", ""}}, options));
    LoadSystemIni();
    CDynamicVariables &v = CDynamicVariables::instance();
    EXPECT_EQ(v.getInt("ini.Width"), 1920);
    EXPECT_EQ(v.getString("ini.Boot"), "\x8B\x4E\x93\xAE.iet"); // Shift_JIS bytes kept as they are
}

// A screen side no game screen can have takes the key's default, with a log line naming the key.
TEST_F(SystemIniTest, ScreenSizesOutsideTheSurfaceCapsTakeTheDefaults) {
    // Each row gives the expected width and height and the keys the log must name, one line per
    // refused side.
    struct Case {
        const char *text;
        int32_t width, height;
        std::vector<std::string> keys; // named in the log, in order
    } cases[] = {
        {"[WINDOWS]\nWIDTH=1280\nHEIGHT=720\n", 1280, 720, {}},
        {"[WINDOWS]\nWIDTH=0\nHEIGHT=720\n", 800, 720, {"WIDTH"}},
        {"[WINDOWS]\nWIDTH=640\nHEIGHT=-480\n", 640, 600, {"HEIGHT"}},
        {"[WINDOWS]\nWIDTH=32768\nHEIGHT=0\n", 800, 600, {"WIDTH", "HEIGHT"}},
        {"[WINDOWS]\nWIDTH=32767\nHEIGHT=32767\n", 800, 600, {"WIDTH", "HEIGHT"}}, // over the byte cap
        {"[WINDOWS]\nWIDTH=32767\nHEIGHT=1\n", 32767, 1, {}},
    };
    // Rows cover zero, negative and 32768 sides, two 32767 sides that pass the side test but not
    // the byte cap, and 32767 by 1, which passes both.
    for (const Case &c : cases) {
        // Drains lines left by earlier rows so only this load's lines are counted.
        takeQueuedLogLines();
        CDynamicVariables &v = load(c.text);
        EXPECT_EQ(v.getInt("ini.Width"), c.width) << c.text;
        EXPECT_EQ(v.getInt("ini.Height"), c.height) << c.text;
        std::vector<QueuedLogLine> lines = takeQueuedLogLines();
        ASSERT_EQ(lines.size(), c.keys.size()) << c.text;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Every refusal is logged at level 1.
            EXPECT_EQ(lines[i].level, 1);
            // Only the fixed phrase around the key is matched; the full wording is checked once
            // below.
            EXPECT_NE(lines[i].text.find("system.ini の " + c.keys[i] + " の値"), std::string::npos)
                << lines[i].text;
        }
    }
    // Drained again so the first line taken is the one this WIDTH=0 load produces.
    takeQueuedLogLines();
    load("[WINDOWS]\nWIDTH=0\n");
    // The full line names the rejected value 0 and the default 800 that replaces it.
    EXPECT_EQ(takeQueuedLogLines()[0].text,
              "system.ini の WIDTH の値 0 は画面の大きさに使えないため、既定値 800 を使います。");
}
