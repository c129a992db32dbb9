// libcurl, opened when the updater first needs it rather than at start-up: the library and what
// it pulls in (TLS, LDAP, SSH, RTMP libraries) cost the process start some 10 ms of loading and
// relocation before the window could appear. These are the libcurl functions http.cpp calls,
// each handing over to the library's own on first use.
#define CURL_DISABLE_TYPECHECK // the definitions below, not the header's checking macros
#include "support/library_on_demand.hpp"

#include <curl/curl.h>

#include <cstdarg>

namespace {
constexpr char LIBCURL[] = "libcurl.so.4";

template <class Function> Function* curl_function(const char* name) {
    return framework::function_on_demand<Function, LIBCURL>(name);
}
} // namespace

// Every use starts here (http.cpp checks it first), so a missing library fails the request
// and never reaches the functions below.
FORWARD_ON_DEMAND(LIBCURL, CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
FORWARD_ON_DEMAND(LIBCURL, CURL*, curl_easy_init, (), (), nullptr)
FORWARD_ON_DEMAND(LIBCURL, void, curl_easy_cleanup, (CURL * curl), (curl), void())
FORWARD_ON_DEMAND(LIBCURL, CURLcode, curl_easy_perform, (CURL * curl), (curl), CURLE_FAILED_INIT)
FORWARD_ON_DEMAND(LIBCURL, const char*, curl_easy_strerror, (CURLcode code), (code),
                  "libcurl is not available")
FORWARD_ON_DEMAND(LIBCURL, curl_slist*, curl_slist_append, (curl_slist * list, const char* text),
                  (list, text), nullptr)
FORWARD_ON_DEMAND(LIBCURL, void, curl_slist_free_all, (curl_slist * list), (list), void())

// The two variadic functions are forwarded by hand.
// The option's number tells the type of its one argument.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    static auto* real = curl_function<CURLcode(CURL*, CURLoption, ...)>("curl_easy_setopt");
    if (!real)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = real(curl, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        code = real(curl, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        code = real(curl, option, va_arg(arguments, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        code = real(curl, option, va_arg(arguments, curl_off_t));
    else
        code = real(curl, option, va_arg(arguments, void*));
    va_end(arguments);
    return code;
}

// Every piece of information is written through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    static auto* real = curl_function<CURLcode(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
    if (!real)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    CURLcode code = real(curl, info, va_arg(arguments, void*));
    va_end(arguments);
    return code;
}
