#pragma once

#include "framework/result.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace framework::updater::http {

struct Request {
    std::string url;
    std::string accept;
    std::string user_agent;
    std::optional<std::string> ca_bundle; // a PEM file trusted instead of the system's
    std::string protocols = "https";      // schemes allowed, redirects included
    std::size_t max_body = 0;             // bytes; 0 for no limit
    std::string body_name = "the answer"; // how a body over max_body is named in the error
    // A server that sends nothing for this long, from the request on, fails the request.
    std::chrono::milliseconds idle_timeout{60000};
    // Set from another thread to abort the transfer; the request then fails with `cancelled`.
    const std::atomic<bool>* cancel = nullptr;
    std::string cancelled = "the request was cancelled";
    // Called per received chunk with its size and the announced total, when known.
    std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk;
};

struct Response {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// One GET with TLS verification on; fails only when no HTTP answer arrived in full.
Result<Response> get(const Request& request);

// "404 Not Found": the code and its standard reason phrase, when it has one.
std::string status_text(long status);

} // namespace framework::updater::http
