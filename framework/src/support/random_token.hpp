// Unguessable tokens for the bridge: a view's secret, a document's token.
#pragma once

#include <string>

namespace framework {

// 32 lowercase hex digits (128 bits) from the system's random source.
std::string random_hex_token();

} // namespace framework
