// The debug tags: debug (mode, level, the debugging channel and the debug HTTP server),
// debugprint and debugreload.

#include "net/ProcessCommunication.h"
#include "net/ServerSocket.h"
#include "net/tags/DebugActorFactory.h"
#include "platform/Numbers.h"
#include "script/Veltane.h"

namespace veltane {

void CVeltane::tagDebug(CScriptBlock &block, bool) {
    if (const std::string *mode = findAttribute(block, "mode"))
        debugMode = atoi32(*mode);
    if (const std::string *level = findAttribute(block, "level"))
        debugLevel = atoi32(*level);
    // The channel is made once and kept, whatever mode comes later.
    if (debugMode == 2 && !debugChannel)
        debugChannel = std::make_shared<CProcessCommunication>(debugChannelName, 0);

    const std::string *server = findAttribute(block, "server");
    if (!server)
        return;
    const uint16_t port = static_cast<uint16_t>(atoi32(*server));
    if (port < 1024 || port > 49151)
        return;
    auto factory = std::make_shared<CDebugActorFactory>(this, getAttribute(block, "server_root"));
    // It listens on its first update, and says where (with the token) once it does.
    std::shared_ptr<CServerSocket> made = makeSharedServerSocket(factory, port);
    auto swap = [this, factory, made] {
        debugActorFactory = factory;
        debugServer = made;
    };
    // A request's Lua code can run this tag inside the server's own pass: the old server and
    // the requesting actor live on until the pass is over.
    if (debugServer && debugServer->isServing())
        defer(swap);
    else
        swap();
}

void CVeltane::tagDebugprint(CScriptBlock &block, bool) {
    log(atoi32(getAttribute(block, "level")), "%s(%d): %s", caret.fileName.c_str(),
        static_cast<int>(block.line), getAttribute(block, "data").c_str());
}

void CVeltane::tagDebugreload(CScriptBlock &block, bool) {
    const std::string *dialog = findAttribute(block, "dialog");
    reloadScripts(!dialog || *dialog != "0");
}

} // namespace veltane
