// Expression evaluation over the variable store.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "language/VeltaneVariables.h"
#include "platform/Charset.h"

using namespace veltane;

namespace {

// One table row: the expression text and the exact string evaluate must return for it; an empty
// expected string is what the failing rows (such as division by zero or two operands with no
// operator) return.
struct ExpressionCase {
    const char *expression;
    const char *result;
};

class ComputeTable : public ::testing::TestWithParam<ExpressionCase> {};

// Each row gets a fresh store, so names created by earlier rows (such as x in "-x" or a in "a+=1")
// cannot change later results; addQuoteChar is called before evaluating, as in the multibyte test,
// which also uses apostrophe literals.
TEST_P(ComputeTable, Evaluates) {
    CVeltaneVariables store;
    store.addQuoteChar();
    // The streamed expression names the failing row, since many rows expect the same text.
    EXPECT_EQ(store.evaluate(GetParam().expression), GetParam().result) << GetParam().expression;
}

// The table checks these rules: division and remainder truncate toward zero ("-7/2" is -3, "7%-3"
// is 1). A string plus a number concatenates ("a1"), but two numeric strings add ("3"), and
// "'01'==1" is false. Comparisons chain left to right ("3>2>1" is 1>1, so 0). A leading 0 is still
// decimal ("08" is 8). Arithmetic wraps at 32 bits (65536*65536 is 0), and oversized literals
// clamp to 2147483647 before a minus applies, so "-99999999999" gives -2147483647, not the
// minimum.
INSTANTIATE_TEST_SUITE_P(
    Expressions, ComputeTable,
    ::testing::Values(
        ExpressionCase{"1+2*3", "7"}, ExpressionCase{"(1+2)*3", "9"}, ExpressionCase{"7/2", "3"},
        ExpressionCase{"-7/2", "-3"}, ExpressionCase{"7%-3", "1"}, ExpressionCase{"'a'+1", "a1"},
        ExpressionCase{"'1'+'2'", "3"}, ExpressionCase{"'1'==1", "1"}, ExpressionCase{"'01'==1", "0"},
        ExpressionCase{"- 5", "-5"}, ExpressionCase{"2*-3", "-6"}, ExpressionCase{"-x", ""},
        ExpressionCase{"-(2)", ""}, ExpressionCase{"x=1", "0"}, ExpressionCase{"1/0", ""},
        ExpressionCase{"1 2", ""}, ExpressionCase{"1 ||", "1"}, ExpressionCase{"1 &&", ""},
        ExpressionCase{"3>2>1", "0"}, ExpressionCase{"1<2==1", "1"}, ExpressionCase{"0x1F+1", "32"},
        ExpressionCase{"08", "8"},
        // beyond the basic table
        ExpressionCase{"", ""}, ExpressionCase{"1%0", ""}, ExpressionCase{"1 + + 2", "3"},
        ExpressionCase{"1 + * 2", ""}, ExpressionCase{"12ab", ""}, ExpressionCase{"'abc", ""},
        ExpressionCase{"'a\\'b'", "a'b"}, ExpressionCase{"'x'=='x'", "1"},
        ExpressionCase{"2<=2 && 3>=4 || 1!=1", "0"}, ExpressionCase{"1 || 0 && 0", "1"},
        ExpressionCase{"(1", "1"}, ExpressionCase{"a+=1", "0"}, ExpressionCase{"a'b", ""},
        // 32-bit arithmetic without undefined behaviour
        ExpressionCase{"2147483647+1", "-2147483648"}, ExpressionCase{"(0-2147483647-1)/-1", "-2147483648"},
        ExpressionCase{"(0-2147483647-1)%-1", "0"}, ExpressionCase{"65536*65536", "0"},
        ExpressionCase{"0-2147483647-2", "2147483647"}, ExpressionCase{"0xFFFFFFFF", "2147483647"},
        ExpressionCase{"99999999999", "2147483647"}, ExpressionCase{"-99999999999", "-2147483647"}));

TEST(Compute, NamesCreateVariablesAndParenthesesBuildNames) {
    CVeltaneVariables store;
    store.setInt("i", 3);
    store.setString("item.3", "three");
    // With i at 3 the parenthesised part is evaluated and appended, so the name looked up is
    // item.3.
    EXPECT_EQ(store.evaluate("item.(i)"), "three");
    // i+1 gives 4, and item.4 does not exist yet, so it is created holding 0 and 0+0 yields "0".
    EXPECT_EQ(store.evaluate("item.(i+1)+0"), "0");
    EXPECT_TRUE(store.find("item.4") != nullptr) << "an unknown name is created as 0";
    // An error inside the parentheses fails the whole name, not only the suffix.
    EXPECT_EQ(store.evaluate("item.(1/0)"), "");
}

TEST(Compute, UnknownGlobalNameIsCreatedAndMarked) {
    CVeltaneVariables store;
    EXPECT_FALSE(store.globalDirty);
    // The unknown g.flag reads as 0, so g.flag+1 gives "1", and creating a g. name sets
    // globalDirty.
    EXPECT_EQ(store.evaluate("g.flag+1"), "1");
    EXPECT_TRUE(store.globalDirty);
    ASSERT_NE(store.find("g.flag"), nullptr);
    // A name created by a lookup holds a number, not a string.
    EXPECT_FALSE(store.find("g.flag")->isString());
}

TEST(Compute, EveryNameIsLookedUpEvenAfterAnError) {
    CVeltaneVariables store;
    // The division by zero already fails the result, yet "later" is still read and therefore
    // created.
    EXPECT_EQ(store.evaluate("(1/0)+later"), "");
    EXPECT_NE(store.find("later"), nullptr);
}

TEST(Compute, NamesSplitAtShiftJisTrailByteOfAnOperator) {
    CVeltaneVariables store;
    // 0x83 0x7C is one Shift_JIS character whose second byte is '|'; names are read
    // byte by byte, so "||" made of that trail byte and a '|' ends the name.
    store.setInt(std::string("\x83"), 1);
    // The stored name is the lone lead byte, so the lookup succeeds only if the name ends before
    // the trail byte; 1 || 0 then gives "1".
    EXPECT_EQ(store.evaluate("\x83\x7c|0"), "1");
}

TEST(Compute, VeryDeepParenthesesFailWithoutExhaustingTheStack) {
    CVeltaneVariables store;
    std::string deep(100000, '(');
    deep += "1";
    deep += std::string(100000, ')');
    // 100000 levels must give an empty result instead of recursing that deep, while 100 levels
    // still evaluate.
    EXPECT_EQ(store.evaluate(deep), "");
    std::string fine = std::string(100, '(') + "1" + std::string(100, ')');
    EXPECT_EQ(store.evaluate(fine), "1");
    EXPECT_EQ(store.evaluate("1+1"), "2") << "a failed evaluation leaves the evaluator usable";
}

// The bound is exact: the innermost of 199 parentheses is the 200th level, one more fails.
TEST(Compute, NestingBoundIsExact) {
    CVeltaneVariables store;
    // nested(n) wraps "1+1" in n pairs of parentheses.
    auto nested = [](int levels) { return std::string(levels, '(') + "1+1" + std::string(levels, ')'); };
    EXPECT_EQ(store.evaluate(nested(199)), "2");
    EXPECT_EQ(store.evaluate(nested(200)), "");
    EXPECT_EQ(store.evaluate("2+" + nested(199)), "4") << "an operand's parentheses count the same";
    EXPECT_EQ(store.evaluate("2+" + nested(200)), "");
}

TEST(Compute, MultibyteLiteralsAreTakenWhole) {
    // The charset code is global, so it is switched only around the constructor and restored at
    // once; the expectation below holds only if the store keeps the charset it saw when it was
    // built.
    const int saved = getCharsetCode();
    setCharsetCode(CHARSET_SHIFT_JIS);
    CVeltaneVariables store;
    setCharsetCode(saved);
    store.addQuoteChar();
    // The second byte of 0x83 0x27 is an apostrophe but belongs to the character.
    EXPECT_EQ(store.evaluate("'\x83\x27'+'x'"), "\x83\x27x");
}

// operatorCode returns the code of the operator at the start of the text and writes its length, or
// returns 0 for text that is not an operator. "<1" shows that a two-character form is tried first,
// then the single character (length 1). "=", "!" and "+=" are not operators here.
TEST(Compute, OperatorCodes) {
    struct {
        const char *text;
        int32_t code;
        int length;
    } cases[] = {
        {"&&", CCompute::OP_AND, 2},
        {"||", CCompute::OP_OR, 2},
        {"!=", CCompute::OP_NE, 2},
        {"<=", CCompute::OP_LE, 2},
        {"==", CCompute::OP_EQ, 2},
        {">=", CCompute::OP_GE, 2},
        {"*", CCompute::OP_MUL, 1},
        {"%", CCompute::OP_MOD, 1},
        {"<1", CCompute::OP_LT, 1},
        {"=", 0, 0},
        {"&x", 0, 0},
        {"+=", 0, 0},
        {"+&", 0, 0},
        {"-|", 0, 0},
        {"!", 0, 0},
    };
    for (const auto &c : cases) {
        int length = 0;
        EXPECT_EQ(CCompute::operatorCode(c.text, &length), c.code) << c.text;
        // The length is checked only for recognised operators; after a 0 result its value is not
        // part of the contract.
        if (c.code) {
            EXPECT_EQ(length, c.length) << c.text;
        }
    }
}

} // namespace
