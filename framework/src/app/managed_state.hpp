// Managed state: one value per type, registered once and looked up on every use.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace framework {

class ManagedState {
  public:
    // False when a value of that type is registered already; the first one stays.
    bool manage(std::type_index type, std::shared_ptr<void> value) {
        std::lock_guard lock(mutex_);
        return values_.emplace(type, std::move(value)).second;
    }
    std::shared_ptr<void> get(std::type_index type) const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(type);
        return it == values_.end() ? nullptr : it->second;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

} // namespace framework
