// The updater extension: settings from the context, the check, download and install, and the
// page commands that drive them.
#include "framework/updater.hpp"

#include "app/app_core.hpp"
#include "extensions/updater/http.hpp"
#include "extensions/updater/install.hpp"
#include "extensions/updater/manifest.hpp"
#include "extensions/updater/minisign.hpp"
#include "framework/extensions.hpp"

#include "framework/url/url.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace framework::updater {

namespace {

constexpr std::string_view USER_AGENT = "framework-updater/1.0.0";
constexpr std::size_t MAX_PACKAGE_BYTES = std::size_t{512} * 1024 * 1024;

// Test builds may point the updater at a local service, its CA and its signing key.
#ifdef FRAMEWORK_UPDATER_TEST_OVERRIDES
std::optional<std::string> test_override(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}
#else
std::optional<std::string> test_override(const char*) {
    return std::nullopt;
}
#endif

} // namespace

struct UpdaterImpl {
    std::string endpoint;
    minisign::PublicKey public_key;
    std::optional<std::string> ca_bundle;
    SemVer current_version;
    InstallTarget target;
    std::shared_ptr<std::mutex> install_lock; // one install at a time per process
};

Result<std::optional<Update>> Updater::check() const {
    http::Request request;
    request.url = impl_->endpoint;
    request.accept = "application/json";
    request.user_agent = USER_AGENT;
    request.ca_bundle = impl_->ca_bundle;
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

Result<std::vector<std::uint8_t>> Updater::download(const Update& update, ChunkCallback on_chunk,
                                                    DownloadFinishedCallback on_finished) const {
    http::Request request;
    request.url = update.download_url;
    request.accept = "application/octet-stream";
    request.user_agent = USER_AGENT;
    request.ca_bundle = impl_->ca_bundle;
    request.protocols = "https,http";
    request.max_body = MAX_PACKAGE_BYTES;
    request.on_chunk = on_chunk;
    auto response = http::get(request);
    if (!response)
        return fail(response.error());
    if (response->status < 200 || response->status > 299)
        return fail("`Download request failed with status: " + http::status_text(response->status) +
                    "`");
    if (on_finished)
        on_finished();
    return std::move(response->body);
}

Result<void> Updater::install(const Update& update, std::span<const std::uint8_t> package) const {
    // Nothing is written before the package proves to be the maker's.
    auto signature_file = minisign::decode_base64(update.signature);
    if (!signature_file)
        return fail("the update's signature is not base64 text");
    if (auto verified = minisign::verify(impl_->public_key, *signature_file, package); !verified)
        return fail("the update's signature does not verify: " + verified.error());
    std::lock_guard lock(*impl_->install_lock);
    return install_package(package, impl_->target);
}

Result<void> Updater::download_and_install(const Update& update, ChunkCallback on_chunk,
                                           DownloadFinishedCallback on_finished) const {
    auto package = download(update, std::move(on_chunk), std::move(on_finished));
    if (!package)
        return fail(package.error());
    return install(update, *package);
}

namespace {

class UpdaterPlugin final : public Plugin {
  public:
    std::string name() const override { return "updater"; }

    Result<void> initialize(const AppHandle& app, const Json* config) override {
        if (config)
            config_ = *config;
        current_version_ = app.context().package_info.version;
        executable_ = AppCore::of(app)->executable();
        return {};
    }

    // Builds the updater from the settings; fails when they are unusable.
    Result<Updater> make_updater() const {
        auto impl = std::make_shared<UpdaterImpl>();
        std::string endpoint;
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
        impl->endpoint = parsed->href();

        std::string pubkey;
        if (auto found = config_.find("pubkey"); found != config_.end() && found->is_string())
            pubkey = found->get<std::string>();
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
            const auto delay = std::chrono::milliseconds(std::atol(pause->c_str()));
            impl->target.around_swap = [delay] { std::this_thread::sleep_for(delay); };
        }
        impl->install_lock = install_lock_;
        return Updater(std::move(impl));
    }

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
            downloaded_ = std::move(*package);
            return Json(nullptr);
        }
        if (command == "updater:install") {
            std::vector<std::uint8_t> package;
            {
                std::lock_guard lock(page_mutex_);
                if (!downloaded_)
                    return fail("no update has been downloaded");
                package = *downloaded_;
            }
            if (auto installed = updater->install(*update, package); !installed)
                return fail(installed.error());
            return Json(nullptr);
        }
        if (auto installed = updater->download_and_install(*update, {}, {}); !installed)
            return fail(installed.error());
        return Json(nullptr);
    }

    Json config_ = Json::object();
    SemVer current_version_;
    std::filesystem::path executable_;
    std::shared_ptr<std::mutex> install_lock_ = std::make_shared<std::mutex>();

    std::mutex page_mutex_; // the page's last check and download
    std::optional<Update> last_update_;
    std::optional<std::vector<std::uint8_t>> downloaded_;
};

} // namespace

Result<Updater> updater(const AppHandle& app) {
    if (auto* found = AppCore::of(app)->plugins().find<UpdaterPlugin>())
        return found->make_updater();
    return fail("the updater extension is not registered");
}

} // namespace framework::updater

namespace framework::extensions {

std::unique_ptr<Plugin> updater() {
    return std::make_unique<framework::updater::UpdaterPlugin>();
}

} // namespace framework::extensions
