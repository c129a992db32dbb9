// Writing config.toml in its exact form: the sections and keys in the file's order, strings
// escaped, sizes that read back as the same value.
#pragma once

#include "config.hpp"

#include "framework/result.hpp"

#include <string>

namespace config {

// The default file writes whole sizes as integers ("width = 1280"); a saved file keeps them
// floats, so the key reads back as the type it was written as.
enum class Form { Saved, DefaultFile };

// Fails only for a string that is not UTF-8, which TOML cannot carry.
framework::Result<std::string> write_config(AppConfig config, Form form);

} // namespace config
