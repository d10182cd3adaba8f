// The image loader registry.
#include "display/ImageLoaders.h"

#include <algorithm>

#include "resource/FileName.h"

namespace veltane {

bool readWholeFile(CFile &file, std::vector<uint8_t> &out, int64_t maxBytes, size_t extraBytes) {
    int64_t size = file.getSize();
    // A negative size, one above maxBytes, or a failed seek to the start refuses the file before
    // anything is allocated.
    if (size < 0 || size > maxBytes || file.seek(0, 0) != 0)
        return false;
    // extraBytes zeroed bytes follow the file's contents, giving a decoder padding it may read
    // past the end.
    out.assign(static_cast<size_t>(size) + extraBytes, 0);
    size_t done = 0;
    while (done < static_cast<size_t>(size)) {
        // Reads in pieces of at most 1 GiB so each count fits the uint32_t that read takes: a 3
        // GiB file takes three reads.
        uint32_t piece = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(size) - done, 1u << 30));
        uint32_t got = file.read(out.data() + done, piece);
        // A read that returns nothing ends the loop; the size check below then empties out and
        // reports failure.
        if (got == 0)
            break;
        done += got;
    }
    if (done != static_cast<size_t>(size)) {
        out.clear();
        return false;
    }
    return true;
}

CImageLoaders::CImageLoaders(std::shared_ptr<CFileFactory> fileFactory) : fileFactory(std::move(fileFactory)) {}

std::shared_ptr<CImageLoaders> makeImageLoaders(std::shared_ptr<CFileFactory> fileFactory) {
    return std::make_shared<CImageLoaders>(std::move(fileFactory));
}

bool CImageLoaders::addLoader(std::shared_ptr<IImageLoader> loader) {
    if (!loader)
        return true;
    // Duplicates are found by pointer identity, so the same loader object registered twice stays
    // in the list once.
    if (std::find(loaders.begin(), loaders.end(), loader) == loaders.end())
        loaders.push_back(std::move(loader));
    return false;
}

void CImageLoaders::decodeSaveFolderAsMarked(std::shared_ptr<trust::CMarkedSpending> spending,
                                             trust::SaveFolderGeometry geometry) {
    std::lock_guard<std::mutex> lock(saveFolderMutex);
    saveFolderSpending = std::move(spending);
    saveFolderGeometry = std::move(geometry);
}

std::shared_ptr<trust::CMarkedSpending> CImageLoaders::saveFolderAccount(const CFile &file) {
    std::shared_ptr<trust::CMarkedSpending> spending;
    trust::SaveFolderPlace place;
    {
        std::lock_guard<std::mutex> lock(saveFolderMutex);
        // Both are copied under the mutex so a concurrent decodeSaveFolderAsMarked cannot change
        // them halfway through.
        spending = saveFolderSpending;
        place = saveFolderGeometry.place;
    }
    // Where the save folder is the game's, every file there is the game's: nothing to ask.
    if (!spending || place == trust::SaveFolderPlace::IsGame)
        return nullptr;
    // The real path is asked for without the mutex held; the geometry is read again under it for
    // the comparison.
    const std::string opened = file.getOpenRealPath();
    std::lock_guard<std::mutex> lock(saveFolderMutex);
    return trust::liesInSaveFolder(saveFolderGeometry, opened) ? spending : nullptr;
}

std::vector<RefusedPicture> CImageLoaders::takeRefusedPictures() {
    std::lock_guard<std::mutex> lock(saveFolderMutex);
    std::vector<RefusedPicture> taken;
    taken.swap(refusedPictures);
    return taken;
}

bool CImageLoaders::decodeFrom(const CFile &file, const std::function<bool()> &decode) {
    // When a marked decode already runs on this thread, no second one is opened; the decode runs
    // inside the outer one.
    std::shared_ptr<trust::CMarkedSpending> spending =
        CMarkedDecode::current() ? nullptr : saveFolderAccount(file);
    if (!spending)
        return decode();
    // The marked decode is in force only while this object lives, that is, for the decode call
    // below.
    CMarkedDecode marked(spending);
    const bool failed = decode();
    // Only a failure that the marked decode itself refused is recorded; ordinary decode errors are
    // not.
    if (failed && marked.refusal() != PictureRefusal::None) {
        std::lock_guard<std::mutex> lock(saveFolderMutex);
        refusedPictures.push_back(RefusedPicture{file.getName(), marked.refusal(), marked.refusedWidth(),
                                                 marked.refusedHeight(), true});
    }
    return failed;
}

bool CImageLoaders::tryEveryLoader(const std::shared_ptr<ISurface> &surface,
                                   const std::shared_ptr<CFile> &file) {
    // Loaders are tried in registration order, and the first that reports success ends the search.
    for (auto &loader : loaders)
        if (!loader->load(surface, file))
            return false;
    return true;
}

bool CImageLoaders::load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) {
    // Without a file there is nothing to place in the save folder, so the loaders are tried
    // directly and each receives the null file.
    if (!file)
        return tryEveryLoader(surface, file);
    return decodeFrom(*file, [&] { return tryEveryLoader(surface, file); });
}

bool CImageLoaders::tryLoaders(const std::shared_ptr<ISurface> &surface, const std::shared_ptr<CFile> &file,
                               const std::string &extension) {
    std::vector<std::string> extensions;
    if (!extension.empty()) {
        // getExtensions replaces the list for each loader, so the search checks only that loader's
        // own extensions.
        for (auto &loader : loaders) {
            loader->getExtensions(extensions);
            if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end() &&
                !loader->load(surface, file))
                return false;
        }
    }
    // Loaders matched by extension are tried first, then every loader in order, including those
    // already tried; an empty extension goes straight to this.
    return tryEveryLoader(surface, file);
}

bool CImageLoaders::loadImage(std::shared_ptr<ISurface> surface, const std::string &name) {
    if (!fileFactory || !surface)
        return true;
    std::shared_ptr<CFile> file = fileFactory->create();
    if (!file)
        return true;
    // An open that succeeds but decodes to failure does not stop the search; the names with
    // extensions are tried next.
    if (!file->open(name) &&
        !decodeFrom(*file, [&] { return tryLoaders(surface, file, CFileName(name).getExtension()); }))
        return false;
    std::vector<std::string> extensions;
    for (auto &loader : loaders) {
        loader->getExtensions(extensions);
        for (const std::string &extension : extensions) {
            // Each candidate such as "bg" + "." + "jpg" is decoded only by the loader that lists
            // that extension, in registration order; failure is reported only after every name has
            // failed.
            if (!file->open(name + "." + extension) &&
                !decodeFrom(*file, [&] { return loader->load(surface, file); }))
                return false;
        }
    }
    return true;
}

} // namespace veltane
