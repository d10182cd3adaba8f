// Registry of sound decoders. Stand-in until the sound subsystem is built: it keeps the
// loaders it is given and decodes nothing.
#pragma once
#include <memory>
#include <vector>

namespace veltane {

class CStage;

// A sound decoder; the real ones come with the sound subsystem.
class ISoundLoader {
public:
    virtual ~ISoundLoader() = default;
};

class CSoundLoaders {
public:
    explicit CSoundLoaders(CStage *stage) : stage(stage) {}
    void addLoader(std::shared_ptr<ISoundLoader> loader) { loaders.push_back(std::move(loader)); }
    size_t getLoaderCount() const { return loaders.size(); }
    CStage *getStage() const { return stage; }

private:
    CStage *stage;
    std::vector<std::shared_ptr<ISoundLoader>> loaders;
};

} // namespace veltane
