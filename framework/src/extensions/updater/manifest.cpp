// The release manifest: version, notes, date and one platform's download and signature.
#include "extensions/updater/manifest.hpp"

#include "framework/json.hpp"

#include <optional>

namespace framework::updater {

namespace {

// Looks up `key` in `object` and answers its text; a missing key and a non-string value fail
// alike, and `where` is added to the message unchanged, so it is either empty or starts with a
// space, as in " for the platform linux-x86_64".
Result<std::string> required_string(const Json& object, const char* key, std::string_view where) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return fail("the release manifest has no text \"" + std::string(key) + "\"" +
                    std::string(where));
    return found->get<std::string>();
}

// Measures the text's nesting and keys as the parser meets them, building nothing, and stops
// at the first bound passed: the parser keeps its own state on the heap, so no input can
// exhaust the stack here.
class Bounds final : public nlohmann::json_sax<Json> {
  public:
    // Set by whichever bound was passed first, or by a syntax error; sax_parse stops as soon as a
    // handler below answers false, so no later event overwrites it.
    std::optional<std::string> problem;

    // Scalars cost nothing against the bounds, so every value event only lets the parse go on.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    // Keys are counted across all objects together, not per object: two objects of 600 keys each
    // fail at the 1001st key.
    bool key(string_t&) override {
        if (++keys_ <= MAX_MANIFEST_KEYS)
            return true;
        problem =
            "the release manifest has more than " + std::to_string(MAX_MANIFEST_KEYS) + " keys";
        return false;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    // Answering false here ends sax_parse with false, and `problem` carries this message to
    // read_manifest.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        problem = "the release manifest is not valid JSON";
        return false;
    }

  private:
    // Depth counts the top object or array as level 1, so 32 levels pass and the 33rd opening
    // bracket fails.
    bool open() {
        if (++depth_ <= MAX_MANIFEST_NESTING)
            return true;
        problem = "the release manifest is nested deeper than " +
                  std::to_string(MAX_MANIFEST_NESTING) + " levels";
        return false;
    }
    // Only balances `open`; it needs no check, because the parser calls an end event only for a
    // container it has started.
    bool close() {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
    std::size_t keys_ = 0;
};

// Unlike required_string, a missing key and a JSON null both give an empty optional; only a
// present value that is not text fails.
Result<std::optional<std::string>> optional_string(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::optional<std::string>{};
    if (!found->is_string())
        return fail("the release manifest's \"" + std::string(key) + "\" is not text");
    return std::optional<std::string>(found->get<std::string>());
}

} // namespace

// Reads the text twice: first with the bounded SAX pass, which builds nothing, then, once that
// pass proves the size, depth and key count acceptable, into a tree that is read field by field.
Result<ReleaseManifest> read_manifest(std::string_view json_text, std::string_view platform) {
    // The byte limit comes before any parsing, so an oversized text never reaches either parser.
    if (json_text.size() > MAX_MANIFEST_BYTES)
        return fail(std::string(MANIFEST_TOO_LARGE));
    Bounds bounds;
    // A false answer with no problem set is given the generic JSON message.
    if (!Json::sax_parse(json_text, &bounds) || bounds.problem)
        return fail(bounds.problem.value_or("the release manifest is not valid JSON"));
    // Parses without exceptions; a failure shows up as a discarded value instead.
    const Json manifest = Json::parse(json_text, nullptr, false);
    if (manifest.is_discarded())
        return fail("the release manifest is not valid JSON");
    if (!manifest.is_object())
        return fail("the release manifest is not a JSON object");

    auto version_text = required_string(manifest, "version", "");
    if (!version_text)
        return fail(version_text.error());
    std::string_view version_view = *version_text;
    // Strips every leading 'v', not just one: "vv1.2.3" is parsed as "1.2.3".
    while (version_view.starts_with('v'))
        version_view.remove_prefix(1);
    auto version = SemVer::parse(version_view);
    if (!version)
        return fail("the release manifest's version is unusable: " + version.error());

    ReleaseManifest release;
    release.version = std::move(*version);
    auto notes = optional_string(manifest, "notes");
    if (!notes)
        return fail(notes.error());
    release.notes = std::move(*notes);
    auto pub_date = optional_string(manifest, "pub_date");
    if (!pub_date)
        return fail(pub_date.error());
    release.pub_date = std::move(*pub_date);

    // Either one entry per platform, or one download for every platform at the top level.
    const Json* entry = &manifest;
    std::string where;
    // With "platforms" present, the top-level "url" and "signature" are not consulted, even if
    // this platform's entry lacks them.
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object())
            return fail("the release manifest's \"platforms\" is not an object");
        auto found = platforms->find(std::string(platform));
        if (found == platforms->end())
            return fail("the release manifest has no entry for the platform " +
                        std::string(platform));
        if (!found->is_object())
            return fail("the release manifest's entry for " + std::string(platform) +
                        " is not an object");
        // `entry` points into `manifest`, which lives until the function returns, so the pointer
        // is valid for both reads below.
        entry = &*found;
        where = " for the platform " + std::string(platform);
    }
    auto url = required_string(*entry, "url", where);
    if (!url)
        return fail(url.error());
    auto signature = required_string(*entry, "signature", where);
    if (!signature)
        return fail(signature.error());
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return release;
}

} // namespace framework::updater
