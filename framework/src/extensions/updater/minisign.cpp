// The minisign public-key and signature formats, verified with libsodium.
#include "extensions/updater/minisign.hpp"

#include "framework/support/utf8.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace framework::updater::minisign {

namespace {

// A comment line must start with its prefix; the trusted comment's prefix is stripped before it is
// signed over and returned.
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Both limits count the line together with its newline, so an untrusted comment may hold at most
// 1023 bytes.
constexpr std::size_t COMMENT_MAX_BYTES = 1024;
constexpr std::size_t TRUSTED_COMMENT_MAX_BYTES = 8192;
// Algorithm tag (2 bytes), key id (8), then the Ed25519 public key (32) or signature (64).
constexpr std::size_t PUBLIC_KEY_BYTES = 2 + 8 + 32;
constexpr std::size_t SIGNATURE_BYTES = 2 + 8 + 64;
constexpr std::size_t GLOBAL_SIGNATURE_BYTES = 64;

// The local static makes sodium_init run once, even with several threads; its result is kept, so a
// failed initialisation is never retried.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Splits off one line ended by "\n" (a "\r" before it is dropped); nothing when no line ends.
std::optional<std::string_view> take_line(std::string_view& text, bool final_line = false) {
    // Example: "a\r\nb" gives "a" first; a second call gives "b" only with `final_line` set, and
    // nothing without it.
    auto end = text.find('\n');
    std::string_view line;
    if (end == std::string_view::npos) {
        // An empty remainder is no line, even as the final one, so a missing last line is told
        // apart from an empty one.
        if (!final_line || text.empty())
            return std::nullopt;
        line = text;
        text = {};
    } else {
        line = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// Tab and well-formed UTF-8 without C0, DEL or C1 controls.
bool is_printable(std::string_view text) {
    // UTF-8 validity is checked first, so any 0xC2 below is a lead byte whose next byte is a
    // continuation byte of 0x80 or more.
    if (!is_valid_utf8(text))
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
        // U+0080..U+009F are encoded as C2 80..C2 9F.
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
            return false;
    }
    return true;
}

// Decodes base64 and insists on an exact byte count: 41 or 43 bytes where 42 are expected fails
// like bad base64.
Result<std::vector<std::uint8_t>> decode_fixed(std::string_view text, std::size_t size,
                                               std::string_view what) {
    auto bytes = decode_base64(text);
    if (!bytes || bytes->size() != size)
        return fail("the " + std::string(what) + " is not valid base64 of " + std::to_string(size) +
                    " bytes");
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

} // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready())
        return fail("libsodium could not be initialised");
    // Room for every full group of four characters plus a spare three bytes: a 56-character key
    // line gets 45 bytes for its 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Decoding must consume every character: `end` short of the text's end means trailing
    // characters, so the text fails even though bytes were decoded.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fail("invalid base64");
    out.resize(length);
    return out;
}

// The key id's bytes are printed from the last to the first, so bytes 01 02 03 04 05 06 07 08 give
// "0807060504030201".
std::string key_id_text(std::span<const std::uint8_t, 8> key_id) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = key_id.size(); i-- > 0;) {
        text.push_back(DIGITS[key_id[i] >> 4]);
        text.push_back(DIGITS[key_id[i] & 0xf]);
    }
    return text;
}

// Only the line's size is checked, not its prefix; then exactly one key line must follow, with or
// without a final newline.
Result<PublicKey> read_public_key(std::string_view file_text) {
    std::string_view rest = file_text;
    auto comment = take_line(rest);
    if (!comment || comment->size() + 1 > COMMENT_MAX_BYTES)
        return fail("the public key has no comment line");
    auto line = take_line(rest, true);
    if (!line)
        return fail("the public key has no key line");
    if (!rest.empty())
        return fail("the public key has text after its key line");
    auto bytes = decode_fixed(*line, PUBLIC_KEY_BYTES, "public key");
    if (!bytes)
        return fail(bytes.error());
    // Only the legacy "Ed" tag is taken for keys; "ED" names a prehashed signature, not a key.
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail("the public key is not an Ed25519 minisign key");
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

// Checks the file's four lines in order (untrusted comment, signature, trusted comment, global
// signature), then the algorithm and signer, then the signature over the data, and last the global
// signature over the trusted comment.
Result<std::string> verify(const PublicKey& key, std::string_view signature_file,
                           std::span<const std::uint8_t> data) {
    if (!sodium_ready())
        return fail("libsodium could not be initialised");
    std::string_view rest = signature_file;
    auto untrusted = take_line(rest);
    if (!untrusted || !untrusted->starts_with(UNTRUSTED_PREFIX) ||
        untrusted->size() + 1 > COMMENT_MAX_BYTES)
        return fail("the signature has no untrusted comment line");
    auto signature_line = take_line(rest);
    if (!signature_line)
        return fail("the signature has no signature line");
    auto trusted = take_line(rest);
    if (!trusted || !trusted->starts_with(TRUSTED_PREFIX) ||
        trusted->size() + 1 > TRUSTED_COMMENT_MAX_BYTES)
        return fail("the signature has no trusted comment line");
    // Only the last line may lack its newline, and nothing may follow it.
    auto global_line = take_line(rest, true);
    if (!global_line)
        return fail("the signature has no global signature line");
    if (!rest.empty())
        return fail("the signature has text after its global signature");

    auto signature = decode_fixed(*signature_line, SIGNATURE_BYTES, "signature");
    if (!signature)
        return fail(signature.error());
    auto global = decode_fixed(*global_line, GLOBAL_SIGNATURE_BYTES, "global signature");
    if (!global)
        return fail(global.error());
    const std::string_view comment = trusted->substr(TRUSTED_PREFIX.size());
    if (!is_printable(comment))
        return fail("the trusted comment holds unprintable characters");

    // "ED" signs a BLAKE2b-512 digest of the data and "Ed" the data itself; any other tag is
    // refused before any key is used.
    const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
    const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
    if (!prehashed && !legacy)
        return fail("unsupported signature algorithm");
    std::span<const std::uint8_t, 8> signer_id(signature->data() + 2, 8);
    // Comparing key ids first gives a readable error naming both ids, instead of a bare
    // verification failure.
    if (!std::equal(signer_id.begin(), signer_id.end(), key.key_id.begin()))
        return fail("the signature was made by key " + key_id_text(signer_id) +
                    ", not by the configured key " + key_id_text(key.key_id));

    const unsigned char* ed25519 = signature->data() + 10;
    // crypto_generichash_BYTES_MAX is 64, so the digest is the 64-byte BLAKE2b form that prehashed
    // signatures sign.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> message = data;
    if (prehashed) {
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        message = digest;
    }
    if (crypto_sign_verify_detached(ed25519, message.data(), message.size(), key.key.data()) != 0)
        return fail("the signature does not match the downloaded package");

    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix, which ties the trusted comment to this signature of this data.
    std::vector<std::uint8_t> signed_comment(ed25519, ed25519 + 64);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0)
        return fail("the signature's trusted comment does not verify");
    return std::string(comment);
}

} // namespace framework::updater::minisign
