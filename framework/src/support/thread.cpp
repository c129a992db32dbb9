// Named, detached threads for work that runs for the life of the process.
#include "framework/support/thread.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

namespace framework {

namespace {

// The kernel keeps at most 15 bytes of a thread's name and refuses a longer one.
constexpr std::size_t THREAD_NAME_LIMIT = 15;

} // namespace

Result<void> spawn_named_thread(std::string_view name, std::function<void()> body) {
    std::thread thread;
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error& error) {
        return fail(std::string("unable to start thread ") + std::string(name) + ": " +
                    error.what());
    }
    // Named before it is detached, so the name is in place when this returns.
    std::string shown(name.substr(0, THREAD_NAME_LIMIT));
    pthread_setname_np(thread.native_handle(), shown.c_str());
    thread.detach();
    return {};
}

} // namespace framework
