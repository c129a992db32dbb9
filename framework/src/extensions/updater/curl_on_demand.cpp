// libcurl, opened when the updater first needs it rather than at start-up: the library and what
// it pulls in (TLS, LDAP, SSH, RTMP libraries) cost the process start some 10 ms of loading and
// relocation before the window could appear. These are the libcurl functions http.cpp calls,
// each handing over to the library's own on first use.
#define CURL_DISABLE_TYPECHECK // the definitions below, not the header's checking macros
#include <curl/curl.h>

#include <cstdarg>
#include <dlfcn.h>

namespace {

constexpr const char* LIBCURL = "libcurl.so.4";

void* libcurl() {
    static void* handle = dlopen(LIBCURL, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <class Function> Function* curl_function(const char* name) {
    void* handle = libcurl();
    return handle ? reinterpret_cast<Function*>(dlsym(handle, name)) : nullptr;
}

} // namespace

// Every use starts here (http.cpp checks it first), so a missing library fails the request
// and never reaches the functions below.
extern "C" CURLcode curl_global_init(long flags) {
    static auto* real = curl_function<CURLcode(long)>("curl_global_init");
    return real ? real(flags) : CURLE_FAILED_INIT;
}

extern "C" CURL* curl_easy_init() {
    static auto* real = curl_function<CURL*()>("curl_easy_init");
    return real ? real() : nullptr;
}

extern "C" void curl_easy_cleanup(CURL* curl) {
    static auto* real = curl_function<void(CURL*)>("curl_easy_cleanup");
    if (real)
        real(curl);
}

extern "C" CURLcode curl_easy_perform(CURL* curl) {
    static auto* real = curl_function<CURLcode(CURL*)>("curl_easy_perform");
    return real ? real(curl) : CURLE_FAILED_INIT;
}

extern "C" const char* curl_easy_strerror(CURLcode code) {
    static auto* real = curl_function<const char*(CURLcode)>("curl_easy_strerror");
    return real ? real(code) : "libcurl is not available";
}

extern "C" curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    static auto* real = curl_function<curl_slist*(curl_slist*, const char*)>("curl_slist_append");
    return real ? real(list, text) : nullptr;
}

extern "C" void curl_slist_free_all(curl_slist* list) {
    static auto* real = curl_function<void(curl_slist*)>("curl_slist_free_all");
    if (real)
        real(list);
}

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
