// Shared libraries opened on first use rather than at start-up, where loading and relocating
// them would delay the window: each function the program calls is defined here under the
// library's own name, and hands over to the library's definition the first time it is called.
// Without the library the stand-in answers a fixed failure, so the caller's request fails.
#pragma once

#include <dlfcn.h>

namespace framework {

// The library, opened once by the first caller; null when it cannot be opened.
template <const char* SONAME> void* library_on_demand() {
    static void* const handle = dlopen(SONAME, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// One function of the library; null without the library or the symbol.
template <class Function, const char* SONAME> Function* function_on_demand(const char* name) {
    void* handle = library_on_demand<SONAME>();
    return handle ? reinterpret_cast<Function*>(dlsym(handle, name)) : nullptr;
}

} // namespace framework

// Defines `name` with C linkage: its result type, parameters, the arguments passed on, and what
// it answers without the library.
#define FORWARD_ON_DEMAND(soname, result, name, parameters, arguments, without_library)            \
    extern "C" result name parameters {                                                            \
        static auto* const real = framework::function_on_demand<result parameters, soname>(#name); \
        return real ? real arguments : without_library;                                            \
    }
