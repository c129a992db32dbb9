// The build step's pipeline.
#pragma once

#include "options.hpp"

namespace context_gen {

// Reads the inputs, checks them and writes the generated source; nothing is written on failure.
framework::Result<void> generate(const Options& options);

} // namespace context_gen
