// Result<T>: expected failures as values with a display text.
#pragma once

#include <expected>
#include <string>

namespace framework {

// Expected failures travel as values carrying a display text.
template <class T> using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

} // namespace framework
