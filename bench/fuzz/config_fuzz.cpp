// Any text either is rejected with a reason, or reads as a record whose written form reads
// back as the same record and is written again byte for byte the same.
#include "config.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool same_size(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

bool same(const config::AppConfig& a, const config::AppConfig& b) {
    return a.app == b.app && same_size(a.window.width, b.window.width) &&
           same_size(a.window.height, b.window.height) &&
           a.window.remember_size == b.window.remember_size && a.behavior == b.behavior &&
           a.chrome == b.chrome;
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "config_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = config::parse_config(text);
    if (!parsed) {
        if (parsed.error().empty())
            broken("rejection without a reason");
        return 0;
    }
    auto written = config::config_to_toml(*parsed);
    if (!written)
        broken("a record read from text cannot be written");
    auto reread = config::parse_config(*written);
    if (!reread)
        broken("the written form does not read back");
    if (!same(*parsed, *reread))
        broken("the written form reads back as another record");
    auto rewritten = config::config_to_toml(*reread);
    if (!rewritten || *rewritten != *written)
        broken("writing is not stable");
    return 0;
}
