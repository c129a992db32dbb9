// The name a download is saved under: the page's suggestion reduced to a plain file name, and
// the numbered forms that keep it from replacing a file already there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace framework::download_name {

// The longest name most Linux file systems take, in bytes.
inline constexpr std::size_t MAX_NAME_BYTES = 255;
// What a download is called when nothing of its suggestion is left.
inline constexpr std::string_view FALLBACK_NAME = "download";

// The last part of the suggestion after any "/" or "\", without control characters, invalid
// UTF-8 and leading dots or blanks, shortened to MAX_NAME_BYTES with its extension kept.
std::string plain_file_name(std::string_view suggested);

// The text cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes);

// The n-th other choice for a plain name: "nome (n).pdf", "nome (n).tar.gz"; n = 0 is the
// name itself. The result is never longer than MAX_NAME_BYTES.
std::string numbered(std::string_view name, unsigned n);

} // namespace framework::download_name
