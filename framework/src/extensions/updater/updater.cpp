// The updater extension: settings from the context, the check, download and install, and the
// page commands that drive them.
#include "framework/updater.hpp"

#include "app/app_core.hpp"
#include "extensions/updater/http.hpp"
#include "extensions/updater/install.hpp"
#include "extensions/updater/manifest.hpp"
#include "extensions/updater/minisign.hpp"
#include "extensions/updater/rollback.hpp"
#include "framework/extensions.hpp"

#include "framework/url/url.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace framework::updater {

namespace {

// Sent with every request this updater makes, both the manifest check and the package download.
constexpr std::string_view USER_AGENT = "framework-updater/1.0.0";
// The cap on a package download's body; install_package then bounds what it extracts on its own.
constexpr std::size_t MAX_PACKAGE_BYTES = std::size_t{512} * 1024 * 1024;
// Both the refusal of operations once the exit has begun and the message a transfer ends with when
// `cancel` is set.
constexpr std::string_view EXITING = "the application is exiting";
// How long the exit waits for transfers and installs to end: a cancelled transfer ends at the
// next progress call, which libcurl makes about once a second.
constexpr std::chrono::seconds EXIT_WAIT{3};
// Handed to every request as its idle timeout; test builds may replace it.
constexpr std::chrono::milliseconds IDLE_TIMEOUT{60000};

// Test builds may point the updater at a local service, its CA and its signing key.
#ifdef FRAMEWORK_UPDATER_TEST_OVERRIDES
std::optional<std::string> test_override(const char* name) {
    // An empty variable counts as unset, so the configured value stays in use.
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}
#else
// Without test overrides, every lookup answers nothing, and the configured settings always hold.
std::optional<std::string> test_override(const char*) {
    return std::nullopt;
}
#endif

// What every updater of the application shares with its extension: the operations under way,
// the one download, and an install not yet restarted into.
struct Shared {
    // Guards `running`, `exiting` and `download`; `changed` is notified whenever any of them
    // changes.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0; // operations under way
    bool exiting = false;
    // Atomic so that transfers and installs can poll it without `mutex`; it is set once, on exit,
    // and never cleared.
    std::atomic<bool> cancel{false};

    struct Download {
        std::string url;
        // Written once, under `mutex`, when the transfer ends; callers waiting on the same URL
        // keep the record alive through their own shared_ptr after `download` is reset.
        std::optional<Result<Package>> result; // once it has ended
    };
    std::shared_ptr<Download> download; // the one under way

    // Held for a whole install, and by the leftover cleanup, so neither sees `pending` half
    // changed; on_exit only tries it.
    std::mutex install_mutex; // one install at a time; guards `pending`
    struct Pending {
        PreviousInstall previous;
        // The version this process runs, which a rollback puts back; `to` is the latest version
        // installed over it.
        SemVer from;
        std::string to;
    };
    std::optional<Pending> pending;
};

// An operation under way, which the exit waits for; none begins once the exit has begun.
class Operation {
  public:
    // Counts the operation in only if the exit has not begun, under the same lock on_exit takes,
    // so no operation can start after the exit's wait has begun.
    static std::optional<Operation> begin(Shared& shared) {
        std::lock_guard lock(shared.mutex);
        if (shared.exiting)
            return std::nullopt;
        ++shared.running;
        return Operation(shared);
    }
    // The moved-from object holds null, so only one destructor decrements `running`.
    Operation(Operation&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    Operation& operator=(Operation&&) = delete;
    // Decrements and notifies under the lock, which wakes on_exit's wait once the count reaches
    // zero.
    ~Operation() {
        if (!shared_)
            return;
        std::lock_guard lock(shared_->mutex);
        --shared_->running;
        shared_->changed.notify_all();
    }

  private:
    explicit Operation(Shared& shared) : shared_(&shared) {}
    Shared* shared_;
};

} // namespace

struct UpdaterImpl {
    std::string endpoint;
    minisign::PublicKey public_key;
    std::optional<std::string> ca_bundle;
    SemVer current_version;
    InstallTarget target;
    std::chrono::milliseconds idle_timeout = IDLE_TIMEOUT;
    std::shared_ptr<Shared> shared;

    // Every request carries the shared `cancel` flag, so setting it on exit ends the check and the
    // download with the EXITING message.
    http::Request request(std::string url, std::string accept) const {
        http::Request request;
        request.url = std::move(url);
        request.accept = std::move(accept);
        request.user_agent = USER_AGENT;
        request.ca_bundle = ca_bundle;
        request.idle_timeout = idle_timeout;
        request.cancel = &shared->cancel;
        request.cancelled = std::string(EXITING);
        return request;
    }
};

// Answers nothing both for a 204 and for a manifest whose version is not newer than the running
// one; only a 2xx with a newer version gives an Update.
Result<std::optional<Update>> Updater::check() const {
    auto operation = Operation::begin(*impl_->shared);
    if (!operation)
        return fail(std::string(EXITING));
    auto request = impl_->request(impl_->endpoint, "application/json");
    // The same 1 MiB cap read_manifest enforces, so the body is cut off before it is fully
    // received.
    request.max_body = MAX_MANIFEST_BYTES;
    request.body_name = "the release manifest";
    auto response = http::get(request);
    if (!response)
        return fail(response.error());
    if (response->status == 204)
        return std::optional<Update>{};
    if (response->status < 200 || response->status > 299)
        return fail("the update service answered " + http::status_text(response->status));
    const std::string_view body(reinterpret_cast<const char*>(response->body.data()),
                                response->body.size());
    auto manifest = read_manifest(body);
    if (!manifest)
        return fail(manifest.error());
    // An equal version is no update: 1.2.0 running and 1.2.0 announced gives nothing.
    if (!(manifest->version > impl_->current_version))
        return std::optional<Update>{};
    Update update;
    update.version = manifest->version.to_string();
    update.current_version = impl_->current_version.to_string();
    update.download_url = std::move(manifest->url);
    update.signature = std::move(manifest->signature);
    update.notes = std::move(manifest->notes);
    update.pub_date = std::move(manifest->pub_date);
    return std::optional<Update>(std::move(update));
}

// At most one transfer at a time: a call for the URL already in transfer waits for that transfer
// and shares its result, while a call for another URL waits until the slot is free.
Result<Package> Updater::download(const Update& update, ChunkCallback on_chunk,
                                  DownloadFinishedCallback on_finished) const {
    auto operation = Operation::begin(*impl_->shared);
    if (!operation)
        return fail(std::string(EXITING));
    auto& shared = *impl_->shared;
    std::shared_ptr<Shared::Download> mine;
    {
        std::unique_lock lock(shared.mutex);
        // A loop, because after the slot frees another caller may take it first; the check is then
        // repeated against the new transfer.
        while (shared.download) {
            if (shared.download->url == update.download_url) {
                auto arriving = shared.download;
                shared.changed.wait(lock, [&] { return arriving->result.has_value(); });
                // A caller that joins another's transfer gets neither chunk calls nor its own
                // on_finished call.
                return *arriving->result;
            }
            shared.changed.wait(lock, [&] { return !shared.download; });
        }
        mine = std::make_shared<Shared::Download>(Shared::Download{update.download_url, {}});
        shared.download = mine;
    }

    auto request = impl_->request(update.download_url, "application/octet-stream");
    request.protocols = "https,http";
    request.max_body = MAX_PACKAGE_BYTES;
    request.body_name = "the download";
    request.on_chunk = std::move(on_chunk);
    auto response = http::get(request);
    // A placeholder only; every branch below replaces it.
    Result<Package> result = fail(std::string());
    if (!response)
        result = fail(response.error());
    else if (response->status < 200 || response->status > 299)
        result = fail(
            "`Download request failed with status: " + http::status_text(response->status) + "`");
    else
        result = std::make_shared<const std::vector<std::uint8_t>>(std::move(response->body));

    {
        std::lock_guard lock(shared.mutex);
        // The result is stored before the slot is freed and waiters are woken, so a waiter on this
        // URL always finds it set.
        mine->result = result;
        shared.download.reset();
        shared.changed.notify_all();
    }
    // Called only on success, after the lock is released, so the callback may start other updater
    // calls.
    if (result && on_finished)
        on_finished();
    return result;
}

// Verifies the signature and parses the version before taking `install_mutex`, then swaps in the
// package and records the way back in `pending`.
Result<void> Updater::install(const Update& update, std::span<const std::uint8_t> package) const {
    auto operation = Operation::begin(*impl_->shared);
    if (!operation)
        return fail(std::string(EXITING));
    // Nothing is written before the package proves to be the maker's.
    auto signature_file = minisign::decode_base64(update.signature);
    if (!signature_file)
        return fail("the update's signature is not base64 text");
    if (auto verified = minisign::verify(impl_->public_key, *signature_file, package); !verified)
        return fail("the update's signature does not verify: " + verified.error());
    auto announced = SemVer::parse(update.version);
    if (!announced)
        return fail("the update's version is unusable: " + announced.error());

    auto& shared = *impl_->shared;
    std::lock_guard lock(shared.install_mutex);
    // A copy, so that `cancel` and `keep` for this install never change the settings `impl_`
    // holds.
    InstallTarget target = impl_->target;
    target.cancel = &shared.cancel;
    // A second install in the same run must leave the first install's previous folder, which is
    // the way back, where it is.
    if (shared.pending)
        target.keep = shared.pending->previous.beside;
    auto installed = install_package(package, target, {*announced, impl_->current_version});
    if (!installed)
        return fail(installed.error());
    // Example: running 1.0, installing 1.1 and then 1.2 keeps 1.0's folder as the way back, drops
    // the 1.1 folder the second swap moved aside, and records "1.2" as `to`.
    if (shared.pending) {
        // The way back stays the install this process started from, not the one in between.
        std::error_code ignored;
        std::filesystem::remove_all(installed->beside, ignored);
        shared.pending->to = announced->to_string();
    } else {
        shared.pending =
            Shared::Pending{*installed, impl_->current_version, announced->to_string()};
    }
    return {};
}

Result<void> Updater::download_and_install(const Update& update, ChunkCallback on_chunk,
                                           DownloadFinishedCallback on_finished) const {
    // Sharing the result of download: `**package` is the package's bytes, seen as a span.
    auto package = download(update, std::move(on_chunk), std::move(on_finished));
    if (!package)
        return fail(package.error());
    return install(update, **package);
}

namespace {

class UpdaterPlugin final : public Plugin {
  public:
    std::string name() const override { return "updater"; }

    // The started descriptor is taken here, before anything can start a child process, because
    // take_started_descriptor also removes it from the environment.
    Result<void> initialize(const AppHandle& app, const Json* config) override {
        if (config)
            config_ = *config;
        current_version_ = app.context().package_info.version;
        executable_ = AppCore::of(app)->executable();
        started_descriptor_ = take_started_descriptor();
        return {};
    }

    // The new install has started: the previous one, and whatever an interrupted install left,
    // can go, off the UI thread.
    void on_ready(const AppHandle& app) override {
        // Said once at most, because the descriptor is reset right after.
        if (started_descriptor_)
            say_started(*started_descriptor_);
        started_descriptor_.reset();
        std::error_code error;
        // The folder is resolved as the install found it; if that fails, nothing is removed.
        auto folder = std::filesystem::canonical(executable_.parent_path(), error);
        if (error)
            return;
        // The cleanup counts as an operation, so the exit waits for it, and it holds
        // `install_mutex`, so it keeps the way back an install in this run has recorded.
        app.spawn([shared = shared_, folder] {
            auto operation = Operation::begin(*shared);
            if (!operation)
                return;
            std::lock_guard lock(shared->install_mutex);
            remove_leftovers(folder, shared->pending
                                         ? std::optional(shared->pending->previous.beside)
                                         : std::nullopt);
        });
    }

    // Transfers and installs under way end before the process does, so that nothing is left
    // inside the TLS or archive code while the exit handlers run. A restart into a new install
    // keeps the way back to the previous one.
    void on_exit(const AppHandle& app) override {
        {
            // Set under the lock so that Operation::begin refuses from now on; the wait gives
            // running operations at most EXIT_WAIT to notice `cancel` and end.
            std::unique_lock lock(shared_->mutex);
            shared_->exiting = true;
            shared_->cancel = true;
            shared_->changed.notify_all();
            shared_->changed.wait_for(lock, EXIT_WAIT, [&] { return shared_->running == 0; });
        }
        auto core = AppCore::of(app);
        if (!core->restart_requested())
            return;
        // Only tries the lock: an install still running after the wait leaves the restart without
        // a watcher instead of blocking the exit.
        std::unique_lock install(shared_->install_mutex, std::try_to_lock);
        if (!install || !shared_->pending)
            return;
        const auto& pending = *shared_->pending;
        Rollback rollback;
        // The install folder as found (links resolved), so the watcher exchanges the real folders.
        rollback.folder = pending.previous.install;
        rollback.previous = pending.previous.folder;
        rollback.executable_name = executable_.filename().string();
        rollback.argv = core->argv();
        rollback.line = "[updater] version " + pending.to +
                        " did not start; the previous install (" + pending.from.to_string() +
                        ") was put back and started";
        // On failure no watcher runs and the restart goes on without a way back.
        if (auto started = watch_restart(rollback))
            core->keep_across_restart(*started);
    }

    // Builds the updater from the settings; fails when they are unusable.
    Result<Updater> make_updater() const {
        // Built again for each command from the current settings, while `shared_` makes every
        // updater of this plugin share one set of operations, downloads and pending installs.
        auto impl = std::make_shared<UpdaterImpl>();
        std::string endpoint;
        // Only the first entry is used, and only when it is text; anything else leaves the
        // endpoint empty, which fails below.
        if (auto endpoints = config_.find("endpoints");
            endpoints != config_.end() && endpoints->is_array() && !endpoints->empty() &&
            endpoints->front().is_string())
            endpoint = endpoints->front().get<std::string>();
        endpoint = test_override("NUVRA_TEST_UPDATE_ENDPOINT").value_or(endpoint);
        if (endpoint.empty())
            return fail("the updater has no endpoint configured");
        auto parsed = url::parse_with_message(endpoint);
        if (!parsed)
            return fail("the updater's endpoint is not a URL: " + parsed.error());
        if (parsed->scheme() != "https")
            return fail("the updater's endpoint is not an HTTPS URL: " + endpoint);
        // The parsed URL's href, not the configured text, is what requests use.
        impl->endpoint = parsed->href();

        std::string pubkey;
        if (auto found = config_.find("pubkey"); found != config_.end() && found->is_string())
            pubkey = found->get<std::string>();
        // The setting holds the whole public-key file base64-encoded, so it is decoded before it
        // is read as a key file.
        pubkey = test_override("NUVRA_TEST_UPDATE_PUBKEY").value_or(pubkey);
        auto key_file = minisign::decode_base64(pubkey);
        if (!key_file)
            return fail("the updater's public key is not base64 text");
        auto key = minisign::read_public_key(*key_file);
        if (!key)
            return fail("the updater's public key is unusable: " + key.error());
        impl->public_key = *key;

        impl->ca_bundle = test_override("NUVRA_TEST_UPDATE_CA_BUNDLE");
        impl->current_version = current_version_;
        impl->target.folder = executable_.parent_path();
        impl->target.executable_name = executable_.filename().string();
        if (auto pause = test_override("NUVRA_TEST_UPDATE_SWAP_PAUSE_MS")) {
            // std::atol reads text that is not a number as 0, which gives no pause.
            const auto delay = std::chrono::milliseconds(std::atol(pause->c_str()));
            impl->target.around_swap = [delay] { std::this_thread::sleep_for(delay); };
        }
        if (auto idle = test_override("NUVRA_TEST_UPDATE_IDLE_TIMEOUT_MS"))
            impl->idle_timeout = std::chrono::milliseconds(std::atol(idle->c_str()));
        impl->shared = shared_;
        return Updater(std::move(impl));
    }

    // Whether the exit has begun.
    bool exiting() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->exiting;
    }

    // Commands other than these four are answered false, so other plugins may handle them; the
    // four are answered later from a spawned task.
    bool handle(const AppHandle& app, Invoke& invoke) override {
        const auto& command = invoke.command;
        if (command != "updater:check" && command != "updater:download" &&
            command != "updater:install" && command != "updater:download_and_install")
            return false;
        // Network and disk work stays off the UI thread.
        app.spawn([this, command, responder = invoke.responder] {
            auto answer = serve(command);
            if (answer)
                responder.resolve(*answer);
            else
                responder.reject(answer.error());
        });
        return true;
    }

  private:
    // The three commands other than check work on the Update the last check stored, never on one
    // the page sends.
    Result<Json> serve(const std::string& command) {
        auto updater = make_updater();
        if (!updater)
            return fail(updater.error());
        if (command == "updater:check") {
            auto update = updater->check();
            if (!update)
                return fail(update.error());
            std::lock_guard lock(page_mutex_);
            last_update_ = *update;
            // A new check drops any earlier download, even when it finds no update, so a package
            // is never installed under another update's version.
            downloaded_.reset();
            return *update ? Json((*update)->version) : Json(nullptr);
        }

        std::optional<Update> update;
        {
            std::lock_guard lock(page_mutex_);
            update = last_update_;
        }
        if (!update)
            return fail("no update was found by the last check");
        if (command == "updater:download") {
            auto package = updater->download(*update, {}, {});
            if (!package)
                return fail(package.error());
            std::lock_guard lock(page_mutex_);
            // Stored for a later install; a download started before a newer check may still store
            // a package the check has just dropped.
            downloaded_ = std::move(*package);
            return Json(nullptr);
        }
        if (command == "updater:install") {
            Package package;
            {
                std::lock_guard lock(page_mutex_);
                package = downloaded_;
            }
            if (!package)
                return fail("no update has been downloaded");
            if (auto installed = updater->install(*update, *package); !installed)
                return fail(installed.error());
            return Json(nullptr);
        }
        // Reached only for download_and_install, since `handle` passes no other command.
        if (auto installed = updater->download_and_install(*update, {}, {}); !installed)
            return fail(installed.error());
        return Json(nullptr);
    }

    Json config_ = Json::object();
    SemVer current_version_;
    std::filesystem::path executable_;
    // Present only when this start follows an install; cleared once on_ready has said so.
    std::optional<int> started_descriptor_; // where a start into a new install says so
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();

    // Guards `last_update_` and `downloaded_`, which concurrent commands read and replace.
    std::mutex page_mutex_; // the page's last check and download
    std::optional<Update> last_update_;
    // A shared pointer to the bytes, so the install can use them without holding `page_mutex_`.
    Package downloaded_;
};

} // namespace

// Fails when no updater plugin was registered; otherwise it fails only if the plugin's settings
// are unusable.
Result<Updater> updater(const AppHandle& app) {
    if (auto* found = AppCore::of(app)->plugins().find<UpdaterPlugin>())
        return found->make_updater();
    return fail("the updater extension is not registered");
}

// False when no updater plugin is registered.
bool exiting(const AppHandle& app) {
    const auto* found = AppCore::of(app)->plugins().find<UpdaterPlugin>();
    return found && found->exiting();
}

} // namespace framework::updater

namespace framework::extensions {

// Only creates the plugin; settings are read later, in initialize and for each command.
std::unique_ptr<Plugin> updater() {
    return std::make_unique<framework::updater::UpdaterPlugin>();
}

} // namespace framework::extensions
