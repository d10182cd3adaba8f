// Evaluation of the scenario's infix expressions over integers and text, on top of the
// variable map. Every failure gives the empty string; nothing is reported.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "language/Variables.h"
#include "trust/MarkedCost.h"

namespace veltane {

class CCompute : public CVariables {
public:
    // Operator codes; a pass of the reduction handles one group.
    enum : int32_t {
        OP_MUL = 0x4,
        OP_DIV = 0x8,
        OP_MOD = 0x10,
        OP_ADD = 0x20,
        OP_SUB = 0x40,
        OP_LT = 0x200,
        OP_GT = 0x400,
        OP_LE = 0x800,
        OP_GE = 0x1000,
        OP_EQ = 0x2000,
        OP_NE = 0x4000,
        OP_AND = 0x40000,
        OP_OR = 0x80000,
    };
    // Parentheses nested deeper than this make the expression fail.
    static constexpr int MAX_DEPTH = 200;

    CCompute();
    ~CCompute() override;

    // The value of the expression as text, or "" on any error.
    std::string evaluate(const std::string &text);
    // evaluate that also tells an error from an empty value: true when the expression cannot
    // be computed (result is then ""). With cost, the text each operation works through (its
    // operands' text, a name built from a value) and the value given are counted there, and an
    // expression whose work the account refuses cannot be computed.
    bool tryEvaluate(const std::string &text, std::string &result, trust::CMarkedCost *cost = nullptr);
    // Evaluates from pos (NUL-terminated) to the end or through the ')' that closes this
    // level, advancing pos. Returns the value (valid until the outermost evaluate ends) or
    // nullptr on error.
    CVariant *evaluateExpression(const char *&pos);
    // The variable that find() sees, created as the integer 0 through setInt() when missing
    // (a temporary 0 when the table does not make it).
    CVariant *findOrCreate(const std::string &name);
    // Adds the apostrophe to the characters that open and close text literals.
    void addQuoteChar() { quoteChars_[static_cast<unsigned char>('\'')] = true; }
    // The code of the operator at text (0 when none); length receives 1 or 2.
    static int32_t operatorCode(const char *text, int *length);

    // The modification time of a loose file of the save folder, written by the pattern
    // (yyyy/yy, MM/M, dd/d, hh/h, mm/m, ss/s; "yyyy/MM/dd hh:mm:ss" when empty) straight
    // into this table under name. Returns true, writing nothing, when the file is not found.
    // Defined with the var tag's file queries.
    bool formatFileTime(const std::string &name, const std::string &file, const std::string &format);

    bool isQuoteChar(unsigned char c) const { return quoteChars_[c]; }
    void setQuoteChar(unsigned char c, bool on) { quoteChars_[c] = on; }

protected:
    CVariant *newIntTemp(int32_t value);
    CVariant *newStringTemp(std::string value);

    bool quoteChars_[256] = {};
    int32_t code_;

private:
    struct Token {
        int32_t op;      // 0 for an operand
        CVariant *value; // the operand; nullptr when its sub-expression failed
    };
    bool reduce(std::vector<Token> &tokens, int32_t group, int pass);
    CVariant *apply(int32_t op, CVariant *left, CVariant *right);

    // Temporaries are kept for reuse; those below tempsUsed_ belong to the evaluation that
    // is running.
    std::vector<std::unique_ptr<CVariant>> temps_;
    size_t tempsUsed_ = 0;
    std::deque<std::vector<Token>> tokenLists_; // one per nesting depth
    int depth_ = 0;
    int running_ = 0;
    // The account of the outermost evaluation that runs (nullptr: nothing is counted).
    trust::CMarkedCost *cost_ = nullptr;
    bool aborted_ = false;
};

} // namespace veltane
