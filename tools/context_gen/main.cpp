// The build step: turns the build configuration, the icons and the front-end folder into the
// generated C++ source of the application context.
#include "generate.hpp"

#include <sodium.h>

#include <iostream>

int main(int argc, char** argv) {
    auto options = context_gen::parse_options(argc, argv);
    if (!options) {
        std::cerr << "context_gen: " << options.error() << "\n" << context_gen::USAGE;
        return 2;
    }
    if (sodium_init() < 0) {
        std::cerr << "context_gen: libsodium cannot start\n";
        return 1;
    }
    if (auto generated = context_gen::generate(*options); !generated) {
        std::cerr << "context_gen: " << generated.error() << "\n";
        return 1;
    }
    return 0;
}
