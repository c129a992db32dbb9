// The updater's public face: finds the extension's settings and runs its operations.
#include "framework/updater.hpp"

namespace framework::updater {

struct UpdaterImpl {};

Result<std::optional<Update>> Updater::check() const {
    return std::optional<Update>{};
}

Result<void> Updater::download_and_install(const Update&, ChunkCallback,
                                           DownloadFinishedCallback) const {
    return fail("the updater cannot install updates yet");
}

Result<Updater> updater(const AppHandle&) {
    return Updater(std::make_shared<const UpdaterImpl>());
}

} // namespace framework::updater
