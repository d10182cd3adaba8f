// The socket core inside the engine's Lua: opened by the host as the global and the loaded
// module "socket", bound to our Lua (no stock Lua library is loaded beside it), and able to
// talk to a server on the loopback interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "common/VeltaneHarness.h"
#include "common/Watchdog.h"
#include "lua/Lua.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;
using test::HarnessLua;

// The shared objects mapped into this process.
std::string mappedFiles() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

TEST(LuaSocket, CoreIsTheGlobalAndTheLoadedModuleOfOurLua) {
    CVeltaneHarness harness(2, nullptr, HarnessLua::Real);
    CLua &lua = harness.luaHost();
    EXPECT_FALSE(lua.runString("assert(type(socket) == 'table')\n"
                               "assert(rawequal(socket, package.loaded.socket))\n"
                               "assert(socket._VERSION == 'LuaSocket 2.0.2', socket._VERSION)\n"
                               "assert(type(socket.gettime()) == 'number')\n"
                               "assert(type(socket.tcp) == 'function')\n"
                               "assert(type(require('socket').select) == 'function')\n"))
        << lua.errorText;
    // The core's library is mapped; Debian's own Lua libraries are not.
    const std::string maps = mappedFiles();
    EXPECT_NE(maps.find("liblua5.1-socket.so"), std::string::npos);
    EXPECT_FALSE(std::regex_search(maps, std::regex(R"(liblua5\.1(-c\+\+)?\.so)"))) << maps;
}

// A server on the loopback interface that answers one line with "pong".
class LoopbackServer {
public:
    LoopbackServer() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        thread = std::thread([this] {
            int client = accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            // A client that connects and sends no line end leaves the thread after a while.
            timeval timeout{10, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            char byte = 0;
            while (read(client, &byte, 1) == 1 && byte != '\n')
                received += byte;
            const char reply[] = "pong\n";
            ssize_t written = write(client, reply, sizeof reply - 1);
            (void)written;
            close(client);
        });
    }
    ~LoopbackServer() {
        // Unblocks accept when the client never came.
        shutdown(listener, SHUT_RDWR);
        veltane::testing::joinWithin(thread, "the loopback server's thread");
        close(listener);
    }
    // Joins the server thread; received is complete afterwards.
    void finish() { veltane::testing::joinWithin(thread, "the loopback server's thread"); }

    int port = 0;
    std::string received;

private:
    int listener = -1;
    std::thread thread;
};

TEST(LuaSocketThread, LuaTalksToALoopbackServer) {
    CVeltaneHarness harness(2, nullptr, HarnessLua::Real);
    CLua &lua = harness.luaHost();
    LoopbackServer server;
    ASSERT_NE(server.port, 0);
    ASSERT_FALSE(lua.runString("function talk(engine, args)\n"
                               "  local client = assert(socket.tcp())\n"
                               "  client:settimeout(10)\n"
                               "  assert(client:connect('127.0.0.1', tonumber(args.port)))\n"
                               "  assert(client:send('ping\\n'))\n"
                               "  reply = assert(client:receive('*l'))\n"
                               "  client:close()\n"
                               "end\n"))
        << lua.errorText;
    ASSERT_FALSE(lua.callFunction("talk", {{"port", std::to_string(server.port)}})) << lua.errorText;
    server.finish();
    EXPECT_EQ(server.received, "ping");
    EXPECT_FALSE(lua.runString("assert(reply == 'pong', reply)")) << lua.errorText;
}

} // namespace
} // namespace veltane
