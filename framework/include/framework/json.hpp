// The JSON type every page payload and command answer uses.
#pragma once

#include <nlohmann/json.hpp>

namespace framework {

// Objects keep their insertion order: pages rely on the order of keys.
using Json = nlohmann::ordered_json;

} // namespace framework
