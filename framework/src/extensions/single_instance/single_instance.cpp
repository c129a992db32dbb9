// The single-instance extension: decides at build time whether this launch runs or hands over.
#include "framework/extensions.hpp"

#include "extensions/single_instance/rendezvous.hpp"

#include "framework/support/file_system.hpp"

#include <cstdio>
#include <cstdlib>

namespace framework::extensions {

namespace {

// Decides while the application is built, before any window exists: hand over and end, or
// become the running copy and listen on a worker for later launches.
class SingleInstance final : public Plugin {
  public:
    explicit SingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
    std::string name() const override { return "single-instance"; }

    Result<void> initialize(const AppHandle& app, const Json*) override {
        auto path =
            single_instance::socket_path(app.context().identifier, std::getenv("XDG_RUNTIME_DIR"));
        auto message = single_instance::encode_message(
            single_instance::current_working_directory_utf8(), own_command_line());
        guard_ = std::make_shared<single_instance::Guard>(
            single_instance::Guard::acquire(path, message));
        switch (guard_->decision()) {
        case single_instance::Decision::HandedOver:
            std::fflush(nullptr);
            std::_Exit(0);
        case single_instance::Decision::BecameRunningCopy:
            app.spawn([guard = guard_, callback = callback_, app] {
                guard->serve([&](single_instance::Message message) {
                    if (callback)
                        callback(app, std::move(message.args),
                                 std::move(message.working_directory));
                });
            });
            break;
        case single_instance::Decision::StartedWithoutListening:
            break;
        }
        return {};
    }

    void on_exit(const AppHandle&) override {
        if (!guard_)
            return;
        guard_->shutdown();
        guard_->release();
    }

  private:
    SecondInstanceCallback callback_;
    std::shared_ptr<single_instance::Guard> guard_;
};

} // namespace

std::unique_ptr<Plugin> single_instance(SecondInstanceCallback callback) {
    return std::make_unique<SingleInstance>(std::move(callback));
}

} // namespace framework::extensions
