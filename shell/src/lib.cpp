#include "lib.hpp"

namespace nuvra_shell_lib {

void run() {}

} // namespace nuvra_shell_lib
