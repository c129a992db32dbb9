// The build step's pipeline: read, check, pack, emit, write.
#include "generate.hpp"

#include "asset_table.hpp"
#include "build_config.hpp"
#include "capabilities.hpp"
#include "emit.hpp"
#include "icon.hpp"

#include "framework/support/file_system.hpp"

namespace context_gen {

using framework::fail;
using framework::Result;

namespace {

// Replaced atomically, so a failed run never leaves a half-written source.
Result<void> write_output(const std::filesystem::path& path, const std::string& content) {
    // Errors from creating the folder are not reported here; only the result of replace_file
    // decides whether the step succeeds.
    std::error_code ignored;
    // A bare file name has no parent path, so no folder is created and the output lands in the
    // working directory.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ignored);
    if (auto written = framework::replace_file(path, content); !written)
        return fail("cannot write " + path.string() + ": " + written.error());
    return {};
}

} // namespace

// Each stage returns on its first failure, in the order configuration, icon, front end, catalogue,
// capabilities; the output is written only after all of them succeed.
Result<void> generate(const Options& options) {
    auto config = read_build_config(options.config, options.settings);
    if (!config)
        return fail(config.error());

    // The icons, the front-end folder and the default capabilities folder are resolved against the
    // configuration file's folder, e.g. --config app/app.json with frontend_dist "dist" gives
    // app/dist.
    const auto base = options.config.parent_path();
    auto icon = decode_window_icon(base, config->icons);
    if (!icon)
        return fail(icon.error());

    // An explicit --dist replaces the configured folder; lexical normalisation drops "." and ".."
    // segments before packing.
    const auto dist = options.dist ? *options.dist : base / config->frontend_dist;
    auto assets = pack_front_end(dist.lexically_normal());
    if (!assets)
        return fail(assets.error());

    auto catalogue = read_catalogue(options.permissions);
    if (!catalogue)
        return fail(catalogue.error());
    const auto capabilities = options.capabilities ? *options.capabilities : base / "capabilities";
    // The catalogue must be read first because capability compilation checks against it; the build
    // settings are passed along too.
    auto access = compile_capabilities(capabilities, *catalogue, options.settings);
    if (!access)
        return fail(access.error());

    // The checked results are moved into the data, so the Result objects are not touched
    // afterwards.
    const ContextData data{std::move(*config), std::move(*icon), std::move(*assets),
                           std::move(*catalogue), std::move(*access)};
    return write_output(options.output, emit_context_source(data, options.entry_namespace));
}

} // namespace context_gen
