// Plays a launch of the application against the rendezvous named by SINGLE_INSTANCE_IDENTIFIER
// under $XDG_RUNTIME_DIR, sending its own working directory and command line.
// Exit status: 0 handed over, 10 became the running copy, 11 started without listening.
#include "extensions/single_instance/rendezvous.hpp"

#include "framework/support/file_system.hpp"

#include <cstdlib>

namespace si = framework::single_instance;

int main() {
    const char* identifier = std::getenv("SINGLE_INSTANCE_IDENTIFIER");
    if (identifier == nullptr) {
        return 2;
    }
    const si::Guard guard = si::Guard::acquire(
        si::socket_path(identifier, std::getenv("XDG_RUNTIME_DIR")),
        si::encode_message(si::current_working_directory_utf8(), framework::own_command_line()));
    switch (guard.decision()) {
    case si::Decision::HandedOver:
        return 0;
    case si::Decision::BecameRunningCopy:
        return 10;
    case si::Decision::StartedWithoutListening:
        return 11;
    }
    return 3;
}
