// The process-wide variable store.
#include "resource/DynamicVariables.h"

#include <gtest/gtest.h>

using namespace veltane;

namespace {
// Destroying the store both before and after each test gives every test an empty store and leaves
// nothing behind for later tests in the same process, which set names like ini.Width of their own.
class DynamicVariables : public ::testing::Test {
protected:
    void SetUp() override { CDynamicVariables::destroyInstance(); }
    void TearDown() override { CDynamicVariables::destroyInstance(); }
};
} // namespace

TEST_F(DynamicVariables, AbsentNamesReadAsDefaults) {
    CDynamicVariables &store = CDynamicVariables::instance();
    EXPECT_EQ(store.getInt("ini.Width"), 0);
    EXPECT_EQ(store.getString("ini.Width"), "");
    EXPECT_FALSE(store.getBool("ini.NoSave"));
    std::string text = "keep";
    // The lookup's sense is inverted: it returns true when the name is absent and leaves the
    // output untouched. A false return, as in StoresAndReplacesValues, means the value was found
    // and written.
    EXPECT_TRUE(store.lookupString("GameDataPath", text));
    EXPECT_EQ(text, "keep");
    // The map lookup follows the same rule: absent gives true, and the caller's map keeps its
    // entries.
    CDynamicVariables::StringMap map = {{"x", "1"}};
    EXPECT_TRUE(store.lookupStringMap("ApplicationArguments", map));
    EXPECT_EQ(map, (CDynamicVariables::StringMap{{"x", "1"}}));
}

TEST_F(DynamicVariables, StoresAndReplacesValues) {
    CDynamicVariables &store = CDynamicVariables::instance();
    store.setInt("ini.Width", 800);
    store.setInt("ini.Width", 1280);
    EXPECT_EQ(store.getInt("ini.Width"), 1280);
    EXPECT_EQ(store.getInt("ini.width"), 0); // names are case-sensitive

    store.setBool("ini.NoSave", true);
    EXPECT_TRUE(store.getBool("ini.NoSave"));

    // The path's bytes must come back byte for byte, including the trail byte that equals a
    // backslash.
    const std::string path = "C:\\\x83\x5C\x83\x74\x83\x67"; // a Shift_JIS path with a 0x5C trail byte
    store.setString("GameDataPath", path);
    EXPECT_EQ(store.getString("GameDataPath"), path);
    std::string text;
    EXPECT_FALSE(store.lookupString("GameDataPath", text));
    EXPECT_EQ(text, path);

    CDynamicVariables::StringMap arguments = {{"0", "start.iet"}, {"fsr", ""}};
    store.setStringMap("ApplicationArguments", arguments);
    arguments["late"] = "x"; // the store keeps its own copy
    // The stale entry must not survive a successful lookup, so the lookup replaces the whole map
    // rather than merging into it.
    CDynamicVariables::StringMap read = {{"stale", "y"}};
    EXPECT_FALSE(store.lookupStringMap("ApplicationArguments", read));
    EXPECT_EQ(read, (CDynamicVariables::StringMap{{"0", "start.iet"}, {"fsr", ""}}));
}

TEST_F(DynamicVariables, StoringReplacesTheType) {
    CDynamicVariables &store = CDynamicVariables::instance();
    store.setInt("ini.Boot", 3);
    store.setString("ini.Boot", "first.iet");
    EXPECT_EQ(store.getString("ini.Boot"), "first.iet");
    // A read with another type than the stored one reads as absent.
    EXPECT_EQ(store.getInt("ini.Boot"), 0);
    EXPECT_FALSE(store.getBool("ini.Boot"));
    CDynamicVariables::StringMap map = {{"k", "v"}};
    // A name holding a string reads as absent to the map lookup too, so it returns true and the
    // map keeps its single entry.
    EXPECT_TRUE(store.lookupStringMap("ini.Boot", map));
    EXPECT_EQ(map.size(), 1u);
}

TEST_F(DynamicVariables, DestroyingStartsAnEmptyStore) {
    // Repeated calls to instance() give the same object until destroyInstance is called.
    CDynamicVariables *first = &CDynamicVariables::instance();
    EXPECT_EQ(first, &CDynamicVariables::instance());
    first->setString("SaveDataPath", "save");
    CDynamicVariables::destroyInstance();
    CDynamicVariables::destroyInstance(); // harmless when there is none
    EXPECT_EQ(CDynamicVariables::instance().getString("SaveDataPath"), "");
}
