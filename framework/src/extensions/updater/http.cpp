// HTTP GET for the updater, on libcurl.
#include "extensions/updater/http.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string_view>

namespace framework::updater::http {

namespace {

// Lets a std::unique_ptr free the easy handle with curl_easy_cleanup, so every return path out of
// get releases it.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
// Frees the whole header list with curl_slist_free_all once get returns; the list must outlive
// curl_easy_perform, which reads it.
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Clock = std::chrono::steady_clock;

// State shared by the three callbacks through their user pointer. It lives on get's stack for one
// curl_easy_perform, and its flags tell get which callback ended the transfer.
struct Transfer {
    const Request* request;
    CURL* curl;
    Response response;
    // Starts when the Transfer is built, so the idle timeout also covers connecting and waiting
    // for the first header.
    Clock::time_point last_arrival = Clock::now();
    bool too_large = false;
    bool idle = false;
    bool cancelled = false;
};

// libcurl reports -1 when the server announced no Content-Length; that case, and any error,
// becomes nullopt.
std::optional<std::uint64_t> announced_length(CURL* curl) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

// Counts as arrival only; returning exactly size * count tells libcurl the header was taken, and
// any other value would abort the transfer.
std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->last_arrival = Clock::now();
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->last_arrival = Clock::now();
    const std::size_t bytes = size * count;
    auto& body = transfer->response.body;
    const std::size_t limit = transfer->request->max_body;
    const auto total = announced_length(transfer->curl);
    // With max_body 0 nothing is checked. Otherwise, with a 10 MiB limit, 9 MiB held and a 2 MiB
    // chunk arriving, the total passes the limit and the transfer stops; an announced total over
    // the limit stops it at the first chunk.
    if (limit != 0 && (body.size() + bytes > limit || (total && *total > limit))) {
        transfer->too_large = true;
        // The write error makes curl_easy_perform fail; too_large lets get report the size instead
        // of libcurl's generic message.
        return CURL_WRITEFUNC_ERROR;
    }
    body.insert(body.end(), data, data + bytes);
    if (transfer->request->on_chunk)
        transfer->request->on_chunk(bytes, total);
    return bytes;
}

// libcurl calls this about once a second even while nothing arrives, in every phase of the
// request, so a stuck server or an exiting application ends the transfer within about that.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto* cancel = transfer->request->cancel;
    if (cancel && cancel->load()) {
        transfer->cancelled = true;
        // A nonzero return aborts curl_easy_perform; the flag separates a cancel from an idle
        // stop, both seen by libcurl as the same abort.
        return 1;
    }
    if (Clock::now() - transfer->last_arrival > transfer->request->idle_timeout) {
        transfer->idle = true;
        return 1;
    }
    return 0;
}

// 10485760 gives "10 MiB", 1000 gives "1000 bytes".
std::string size_text(std::size_t bytes) {
    if (bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// 60000 gives "60 seconds", 1500 gives "1500 ms".
std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " seconds";
    return std::to_string(duration.count()) + " ms";
}

} // namespace

// Linear search of the table; a code it lacks, such as 499, comes back as the bare number "499".
std::string status_text(long status) {
    static constexpr std::pair<long, std::string_view> REASONS[] = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, reason] : REASONS)
        if (code == status)
            return std::to_string(status) + " " + std::string(reason);
    return std::to_string(status);
}

Result<Response> get(const Request& request) {
    // The function-local static runs curl_global_init once, even with several threads; a failure
    // is kept, so every later call fails the same way.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        return fail("the HTTP client could not be initialised");
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return fail("the HTTP client could not be initialised");

    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
    Transfer transfer{&request, curl.get(), {}};
    // Zeroed so that error_text[0] shows whether libcurl wrote a message into it.
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    // The same list limits redirects, so a redirect cannot move to a scheme the first request was
    // not allowed.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    // The system sets no proxy: neither configured nor taken from the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_bundle)
        curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_bundle->c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L); // called from worker threads
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    // 0 turns the progress callback on; without it on_progress never runs, and neither cancel nor
    // the idle timeout can stop a transfer.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(handle);
    // The flags are checked before the code because a callback's abort shows up only as a generic
    // libcurl error; cancel comes first, ahead of the size and idle causes.
    if (transfer.cancelled)
        return fail(request.cancelled);
    if (transfer.too_large)
        return fail(request.body_name + " is larger than " + size_text(request.max_body));
    if (transfer.idle)
        return fail("request to " + request.url + " failed: nothing arrived for " +
                    duration_text(request.idle_timeout));
    if (code != CURLE_OK) {
        std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
        return fail("request to " + request.url + " failed: " + detail);
    }
    // Reached only after a complete answer, so a 404 or 500 still succeeds here, carrying its
    // status.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

} // namespace framework::updater::http
