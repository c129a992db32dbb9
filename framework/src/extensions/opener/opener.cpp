// The URL opener extension ("opener:"): links opened with the desktop's default handler, and a
// file shown in its folder.
#include "framework/extensions.hpp"

#include "app/app_core.hpp"
#include "bridge/page_scripts.hpp"

#include "framework/page_policy.hpp"

#include <algorithm>

namespace framework::extensions {

namespace {

// The link script, told which schemes the page policy hands to the desktop.
std::string link_opener_script() {
    std::string schemes;
    for (auto scheme : page_policy::EXTERNALLY_OPENED_SCHEMES)
        schemes += (schemes.empty() ? "" : " ") + std::string(scheme);
    std::string script(page_scripts::link_opener_js);
    const std::string_view mark = "@@OPENABLE_SCHEMES@@";
    script.replace(script.find(mark), mark.size(), schemes);
    return script;
}

// Whether the page policy lets the calling view open the URL outside, the opener's allow list
// (the access table's global scope, values {"url": glob}) holds a glob matching the URL's whole
// text, and no deny value does.
bool url_allowed(const AppHandle& app, const CallSite& site, const std::string& url) {
    // A window's own view carries its window's label.
    auto view = site.webview_label == site.window_label ? page_policy::View::Chrome
                                                        : page_policy::View::Tab;
    if (!page_policy::decide({view, page_policy::Request::OpenExternally, url, site.url}).allowed)
        return false;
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
    std::vector<std::string> page_scripts() const override { return {link_opener_script()}; }
    bool handle(const AppHandle& app, Invoke& invoke) override {
        if (invoke.command == "opener:open_url") {
            auto url = invoke.string_arg("url");
            if (!url) {
                invoke.responder.reject(url.error());
                return true;
            }
            if (!url_allowed(app, invoke.site, *url)) {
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
