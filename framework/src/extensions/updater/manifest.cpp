// The release manifest: version, notes, date and one platform's download and signature.
#include "extensions/updater/manifest.hpp"

#include "framework/json.hpp"

namespace framework::updater {

namespace {

Result<std::string> required_string(const Json& object, const char* key, std::string_view where) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return fail("the release manifest has no text \"" + std::string(key) + "\"" +
                    std::string(where));
    return found->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::optional<std::string>{};
    if (!found->is_string())
        return fail("the release manifest's \"" + std::string(key) + "\" is not text");
    return std::optional<std::string>(found->get<std::string>());
}

} // namespace

Result<ReleaseManifest> read_manifest(std::string_view json_text, std::string_view platform) {
    const Json manifest = Json::parse(json_text, nullptr, false);
    if (manifest.is_discarded())
        return fail("the release manifest is not valid JSON");
    if (!manifest.is_object())
        return fail("the release manifest is not a JSON object");

    auto version_text = required_string(manifest, "version", "");
    if (!version_text)
        return fail(version_text.error());
    std::string_view version_view = *version_text;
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
