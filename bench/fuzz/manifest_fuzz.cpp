// Any text either is refused with a reason, or reads as a manifest whose version writes back
// as text that parses to the same version; text past the size bound is always refused. Inputs
// nested tens of thousands deep (manifest.seed, -max_len in manifest.options) are refused before
// any tree is built, so neither the reader nor this harness runs out of stack on them.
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
    if (size > framework::updater::MAX_MANIFEST_BYTES) {
        std::fputs("manifest_fuzz: a manifest past the size bound was read\n", stderr);
        std::abort();
    }
    auto again = framework::SemVer::parse(manifest->version.to_string());
    if (!again || !(*again == manifest->version) || again->build != manifest->version.build) {
        std::fputs("manifest_fuzz: the version does not survive its written form\n", stderr);
        std::abort();
    }
    return 0;
}
