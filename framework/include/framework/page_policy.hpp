// What a page may load and what it may open: one decision, with its reason, for each kind of
// view and each kind of request. The runtime asks before it lets the engine go on.
#pragma once

#include <array>
#include <string_view>

namespace framework::page_policy {

// A window's own view shows the application's pages from the app origin (the chrome); a child
// view shows web pages (a tab).
enum class View { Chrome, Tab };

enum class Request {
    Load,           // native code loads the URL into the view (a new tab, the home page)
    Navigation,     // a document of the view, or one of its frames, is about to load the URL
    NewWindow,      // the page asks for a window (window.open, a link with a target)
    Download,       // the engine is about to save the URL's response as a file
    OpenExternally, // a link handed to the desktop's default handler (the URL opener)
};

struct Ask {
    View view = View::Tab;
    Request request = Request::Navigation;
    std::string_view url;      // what is asked for
    std::string_view page_url; // the page that asks, as the view shows it now
    // A press of a key or button in the view that no earlier window or download has used
    // (NewWindow and Download only).
    bool after_unused_press = false;
};

struct Decision {
    bool allowed = false;
    std::string_view reason; // a few words, for readers and tests; never shown to users
};

Decision decide(const Ask& ask);

// The schemes the URL opener's link script hands to the desktop, as the script reads them.
inline constexpr std::array<std::string_view, 4> EXTERNALLY_OPENED_SCHEMES{
    "http:", "https:", "mailto:", "tel:"};

} // namespace framework::page_policy
