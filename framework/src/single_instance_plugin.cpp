/*
 * Builds a plugin named "single-instance" that holds a caller's second-instance callback;
 * single_instance() is the factory, moving the callback into a heap-allocated SingleInstance
 * returned as a Plugin.
 */
#include "framework/extensions.hpp"

namespace framework::extensions {

namespace {

class SingleInstance final : public Plugin {
  public:
    explicit SingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
    std::string name() const override { return "single-instance"; }

  private:
    SecondInstanceCallback callback_;
};

} // namespace

std::unique_ptr<Plugin> single_instance(SecondInstanceCallback callback) {
    return std::make_unique<SingleInstance>(std::move(callback));
}

} // namespace framework::extensions
