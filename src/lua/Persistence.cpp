// The stream works on Lua's own structures (prototypes, closures, upvalues, call frames),
// which the engine can reach because it compiles Lua from source. Lua errors are C++
// exceptions in this build, so every block and every pause of the collector is released by
// a destructor whatever path a call leaves by.
#include "lua/Persistence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include <lauxlib.h>
#include <lua.h>

#include "trust/LuaMark.h"

// Lua's internal headers come last: they define short macros (cast, G, gt, check_exp).
#include <ldebug.h>
#include <ldo.h>
#include <lfunc.h>
#include <lgc.h>
#include <lmem.h>
#include <lobject.h>
#include <lopcodes.h>
#include <lstate.h>
#include <lstring.h>
#include <ltable.h>

namespace veltane {
namespace {

// Type tags of the stream besides Lua's own value types.
const int32_t typePrototype = LUA_TPROTO;
const int32_t typeUpvalue = LUA_TUPVAL;
const int32_t typePermanent = 101;

// Stack positions for the whole of both calls.
const int permanentsIndex = 1;
const int referencesIndex = 2;

// The marks of code that ran for a save from elsewhere (trust/LuaMark.h) ride on bits that
// streams written before marks never set. A function's upvalue count (at most 60 in what
// Lua compiles) carries the function's mark in its top bit; a thread's status byte has its
// top bit set when the marks of the thread and of each of its calls follow the saved error
// function, one byte (0 or 1) each.
const uint8_t markedFunction = 0x80;
const uint8_t upvalueCountBits = 0x7f;
const uint8_t threadMarksFollow = 0x80;

// Values nested deeper than this (a table in a table, a prototype in a prototype...) are
// refused with an error rather than overflowing the C stack.
const int maxNesting = 2000;

[[noreturn]] void raise(lua_State *L, const char *message) {
    lua_pushstring(L, message);
    lua_error(L);
    std::abort(); // lua_error never returns
}

// Counts one level of nesting for as long as it lives.
class CNesting {
public:
    CNesting(lua_State *L, int &depth, const char *message) : depth(depth) {
        if (depth >= maxNesting)
            raise(L, message);
        ++depth;
    }
    ~CNesting() { --depth; }
    CNesting(const CNesting &) = delete;
    CNesting &operator=(const CNesting &) = delete;

private:
    int &depth;
};

// The collector stays stopped while a stream is read: the values being rebuilt are
// incomplete until the end of their records.
class CCollectorPause {
public:
    explicit CCollectorPause(lua_State *L) : L(L) { lua_gc(L, LUA_GCSTOP, 0); }
    ~CCollectorPause() { lua_gc(L, LUA_GCRESTART, 0); }
    CCollectorPause(const CCollectorPause &) = delete;
    CCollectorPause &operator=(const CCollectorPause &) = delete;

private:
    lua_State *L;
};

// The slot of a positive stack index of the running C function.
TValue *slotAt(lua_State *L, int index) {
    return L->base + (index - 1);
}

void pushValue(lua_State *L, const TValue *value) {
    luaL_checkstack(L, 1, "persisting a value");
    setobj2s(L, L->top, value);
    L->top++;
}

void pushProto(lua_State *L, Proto *p) {
    luaL_checkstack(L, 1, "persisting a value");
    setptvalue2s(L, L->top, p);
    L->top++;
}

void pushUpvalue(lua_State *L, UpVal *uv) {
    luaL_checkstack(L, 1, "persisting a value");
    L->top->value.gc = obj2gco(uv);
    L->top->tt = LUA_TUPVAL;
    L->top++;
}

// A name of a prototype (nil when it has none).
void pushName(lua_State *L, TString *name) {
    luaL_checkstack(L, 1, "persisting a value");
    if (name) {
        setsvalue2s(L, L->top, name);
    } else {
        setnilvalue(L->top);
    }
    L->top++;
}

bool isLuaFunction(const TValue *value) {
    return ttisfunction(value) && !clvalue(value)->c.isC;
}

class CWriter {
public:
    explicit CWriter(lua_State *L) : L(L) {}
    ~CWriter() {
        if (buffer)
            luaM_freemem(L, buffer, capacity);
    }
    CWriter(const CWriter &) = delete;
    CWriter &operator=(const CWriter &) = delete;

    // Writes the value on top of the stack and pops it.
    void writeValue();
    void pushResult() { lua_pushlstring(L, buffer ? buffer : "", size); }

private:
    void append(const void *bytes, size_t count);
    void writeWord(uint32_t value);
    void writeInt(int32_t value) { writeWord(static_cast<uint32_t>(value)); }
    void writeByte(uint8_t value) { append(&value, 1); }
    void writeNumber(double value);
    void writeLength(size_t length);
    void writeNil() {
        writeInt(0);
        writeInt(0);
    }
    bool writeSpecial(int value, bool literalByDefault);
    void writeTable(int value);
    void writeUserdata(int value);
    void writeFunction(int value);
    void writeProto(Proto *p);
    void writeThread(int value);

    lua_State *L;
    char *buffer = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    int32_t counter = 0;
    int depth = 0;
};

void CWriter::append(const void *bytes, size_t count) {
    if (count > capacity - size) {
        if (count > MAX_SIZET / 2 - size)
            luaD_throw(L, LUA_ERRMEM);
        const size_t wanted = std::max<size_t>({capacity * 2, size + count, 256});
        buffer = static_cast<char *>(luaM_realloc_(L, buffer, capacity, wanted));
        capacity = wanted;
    }
    std::memcpy(buffer + size, bytes, count);
    size += count;
}

void CWriter::writeWord(uint32_t value) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 24)};
    append(bytes, 4);
}

void CWriter::writeNumber(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeWord(static_cast<uint32_t>(bits));
    writeWord(static_cast<uint32_t>(bits >> 32));
}

void CWriter::writeLength(size_t length) {
    if (length > INT32_MAX)
        raise(L, "Attempt to persist a value too large for the stream");
    writeInt(static_cast<int32_t>(length));
}

void CWriter::writeValue() {
    CNesting nesting(L, depth, "Attempt to persist values nested too deeply");
    luaL_checkstack(L, 4, "persisting a value");
    const int value = lua_gettop(L);
    lua_pushvalue(L, value);
    lua_rawget(L, referencesIndex);
    if (!lua_isnil(L, -1)) {
        writeInt(0);
        writeInt(static_cast<int32_t>(lua_tointeger(L, -1)));
        lua_settop(L, value - 1);
        return;
    }
    lua_pop(L, 1);
    const int type = lua_type(L, value);
    if (type == LUA_TNIL) {
        writeNil();
        lua_settop(L, value - 1);
        return;
    }
    writeInt(1);
    const int32_t number = ++counter;
    // NaN cannot be a table key; it is never equal to itself anyway.
    if (type != LUA_TNUMBER || !std::isnan(lua_tonumber(L, value))) {
        lua_pushvalue(L, value);
        lua_pushinteger(L, number);
        lua_rawset(L, referencesIndex);
    }
    writeInt(number);
    // Prototypes and upvalues never reach Lua code, not even a permanents table's __index.
    if (type != typePrototype && type != typeUpvalue) {
        lua_pushvalue(L, value);
        lua_gettable(L, permanentsIndex);
        if (!lua_isnil(L, -1)) {
            writeInt(typePermanent);
            writeValue();
            lua_settop(L, value - 1);
            return;
        }
        lua_pop(L, 1);
    }
    writeInt(type);
    switch (type) {
    case LUA_TBOOLEAN:
        writeInt(lua_toboolean(L, value) ? 1 : 0);
        break;
    case LUA_TLIGHTUSERDATA:
        raise(L, "Attempt to persist a light userdata");
    case LUA_TNUMBER:
        writeNumber(lua_tonumber(L, value));
        break;
    case LUA_TSTRING: {
        size_t length = 0;
        const char *text = lua_tolstring(L, value, &length);
        writeLength(length);
        append(text, length);
        break;
    }
    case LUA_TTABLE:
        writeTable(value);
        break;
    case LUA_TUSERDATA:
        writeUserdata(value);
        break;
    case LUA_TFUNCTION:
        writeFunction(value);
        break;
    case LUA_TTHREAD:
        writeThread(value);
        break;
    case typePrototype:
        writeProto(gco2p(gcvalue(slotAt(L, value))));
        break;
    case typeUpvalue:
        pushValue(L, gco2uv(gcvalue(slotAt(L, value)))->v);
        writeValue();
        break;
    default:
        raise(L, "Attempt to persist a value of unknown type");
    }
    lua_settop(L, value - 1);
}

// The "__persist" field of a table's or userdata's metatable decides how it is written:
// true when a rebuild function was written in place of the body.
bool CWriter::writeSpecial(int value, bool literalByDefault) {
    if (lua_getmetatable(L, value)) {
        lua_pushliteral(L, "__persist");
        lua_rawget(L, -2);
        if (lua_isboolean(L, -1)) {
            const bool allowed = lua_toboolean(L, -1);
            lua_pop(L, 2);
            if (!allowed)
                raise(L, "Metatable forbade persistence");
            writeInt(0);
            return false;
        }
        if (!lua_isnil(L, -1)) {
            if (!lua_isfunction(L, -1))
                raise(L, "__persist not nil, boolean, or function");
            lua_pushvalue(L, value);
            lua_call(L, 1, 1);
            if (!lua_isfunction(L, -1))
                raise(L, "__persist function did not return a function");
            writeInt(1);
            writeValue();
            lua_pop(L, 1);
            return true;
        }
        lua_pop(L, 2);
    }
    if (!literalByDefault)
        raise(L, "Type not literally persistable by default");
    writeInt(0);
    return false;
}

void CWriter::writeTable(int value) {
    if (writeSpecial(value, true))
        return;
    if (!lua_getmetatable(L, value))
        lua_pushnil(L);
    writeValue();
    lua_pushnil(L);
    while (lua_next(L, value)) {
        lua_pushvalue(L, -2);
        writeValue(); // the key
        writeValue(); // the value
    }
    writeNil();
}

void CWriter::writeUserdata(int value) {
    if (writeSpecial(value, false))
        return;
    const size_t length = lua_objlen(L, value);
    writeLength(length);
    append(lua_touserdata(L, value), length);
    if (!lua_getmetatable(L, value))
        lua_pushnil(L);
    writeValue();
}

void CWriter::writeFunction(int value) {
    if (lua_iscfunction(L, value))
        raise(L, "Attempt to persist a C function");
    LClosure *cl = &clvalue(slotAt(L, value))->l;
    const int count = cl->p->nups;
    if (count > upvalueCountBits)
        raise(L, "Attempt to persist a function with too many upvalues");
    writeByte(static_cast<uint8_t>(count | (trust::isMarkedLuaValue(L, value) ? markedFunction : 0)));
    pushProto(L, cl->p);
    writeValue();
    for (int i = 0; i < count; ++i) {
        pushUpvalue(L, cl->upvals[i]);
        writeValue();
    }
    lua_getfenv(L, value);
    if (lua_equal(L, -1, LUA_GLOBALSINDEX)) {
        lua_pop(L, 1);
        writeNil();
    } else {
        writeValue();
    }
}

void CWriter::writeProto(Proto *p) {
    writeInt(p->sizek);
    for (int i = 0; i < p->sizek; ++i) {
        pushValue(L, &p->k[i]);
        writeValue();
    }
    writeInt(p->sizep);
    for (int i = 0; i < p->sizep; ++i) {
        pushProto(L, p->p[i]);
        writeValue();
    }
    writeInt(p->sizecode);
    for (int pc = 0; pc < p->sizecode; ++pc)
        writeWord(luaG_instruction(p, pc)); // a halt as the instruction it displaced
    writeInt(p->sizeupvalues);
    for (int i = 0; i < p->sizeupvalues; ++i) {
        pushName(L, p->upvalues[i]);
        writeValue();
    }
    writeInt(p->sizelocvars);
    for (int i = 0; i < p->sizelocvars; ++i) {
        pushName(L, p->locvars[i].varname);
        writeValue();
        writeInt(p->locvars[i].startpc);
        writeInt(p->locvars[i].endpc);
    }
    pushName(L, p->source);
    writeValue();
    writeInt(p->sizelineinfo);
    for (int i = 0; i < p->sizelineinfo; ++i)
        writeInt(p->lineinfo[i]);
    writeInt(p->linedefined);
    writeInt(p->lastlinedefined);
    writeByte(p->nups);
    writeByte(p->numparams);
    writeByte(p->is_vararg);
    writeByte(p->maxstacksize);
}

void CWriter::writeThread(int value) {
    lua_State *L1 = lua_tothread(L, value);
    if (L1 == L)
        raise(L, "Can't persist currently running thread");
    // Code run while the values are written may resume the thread; its state is read again
    // after each value, never assumed.
    const char *changed = "Attempt to persist a thread that ran while it was written";
    const int32_t count = static_cast<int32_t>(L1->top - L1->stack);
    writeInt(count);
    for (int32_t i = 0; i < count; ++i) {
        if (i >= L1->top - L1->stack)
            raise(L, changed);
        pushValue(L, L1->stack + i);
        writeValue();
    }
    if (L1->top - L1->stack != count)
        raise(L, changed);
    writeInt(static_cast<int32_t>(L1->ci - L1->base_ci) + 1);
    for (CallInfo *ci = L1->base_ci; ci <= L1->ci; ++ci) {
        int32_t savedpc = 0; // no meaning for the base frame and C functions
        if (ci != L1->base_ci && isLuaFunction(ci->func)) {
            const Instruction *pc = ci == L1->ci ? L1->savedpc : ci->savedpc;
            savedpc = static_cast<int32_t>(pc - clvalue(ci->func)->l.p->code);
        }
        writeInt(static_cast<int32_t>(ci->base - L1->stack));
        writeInt(static_cast<int32_t>(ci->func - L1->stack));
        writeInt(static_cast<int32_t>(ci->top - L1->stack));
        writeInt(ci == L1->base_ci ? 0 : ci->nresults); // the base frame's is never set
        writeInt(savedpc);
    }
    writeByte(static_cast<uint8_t>(L1->status | threadMarksFollow));
    writeInt(static_cast<int32_t>(L1->base - L1->stack));
    writeInt(count);
    writeInt(static_cast<int32_t>(L1->errfunc / static_cast<ptrdiff_t>(sizeof(TValue))));
    writeByte(trust::isMarkedLuaValue(L, value) ? 1 : 0);
    for (int call = 0; call <= L1->ci - L1->base_ci; ++call)
        writeByte(trust::isMarkedLuaCall(L1, call) ? 1 : 0);
    // The open upvalues are held on the stack while they are written.
    std::vector<int32_t> levels;
    const int first = lua_gettop(L) + 1;
    for (GCObject *o = L1->openupval; o != nullptr; o = o->gch.next) {
        UpVal *uv = gco2uv(o);
        pushUpvalue(L, uv);
        levels.push_back(static_cast<int32_t>(uv->v - L1->stack));
    }
    for (size_t i = 0; i < levels.size(); ++i) {
        lua_pushvalue(L, first + static_cast<int>(i));
        writeValue();
        writeInt(levels[i]);
    }
    writeNil();
    lua_settop(L, first - 1);
}

// What a value record must give where it is read.
enum class EKind { value, prototype, upvalue, upvalueOrEnd };

struct SFrame {
    int32_t base;
    int32_t func;
    int32_t top;
    int32_t results;
    int32_t pc;
};

class CReader {
public:
    CReader(lua_State *L, const char *data, size_t size)
        : L(L), data(reinterpret_cast<const unsigned char *>(data)), size(size),
          dataOnly(!trust::mayReadCodeFromStream(L)) {}
    CReader(const CReader &) = delete;
    CReader &operator=(const CReader &) = delete;

    // Reads one value record and pushes what it gives; true when it was the nil record
    // itself (not a value that came out nil).
    bool readValue(EKind kind);

private:
    // For code that runs marked a stream is data only: a record that is code or makes code
    // (run by a rebuild function) is refused before anything of it is built or run, and what
    // was read before it is dropped with the error.
    void refuseCode() {
        if (dataOnly)
            trust::refuseCodeFromStream(L);
    }
    [[noreturn]] void fail(const char *what) {
        lua_pushfstring(L, "Malformed persisted data: %s", what);
        lua_error(L);
        std::abort(); // lua_error never returns
    }
    void need(size_t count) {
        if (size - position < count)
            fail("the data ends early");
    }
    uint32_t readWord();
    int32_t readInt() { return static_cast<int32_t>(readWord()); }
    uint8_t readByte() {
        need(1);
        return data[position++];
    }
    bool readMark() {
        const uint8_t mark = readByte();
        if (mark > 1)
            fail("bad mark");
        return mark != 0;
    }
    double readNumber();
    // A count of items that take at least bytesEach bytes of the data that remains.
    int32_t readCount(size_t bytesEach);
    // Code run by the stream (rebuild functions, a permanents table's __index) may have
    // started the collector again.
    void pauseCollector() { lua_gc(L, LUA_GCSTOP, 0); }
    void registerTop(int32_t number) {
        lua_pushvalue(L, -1);
        lua_rawseti(L, referencesIndex, number);
    }
    bool isBox(const TValue *value) const {
        return boxProto && isLuaFunction(value) && clvalue(value)->l.p == boxProto;
    }
    void checkKind(EKind kind);
    Proto *newPlaceholder(int upvalues);
    void readRebuilt();
    void readTable(int32_t number);
    void readUserdata(int32_t number);
    void readFunction(int32_t number);
    void readUpvalue(int32_t number);
    void readProto();
    TString *readName();
    bool verified(const Proto *p) const;
    void readThread(int32_t number);
    void ensureStack(lua_State *L1, int32_t slots);
    Proto *frameProto(const TValue *function);
    int32_t checkThread(lua_State *L1, const std::vector<SFrame> &frames, std::vector<Proto *> &protos,
                        int status, int32_t base, int32_t top, int32_t errfunc,
                        const std::vector<std::pair<UpVal *, int32_t>> &open);
    void openUpvalue(UpVal *uv, StkId level, GCObject **&tail);

    lua_State *L;
    const unsigned char *data;
    size_t size;
    size_t position = 0;
    int depth = 0;
    // The prototype of every upvalue box of this stream.
    Proto *boxProto = nullptr;
    // Prototypes that stand in for those of functions still being read.
    std::unordered_set<const Proto *> placeholders;
    const bool dataOnly;
};

uint32_t CReader::readWord() {
    need(4);
    const unsigned char *b = data + position;
    position += 4;
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

double CReader::readNumber() {
    const uint64_t low = readWord();
    const uint64_t bits = low | static_cast<uint64_t>(readWord()) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int32_t CReader::readCount(size_t bytesEach) {
    const int32_t count = readInt();
    if (count < 0 || static_cast<size_t>(count) > (size - position) / bytesEach)
        fail("a count exceeds the data");
    return count;
}

void CReader::checkKind(EKind kind) {
    const TValue *value = L->top - 1;
    switch (kind) {
    case EKind::value:
        if (ttype(value) == LUA_TPROTO || isBox(value))
            fail("a prototype or an upvalue stands for a value");
        break;
    case EKind::prototype:
        if (ttype(value) != LUA_TPROTO)
            fail("a prototype was expected");
        break;
    case EKind::upvalue:
    case EKind::upvalueOrEnd:
        if (!isBox(value))
            fail("an upvalue was expected");
        break;
    }
}

bool CReader::readValue(EKind kind) {
    CNesting nesting(L, depth, "Malformed persisted data: values nested too deeply");
    luaL_checkstack(L, 4, "unpersisting a value");
    const int32_t marker = readInt();
    if (marker == 0) {
        const int32_t number = readInt();
        if (number == 0) { // nil, or the end of a thread's open upvalues
            if (kind == EKind::prototype || kind == EKind::upvalue)
                fail("a value is missing");
            lua_pushnil(L);
            return true;
        }
        lua_rawgeti(L, referencesIndex, number);
        checkKind(kind);
        return false;
    }
    if (marker != 1)
        fail("unknown record");
    const int32_t number = readInt();
    if (number <= 0)
        fail("bad value number");
    const int32_t type = readInt();
    const bool fits = kind == EKind::prototype ? type == typePrototype
                      : kind == EKind::value   ? type != typePrototype && type != typeUpvalue
                                               : type == typeUpvalue;
    if (!fits)
        fail("a value of the wrong type");
    if (type == LUA_TFUNCTION || type == LUA_TTHREAD || type == typePrototype || type == typeUpvalue)
        refuseCode();
    switch (type) {
    case LUA_TBOOLEAN:
        lua_pushboolean(L, readInt() != 0);
        break;
    case LUA_TLIGHTUSERDATA:
        fail("light userdata cannot be read back");
    case LUA_TNUMBER:
        lua_pushnumber(L, readNumber());
        break;
    case LUA_TSTRING: {
        const int32_t length = readCount(1);
        lua_pushlstring(L, reinterpret_cast<const char *>(data + position), static_cast<size_t>(length));
        position += static_cast<size_t>(length);
        break;
    }
    case LUA_TTABLE:
        readTable(number);
        break;
    case LUA_TUSERDATA:
        readUserdata(number);
        break;
    case LUA_TFUNCTION:
        readFunction(number);
        break;
    case LUA_TTHREAD:
        readThread(number);
        break;
    case typePrototype:
        readProto();
        break;
    case typeUpvalue:
        readUpvalue(number);
        break;
    case typePermanent:
        readValue(EKind::value);
        lua_gettable(L, permanentsIndex);
        pauseCollector();
        checkKind(EKind::value);
        if (lua_isfunction(L, -1) || lua_isthread(L, -1))
            refuseCode();
        break;
    default:
        fail("unknown type tag");
    }
    registerTop(number);
    return false;
}

// A stand-in with one RETURN, for a function whose prototype is still being read and for
// upvalue boxes.
Proto *CReader::newPlaceholder(int upvalues) {
    Proto *p = luaF_newproto(L);
    p->source = luaS_newliteral(L, "");
    p->code = luaM_newvector(L, 1, Instruction);
    p->sizecode = 1;
    p->code[0] = CREATE_ABC(OP_RETURN, 0, 1, 0);
    p->lineinfo = luaM_newvector(L, 1, int);
    p->sizelineinfo = 1;
    p->lineinfo[0] = 1;
    p->nups = static_cast<lu_byte>(upvalues);
    p->maxstacksize = 2;
    return p;
}

void CReader::readRebuilt() {
    readValue(EKind::value);
    lua_call(L, 0, 1);
    pauseCollector();
}

void CReader::readTable(int32_t number) {
    if (readInt() != 0) {
        refuseCode();
        readRebuilt();
        return;
    }
    lua_newtable(L);
    registerTop(number);
    readValue(EKind::value);
    if (lua_istable(L, -1))
        lua_setmetatable(L, -2);
    else
        lua_pop(L, 1);
    // The nil record ends the pairs; a key that only comes out nil (a permanent missing from
    // the table) drops its pair, so that the rest of the stream is still read in step.
    while (!readValue(EKind::value)) {
        readValue(EKind::value);
        if (lua_isnil(L, -2))
            lua_pop(L, 2);
        else
            lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

void CReader::readUserdata(int32_t number) {
    if (readInt() != 0) {
        refuseCode();
        readRebuilt();
        return;
    }
    const int32_t length = readCount(1);
    void *block = lua_newuserdata(L, static_cast<size_t>(length));
    registerTop(number);
    std::memcpy(block, data + position, static_cast<size_t>(length));
    position += static_cast<size_t>(length);
    readValue(EKind::value);
    if (lua_istable(L, -1))
        lua_setmetatable(L, -2);
    else
        lua_pop(L, 1);
}

void CReader::readFunction(int32_t number) {
    const uint8_t header = readByte();
    const int count = header & upvalueCountBits;
    // The closure is complete before anything can reach it: the collector may never see a
    // missing upvalue.
    Proto *placeholder = newPlaceholder(count);
    Closure *cl = luaF_newLclosure(L, count, hvalue(gt(L)));
    cl->l.p = placeholder;
    for (int i = 0; i < count; ++i)
        cl->l.upvals[i] = luaF_newupval(L);
    setclvalue(L, L->top, cl);
    L->top++;
    trust::keepStreamMark(L, -1, (header & markedFunction) != 0);
    placeholders.insert(placeholder);
    registerTop(number);
    readValue(EKind::prototype);
    Proto *p = gco2p(gcvalue(L->top - 1));
    if (p->nups != count)
        fail("a function and its prototype differ in upvalues");
    cl->l.p = p;
    luaC_objbarrier(L, cl, p);
    placeholders.erase(placeholder);
    lua_pop(L, 1);
    for (int i = 0; i < count; ++i) {
        readValue(EKind::upvalue);
        UpVal *uv = clvalue(L->top - 1)->l.upvals[0];
        cl->l.upvals[i] = uv;
        luaC_objbarrier(L, cl, uv);
        lua_pop(L, 1);
    }
    readValue(EKind::value);
    if (lua_istable(L, -1))
        lua_setfenv(L, -2);
    else if (lua_isnil(L, -1))
        lua_pop(L, 1);
    else
        fail("a function's environment is no table");
}

// An upvalue is read into a box, a closure that holds it, so that the closures sharing it
// find it again by its number.
void CReader::readUpvalue(int32_t number) {
    if (!boxProto)
        boxProto = newPlaceholder(1);
    Closure *box = luaF_newLclosure(L, 1, hvalue(gt(L)));
    box->l.p = boxProto;
    box->l.upvals[0] = luaF_newupval(L);
    setclvalue(L, L->top, box);
    L->top++;
    registerTop(number);
    readValue(EKind::value);
    UpVal *uv = box->l.upvals[0];
    setobj(L, uv->v, L->top - 1);
    luaC_barrier(L, uv, L->top - 1);
    lua_pop(L, 1);
}

// Reads a string and leaves it on the stack, cut at its first zero byte.
TString *CReader::readName() {
    readValue(EKind::value);
    if (!ttisstring(L->top - 1))
        fail("a name is no string");
    TString *name = luaS_new(L, svalue(L->top - 1));
    setsvalue2s(L, L->top - 1, name);
    return name;
}

// Lua's own verifier, and what it leaves out: every upvalue has its name or none has one,
// and the locals alive at once fit in the frame (debug.getlocal and setlocal trust both).
bool CReader::verified(const Proto *p) const {
    if (!luaG_checkcode(p))
        return false;
    // Lua's check looks ahead of a LOADBOOL only when its C is 1, while the virtual machine
    // skips the next instruction for any C but 0: a C above 1, which the compiler never
    // writes, could skip past the end of the code.
    for (int pc = 0; pc < p->sizecode; ++pc)
        if (GET_OPCODE(p->code[pc]) == OP_LOADBOOL && GETARG_C(p->code[pc]) > 1 && !luaG_issetlistcount(p, pc))
            return false;
    if (p->sizeupvalues != 0 && p->sizeupvalues != p->nups)
        return false;
    std::vector<std::pair<int, int>> changes;
    for (int i = 0; i < p->sizelocvars; ++i) {
        if (p->locvars[i].startpc < p->locvars[i].endpc) {
            changes.emplace_back(p->locvars[i].startpc, 1);
            changes.emplace_back(p->locvars[i].endpc, -1);
        }
    }
    std::sort(changes.begin(), changes.end()); // at one position, ends come first
    int alive = 0;
    for (const auto &change : changes) {
        alive += change.second;
        if (alive > p->maxstacksize)
            return false;
    }
    return true;
}

void CReader::readProto() {
    Proto *p = luaF_newproto(L);
    setptvalue2s(L, L->top, p);
    L->top++;
    // Each array is allocated, cleared and only then counted, so the prototype stays whole
    // for the collector at every step.
    int32_t count = readCount(8);
    p->k = luaM_newvector(L, count, TValue);
    for (int32_t i = 0; i < count; ++i)
        setnilvalue(&p->k[i]);
    p->sizek = count;
    for (int32_t i = 0; i < count; ++i) {
        readValue(EKind::value);
        // What the compiler makes, as Lua's own loader requires: code and the debug
        // information treat constants as nothing else.
        const int type = lua_type(L, -1);
        if (type != LUA_TNIL && type != LUA_TBOOLEAN && type != LUA_TNUMBER && type != LUA_TSTRING)
            fail("a constant is no nil, boolean, number or string");
        setobj(L, &p->k[i], L->top - 1);
        luaC_barrier(L, p, L->top - 1);
        lua_pop(L, 1);
    }
    count = readCount(8);
    p->p = luaM_newvector(L, count, Proto *);
    std::fill_n(p->p, count, nullptr);
    p->sizep = count;
    for (int32_t i = 0; i < count; ++i) {
        readValue(EKind::prototype);
        p->p[i] = gco2p(gcvalue(L->top - 1));
        luaC_objbarrier(L, p, p->p[i]);
        lua_pop(L, 1);
    }
    count = readCount(4);
    p->code = luaM_newvector(L, count, Instruction);
    p->sizecode = count;
    for (int32_t i = 0; i < count; ++i)
        p->code[i] = readWord();
    count = readCount(8);
    p->upvalues = luaM_newvector(L, count, TString *);
    std::fill_n(p->upvalues, count, nullptr);
    p->sizeupvalues = count;
    for (int32_t i = 0; i < count; ++i) {
        p->upvalues[i] = readName();
        luaC_objbarrier(L, p, p->upvalues[i]);
        lua_pop(L, 1);
    }
    count = readCount(16);
    p->locvars = luaM_newvector(L, count, LocVar);
    for (int32_t i = 0; i < count; ++i)
        p->locvars[i] = LocVar{nullptr, 0, 0};
    p->sizelocvars = count;
    for (int32_t i = 0; i < count; ++i) {
        p->locvars[i].varname = readName();
        luaC_objbarrier(L, p, p->locvars[i].varname);
        lua_pop(L, 1);
        p->locvars[i].startpc = readInt();
        p->locvars[i].endpc = readInt();
    }
    // The chunk name waits on the stack: halts look for prototypes by it, and this one must
    // not be found before it has passed the verifier.
    TString *source = readName();
    count = readCount(4);
    p->lineinfo = luaM_newvector(L, count, int);
    p->sizelineinfo = count;
    for (int32_t i = 0; i < count; ++i)
        p->lineinfo[i] = readInt();
    p->linedefined = readInt();
    p->lastlinedefined = readInt();
    p->nups = readByte();
    p->numparams = readByte();
    p->is_vararg = readByte();
    p->maxstacksize = readByte();
    if (!verified(p))
        fail("a function's code does not verify");
    p->source = source;
    luaC_objbarrier(L, p, source);
    lua_pop(L, 1);
}

// Grows the stack of a thread that is being read, so that it holds slots values above its
// top. The memory comes through the reading thread, where a failure can be raised.
void CReader::ensureStack(lua_State *L1, int32_t slots) {
    if (L1->stack_last - L1->top > slots)
        return;
    const ptrdiff_t top = L1->top - L1->stack;
    const ptrdiff_t base = L1->base - L1->stack;
    const ptrdiff_t ciBase = L1->ci->base - L1->stack;
    const ptrdiff_t ciFunc = L1->ci->func - L1->stack;
    const ptrdiff_t ciTop = L1->ci->top - L1->stack;
    const int wanted =
        static_cast<int>(std::max<ptrdiff_t>(2 * (L1->stack_last - L1->stack), top + slots + 1));
    const int realSize = wanted + 1 + EXTRA_STACK;
    luaM_reallocvector(L, L1->stack, L1->stacksize, realSize, TValue);
    for (int i = L1->stacksize; i < realSize; ++i)
        setnilvalue(L1->stack + i);
    L1->stacksize = realSize;
    L1->stack_last = L1->stack + wanted;
    L1->top = L1->stack + top;
    L1->base = L1->stack + base;
    L1->ci->base = L1->stack + ciBase;
    L1->ci->func = L1->stack + ciFunc;
    L1->ci->top = L1->stack + ciTop;
}

// The prototype of a Lua function that a call frame runs; null for anything else.
Proto *CReader::frameProto(const TValue *function) {
    if (!isLuaFunction(function))
        return nullptr;
    const Proto *p = clvalue(function)->l.p;
    if (p == boxProto || placeholders.count(p))
        fail("a call frame runs a function that is not complete");
    return clvalue(function)->l.p;
}

// Checks a thread's frames against its stack and code: every index stays inside the stack,
// every frame can be inspected, and a suspended thread can be resumed the way the virtual
// machine resumes one. Returns the stack size the frames need.
int32_t CReader::checkThread(lua_State *L1, const std::vector<SFrame> &frames, std::vector<Proto *> &protos,
                             int status, int32_t base, int32_t top, int32_t errfunc,
                             const std::vector<std::pair<UpVal *, int32_t>> &open) {
    const int32_t count = static_cast<int32_t>(L1->top - L1->stack);
    if (status > LUA_ERRERR)
        fail("bad thread status");
    if (top != count || frames[0].func != 0 || frames[0].base != 1)
        fail("bad thread stack");
    int64_t needed = top;
    const size_t m = frames.size();
    protos.assign(m, nullptr);
    for (size_t i = 0; i < m; ++i) {
        const SFrame &f = frames[i];
        if (f.func < 0 || f.func >= f.base || f.base > f.top || f.base > top ||
            int64_t{f.top} - f.base > LUAI_MAXCSTACK ||
            (i > 0 && (f.results < LUA_MULTRET || f.results > LUAI_MAXCSTACK)))
            fail("bad call frame");
        if (i > 0 && (f.func < frames[i - 1].base || f.func >= frames[i - 1].top))
            fail("bad call frame");
        if (i == 0) { // nothing returns into the base frame: its expected results mean nothing
            needed = std::max<int64_t>(needed, f.top);
            continue;
        }
        // A return writes its results from the function's slot on, inside the caller's
        // frame: the collector keeps only the slots below the highest frame top when it
        // shrinks a stack.
        if (int64_t{f.func} + std::max(f.results, 0) > frames[i - 1].top)
            fail("bad call frame");
        needed = std::max<int64_t>(needed, f.top);
        if (!ttisfunction(L1->stack + f.func)) // debug.getinfo trusts every frame's function
            fail("a call frame holds no function");
        Proto *p = frameProto(L1->stack + f.func);
        protos[i] = p;
        if (!p)
            continue;
        // A Lua frame's top lies just above its registers; only the frame in which a thread
        // died of an error may have had it moved to the error value.
        needed = std::max<int64_t>(needed, int64_t{f.base} + p->maxstacksize);
        const bool diedHere = i + 1 == m && status != 0 && status != LUA_YIELD;
        if (!diedHere && int64_t{f.base} + p->maxstacksize != f.top)
            fail("bad call frame");
        // A frame below the top has made a call, so its position follows an instruction.
        if (f.pc < (i + 1 < m ? 1 : 0) || f.pc > p->sizecode ||
            (f.pc < p->sizecode && luaG_issetlistcount(p, f.pc)))
            fail("bad position in a call frame");
    }
    if (base < frames[m - 1].base || base > top || top > frames[m - 1].top || errfunc < 0 ||
        (errfunc != 0 && errfunc >= top))
        fail("bad thread stack");
    if (status == LUA_YIELD) {
        if (m < 2 || errfunc != 0)
            fail("bad suspended thread");
        for (size_t i = 1; i < m; ++i) {
            const SFrame &f = frames[i];
            const Proto *p = protos[i];
            if (i + 1 == m) {
                // Suspended in a C function called from Lua, or in a hook of a Lua function.
                if (p ? f.pc >= p->sizecode : !protos[i - 1])
                    fail("bad suspended thread");
                continue;
            }
            if (!p || f.pc >= p->sizecode)
                fail("bad suspended thread");
            const Instruction call = luaG_instruction(p, f.pc - 1);
            const OpCode op = GET_OPCODE(call);
            const SFrame &callee = frames[i + 1];
            if ((op != OP_CALL && op != OP_TAILCALL) || callee.func != f.base + GETARG_A(call) ||
                callee.results != (op == OP_CALL ? GETARG_C(call) - 1 : LUA_MULTRET))
                fail("bad suspended thread");
        }
    }
    int32_t previous = top;
    std::unordered_set<const UpVal *> seen;
    for (const auto &[uv, level] : open) {
        if (level < 0 || level >= previous || uv->v != &uv->u.value || !seen.insert(uv).second)
            fail("bad open upvalue");
        previous = level;
    }
    return static_cast<int32_t>(needed);
}

// Makes a closed upvalue (of a box) an open one of the thread, referring to a stack slot:
// it leaves the collector's list of objects for the thread's list, in the order of levels.
void CReader::openUpvalue(UpVal *uv, StkId level, GCObject **&tail) {
    global_State *g = G(L);
    GCObject *o = obj2gco(uv);
    GCObject **link = &g->rootgc;
    while (*link != nullptr && *link != o)
        link = &(*link)->gch.next;
    if (*link == nullptr) // cannot happen: a closed upvalue is always in the list
        return;
    if (g->sweepgc == &uv->next)
        g->sweepgc = link;
    *link = uv->next;
    // An open upvalue the collector has reached is gray, so that it marks the slot again.
    if (isblack(o)) {
        if (g->gcstate == GCSpropagate)
            resetbit(o->gch.marked, BLACKBIT);
        else
            o->gch.marked = cast_byte((o->gch.marked & ~(bitmask(BLACKBIT) | WHITEBITS)) | luaC_white(g));
    }
    uv->v = level;
    uv->next = nullptr;
    *tail = o;
    tail = &uv->next;
    uv->u.l.prev = &g->uvhead;
    uv->u.l.next = g->uvhead.u.l.next;
    uv->u.l.next->u.l.prev = uv;
    g->uvhead.u.l.next = uv;
}

void CReader::readThread(int32_t number) {
    lua_State *L1 = lua_newthread(L);
    const int thread = lua_gettop(L);
    registerTop(number);
    // Nobody resumes it while it is being read: it counts as dead until it is complete.
    L1->status = LUA_ERRRUN;
    L1->top = L1->stack; // the stream holds every slot, the base frame's function too
    const int32_t count = readCount(8);
    for (int32_t i = 0; i < count; ++i) {
        readValue(EKind::value);
        ensureStack(L1, 1);
        setobj2s(L1, L1->top, L->top - 1);
        L1->top++;
        lua_pop(L, 1);
    }
    const int32_t frameCount = readCount(20);
    if (frameCount < 1 || frameCount >= LUAI_MAXCALLS)
        fail("bad number of call frames");
    std::vector<SFrame> frames(static_cast<size_t>(frameCount));
    for (SFrame &f : frames) {
        f.base = readInt();
        f.func = readInt();
        f.top = readInt();
        f.results = readInt();
        f.pc = readInt();
    }
    const uint8_t statusByte = readByte();
    const int status = statusByte & ~threadMarksFollow;
    const int32_t base = readInt();
    const int32_t top = readInt();
    const int32_t errfunc = readInt();
    bool threadMarked = false;
    std::vector<bool> callMarked(frames.size(), false);
    if (statusByte & threadMarksFollow) {
        threadMarked = readMark();
        for (size_t i = 0; i < frames.size(); ++i)
            callMarked[i] = readMark();
    }
    std::vector<std::pair<UpVal *, int32_t>> open; // the boxes stay in the reference table
    while (!readValue(EKind::upvalueOrEnd)) {
        UpVal *uv = clvalue(L->top - 1)->l.upvals[0];
        lua_pop(L, 1);
        open.emplace_back(uv, readInt());
    }
    lua_pop(L, 1);
    std::vector<Proto *> protos;
    const int32_t needed = checkThread(L1, frames, protos, status, base, top, errfunc, open);

    // Everything that can fail comes first; then the thread is put together in one go.
    const int ciSize = std::max(BASIC_CI_SIZE, std::min(2 * frameCount, LUAI_MAXCALLS));
    if (L1->size_ci < ciSize) {
        luaM_reallocvector(L, L1->base_ci, L1->size_ci, ciSize, CallInfo);
        L1->size_ci = ciSize;
        L1->ci = L1->base_ci;
        L1->end_ci = L1->base_ci + ciSize - 1;
    }
    ensureStack(L1, needed - count + 1);
    for (StkId slot = L1->top; slot < L1->stack + L1->stacksize; ++slot)
        setnilvalue(slot);
    for (int32_t i = 0; i < frameCount; ++i) {
        const SFrame &f = frames[static_cast<size_t>(i)];
        CallInfo *ci = L1->base_ci + i;
        ci->base = L1->stack + f.base;
        ci->func = L1->stack + f.func;
        ci->top = L1->stack + f.top;
        ci->nresults = i == 0 ? 0 : f.results;
        ci->tailcalls = 0;
        ci->savedpc = protos[static_cast<size_t>(i)] ? protos[static_cast<size_t>(i)]->code + f.pc : nullptr;
    }
    L1->ci = L1->base_ci + frameCount - 1;
    for (int32_t i = 0; i < frameCount; ++i)
        trust::setStreamCallMark(L1, i, callMarked[static_cast<size_t>(i)]);
    trust::keepStreamMark(L, thread, threadMarked);
    L1->savedpc = L1->ci->savedpc;
    if (!L1->savedpc && frameCount > 1) // suspended in a C function: its caller's position
        L1->savedpc = (L1->ci - 1)->savedpc;
    L1->base = L1->stack + base;
    L1->top = L1->stack + top;
    L1->errfunc = static_cast<ptrdiff_t>(errfunc) * static_cast<ptrdiff_t>(sizeof(TValue));
    GCObject **tail = &L1->openupval;
    for (const auto &[uv, level] : open)
        openUpvalue(uv, L1->stack + level, tail);
    L1->status = static_cast<lu_byte>(status);
}

} // namespace

int persistLua(lua_State *L) {
    lua_settop(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    // Values met so far, with their numbers; weak keys.
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_insert(L, referencesIndex); // the root is now on top
    CWriter writer(L);
    writer.writeValue();
    writer.pushResult();
    return 1;
}

int unpersistLua(lua_State *L) {
    lua_settop(L, 2);
    luaL_checktype(L, 2, LUA_TSTRING);
    luaL_checktype(L, 1, LUA_TTABLE);
    size_t size = 0;
    const char *data = lua_tolstring(L, 2, &size);
    lua_newtable(L);                // values read so far, by their numbers
    lua_insert(L, referencesIndex); // the data stays on the stack, at 3
    CCollectorPause pause(L);
    CReader reader(L, data, size);
    reader.readValue(EKind::value);
    return 1;
}

void openPersistence(lua_State *L) {
    static const luaL_Reg functions[] = {
        {"persist", persistLua}, {"unpersist", unpersistLua}, {nullptr, nullptr}};
    luaL_register(L, "pluto", functions);
    lua_pop(L, 1);
}

} // namespace veltane
