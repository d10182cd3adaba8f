// The expression evaluator: a tokenising scan per parenthesis level, then six reduction
// passes, one per precedence group. Arithmetic wraps in 32 bits.
#include "language/Compute.h"

#include "platform/Charset.h"
#include "platform/Numbers.h"

namespace veltane {

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Precedence groups from tightest to loosest. evaluateExpression reduces them in this order and
// passes the index plus one as the pass number, so pass 2 is + and - and pass 6 is ||.
constexpr int32_t kGroups[6] = {
    CCompute::OP_MUL | CCompute::OP_DIV | CCompute::OP_MOD,
    CCompute::OP_ADD | CCompute::OP_SUB,
    CCompute::OP_LT | CCompute::OP_GT | CCompute::OP_LE | CCompute::OP_GE,
    CCompute::OP_EQ | CCompute::OP_NE,
    CCompute::OP_AND,
    CCompute::OP_OR,
};
} // namespace

CCompute::CCompute() : code_(getCharsetCode()) {}

CCompute::~CCompute() = default;

int32_t CCompute::operatorCode(const char *text, int *length) {
    const char first = text[0];
    // The second byte is read only when the first is not the terminator, so a one-byte text is
    // never read past its end.
    const char second = first ? text[1] : '\0';
    *length = 2;
    // Two-byte operators are tried first, so "<=" is one operator rather than "<" followed by "=".
    // A lone '=', '!', '&' or '|' is no operator and gives 0.
    switch (second) {
    case '&':
        return first == '&' ? OP_AND : 0;
    case '=':
        switch (first) {
        case '!':
            return OP_NE;
        case '<':
            return OP_LE;
        case '=':
            return OP_EQ;
        case '>':
            return OP_GE;
        default:
            return 0;
        }
    case '|':
        return first == '|' ? OP_OR : 0;
    default:
        break;
    }
    *length = 1;
    switch (first) {
    case '%':
        return OP_MOD;
    case '*':
        return OP_MUL;
    case '+':
        return OP_ADD;
    case '-':
        return OP_SUB;
    case '/':
        return OP_DIV;
    case '<':
        return OP_LT;
    case '>':
        return OP_GT;
    default:
        return 0;
    }
}

// Temporaries are separate heap objects, so a pointer handed out stays valid when the pool grows.
// Slots are reused only after the outermost evaluation sets tempsUsed_ back to 0.
CVariant *CCompute::newIntTemp(int32_t value) {
    if (tempsUsed_ == temps_.size())
        temps_.push_back(std::make_unique<CVariant>());
    CVariant *temp = temps_[tempsUsed_++].get();
    temp->setInt(value);
    return temp;
}

CVariant *CCompute::newStringTemp(std::string value) {
    if (tempsUsed_ == temps_.size())
        temps_.push_back(std::make_unique<CVariant>());
    CVariant *temp = temps_[tempsUsed_++].get();
    temp->setString(std::move(value));
    return temp;
}

CVariant *CCompute::findOrCreate(const std::string &name) {
    if (CVariant *value = find(name))
        return value;
    setInt(name, 0);
    if (CVariant *created = find(name))
        return created;
    // A store that would not make it (one of the player's global values, asked for by marked
    // code) reads it as the 0 it would have made.
    return newIntTemp(0);
}

std::string CCompute::evaluate(const std::string &text) {
    std::string result;
    tryEvaluate(text, result);
    return result;
}

bool CCompute::tryEvaluate(const std::string &text, std::string &result, trust::CMarkedCost *cost) {
    // Only the outermost call resets depth, the abort flag and the account. A call made while one
    // runs shares them, and its temporaries stay claimed until the outermost one returns.
    if (running_ == 0) {
        depth_ = 0;
        aborted_ = false;
        cost_ = cost;
    }
    ++running_;
    const char *pos = text.c_str();
    // A ')' at the top level ends the scan, so "1+2)9" gives 3 and the rest is not read.
    CVariant *value = evaluateExpression(pos);
    // The value is copied out: a long variable named costs its length, counted before the copy.
    if (value && running_ == 1 && cost_ && !cost_->spendText(value->getString().size())) {
        aborted_ = true;
        value = nullptr;
    }
    // The text is copied before the temporaries are released below, since value may point into
    // temps_.
    std::string computed = value ? value->getString() : std::string();
    if (--running_ == 0) {
        tempsUsed_ = 0;
        cost_ = nullptr;
        if (temps_.size() > 256)
            temps_.resize(256); // one huge expression does not pin its temporaries for good
    }
    result = std::move(computed);
    return value == nullptr;
}

CVariant *CCompute::evaluateExpression(const char *&pos) {
    if (aborted_ || depth_ >= MAX_DEPTH) {
        aborted_ = true;
        return nullptr;
    }
    struct DepthGuard {
        int &depth;
        explicit DepthGuard(int &d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(depth_);
    // Each depth has its own token list, and the deque keeps the reference taken below valid while
    // deeper levels append theirs. After the guard, depth_ is at most one past the list count, so
    // one append is enough.
    if (tokenLists_.size() < static_cast<size_t>(depth_))
        tokenLists_.emplace_back();
    std::vector<Token> &tokens = tokenLists_[static_cast<size_t>(depth_ - 1)];
    tokens.clear();

    // An operand may stand only first or right after an operator, so two operands in a row, such
    // as "1 2", fail the level.
    auto mayAdd = [&] { return tokens.empty() || tokens.back().op != 0; };
    const char *p = pos;
    bool endOfLevel = false;
    while (*p && !endOfLevel) {
        const char c = *p;
        int opLength = 0;
        int32_t op = 0;
        if (isBlank(c)) {
            ++p;
        } else if (isDigit(c)) {
            const char *begin = p;
            int base = 10;
            if (c == '0' && (p[1] == 'x' || p[1] == 'X')) {
                base = 16;
                p += 2;
                while (isHexDigit(*p))
                    ++p;
            } else {
                while (isDigit(*p))
                    ++p;
            }
            int32_t number = strtol32(begin, nullptr, base);
            // An operator first in the list or right after another one is a sign.
            size_t n = tokens.size();
            // For "3--2" the tokens are 3, -, - and the last two are operators, so the number
            // becomes -2, the sign is popped, and 3 - -2 gives 5. In "3-2" the '-' follows an
            // operand and stays a subtraction, and "*5" fails.
            if (n >= 1 && tokens[n - 1].op != 0 && (n == 1 || tokens[n - 2].op != 0)) {
                if (tokens[n - 1].op == OP_SUB)
                    number = wrapNeg(number);
                else if (tokens[n - 1].op != OP_ADD)
                    return pos = p, nullptr;
                tokens.pop_back();
            }
            if (!mayAdd())
                return pos = p, nullptr;
            tokens.push_back({0, newIntTemp(number)});
        } else if (quoteChars_[static_cast<unsigned char>(c)]) {
            std::string literal;
            ++p;
            bool closed = false;
            while (*p) {
                // Any quote character closes the literal, not only the one that opened it.
                if (quoteChars_[static_cast<unsigned char>(*p)]) {
                    ++p;
                    closed = true;
                    break;
                }
                if (*p == '\\') {
                    ++p;
                    if (!*p)
                        break;
                    literal += *p++;
                    continue;
                }
                // A multibyte character is copied whole, so its trailing bytes are never taken as
                // a quote or a backslash. A character cut off by the terminator stops there.
                size_t n = static_cast<size_t>(characterLength(static_cast<unsigned char>(*p), code_));
                for (size_t i = 0; i < n && *p; ++i)
                    literal += *p++;
            }
            if (!closed)
                break; // an unterminated literal is dropped and ends the scan
            if (!mayAdd())
                return pos = p, nullptr;
            tokens.push_back({0, newStringTemp(std::move(literal))});
        } else if ((op = operatorCode(p, &opLength)) != 0) {
            tokens.push_back({op, nullptr});
            p += opLength;
        } else if (c == '(') {
            ++p;
            // The inner call consumes up to and including its ')'. An inner failure that did not
            // abort, such as "()", is pushed as a null operand and fails this level at the check
            // after the scan.
            CVariant *inner = evaluateExpression(p);
            if (aborted_)
                return pos = p, nullptr;
            if (!mayAdd())
                return pos = p, nullptr;
            tokens.push_back({0, inner});
        } else if (c == ')') {
            ++p;
            endOfLevel = true;
        } else {
            // A name: bytes one by one; "(expr)" inside appends the value's text.
            std::string name;
            bool failed = false;
            while (*p) {
                const char b = *p;
                if (isBlank(b)) {
                    ++p;
                    break;
                }
                // A quote character inside a name fails the whole level.
                if (quoteChars_[static_cast<unsigned char>(b)])
                    return pos = p, nullptr;
                // A value is spliced into the name, so "a(1+1)" looks up the name a2. The inner
                // text is charged to the account first.
                if (b == '(') {
                    ++p;
                    CVariant *inner = evaluateExpression(p);
                    if (aborted_)
                        return pos = p, nullptr;
                    if (inner && cost_ && !cost_->spendText(inner->getString().size())) {
                        aborted_ = true;
                        return pos = p, nullptr;
                    }
                    if (inner)
                        name += inner->getString();
                    else
                        failed = true;
                    continue;
                }
                if (b == ')') {
                    ++p;
                    endOfLevel = true;
                    break;
                }
                // An operator ends the name without being consumed, so "a-b" scans as a, -, b.
                if (operatorCode(p, &opLength) != 0)
                    break;
                name += b;
                ++p;
            }
            if (!mayAdd())
                return pos = p, nullptr;
            // Every name goes through findOrCreate, so an unknown name is created as 0 during the
            // scan.
            tokens.push_back({0, failed ? nullptr : findOrCreate(name)});
        }
    }
    pos = p;

    // An empty level, such as an empty text, has no value.
    if (tokens.empty())
        return nullptr;
    for (const Token &token : tokens)
        if (token.op == 0 && !token.value)
            return nullptr;
    int32_t present = 0;
    for (const Token &token : tokens)
        present |= token.op;
    for (int pass = 0; pass < 6; ++pass)
        if ((present & kGroups[pass]) && !reduce(tokens, kGroups[pass], pass + 1))
            return nullptr;
    // Only the first token decides. "-x" keeps its leading sign and fails, while "1 ||", whose
    // trailing operator the last pass kept, gives 1.
    return tokens.front().op != 0 ? nullptr : tokens.front().value;
}

bool CCompute::reduce(std::vector<Token> &tokens, int32_t group, int pass) {
    // The list is compacted in place from left to right, with out always at or behind i, so
    // operators of one group associate to the left: "8-3-2" becomes 5 and then 3.
    size_t out = 0;
    const size_t count = tokens.size();
    for (size_t i = 0; i < count;) {
        const Token token = tokens[i];
        if (token.op == 0 || !(token.op & group)) {
            tokens[out++] = token;
            ++i;
            continue;
        }
        if (pass == 2 && i == 0) { // a leading sign is left for the final check
            tokens[out++] = token;
            ++i;
            continue;
        }
        const bool hasLeft = out > 0 && tokens[out - 1].op == 0;
        const bool hasRight = i + 1 < count && tokens[i + 1].op == 0;
        // An operator without an operand on both sides, such as the '*' of "*x" or the '+' of "1
        // +", fails passes 1 to 5.
        if (!hasLeft || !hasRight) {
            if (pass != 6)
                return false;
            while (i < count) // the last pass stops here instead of failing
                tokens[out++] = tokens[i++];
            break;
        }
        CVariant *result = apply(token.op, tokens[out - 1].value, tokens[i + 1].value);
        if (!result)
            return false;
        // The result replaces the left operand in place, and the operator and the right operand
        // are skipped.
        tokens[out - 1].value = result;
        i += 2;
    }
    tokens.resize(out);
    return true;
}

CVariant *CCompute::apply(int32_t op, CVariant *left, CVariant *right) {
    // Every operation may go through its operands' text (joined, compared, read as a number):
    // an expression that names a long value many times does that work as often.
    if (cost_) {
        // Only operands held as text are charged, by their byte length; integers cost nothing
        // here.
        const auto textBytes = [](const CVariant *value) -> uint64_t {
            return value->isString() ? value->getString().size() : 0;
        };
        if (!cost_->spendText(textBytes(left) + textBytes(right))) {
            aborted_ = true;
            return nullptr;
        }
    }
    switch (op) {
    case OP_MUL:
        return newIntTemp(wrapMul(left->getInt(), right->getInt()));
    case OP_DIV:
    case OP_MOD: {
        int32_t divisor = right->getInt();
        // Division or remainder by zero fails the expression without aborting, so the result is
        // empty.
        if (divisor == 0)
            return nullptr;
        int32_t dividend = left->getInt();
        return newIntTemp(op == OP_DIV ? wrapDiv(dividend, divisor) : wrapMod(dividend, divisor));
    }
    case OP_ADD:
        // + adds only when both operands report numeric; otherwise it joins their texts, left
        // first.
        if (left->isNumeric() && right->isNumeric())
            return newIntTemp(wrapAdd(left->getInt(), right->getInt()));
        return newStringTemp(left->getString() + right->getString());
    case OP_SUB:
        return newIntTemp(wrapSub(left->getInt(), right->getInt()));
    case OP_LT:
        return newIntTemp(left->getInt() < right->getInt());
    case OP_GT:
        return newIntTemp(left->getInt() > right->getInt());
    case OP_LE:
        return newIntTemp(left->getInt() <= right->getInt());
    case OP_GE:
        return newIntTemp(left->getInt() >= right->getInt());
    case OP_EQ:
    case OP_NE: {
        // Text comparison is used as soon as either side holds text; otherwise the integers are
        // compared.
        bool equal = left->isString() || right->isString() ? left->getString() == right->getString()
                                                           : left->getInt() == right->getInt();
        return newIntTemp(equal == (op == OP_EQ));
    }
    case OP_AND:
        // There is no short-circuit: both operands were computed during the scan, including any
        // names that scan created.
        return newIntTemp(left->getInt() != 0 && right->getInt() != 0);
    case OP_OR:
        return newIntTemp(left->getInt() != 0 || right->getInt() != 0);
    default:
        return nullptr;
    }
}

} // namespace veltane
