#include "lib.hpp"

int main() {
    nuvra_shell_lib::run();
}
