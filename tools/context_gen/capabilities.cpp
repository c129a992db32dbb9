// The build step's access compiler: the permission catalogue and the capability definitions,
// resolved into the access table the application context carries.
#include "capabilities.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace context_gen {

using framework::AccessTableSource;
using framework::fail;
using framework::GrantSource;
using framework::Json;
using framework::Permission;
using framework::PermissionManifest;
using framework::Result;

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes and parses it without exceptions. Malformed text and a valid
// document that is not an object, such as an array, get the same error message.
Result<Json> read_json_object(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(path.string() + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, malformed text comes back as a discarded value instead of
    // throwing.
    Json document = Json::parse(text.str(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return fail(path.string() + ": is not a JSON object");
    return document;
}

// Lists only regular ".json" files that sit directly in the folder. The error code reports a
// folder that cannot be opened. Sorting by path gives the file-name order that both the catalogue
// and the capabilities are read in.
Result<std::vector<fs::path>> json_files(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(folder, error))
        if (item.is_regular_file() && item.path().extension() == ".json")
            files.push_back(item.path());
    if (error)
        return fail(folder.string() + ": cannot be listed: " + error.message());
    std::ranges::sort(files);
    return files;
}

// A missing key gives an empty list, not a failure, so every list field is optional. A non-array
// value or any non-string element fails the whole list. The message names only the key, and
// callers prefix the file path.
Result<std::vector<std::string>> texts(const Json& object, const char* key) {
    std::vector<std::string> values;
    auto found = object.find(key);
    if (found == object.end())
        return values;
    if (!found->is_array())
        return fail(std::string("\"") + key + "\" must be a list of strings");
    for (const auto& item : *found) {
        if (!item.is_string())
            return fail(std::string("\"") + key + "\" must be a list of strings");
        values.push_back(item.get<std::string>());
    }
    return values;
}

// "open_url" is allowed by "allow-open-url".
std::string permission_name(std::string_view verb, std::string_view command) {
    std::string name(verb);
    name += '-';
    // Only underscores are rewritten. Every other character, including uppercase letters, is
    // copied unchanged.
    for (char c : command)
        name += c == '_' ? '-' : c;
    return name;
}

// Each listed command yields an allow permission and a deny permission for the command qualified
// by the manifest name. Each scope entry yields a permission that carries only scope values.
// "default" lists the references that "<name>:default" grants.
Result<PermissionManifest> read_manifest(const fs::path& path) {
    auto document = read_json_object(path);
    if (!document)
        return fail(document.error());
    const std::string where = path.string() + ": ";
    PermissionManifest manifest;
    auto name = document->find("manifest");
    // The name must be a non-empty string, because it prefixes every command and every reference
    // to this manifest.
    if (name == document->end() || !name->is_string() || name->get<std::string>().empty())
        return fail(where + "\"manifest\" must name the manifest");
    manifest.name = name->get<std::string>();

    auto commands = texts(*document, "commands");
    if (!commands)
        return fail(where + commands.error());
    for (const auto& command : *commands) {
        const auto full = manifest.name + ":" + command;
        // For manifest "window" and command "set_title", this adds "allow-set-title", which allows
        // "window:set_title", and "deny-set-title", which denies it.
        manifest.permissions.push_back({permission_name("allow", command), {full}, {}, {}});
        manifest.permissions.push_back({permission_name("deny", command), {}, {full}, {}});
    }
    if (auto scopes = document->find("scopes"); scopes != document->end()) {
        if (!scopes->is_array())
            return fail(where + "\"scopes\" must be a list");
        for (const auto& scope : *scopes) {
            auto identifier = scope.find("identifier");
            auto allow = scope.find("allow");
            // A scope must be an object with a string identifier and an "allow" array. Its values
            // are kept as raw JSON of any type.
            if (!scope.is_object() || identifier == scope.end() || !identifier->is_string() ||
                allow == scope.end() || !allow->is_array())
                return fail(where + "a scope needs an \"identifier\" and an \"allow\" list");
            // A scope permission names no commands, so granting it only contributes scope values.
            Permission permission{identifier->get<std::string>(), {}, {}, {}};
            for (const auto& value : *allow)
                permission.scope_allow.push_back(value);
            manifest.permissions.push_back(std::move(permission));
        }
    }
    auto defaults = texts(*document, "default");
    if (!defaults)
        return fail(where + defaults.error());
    // The default set is stored unresolved. read_catalogue checks it once every manifest is
    // loaded.
    manifest.default_set = std::move(*defaults);
    return manifest;
}

// Exact-name linear search. The returned pointer points into the catalogue vector, so it is only
// valid while that vector is not reallocated.
const PermissionManifest* find_manifest(const std::vector<PermissionManifest>& catalogue,
                                        std::string_view name) {
    for (const auto& manifest : catalogue)
        if (manifest.name == name)
            return &manifest;
    return nullptr;
}

// Pairs a granted permission with its manifest through pointers into the catalogue, so the
// catalogue must outlive every Granted. Duplicate grants are found by comparing permission
// addresses.
struct Granted {
    const PermissionManifest* manifest;
    const Permission* permission;
};

// Expands one reference ("window:allow-close", "core:default") into the permissions it names,
// each once, in the order they are met.
Result<void> expand(const std::vector<PermissionManifest>& catalogue, const std::string& reference,
                    std::vector<Granted>& granted, std::set<std::string>& seen_sets) {
    // The reference splits at its first colon: "core:window:x" looks for manifest "core" and
    // identifier "window:x".
    const auto colon = reference.find(':');
    if (colon == std::string::npos)
        return fail("unknown permission \"" + reference + "\"");
    const auto* manifest = find_manifest(catalogue, reference.substr(0, colon));
    if (!manifest)
        return fail("unknown permission \"" + reference + "\"");
    const auto identifier = reference.substr(colon + 1);
    // The identifier "default" always means the manifest's default set, never a permission of that
    // name.
    if (identifier == "default") {
        // seen_sets records every default set already expanded for one capability. A set listed
        // twice, or sets that include each other, are therefore expanded once instead of recursing
        // endlessly.
        if (!seen_sets.insert(reference).second)
            return {};
        for (const auto& member : manifest->default_set) {
            // Unqualified members belong to the same manifest, so in "core"'s set "allow-exit"
            // becomes "core:allow-exit". Qualified members may name other manifests.
            const auto qualified =
                member.find(':') == std::string::npos ? manifest->name + ":" + member : member;
            // Each nesting level wraps the message again, so a failure deep in nested sets shows
            // the chain of sets it passed through.
            if (auto expanded = expand(catalogue, qualified, granted, seen_sets); !expanded)
                return fail(expanded.error() + " (in the default set of \"" + manifest->name +
                            "\")");
        }
        return {};
    }
    for (const auto& permission : manifest->permissions) {
        if (permission.identifier != identifier)
            continue;
        // A linear scan keeps grants in first-seen order and skips a permission already granted
        // through another reference.
        const bool already = std::ranges::any_of(
            granted, [&](const Granted& g) { return g.permission == &permission; });
        if (!already)
            granted.push_back({manifest, &permission});
        // Only the first permission with a matching identifier is granted.
        return {};
    }
    return fail("unknown permission \"" + reference + "\"");
}

// Every permission of a capability applies to every one of its contexts. The contexts share the
// same window and webview lists and differ only in the remote pattern, with std::nullopt marking
// local content.
struct Capability {
    std::vector<GrantSource> contexts; // one per context the capability covers
    std::vector<Granted> permissions;
};

Result<Capability> read_capability(const fs::path& path,
                                   const std::vector<PermissionManifest>& catalogue,
                                   const Settings& settings) {
    auto document = read_json_object(path);
    if (!document)
        return fail(document.error());
    const std::string where = path.string() + ": ";
    // Keys are checked before placeholders are filled. "identifier" and "description" are accepted
    // but not read afterwards.
    static const std::set<std::string> KEYS = {
        "identifier", "description", "windows", "webviews", "local", "remote", "permissions"};
    for (const auto& [key, value] : document->items())
        if (!KEYS.contains(key))
            return fail(where + "unknown key \"" + key + "\"");
    // Placeholders are filled across the whole document before any list is read, so labels, remote
    // patterns and permission references can all come from build settings.
    if (auto filled = fill_placeholders(*document, settings); !filled)
        return fail(where + filled.error());

    auto windows = texts(*document, "windows");
    auto webviews = texts(*document, "webviews");
    auto remote = texts(*document, "remote");
    auto permissions = texts(*document, "permissions");
    // All four lists are parsed first, and the first failure in this fixed order is the one
    // reported.
    for (const auto* list : {&windows, &webviews, &remote, &permissions})
        if (!*list)
            return fail(where + list->error());
    auto local = document->find("local");
    if (local != document->end() && !local->is_boolean())
        return fail(where + "\"local\" must be true or false");

    // Labels are only validated here. The raw strings, not the parsed patterns, go into the
    // contexts.
    for (const auto* labels : {&*windows, &*webviews})
        for (const auto& label : *labels)
            if (auto parsed = framework::LabelPattern::parse(label); !parsed)
                return fail(where + parsed.error());

    Capability capability;
    // With "local" absent or false and no remote patterns, contexts stays empty and the capability
    // grants nothing, though its permission references are still checked.
    if (local != document->end() && local->get<bool>())
        capability.contexts.push_back({std::nullopt, *windows, *webviews});
    for (const auto& pattern : *remote) {
        if (auto parsed = framework::parse_remote_pattern(pattern); !parsed)
            return fail(where + parsed.error());
        capability.contexts.push_back({pattern, *windows, *webviews});
    }
    // A fresh set per capability lets each file expand the same default set independently.
    std::set<std::string> seen_sets;
    for (const auto& reference : *permissions)
        if (auto expanded = expand(catalogue, reference, capability.permissions, seen_sets);
            !expanded)
            return fail(where + expanded.error());
    return capability;
}

using CommandEntries = std::map<std::string, std::vector<GrantSource>>;

// Taking the map by value lets each source list be moved out instead of copied.
std::vector<std::pair<std::string, std::vector<GrantSource>>> in_order(CommandEntries entries) {
    // std::map keeps the commands in ascending order of their full names.
    std::vector<std::pair<std::string, std::vector<GrantSource>>> ordered;
    for (auto& [command, sources] : entries)
        ordered.emplace_back(command, std::move(sources));
    return ordered;
}

} // namespace

// An empty catalogue folder is an error, whereas compile_capabilities accepts an empty capability
// folder. A manifest name that appears twice fails on the later file in sorted order.
Result<std::vector<PermissionManifest>> read_catalogue(const fs::path& folder) {
    auto files = json_files(folder);
    if (!files)
        return fail(files.error());
    if (files->empty())
        return fail(folder.string() + ": holds no permission manifest");
    std::vector<PermissionManifest> catalogue;
    for (const auto& file : *files) {
        auto manifest = read_manifest(file);
        if (!manifest)
            return fail(manifest.error());
        if (find_manifest(catalogue, manifest->name))
            return fail(file.string() + ": manifest \"" + manifest->name + "\" is defined twice");
        catalogue.push_back(std::move(*manifest));
    }
    // Every default set must name what exists.
    for (const auto& manifest : catalogue) {
        std::vector<Granted> granted;
        std::set<std::string> seen;
        // Each default set is expanded with throwaway state only to prove that every reference in
        // it resolves, including through nested sets. The result is discarded.
        if (auto expanded = expand(catalogue, manifest.name + ":default", granted, seen); !expanded)
            return fail(folder.string() + ": " + expanded.error());
    }
    return catalogue;
}

// Merges all capabilities into maps keyed by fully qualified command, each listing every context
// where the command is allowed or denied, plus one scope per manifest. Contexts are not
// deduplicated, so a command granted by two files lists both files' contexts.
Result<AccessTableSource> compile_capabilities(const fs::path& folder,
                                               const std::vector<PermissionManifest>& catalogue,
                                               const Settings& settings) {
    auto files = json_files(folder);
    if (!files)
        return fail(files.error());
    CommandEntries allowed;
    CommandEntries denied;
    std::map<std::string, framework::ScopeSource> scopes;
    for (const auto& file : *files) {
        auto capability = read_capability(file, catalogue, settings);
        if (!capability)
            return fail(capability.error());
        for (const auto& [manifest, permission] : capability->permissions) {
            for (const auto& command : permission->allow)
                for (const auto& context : capability->contexts)
                    allowed[command].push_back(context);
            for (const auto& command : permission->deny)
                for (const auto& context : capability->contexts)
                    denied[command].push_back(context);
            // This creates a scope entry for every manifest with a granted permission, even one
            // without scope values. Empty entries are dropped when the table is built.
            auto& scope = scopes[manifest->name];
            // Scope values are deduplicated by JSON equality and keep first-seen order. Nothing
            // here adds to deny.
            for (const auto& value : permission->scope_allow)
                if (std::ranges::find(scope.allow, value) == scope.allow.end())
                    scope.allow.push_back(value);
        }
    }
    std::erase_if(allowed, [](const auto& item) { return item.second.empty(); });
    std::erase_if(denied, [](const auto& item) { return item.second.empty(); });

    AccessTableSource table;
    table.allowed = in_order(std::move(allowed));
    table.denied = in_order(std::move(denied));
    // Iterating the map emits global scopes in ascending manifest-name order.
    for (auto& [manifest, scope] : scopes)
        if (!scope.allow.empty() || !scope.deny.empty())
            table.global_scopes.emplace_back(manifest, std::move(scope));
    table.own_command_permissions = false; // no manifest describes the application's commands
    return table;
}

} // namespace context_gen
