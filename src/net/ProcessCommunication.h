// Channel to an outside debugging tool. Stand-in until the debugging subsystem is built:
// it opens no channel, so what is sent goes nowhere.
#pragma once
#include <cstddef>

namespace veltane {

class CProcessCommunication {
public:
    virtual ~CProcessCommunication() = default;
    // Sends one message (bytes including their terminating zero when the caller has one).
    virtual void send(const char *bytes, size_t length) {
        (void)bytes;
        (void)length;
    }
    virtual void update() {}
};

} // namespace veltane
