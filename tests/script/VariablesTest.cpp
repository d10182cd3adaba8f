// Values, the variable map and the interpreter's store with its scopes and name spaces.
#include <gtest/gtest.h>

#include <string>

#include "script/VeltaneVariables.h"

using namespace veltane;

namespace {

TEST(Variant, TextReadsAsInteger) {
    struct {
        const char *text;
        int32_t value;
    } cases[] = {
        {"0x1A", 26},   {"0X1a", 26},          {"1A", 1},           {"abc", 0},        {"-5", -5},
        {"", 0},        {"4294967295", -1},    {"99999999999", -1}, {"0xFFFFFFFF", -1}, {" 12", 12},
        {"+7", 7},      {"2147483648", INT32_MIN}, {"-1x", -1},     {"0x", 0},
    };
    for (const auto &c : cases) {
        CVariant value{std::string(c.text)};
        EXPECT_EQ(value.getInt(), c.value) << c.text;
        EXPECT_EQ(value.getString(), c.text) << "reading the integer keeps the text";
    }
}

TEST(Variant, Numeric) {
    struct {
        const char *text;
        bool numeric;
    } cases[] = {
        {"0x", true}, {"-", true},  {"0x1f", true}, {"-12", true}, {"007", true},
        {"", false},  {"+1", false}, {" 1", false},  {"1.5", false}, {"0xg", false}, {"1-", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CVariant{std::string(c.text)}.isNumeric(), c.numeric) << c.text;
    EXPECT_TRUE(CVariant(5).isNumeric());
    EXPECT_TRUE(CVariant(std::string("0x")).equalsInt(0));
    EXPECT_FALSE(CVariant(std::string("")).equalsInt(0));
}

TEST(Variant, IntegerTextAndSwitchingKinds) {
    CVariant value(-42);
    EXPECT_EQ(value.getString(), "-42");
    EXPECT_FALSE(value.isString());
    value.setString("0x10");
    EXPECT_TRUE(value.isString());
    EXPECT_EQ(value.getInt(), 16);
    value.setInt(7);
    EXPECT_EQ(value.getString(), "7") << "the cached text of the old value is not reused";
}

TEST(Variables, EraseNameOrGroup) {
    CVariables vars;
    vars.setInt("item.1", 1);
    vars.setInt("item.2", 2);
    vars.setInt("items", 3);
    vars.erase("item");
    EXPECT_EQ(vars.find("item.1"), nullptr);
    EXPECT_EQ(vars.find("item.2"), nullptr);
    EXPECT_NE(vars.find("items"), nullptr) << "only names below item. form the group";

    vars.setInt("item", 0);
    vars.setInt("item.1", 1);
    vars.erase("item");
    EXPECT_EQ(vars.find("item"), nullptr);
    EXPECT_NE(vars.find("item.1"), nullptr) << "an exact name erases only itself";

    vars.erase("");
    EXPECT_TRUE(vars.getMap().empty());
    EXPECT_EQ(vars.getInt("missing"), 0);
    EXPECT_EQ(vars.getString("missing"), "");
}

TEST(VeltaneVariables, TopScopeIsReadButWritesGoGlobal) {
    CVeltaneVariables store;
    store.setInt("x", 1);
    CVeltaneVariables *scope = store.pushLocalScope();
    scope->setString("x", "local");
    EXPECT_EQ(store.getString("x"), "local");
    store.setInt("x", 2);
    EXPECT_EQ(store.getString("x"), "local") << "the write went to the global x";
    EXPECT_EQ(store.getMap().at("x").getInt(), 2);

    // Only the top scope is consulted.
    store.pushLocalScope();
    EXPECT_EQ(store.getInt("x"), 2);
    store.popLocalScope();
    EXPECT_EQ(store.getString("x"), "local");
    store.popLocalScope();
    EXPECT_EQ(store.topLocalScope(), nullptr);
    EXPECT_EQ(store.getInt("x"), 2);
}

TEST(VeltaneVariables, GlobalDirtyOnlyOnChange) {
    CVeltaneVariables store;
    store.setInt("g.a", 3);
    EXPECT_TRUE(store.globalDirty);
    store.globalDirty = false;
    store.setInt("g.a", 3);
    store.setString("g.a", "3");
    EXPECT_FALSE(store.globalDirty) << "an equal value is not a change";
    EXPECT_FALSE(store.find("g.a")->isString()) << "an integer set to its own text stays an integer";
    store.setString("g.a", "03");
    EXPECT_TRUE(store.globalDirty);
    store.globalDirty = false;
    store.setInt("a", 1);
    store.setString("s.a", "x");
    EXPECT_FALSE(store.globalDirty);
}

TEST(VeltaneVariables, NameSpacesOnErase) {
    CVeltaneVariables store;
    for (const char *name : {"s.keep", "g.keep", "t.temp", "plain", "x.y"})
        store.setInt(name, 1);
    store.clearGameVariables();
    EXPECT_NE(store.find("s.keep"), nullptr);
    EXPECT_NE(store.find("g.keep"), nullptr);
    EXPECT_EQ(store.find("t.temp"), nullptr);
    EXPECT_EQ(store.find("plain"), nullptr);

    store.setInt("plain", 1);
    store.erase("");
    EXPECT_NE(store.find("s.keep"), nullptr) << "erasing everything keeps the system variables";
    EXPECT_EQ(store.find("g.keep"), nullptr);
    EXPECT_EQ(store.find("plain"), nullptr);

    store.setInt("s.a.b", 1);
    store.erase("s.a");
    EXPECT_EQ(store.find("s.a.b"), nullptr) << "a named erase reaches every name space";
}

TEST(VeltaneVariables, ListAsText) {
    CVeltaneVariables store;
    store.setInt("b", 2);
    store.setString("a", "x");
    store.pushLocalScope()->setInt("local", 1);
    std::map<std::string, std::string> listed;
    store.listAsText(listed);
    EXPECT_EQ(listed, (std::map<std::string, std::string>{{"a", "x"}, {"b", "2"}}));
}

} // namespace
