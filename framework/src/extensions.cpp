// The URL opener, process and updater extensions.
#include "framework/extensions.hpp"

#include "app_core.hpp"
#include "page_scripts.hpp"
#include "updater/plugin.hpp"

#include <algorithm>

namespace framework::extensions {

namespace {

// Whether the opener's allow list (the access table's global scope, values {"url": glob}) holds
// a glob matching the URL's whole text, and no deny value does.
bool url_allowed(const AppHandle& app, const std::string& url) {
    // Without an opener scope in the access table, no URL may be opened.
    const auto* scope = app.context().authority.global_scope("opener");
    if (!scope)
        return false;
    // Only an object whose "url" is a string takes part; values of any other shape neither allow
    // nor deny.
    const auto matches = [&](const Json& value) {
        return value.is_object() && value.contains("url") && value["url"].is_string() &&
               glob_match(value["url"].get<std::string>(), url);
    };
    // Deny wins over allow, and an empty allow list refuses every URL, because any_of over nothing
    // is false.
    return std::ranges::any_of(scope->allow, matches) && std::ranges::none_of(scope->deny, matches);
}

class UrlOpener final : public Plugin {
  public:
    std::string name() const override { return "opener"; }
    std::vector<std::string> page_scripts() const override {
        return {std::string(page_scripts::link_opener_js)};
    }
    // Returns true for both opener commands, including after a rejection, so the call counts as
    // answered here.
    bool handle(const AppHandle& app, Invoke& invoke) override {
        if (invoke.command == "opener:open_url") {
            auto url = invoke.string_arg("url");
            // An unreadable url argument is rejected with its own error text, before the allow
            // list is consulted.
            if (!url) {
                invoke.responder.reject(url.error());
                return true;
            }
            if (!url_allowed(app, *url)) {
                invoke.responder.reject("Not allowed to open url " + *url);
                return true;
            }
            // Only reached after the allow list check; a failure to launch is passed back as the
            // rejection text.
            auto opened = app.open_url(*url);
            if (opened)
                invoke.responder.resolve(nullptr);
            else
                invoke.responder.reject(opened.error());
            return true;
        }
        if (invoke.command == "opener:reveal_item_in_dir") {
            auto path = invoke.string_arg("path");
            if (!path) {
                invoke.responder.reject(path.error());
                return true;
            }
            // The reveal runs on the main thread while this call waits for its result, so the
            // captured path stays alive for it.
            auto shown = AppCore::of(app)->run_on_main_thread_and_wait<bool>([&]() -> Result<bool> {
                auto revealed = AppCore::of(app)->runtime->reveal_item(*path);
                if (!revealed)
                    return fail(revealed.error());
                return true;
            });
            if (shown)
                invoke.responder.resolve(nullptr);
            else
                invoke.responder.reject(shown.error());
            return true;
        }
        // Returning false tells the caller that this plugin did not handle the command.
        return false;
    }
};

// Handles only process:exit and process:restart; each resolves the call with null before acting.
class Process final : public Plugin {
  public:
    std::string name() const override { return "process"; }
    bool handle(const AppHandle& app, Invoke& invoke) override {
        if (invoke.command == "process:exit") {
            auto code = invoke.i64_arg("code");
            invoke.responder.resolve(nullptr);
            app.exit(code ? static_cast<int>(*code) : 0);
            return true;
        }
        if (invoke.command == "process:restart") {
            invoke.responder.resolve(nullptr);
            app.restart();
            return true;
        }
        return false;
    }
};

} // namespace

std::unique_ptr<Plugin> url_opener() {
    return std::make_unique<UrlOpener>();
}

// The updater is built by its own module; this only forwards its plugin.
std::unique_ptr<Plugin> updater() {
    return updater::make_plugin();
}

std::unique_ptr<Plugin> process() {
    return std::make_unique<Process>();
}

} // namespace framework::extensions
