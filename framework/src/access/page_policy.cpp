// The decision table of what a page may load and open, by view and request.
#include "framework/page_policy.hpp"

#include "framework/acl.hpp"
#include "framework/url/url.hpp"

#include <algorithm>
#include <initializer_list>

namespace framework::page_policy {

namespace {

Decision allow(std::string_view reason) {
    return {true, reason};
}
Decision refuse(std::string_view reason) {
    return {false, reason};
}

// The URL's scheme, empty when it does not parse.
std::string scheme_of(std::string_view url) {
    auto parsed = url::parse(url);
    return parsed ? parsed->scheme() : std::string();
}

bool one_of(std::string_view scheme, std::initializer_list<std::string_view> schemes) {
    return std::ranges::find(schemes, scheme) != schemes.end();
}

// A blob: document belongs to the origin that made it: the page's own is as good as the page.
bool blob_of_page_origin(std::string_view url, std::string_view page_url) {
    auto blob = url::parse(url);
    auto page = url::parse(page_url);
    return blob && page && blob->scheme() == "blob" && blob->origin() != "null" &&
           blob->origin() == page->origin();
}

// --- the rules ---

// The engine's own empty documents, and the inline documents of frames.
bool is_engine_document(std::string_view url) {
    return url == "about:blank" || url == "about:srcdoc";
}

Decision chrome_navigation(const Ask& ask) {
    if (is_app_origin_url(ask.url))
        return allow("the chrome shows the application's own pages");
    if (is_engine_document(ask.url))
        return allow("an empty document of the engine");
    return refuse("the chrome shows only the application's own pages");
}

Decision chrome_load(const Ask& ask) {
    if (is_app_origin_url(ask.url))
        return allow("the chrome shows the application's own pages");
    return refuse("the chrome shows only the application's own pages");
}

// A tab is opened at a web page; the engine's empty documents and the page's blobs come only
// from the page itself.
Decision tab_load(const Ask& ask) {
    if (one_of(scheme_of(ask.url), {"http", "https"}))
        return allow("a tab shows web pages");
    return refuse("a tab shows only http and https pages");
}

Decision tab_navigation(const Ask& ask) {
    auto scheme = scheme_of(ask.url);
    if (one_of(scheme, {"http", "https"}))
        return allow("a tab shows web pages");
    if (is_engine_document(ask.url))
        return allow("an empty document of the engine");
    if (scheme == "blob" && blob_of_page_origin(ask.url, ask.page_url))
        return allow("a document the page's own origin made");
    return refuse("a tab shows only http and https pages");
}

// A new window opens as a new tab, loaded from native code.
Decision tab_new_window(const Ask& ask) {
    if (!ask.after_unused_press)
        return refuse("a new window needs a press of its own");
    if (!tab_load(ask).allowed)
        return refuse("a new window opens as a tab, which shows only http and https pages");
    return allow("opens as a new tab");
}

Decision tab_download(const Ask& ask) {
    if (!ask.after_unused_press)
        return refuse("a download needs a press of its own");
    if (!one_of(scheme_of(ask.url), {"http", "https", "blob", "data"}))
        return refuse("only web content is downloaded");
    return allow("saved into the download folder");
}

Decision chrome_new_window(const Ask&) {
    return refuse("the chrome opens links outside, through the URL opener");
}

Decision chrome_download(const Ask&) {
    return refuse("the chrome downloads nothing");
}

Decision chrome_open_externally(const Ask& ask) {
    auto scheme = scheme_of(ask.url) + ":";
    if (std::ranges::find(EXTERNALLY_OPENED_SCHEMES, scheme) != EXTERNALLY_OPENED_SCHEMES.end())
        return allow("a link for the desktop's default handler");
    return refuse("only web, mail and telephone links open outside");
}

Decision tab_open_externally(const Ask&) {
    return refuse("a tab page opens nothing outside the application");
}

struct Row {
    View view;
    Request request;
    Decision (*rule)(const Ask&);
};

// clang-format off
constexpr Row TABLE[] = {
    // view         request                     rule
    {View::Chrome,  Request::Load,              chrome_load},
    {View::Chrome,  Request::Navigation,        chrome_navigation},
    {View::Chrome,  Request::NewWindow,         chrome_new_window},
    {View::Chrome,  Request::Download,          chrome_download},
    {View::Chrome,  Request::OpenExternally,    chrome_open_externally},
    {View::Tab,     Request::Load,              tab_load},
    {View::Tab,     Request::Navigation,        tab_navigation},
    {View::Tab,     Request::NewWindow,         tab_new_window},
    {View::Tab,     Request::Download,          tab_download},
    {View::Tab,     Request::OpenExternally,    tab_open_externally},
};
// clang-format on

} // namespace

Decision decide(const Ask& ask) {
    for (const auto& row : TABLE)
        if (row.view == ask.view && row.request == ask.request)
            return row.rule(ask);
    return refuse("no rule allows it");
}

} // namespace framework::page_policy
