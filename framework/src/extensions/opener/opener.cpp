// The URL opener extension ("opener:"): links opened with the desktop's default handler, and a
// file shown in its folder.
#include "framework/extensions.hpp"

#include "app/app_core.hpp"
#include "bridge/page_scripts.hpp"

#include <algorithm>

namespace framework::extensions {

namespace {

// Whether the opener's allow list (the access table's global scope, values {"url": glob}) holds
// a glob matching the URL's whole text, and no deny value does.
bool url_allowed(const AppHandle& app, const std::string& url) {
    const auto* scope = app.context().authority.global_scope("opener");
    if (!scope)
        return false;
    const auto matches = [&](const Json& value) {
        return value.is_object() && value.contains("url") && value["url"].is_string() &&
               glob_match(value["url"].get<std::string>(), url);
    };
    return std::ranges::any_of(scope->allow, matches) && std::ranges::none_of(scope->deny, matches);
}

class UrlOpener final : public Plugin {
  public:
    std::string name() const override { return "opener"; }
    std::vector<std::string> page_scripts() const override {
        return {std::string(page_scripts::link_opener_js)};
    }
    bool handle(const AppHandle& app, Invoke& invoke) override {
        if (invoke.command == "opener:open_url") {
            auto url = invoke.string_arg("url");
            if (!url) {
                invoke.responder.reject(url.error());
                return true;
            }
            if (!url_allowed(app, *url)) {
                invoke.responder.reject("Not allowed to open url " + *url);
                return true;
            }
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
            auto shown = AppCore::of(app)->run_on_main_thread_and_wait<bool>([&]() -> Result<bool> {
                auto revealed = AppCore::of(app)->runtime().reveal_item(*path);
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
        return false;
    }
};

} // namespace

std::unique_ptr<Plugin> url_opener() {
    return std::make_unique<UrlOpener>();
}

} // namespace framework::extensions
