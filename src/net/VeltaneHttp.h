// The request of the httpget and httppost tags. Stand-in until the network subsystem is
// built: it holds no socket and never starts a request.
#pragma once

namespace veltane {

class CVeltane;

class CVeltaneHttp {
public:
    explicit CVeltaneHttp(CVeltane *owner) : owner(owner) {}
    CVeltane *getOwner() const { return owner; }

private:
    CVeltane *owner;
};

} // namespace veltane
