// Makes the debug server's actor for each connection, and holds the process's access token.
#pragma once
#include <string>

#include "net/ActorFactory.h"

namespace veltane {

class CVeltane;

class CDebugActorFactory : public CActorFactory {
public:
    // interpreter is not owned; documentRoot is prefixed to every served file's path.
    CDebugActorFactory(CVeltane *interpreter, const std::string &documentRoot)
        : interpreter(interpreter), documentRoot(documentRoot) {}
    ~CDebugActorFactory() override = default;

    // A new CDebugActor for the connection.
    CActor *create(platform::SocketHandle socket, const std::string &peerHost) override;
    // Prints where the server listens and the token on the standard error stream, the first
    // time it listens: only once something answers there is the token of any use.
    void onListening(uint16_t port) override;

    const std::string &getDocumentRoot() const { return documentRoot; }

private:
    CVeltane *interpreter;
    std::string documentRoot;
    bool announced = false;
};

// The random token of this run (32 hexadecimal digits, made on first use) that requests which
// run code or write files must send in the header "X-Debug-Token". Empty when the system gave
// no random bytes: such requests are then refused.
const std::string &debugServerToken();

} // namespace veltane
