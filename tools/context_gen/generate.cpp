#include "generate.hpp"

#include "asset_table.hpp"
#include "build_config.hpp"
#include "capabilities.hpp"
#include "emit.hpp"
#include "icon.hpp"

#include <fstream>

namespace context_gen {

using framework::fail;
using framework::Result;

namespace {

// Write beside the target and rename, so a failed run never leaves a half-written source.
Result<void> write_atomically(const std::filesystem::path& path, const std::string& content) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), error);
    const auto temporary = fs::path(path.string() + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            return fail("cannot write " + temporary.string());
        }
    }
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return fail("cannot write " + path.string() + ": " + error.message());
    }
    return {};
}

} // namespace

Result<void> generate(const Options& options) {
    auto config = read_build_config(options.config, options.settings);
    if (!config)
        return fail(config.error());

    const auto base = options.config.parent_path();
    auto icon = decode_window_icon(base, config->icons);
    if (!icon)
        return fail(icon.error());

    const auto dist = options.dist ? *options.dist : base / config->frontend_dist;
    auto assets = pack_front_end(dist.lexically_normal());
    if (!assets)
        return fail(assets.error());

    auto catalogue = read_catalogue(options.permissions);
    if (!catalogue)
        return fail(catalogue.error());
    const auto capabilities = options.capabilities ? *options.capabilities : base / "capabilities";
    auto access = compile_capabilities(capabilities, *catalogue, options.settings);
    if (!access)
        return fail(access.error());

    const ContextData data{std::move(*config), std::move(*icon), std::move(*assets),
                           std::move(*catalogue), std::move(*access)};
    return write_atomically(options.output, emit_context_source(data, options.entry_namespace));
}

} // namespace context_gen
