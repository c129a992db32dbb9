// Unguessable tokens from the system's random source.
#include "support/random_token.hpp"

#include <cstdint>
#include <random>

namespace framework {

std::string random_hex_token() {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::random_device device;
    std::string token;
    token.reserve(32);
    static_assert(sizeof(std::random_device::result_type) >= 4);
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = device(); // eight hex digits' worth
        for (int digit = 0; digit < 8; ++digit, bits >>= 4)
            token.push_back(DIGITS[bits & 0xf]);
    }
    return token;
}

} // namespace framework
