// What a page may load and open, as tables of asks and the answers the policy gives; and the
// names downloads are saved under.
#include "access/download_name.hpp"

#include "framework/page_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using framework::page_policy::Ask;
using framework::page_policy::decide;
using framework::page_policy::Request;
using framework::page_policy::View;

// The page that asks in every table case; blob: URLs are judged against its origin, so the same
// host under http rather than https is refused.
constexpr const char* PAGE = "https://erp.example/vendas";

// after_unused_press says whether the page holds a user press not yet spent; the tables flip it
// for new windows and downloads.
struct Case {
    View view;
    Request request;
    const char* url;
    bool after_unused_press;
    bool allowed;
};

// Each INSTANTIATE below adds one table of cases, and its prefix shows up in the test names.
class PagePolicy : public ::testing::TestWithParam<Case> {};

TEST_P(PagePolicy, Decides) {
    const auto& c = GetParam();
    // The page URL is always PAGE, so the table cases never vary the page that asks.
    auto decision = decide(Ask{c.view, c.request, c.url, PAGE, c.after_unused_press});
    EXPECT_EQ(decision.allowed, c.allowed) << decision.reason;
    // A decision always carries a reason, whether it allows or refuses, and the reason is printed
    // when the expected answer differs.
    EXPECT_FALSE(decision.reason.empty());
}

// Named flags, so each table row reads as a press or no press.
constexpr bool PRESS = true;
constexpr bool NO_PRESS = false;

// A tab shows web pages and the engine's own empty documents, nothing else, however the
// navigation comes (link, script, form, redirect, refresh, history or native code).
INSTANTIATE_TEST_SUITE_P(
    TabNavigation, PagePolicy,
    ::testing::Values(
        Case{View::Tab, Request::Navigation, "https://erp.example/", NO_PRESS, true},
        Case{View::Tab, Request::Navigation, "http://127.0.0.1:8080/x?y#z", NO_PRESS, true},
        Case{View::Tab, Request::Navigation, "HTTPS://ERP.EXAMPLE/", NO_PRESS, true},
        Case{View::Tab, Request::Navigation, "about:blank", NO_PRESS, true},
        Case{View::Tab, Request::Navigation, "about:srcdoc", NO_PRESS, true},
        Case{View::Tab, Request::Navigation, "blob:https://erp.example/0a1b", NO_PRESS, true},
        Case{View::Tab, Request::Navigation, "blob:https://other.example/0a1b", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "blob:http://erp.example/0a1b", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "blob:null/0a1b", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "app://localhost/", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "app://localhost/index.html", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "APP://LOCALHOST/", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "file:///etc/passwd", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "data:text/html,<h1>x</h1>", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "javascript:alert(1)", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "about:config", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "ftp://example.org/", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "mailto:a@b.example", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "view-source:https://erp.example/", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "", NO_PRESS, false},
        Case{View::Tab, Request::Navigation, "not a url", NO_PRESS, false}));

// Native code opens a tab at a web page, and the chrome at the application's own.
INSTANTIATE_TEST_SUITE_P(
    Load, PagePolicy,
    ::testing::Values(
        Case{View::Tab, Request::Load, "https://erp.example/", NO_PRESS, true},
        Case{View::Tab, Request::Load, "http://127.0.0.1:9/", NO_PRESS, true},
        Case{View::Tab, Request::Load, "about:blank", NO_PRESS, false},
        Case{View::Tab, Request::Load, "blob:https://erp.example/0a1b", NO_PRESS, false},
        Case{View::Tab, Request::Load, "javascript:alert(1)", NO_PRESS, false},
        Case{View::Tab, Request::Load, "app://localhost/", NO_PRESS, false},
        Case{View::Tab, Request::Load, "file:///etc/passwd", NO_PRESS, false},
        Case{View::Chrome, Request::Load, "app://localhost/index.html", NO_PRESS, true},
        Case{View::Chrome, Request::Load, "about:blank", NO_PRESS, false},
        Case{View::Chrome, Request::Load, "https://erp.example/", NO_PRESS, false}));

// The chrome shows the application's own pages only.
INSTANTIATE_TEST_SUITE_P(
    ChromeNavigation, PagePolicy,
    ::testing::Values(
        Case{View::Chrome, Request::Navigation, "app://localhost/", NO_PRESS, true},
        Case{View::Chrome, Request::Navigation, "app://localhost/index.html", NO_PRESS, true},
        Case{View::Chrome, Request::Navigation, "about:blank", NO_PRESS, true},
        Case{View::Chrome, Request::Navigation, "about:srcdoc", NO_PRESS, true},
        Case{View::Chrome, Request::Navigation, "app://elsewhere/", NO_PRESS, false},
        Case{View::Chrome, Request::Navigation, "https://erp.example/", NO_PRESS, false},
        Case{View::Chrome, Request::Navigation, "file:///etc/passwd", NO_PRESS, false},
        Case{View::Chrome, Request::Navigation, "data:text/html,x", NO_PRESS, false}));

// A new window opens as a tab: once per press, and only for what a tab may show from native
// code (no blob: of a page, no about:).
INSTANTIATE_TEST_SUITE_P(
    NewWindow, PagePolicy,
    ::testing::Values(
        Case{View::Tab, Request::NewWindow, "https://erp.example/relatorio", PRESS, true},
        Case{View::Tab, Request::NewWindow, "http://127.0.0.1/", PRESS, true},
        Case{View::Tab, Request::NewWindow, "https://erp.example/relatorio", NO_PRESS, false},
        Case{View::Tab, Request::NewWindow, "app://localhost/", PRESS, false},
        Case{View::Tab, Request::NewWindow, "file:///etc/passwd", PRESS, false},
        Case{View::Tab, Request::NewWindow, "about:blank", PRESS, false},
        Case{View::Tab, Request::NewWindow, "blob:https://erp.example/0a1b", PRESS, false},
        Case{View::Tab, Request::NewWindow, "javascript:1", PRESS, false},
        Case{View::Tab, Request::NewWindow, "", PRESS, false},
        Case{View::Chrome, Request::NewWindow, "https://erp.example/", PRESS, false}));

// A download follows a press of its own; the chrome downloads nothing.
INSTANTIATE_TEST_SUITE_P(
    Download, PagePolicy,
    ::testing::Values(
        Case{View::Tab, Request::Download, "https://erp.example/nota.pdf", PRESS, true},
        Case{View::Tab, Request::Download, "blob:https://erp.example/0a1b", PRESS, true},
        Case{View::Tab, Request::Download, "data:text/csv,a;b", PRESS, true},
        Case{View::Tab, Request::Download, "https://erp.example/nota.pdf", NO_PRESS, false},
        Case{View::Tab, Request::Download, "file:///etc/passwd", PRESS, false},
        Case{View::Tab, Request::Download, "app://localhost/index.html", PRESS, false},
        Case{View::Chrome, Request::Download, "https://erp.example/nota.pdf", PRESS, false}));

// Links for the desktop's handler: web, mail and telephone, and from the chrome only.
INSTANTIATE_TEST_SUITE_P(
    OpenExternally, PagePolicy,
    ::testing::Values(
        Case{View::Chrome, Request::OpenExternally, "https://erp.example/ajuda", NO_PRESS, true},
        Case{View::Chrome, Request::OpenExternally, "http://example.org/", NO_PRESS, true},
        Case{View::Chrome, Request::OpenExternally, "mailto:suporte@erp.example", NO_PRESS, true},
        Case{View::Chrome, Request::OpenExternally, "tel:+5511999999999", NO_PRESS, true},
        Case{View::Chrome, Request::OpenExternally, "file:///etc/passwd", NO_PRESS, false},
        Case{View::Chrome, Request::OpenExternally, "app://localhost/", NO_PRESS, false},
        Case{View::Chrome, Request::OpenExternally, "javascript:1", NO_PRESS, false},
        Case{View::Chrome, Request::OpenExternally, "sms:123", NO_PRESS, false},
        Case{View::Tab, Request::OpenExternally, "https://erp.example/ajuda", NO_PRESS, false},
        Case{View::Tab, Request::OpenExternally, "mailto:suporte@erp.example", NO_PRESS, false}));

// A blob of the page's own origin is the page's; without a page to compare, it is no one's.
TEST(PagePolicyBlob, BelongsToThePageThatAsks) {
    // Built without a press flag, which then takes its default value. A blob whose origin matches
    // the asking page is allowed; changing only the page's port makes it a different origin, and
    // an empty page URL matches nothing.
    Ask ask{View::Tab, Request::Navigation, "blob:http://127.0.0.1:8080/0a1b",
            "http://127.0.0.1:8080/pagina"};
    EXPECT_TRUE(decide(ask).allowed);
    ask.page_url = "http://127.0.0.1:8081/pagina";
    EXPECT_FALSE(decide(ask).allowed);
    ask.page_url = "";
    EXPECT_FALSE(decide(ask).allowed);
}

// --- download names ---

using framework::download_name::MAX_NAME_BYTES;
using framework::download_name::numbered;
using framework::download_name::plain_file_name;

// The suggestion is a C string, so raw bytes and control characters can be written into it.
struct NameCase {
    const char* suggested;
    std::string saved;
};

class DownloadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadName, IsAPlainFileName) {
    const auto& c = GetParam();
    // Besides matching the expected name, every result is checked for the invariants: it fits in
    // MAX_NAME_BYTES, has no slash and does not start with a dot. front() needs a non-empty name,
    // which holds because an empty result becomes "download".
    auto name = plain_file_name(c.suggested);
    EXPECT_EQ(name, c.saved);
    EXPECT_LE(name.size(), MAX_NAME_BYTES);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name.front(), '.');
}

// Only the last path part is kept, with both slash and backslash splitting parts, so
// "../.bash_profile" becomes ".bash_profile" and then loses its leading dot. Leading dots and
// spaces go, outer spaces are trimmed, control characters such as newline, tab and escape are
// removed while the printable rest stays, and the raw bytes in the later cases are dropped.
// Anything that leaves nothing becomes "download". The extension itself is not judged, so
// ".desktop" stays.
INSTANTIATE_TEST_SUITE_P(
    Suggestions, DownloadName,
    ::testing::Values(NameCase{"relatorio.pdf", "relatorio.pdf"},
                      NameCase{"Nota fiscal março.pdf", "Nota fiscal março.pdf"},
                      NameCase{"../.bash_profile", "bash_profile"},
                      NameCase{"/tmp/../../escaped.sh", "escaped.sh"},
                      NameCase{"..\\..\\Windows\\evil.exe", "evil.exe"},
                      NameCase{".bashrc", "bashrc"}, NameCase{"...hidden", "hidden"},
                      NameCase{" . .profile", "profile"}, NameCase{"evil.desktop", "evil.desktop"},
                      NameCase{"nota\nfiscal\t.pdf", "notafiscal.pdf"},
                      NameCase{"a\x7f"
                               "b\x1b[31m.txt",
                               "ab[31m.txt"},
                      NameCase{"fatura\xE2\x80\xAE"
                               "fdp.sh",
                               "faturafdp.sh"},
                      NameCase{"nome\xC2\x85.pdf", "nome.pdf"},
                      NameCase{"bad\xff\xfe.pdf", "bad.pdf"},
                      NameCase{"  espaços.pdf  ", "espaços.pdf"}, NameCase{"", "download"},
                      NameCase{".", "download"}, NameCase{"..", "download"},
                      NameCase{"pasta/", "download"}, NameCase{"\x01\x02", "download"}));

TEST(DownloadNameLength, KeepsTheExtensionAndWholeCharacters) {
    std::string long_stem(300, 'a');
    // 300 'a' plus ".pdf" is too long, so the stem is cut and ".pdf" is kept, giving exactly
    // MAX_NAME_BYTES.
    auto name = plain_file_name(long_stem + ".pdf");
    EXPECT_EQ(name.size(), MAX_NAME_BYTES);
    EXPECT_TRUE(name.ends_with("a.pdf"));

    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "ç"; // two bytes each
    name = plain_file_name(accents + ".csv");
    EXPECT_LE(name.size(), MAX_NAME_BYTES);
    EXPECT_TRUE(name.ends_with("ç.csv")) << name;

    // An extension longer than half the room is not worth keeping whole.
    name = plain_file_name("x." + std::string(400, 'e'));
    EXPECT_EQ(name.size(), MAX_NAME_BYTES);
    EXPECT_TRUE(name.starts_with("x.eee"));
}

struct NumberCase {
    const char* name;
    // The number to insert; 0 leaves the name unchanged.
    unsigned n;
    const char* result;
};

class NumberedName : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberedName, PutsTheNumberBeforeTheExtension) {
    const auto& c = GetParam();
    EXPECT_EQ(numbered(c.name, c.n), c.result);
}

// " (n)" goes before the extension; the cases show ".tar.gz" kept together while "v1.2" stays
// whole before ".zip", and a name without a dot simply gets the number at its end.
INSTANTIATE_TEST_SUITE_P(Names, NumberedName,
                         ::testing::Values(NumberCase{"nome.pdf", 0, "nome.pdf"},
                                           NumberCase{"nome.pdf", 1, "nome (1).pdf"},
                                           NumberCase{"nome.pdf", 12, "nome (12).pdf"},
                                           NumberCase{"nome", 2, "nome (2)"},
                                           NumberCase{"backup.tar.gz", 1, "backup (1).tar.gz"},
                                           NumberCase{"v1.2.zip", 3, "v1.2 (3).zip"},
                                           NumberCase{"download", 1, "download (1)"}));

TEST(NumberedNameLength, StaysWithinTheLimit) {
    auto longest = plain_file_name(std::string(300, 'n') + ".pdf");
    // The longest name plus " (123)" is still exactly MAX_NAME_BYTES: the stem gives up the six
    // bytes the suffix needs, and ".pdf" stays.
    auto name = numbered(longest, 123);
    EXPECT_EQ(name.size(), MAX_NAME_BYTES);
    EXPECT_TRUE(name.ends_with("n (123).pdf"));
}

} // namespace
