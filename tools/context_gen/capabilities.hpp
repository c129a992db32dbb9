// The build step's access compiler: the permission catalogue and the capabilities, resolved
// into the access table.
#pragma once

#include "build_config.hpp"

#include "framework/acl.hpp"

#include <filesystem>
#include <vector>

namespace context_gen {

// Reads every permission manifest ("<name>.json") of the catalogue folder, in name order.
framework::Result<std::vector<framework::PermissionManifest>>
read_catalogue(const std::filesystem::path& folder);

// Resolves every capability definition of the folder, in file-name order, against the
// catalogue into the access table; placeholders take their build settings. A failure names
// the file it comes from.
framework::Result<framework::AccessTableSource>
compile_capabilities(const std::filesystem::path& folder,
                     const std::vector<framework::PermissionManifest>& catalogue,
                     const Settings& settings);

} // namespace context_gen
