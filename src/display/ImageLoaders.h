// The registry of image loaders: opens a file by name and lets the loaders try it, choosing by
// extension first. A picture read from the save folder is decoded as marked work's, whoever asks.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "display/ImageLoader.h"
#include "display/MarkedDecode.h"
#include "trust/GamePaths.h"

namespace veltane {

class CImageLoaders : public IImageLoader {
public:
    explicit CImageLoaders(std::shared_ptr<CFileFactory> fileFactory);

    // Leaves the list unchanged.
    void getExtensions(std::vector<std::string> &) override {}
    // Tries every registered loader in order on the file; false with the first success.
    bool load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) override;
    // An empty pointer: true. A loader already registered is not added twice.
    virtual bool addLoader(std::shared_ptr<IImageLoader> loader);
    // Opens name and decodes it into surface; when that fails, also tries name + "." + each
    // loader's extensions. True on failure.
    virtual bool loadImage(std::shared_ptr<ISurface> surface, const std::string &name);

    // From now on a file that lies in the save folder of geometry (trust::liesInSaveFolder on
    // what its open found; the geometry taken on the main thread) decodes as marked work's
    // picture for whoever asks, the game's own code included, here (load, loadImage) and where
    // saveFolderAccount is asked: bounded as one (CMarkedDecode) and charged to spending while
    // its pixels live. A refusal is noted for takeRefusedPictures. Without it no file does.
    void decodeSaveFolderAsMarked(std::shared_ptr<trust::CMarkedSpending> spending,
                                  trust::SaveFolderGeometry geometry);
    // The account that a picture decoded from the open file is charged to: the one given to
    // decodeSaveFolderAsMarked when the file lies in the save folder, else null.
    std::shared_ptr<trust::CMarkedSpending> saveFolderAccount(const CFile &file);
    // The save folder's pictures refused since the last call, on any thread, oldest first.
    std::vector<RefusedPicture> takeRefusedPictures();

private:
    bool tryLoaders(const std::shared_ptr<ISurface> &surface, const std::shared_ptr<CFile> &file,
                    const std::string &extension);
    bool tryEveryLoader(const std::shared_ptr<ISurface> &surface, const std::shared_ptr<CFile> &file);
    // Runs decode (true on failure) on the open file: inside a marked decode of the save
    // folder's account when the file lies there and no marked decode runs on this thread yet.
    bool decodeFrom(const CFile &file, const std::function<bool()> &decode);

    std::shared_ptr<CFileFactory> fileFactory;
    std::vector<std::shared_ptr<IImageLoader>> loaders;
    std::mutex saveFolderMutex;
    std::shared_ptr<trust::CMarkedSpending> saveFolderSpending;
    trust::SaveFolderGeometry saveFolderGeometry;
    std::vector<RefusedPicture> refusedPictures;
};

std::shared_ptr<CImageLoaders> makeImageLoaders(std::shared_ptr<CFileFactory> fileFactory);

} // namespace veltane
