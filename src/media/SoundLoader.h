// A sound loader turns an open file into an open sound source of its format.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace veltane {

class CFile;
class ISound;

class ISoundLoader {
public:
    virtual ~ISoundLoader() = default;
    // Fills the list with the file extensions of the loader's format (exact case).
    virtual void getExtensions(std::vector<std::string> &extensions) = 0;
    // Creates a sound and opens it on the file; true on failure, with sound emptied.
    virtual bool create(std::shared_ptr<ISound> &sound, std::shared_ptr<CFile> file) = 0;
};

} // namespace veltane
