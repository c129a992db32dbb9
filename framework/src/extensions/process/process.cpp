// The process extension ("process:"): exit and restart asked for by a page.
#include "framework/extensions.hpp"

namespace framework::extensions {

namespace {

class Process final : public Plugin {
  public:
    std::string name() const override { return "process"; }
    bool handle(const AppHandle& app, Invoke& invoke) override {
        if (invoke.command == "process:exit") {
            auto code = invoke.i64_arg("code");
            // The call is resolved first, so the page has its answer before the exit is asked for.
            invoke.responder.resolve(nullptr);
            // When no code can be read it exits with 0; otherwise the 64-bit value is cast to int.
            app.exit(code ? static_cast<int>(*code) : 0);
            return true;
        }
        if (invoke.command == "process:restart") {
            invoke.responder.resolve(nullptr);
            app.restart();
            return true;
        }
        // Other commands are not handled here.
        return false;
    }
};

} // namespace

std::unique_ptr<Plugin> process() {
    return std::make_unique<Process>();
}

} // namespace framework::extensions
