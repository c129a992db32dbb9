// Any bytes, read as a public-key file and as a signature file over a message, are refused
// with a reason or verify; a signature that verifies must be one made by the test key.
#include "extensions/updater/minisign.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The minisign author's published test key; its vectors are the seeds.
constexpr std::string_view TEST_KEY_FILE =
    "untrusted comment: minisign public key E7620F1842B4E81F\n"
    "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n";

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "minisign_fuzz: %s\n", what);
    std::abort();
}

} // namespace

// Input: a signature file, then optionally a NUL byte and the signed message (default "test").
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace framework::updater::minisign;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view signature = input.substr(0, split);
    const std::string_view message =
        split == std::string_view::npos ? std::string_view("test") : input.substr(split + 1);

    if (auto key = read_public_key(input); !key && key.error().empty())
        broken("a key refused without a reason");
    if (auto decoded = decode_base64(input); decoded && decoded->size() > input.size())
        broken("base64 decoded to more bytes than it had");

    static const PublicKey test_key = read_public_key(TEST_KEY_FILE).value();
    auto verified = verify(test_key, signature,
                           {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
    if (!verified && verified.error().empty())
        broken("a signature refused without a reason");
    // Only the published signatures over "test" verify; Ed25519 forgeries are out of reach.
    if (verified && message != "test")
        broken("a signature verified over another message");
    return 0;
}
