/* A native Lua module for the tests of require: luaopen_luanative returns a string. The
   Lua API comes from the test program, which exports it. */
struct lua_State;
extern void lua_pushstring(struct lua_State *L, const char *s);

int luaopen_luanative(struct lua_State *L) {
    lua_pushstring(L, "native module");
    return 1;
}
