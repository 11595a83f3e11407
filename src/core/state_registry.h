#pragma once
// Managed state: one value per type for the life of the application.

#include <cassert>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace qh {

class StateRegistry {
public:
    // Registers the value of type T; a second registration of the same type is refused.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mu_);
        return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mu_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace qh
