// Values, the variable map and the interpreter's store with its scopes and name spaces.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "language/VeltaneVariables.h"
#include "trust/MarkedSpending.h"

using namespace veltane;

namespace {

TEST(Variant, TextReadsAsInteger) {
    struct {
        const char *text;
        int32_t value;
    } cases[] = {
        {"0x1A", 26},       {"0X1a", 26}, {"1A", 1},          {"abc", 0},
        {"-5", -5},         {"", 0},      {"4294967295", -1}, {"99999999999", -1},
        {"0xFFFFFFFF", -1}, {" 12", 12},  {"+7", 7},          {"2147483648", INT32_MIN},
        {"-1x", -1},        {"0x", 0},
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
        {"0x", true},  {"-", true},   {"0x1f", true}, {"-12", true},  {"007", true}, {"", false},
        {"+1", false}, {" 1", false}, {"1.5", false}, {"0xg", false}, {"1-", false},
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

// A value set to a short text or to an integer lets go of the long text it held: the store
// counts those bytes as given back.
TEST(Variant, SettingLetsGoOfALongText) {
    constexpr size_t kLong = size_t{1} << 20;
    CVariant value(std::string(kLong, 'x'));
    value.setString("short");
    EXPECT_EQ(value.getString(), "short");
    EXPECT_LT(value.getString().capacity(), kLong);
    value.setString(std::string(kLong, 'y'));
    value.setInt(5);
    EXPECT_EQ(value.getString(), "5");
    EXPECT_LT(value.getString().capacity(), kLong);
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

// While marked code writes (a CWriter made with marked true is the innermost), the store
// neither sets nor erases the player's global values, nor makes one that an expression reads,
// and tells of each refusal; everything else, the game's own writes inside, the engine's own
// variables and the local scopes are written as always.
TEST(VeltaneVariables, MarkedWritesLeaveThePlayersGlobalValues) {
    CVeltaneVariables store;
    std::vector<std::string> refused;
    store.onRefusedWrite = [&](const std::string &name, bool erasing) {
        refused.push_back((erasing ? "erase " : "set ") + name);
    };
    const auto fill = [&] {
        for (const char *name : {"g.a", "g.b.c", "s.vol", "plain", "gx"})
            store.setString(name, "1");
        store.globalDirty = false;
    };
    fill();
    {
        CVeltaneVariables::CWriter marked(store, true);
        EXPECT_TRUE(store.writesMarked());
        store.setString("g.a", "2");
        store.setInt("s.vol", 2);
        store.setInt("g.new", 2);
        store.erase("g.b");
        store.erase("g");
        store.erase("s");
        store.erase("");
        EXPECT_EQ(store.evaluate("g.missing+1"), "1") << "read as 0, not made";
        store.setString("plain", "2");
        store.setString("gx", "2");
        store.setString("t.temp", "2");
        store.erase("gx");
        store.setEngineInt("s.status.automode", 1);
        CVeltaneVariables *scope = store.pushLocalScope();
        scope->setString("g.a", "local");
        store.popLocalScope();
        {
            CVeltaneVariables::CWriter own(store, false);
            store.setString("g.own", "1");
        }
        EXPECT_TRUE(store.writesMarked());
    }
    EXPECT_FALSE(store.writesMarked());
    EXPECT_EQ(refused, (std::vector<std::string>{"set g.a", "set s.vol", "set g.new", "erase g.b", "erase g",
                                                 "erase s", "erase ", "set g.missing"}));
    EXPECT_EQ(store.getString("g.a"), "1");
    EXPECT_EQ(store.getString("g.b.c"), "1");
    EXPECT_EQ(store.getString("s.vol"), "1");
    EXPECT_EQ(store.find("g.new"), nullptr);
    EXPECT_EQ(store.find("g.missing"), nullptr);
    EXPECT_EQ(store.getString("plain"), "2");
    EXPECT_EQ(store.find("gx"), nullptr);
    EXPECT_EQ(store.getString("t.temp"), "2");
    EXPECT_EQ(store.getInt("s.status.automode"), 1);
    EXPECT_EQ(store.getString("g.own"), "1");
    EXPECT_TRUE(store.globalDirty) << "only by the game's own write";
    // Without a writer, the game's own.
    store.setString("g.a", "3");
    store.erase("s");
    EXPECT_EQ(store.getString("g.a"), "3");
    EXPECT_EQ(store.find("s.vol"), nullptr);
}

// What marked writes leave in the store is kept in the foreign session's account: a marked write
// charges what the variable grows by (its name and the table's own part counted with its text),
// any shrink or erase gives back up to what the table was charged, the game's own writes charge
// nothing, a local scope gives back what it held when it goes, and a restore, which erases the
// game's variables, gives back all.
TEST(VeltaneVariables, MarkedWritesAreKeptInTheSessionsAccount) {
    const auto account = std::make_shared<trust::CMarkedSpending>();
    CVeltaneVariables store;
    store.countMarkedWritesIn(account);
    const uint64_t E = CVeltaneVariables::kVariableEntryBytes;
    struct Step {
        const char *what;
        bool marked;
        std::function<void()> act;
        uint64_t kept; // afterwards
    };
    const Step steps[] = {
        {"the game's own value", false, [&] { store.setString("own", std::string(1000, 'o')); }, 0},
        {"a new marked value: its entry, name and text", true,
         [&] { store.setString("a", std::string(1000, 'a')); }, E + 1 + 1000},
        {"a shorter one gives back the difference", true, [&] { store.setString("a", std::string(10, 'a')); },
         E + 1 + 10},
        {"the growth of the game's own value", true, [&] { store.setString("own", std::string(1500, 'o')); },
         E + 11 + 500},
        {"many names of small values", true,
         [&] {
             for (int i = 0; i < 100; ++i)
                 store.setInt("e." + std::to_string(i), i);
         },
         E + 511 + 100 * E + 10 * 3 + 90 * 4},
        {"erasing them as a group gives back what they took", true, [&] { store.erase("e"); }, E + 511},
        {"an integer in a text's place", true, [&] { store.setInt("a", 7); }, E + 501},
        {"the game's own erase gives back too", false, [&] { store.erase("a"); }, 500},
        {"a local scope's value", true,
         [&] { store.pushLocalScope()->setString("l", std::string(100, 'l')); }, 500 + E + 1 + 100},
        {"and the scope's end", false, [&] { store.popLocalScope(); }, 500},
        {"a restore erases the game's variables", false, [&] { store.clearGameVariables(); }, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        {
            CVeltaneVariables::CWriter writer(store, step.marked);
            step.act();
        }
        EXPECT_EQ(account->kept(trust::KeptKind::Variables), step.kept);
    }

    // With the bound all but reached, a marked write that would pass it is left undone and
    // reported once under its writer; the game's own writes go on.
    std::vector<std::string> overBound;
    store.onWriteOverBound = [&](const std::string &name) { overBound.push_back(name); };
    const uint64_t spent = trust::CMarkedSpending::kVariableBytes - (E + 1 + 10);
    ASSERT_TRUE(account->keep(trust::KeptKind::Variables, spent));
    {
        CVeltaneVariables::CWriter marked(store, true);
        store.setString("x", std::string(10, 'x'));
        store.setString("y", "1");
        store.setString("z", "1");
        store.evaluate("w+1");
    }
    {
        CVeltaneVariables::CWriter marked(store, true);
        store.setString("z", "1");
    }
    EXPECT_EQ(overBound, (std::vector<std::string>{"y", "z"}));
    EXPECT_EQ(store.getString("x"), std::string(10, 'x'));
    EXPECT_EQ(store.find("y"), nullptr);
    EXPECT_EQ(store.find("z"), nullptr);
    EXPECT_EQ(store.find("w"), nullptr) << "a missing name an expression reads is not made";
    store.setString("own", std::string(2000, 'o'));
    EXPECT_EQ(store.getString("own").size(), 2000u);
    {
        CVeltaneVariables::CWriter marked(store, true);
        store.erase("x");
        store.setString("y", "1");
    }
    EXPECT_EQ(store.getString("y"), "1") << "in the room the erase gave back";
    EXPECT_EQ(account->kept(trust::KeptKind::Variables), spent + E + 2);
    account->letGo(trust::KeptKind::Variables, spent);

    // A store that goes gives back what it and its scopes were charged.
    {
        CVeltaneVariables going;
        going.countMarkedWritesIn(account);
        CVeltaneVariables::CWriter marked(going, true);
        going.pushLocalScope()->setString("l", "1");
        going.setString("m", "1");
        EXPECT_EQ(account->kept(trust::KeptKind::Variables), 3 * (E + 2));
    }
    EXPECT_EQ(account->kept(trust::KeptKind::Variables), E + 2);
}

// What a marked erase or shrink gives back is only what marked writes charged for the variables
// it frees: the game's own values, which no one charged, make no room for marked ones.
TEST(VeltaneVariables, MarkedErasesGiveBackOnlyWhatMarkedWritesCharged) {
    const uint64_t E = CVeltaneVariables::kVariableEntryBytes;
    struct Case {
        const char *what;
        std::function<void(CVeltaneVariables &)> act; // marked
        uint64_t kept;                                // afterwards
    };
    // Before each act: the game's own "own" (1000 bytes) and "own.1", and a marked "a" and
    // "own.2" (10 bytes each).
    const Case cases[] = {
        {"erasing the game's own value", [](CVeltaneVariables &v) { v.erase("own"); }, 2 * E + 26},
        {"shrinking it", [](CVeltaneVariables &v) { v.setString("own", "s"); }, 2 * E + 26},
        {"erasing a group of the game's and marked values",
         [](CVeltaneVariables &v) {
             v.erase("own");
             v.erase("own");
         },
         E + 11},
        {"a restore's erase of the game's variables", [](CVeltaneVariables &v) { v.clearGameVariables(); },
         0},
        {"erasing the marked value", [](CVeltaneVariables &v) { v.erase("a"); }, E + 15},
        {"shrinking the marked value, then the game's own",
         [](CVeltaneVariables &v) {
             v.setString("a", "");
             v.setString("own", "");
         },
         E + 1 + E + 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto account = std::make_shared<trust::CMarkedSpending>();
        CVeltaneVariables store;
        store.countMarkedWritesIn(account);
        store.setString("own", std::string(1000, 'o'));
        store.setString("own.1", std::string(1000, 'o'));
        {
            CVeltaneVariables::CWriter marked(store, true);
            store.setString("a", std::string(10, 'a'));
            store.setString("own.2", std::string(10, 'a'));
            ASSERT_EQ(account->kept(trust::KeptKind::Variables), 2 * E + 1 + 5 + 20);
            c.act(store);
        }
        EXPECT_EQ(account->kept(trust::KeptKind::Variables), c.kept);
    }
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

namespace {

std::shared_ptr<CMemory> saveInRoot(CVeltaneVariables &store) {
    CSerializer writer;
    writer.writeInt32(1, 1); // the root's own field first, so the nested object has its own id
    writer.writeObject(store, 2);
    return writer.finish();
}

void loadFromRoot(CVeltaneVariables &store, const std::shared_ptr<CMemory> &memory) {
    CSerializer reader;
    reader.load(memory);
    int32_t version = 0;
    reader.readInt32(version, 1);
    reader.readObject(store, 2);
}

TEST(VeltaneVariablesStream, RoundTripKeepsSlotVariablesAndScopes) {
    CVeltaneVariables store;
    store.addQuoteChar();
    store.setInt("count", 3);
    store.setString("name", "ゆき");
    store.setInt("g.global", 1);
    store.setInt("s.system", 1);
    store.setInt("t.temporary", 1);
    store.pushLocalScope()->setString("arg", "bottom");
    CVeltaneVariables *top = store.pushLocalScope();
    top->setInt("arg", 2);
    top->pushLocalScope()->setInt("inner", 9);

    CVeltaneVariables loaded;
    loaded.setInt("g.other", 5);
    loaded.setInt("s.other", 6);
    loaded.setInt("stale", 7);
    loaded.pushLocalScope()->setInt("stale", 1);
    loadFromRoot(loaded, saveInRoot(store));

    EXPECT_TRUE(loaded.isQuoteChar('\''));
    ASSERT_NE(loaded.find("count"), nullptr);
    EXPECT_TRUE(loaded.find("count")->isString()) << "restored values are text";
    EXPECT_EQ(loaded.getString("count"), "3");
    EXPECT_EQ(loaded.evaluate("count*2"), "6");
    EXPECT_EQ(loaded.getString("name"), "ゆき");
    EXPECT_EQ(loaded.find("stale"), nullptr) << "game variables are replaced";
    EXPECT_EQ(loaded.find("g.global"), nullptr) << "g. is not part of a slot";
    EXPECT_EQ(loaded.find("s.system"), nullptr);
    EXPECT_EQ(loaded.find("t.temporary"), nullptr);
    EXPECT_EQ(loaded.getInt("g.other"), 5) << "g. and s. variables stay as they were";
    EXPECT_EQ(loaded.getInt("s.other"), 6);

    ASSERT_EQ(loaded.localScopeCount(), 2u);
    EXPECT_EQ(loaded.getString("arg"), "2") << "the top scope is the last one saved";
    EXPECT_EQ(loaded.topLocalScope()->localScopeCount(), 1u);
    EXPECT_EQ(loaded.topLocalScope()->topLocalScope()->getString("inner"), "9");
    loaded.popLocalScope();
    EXPECT_EQ(loaded.getString("arg"), "bottom");
}

// A slot written by hand (or by another program) that holds "g.", "s." or "t." names changes
// none of them: those variables have their own files, or none.
TEST(VeltaneVariablesStream, ASlotThatHoldsOtherNameSpacesSetsOnlyItsOwnVariables) {
    CSerializer writer;
    writer.writeUInt32(0, 1);
    writer.writeStringMap({{"plain", "1"}, {"g.global", "2"}, {"s.system", "3"}, {"t.temporary", "4"}}, 2);
    writer.writeUInt32(0, 3);
    CSerializer reader;
    reader.load(writer.finish());
    CVeltaneVariables loaded;
    loaded.setInt("g.global", 5);
    loaded.deserialize(reader);
    EXPECT_EQ(loaded.getString("plain"), "1");
    EXPECT_EQ(loaded.getInt("g.global"), 5);
    EXPECT_EQ(loaded.find("s.system"), nullptr);
    EXPECT_EQ(loaded.find("t.temporary"), nullptr);
}

TEST(VeltaneVariablesStream, UntaggedRoundTrip) {
    CVeltaneVariables store;
    store.setInt("a", 1);
    store.pushLocalScope()->setInt("b", 2);
    CSerializer writer;
    writer.setUntagged(true);
    store.serialize(writer);
    std::shared_ptr<CMemory> memory = writer.finish();
    CVeltaneVariables loaded;
    loaded.addQuoteChar();
    CSerializer reader;
    reader.setUntagged(true);
    reader.load(memory);
    loaded.deserialize(reader);
    EXPECT_FALSE(loaded.isQuoteChar('\'')) << "the saved (empty) quote set replaces the old one";
    EXPECT_EQ(loaded.getString("a"), "1");
    ASSERT_EQ(loaded.localScopeCount(), 1u);
    EXPECT_EQ(loaded.getString("b"), "2");
}

TEST(VeltaneVariablesStream, HostileScopeCountsAndNesting) {
    // A scope count far beyond the data, in a stream that has no tables for the scopes.
    {
        CSerializer writer;
        writer.writeUInt32(0, 1);
        writer.writeUInt32(0xFFFFFFFFu, 3);
        CSerializer reader;
        reader.load(writer.finish());
        CVeltaneVariables loaded;
        loaded.deserialize(reader);
        EXPECT_EQ(loaded.localScopeCount(), 0u);
    }
    // Scopes nested far deeper than any call stack: reading stops at the bound.
    {
        CVeltaneVariables store;
        CVeltaneVariables *scope = &store;
        for (int i = 0; i < 100; ++i)
            scope = scope->pushLocalScope();
        CSerializer writer;
        store.serialize(writer);
        CSerializer reader;
        reader.load(writer.finish());
        CVeltaneVariables loaded;
        loaded.deserialize(reader);
        int depth = 0;
        for (CVeltaneVariables *s = &loaded; s->topLocalScope(); s = s->topLocalScope())
            ++depth;
        EXPECT_EQ(depth, CVeltaneVariables::MAX_SCOPE_DEPTH);
    }
}

} // namespace
