// Any text either is refused with a reason, or reads as a manifest whose version writes back
// as text that parses to the same version.
#include "extensions/updater/manifest.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = framework::updater::read_manifest(text);
    if (!manifest) {
        if (manifest.error().empty()) {
            std::fputs("manifest_fuzz: a refusal without a reason\n", stderr);
            std::abort();
        }
        return 0;
    }
    auto again = framework::SemVer::parse(manifest->version.to_string());
    if (!again || !(*again == manifest->version) || again->build != manifest->version.build) {
        std::fputs("manifest_fuzz: the version does not survive its written form\n", stderr);
        std::abort();
    }
    return 0;
}
