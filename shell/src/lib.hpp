#pragma once

namespace nuvra_shell_lib {

// Starts the shell and runs the event loop; the process ends from inside it.
void run();

} // namespace nuvra_shell_lib
