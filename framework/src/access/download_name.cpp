// Plain file names for downloads, and their numbered forms.
#include "access/download_name.hpp"

#include "framework/support/utf8.hpp"

#include <string>

namespace framework::download_name {

namespace {

// Control characters, and the invisible marks that turn text around: a name made to read
// "fatura.pdf" while it ends in ".sh" must not pass.
bool is_hidden_or_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF ||
           c == 0xFFFD;
}

// Where the extension begins: ".pdf", ".tar.gz"; the end when the name has none. A name's
// first character never starts one.
std::size_t extension_start(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return name.size();
    auto before = name.substr(0, dot);
    if (before.size() > 4 && before.ends_with(".tar"))
        return dot - 4;
    return dot;
}

// The name cut to `limit` bytes, the extension kept whole when it is short enough.
std::string fit(std::string_view stem, std::string_view extension, std::size_t limit) {
    if (extension.size() > limit / 2) {
        std::string whole(stem);
        whole += extension;
        return std::string(utf8_prefix(whole, limit));
    }
    std::string out(utf8_prefix(stem, limit - extension.size()));
    out += extension;
    return out;
}

} // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string plain_file_name(std::string_view suggested) {
    auto cut = suggested.find_last_of("/\\");
    auto last = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
    std::string kept;
    for (char32_t c : decode_utf8(last))
        if (!is_hidden_or_control(c))
            append_utf8(kept, c);
    std::string_view name = trim_white_space(kept);
    while (!name.empty() && (name.front() == '.' || is_white_space(name.front())))
        name.remove_prefix(1);
    name = trim_white_space(name);
    if (name.empty())
        return std::string(FALLBACK_NAME);
    auto at = extension_start(name);
    return fit(name.substr(0, at), name.substr(at), MAX_NAME_BYTES);
}

std::string numbered(std::string_view name, unsigned n) {
    if (n == 0)
        return std::string(name);
    auto at = extension_start(name);
    std::string mark = " (" + std::to_string(n) + ")";
    std::string extension = mark + std::string(name.substr(at));
    return fit(name.substr(0, at), extension, MAX_NAME_BYTES);
}

} // namespace framework::download_name
