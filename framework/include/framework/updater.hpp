#pragma once

#include "framework/app.hpp"
#include "framework/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace framework::updater {

// One release newer than the running version, for this platform.
struct Update {
    std::string version; // semantic-version text, without leading "v"
    std::string current_version;
    std::string download_url;
    std::string signature; // base64 of a minisign signature file
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

// A downloaded package, shared by everyone who asked for it while it arrived.
using Package = std::shared_ptr<const std::vector<std::uint8_t>>;

// Called per received chunk with its size and the announced total, when known.
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
// Called once when the whole package has arrived.
using DownloadFinishedCallback = std::function<void()>;

struct UpdaterImpl;

// The updater as the extension configured it; a cheap copy, usable from any thread. Once the
// application has begun to exit, running transfers and installs are cut short and every
// operation fails at once.
class Updater {
  public:
    explicit Updater(std::shared_ptr<const UpdaterImpl> impl) : impl_(std::move(impl)) {}

    // Fetches the release manifest; nothing when no newer release exists. A service that sends
    // nothing for 60 seconds fails the check.
    Result<std::optional<Update>> check() const;
    // Reads the whole package into memory. One download runs at a time: asking for the package
    // that is arriving waits for it and shares it, asking for another waits for it to end.
    Result<Package> download(const Update& update, ChunkCallback on_chunk,
                             DownloadFinishedCallback on_finished) const;
    // Verifies the package's signature and that it carries the update's version, newer than
    // the running one, then replaces the install folder with it. The previous install is kept
    // beside it until the new one, restarted into, says it has started; should it not, the
    // previous one comes back and starts.
    Result<void> install(const Update& update, std::span<const std::uint8_t> package) const;
    // Both in turn; the running process is left untouched.
    Result<void> download_and_install(const Update& update, ChunkCallback on_chunk,
                                      DownloadFinishedCallback on_finished) const;

  private:
    std::shared_ptr<const UpdaterImpl> impl_;
};

// The updater of the application's "updater" extension; fails when its settings are unusable.
Result<Updater> updater(const AppHandle& app);

// Whether the application has begun to exit, so that a failed operation was cut short by it and
// is no failure to report. Cheap, and safe while the exit runs.
bool exiting(const AppHandle& app);

} // namespace framework::updater
