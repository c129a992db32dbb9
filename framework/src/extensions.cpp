// The URL opener, process and updater extensions.
#include "framework/extensions.hpp"

#include "page_scripts.hpp"
#include "updater/plugin.hpp"

#include <array>

namespace framework::extensions {

namespace {

// The opener's default allow list: whole-text globs.
constexpr std::array<std::string_view, 4> OPENER_ALLOW_LIST = {"mailto:*", "tel:*", "http://*",
                                                               "https://*"};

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
            bool allowed = false;
            for (auto pattern : OPENER_ALLOW_LIST)
                allowed = allowed || glob_match(pattern, *url);
            if (!allowed) {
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
        return false;
    }
};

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

std::unique_ptr<Plugin> updater() {
    return updater::make_plugin();
}

std::unique_ptr<Plugin> process() {
    return std::make_unique<Process>();
}

} // namespace framework::extensions
