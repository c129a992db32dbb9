// Any text a page posts to the bridge gets exactly one answer, a JSON envelope {ok, value}, and
// reaches an application command only when it carries the view's secret and comes from the app
// origin. The message goes in where the engine hands it over, on a fresh application per input.
#include "mock_runtime.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace framework;

namespace {

// Stands in the input for the view's secret, which the fuzzer cannot guess.
constexpr std::string_view SECRET_MARK = "@S@";
constexpr const char* PAGE_URLS[] = {"app://localhost/index.html", "https://www.example.com/",
                                     "app://localhost.example.com/", "about:blank"};

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "ipc_fuzz: %s\n  %s\n", what, detail.c_str());
    std::abort();
}

// An own command that reads its arguments with every reader, as the shell's commands do.
bool serve_own_command(Invoke& invoke, int& served) {
    ++served;
    Json read = Json::object();
    for (const auto& [key, value] : invoke.args.items()) {
        if (auto text = invoke.string_arg(key))
            read[key] = *text;
        else if (auto optional_text = invoke.optional_string_arg(key);
                 optional_text && *optional_text)
            read[key] = **optional_text;
        else if (auto whole = invoke.u64_arg(key))
            read[key] = *whole;
        else if (auto signed_whole = invoke.i64_arg(key))
            read[key] = *signed_whole;
        else
            read[key] = signed_whole.error();
    }
    invoke.responder.resolve(read);
    return true;
}

std::string secret_of(const mock::MockRuntime& runtime, const std::string& label) {
    auto view = runtime.webview(label);
    if (!view || view->init_scripts.empty())
        broken("the view has no bridge script", label);
    const std::string& script = view->init_scripts.front();
    const std::string_view prefix = "var SECRET = \"";
    auto at = script.find(prefix);
    if (at == std::string::npos)
        broken("the bridge script carries no secret", script.substr(0, 200));
    at += prefix.size();
    return script.substr(at, script.find('"', at) - at);
}

} // namespace

// First byte: which page sends; the rest: the message text, "@S@" standing for the secret.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string page_url = PAGE_URLS[data[0] % std::size(PAGE_URLS)];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    int served = 0;
    Builder builder;
    builder.invoke_handler(
        [&](const AppHandle&, Invoke& invoke) { return serve_own_command(invoke, served); });
    builder.setup([](const AppHandle& app) -> Result<void> {
        WindowBuilder window;
        window.label = "main";
        window.title = "t";
        auto created = app.create_window(window);
        if (!created)
            return fail(created.error());
        return {};
    });
    Context context;
    context.authority = Authority::local_only();
    auto built = mock::build_mock_app(builder, std::move(context));
    if (!built)
        broken("the application does not build", built.error());
    built->runtime->fire_ready();

    const std::string secret = secret_of(*built->runtime, "main");
    std::string body;
    bool carries_secret = false;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, SECRET_MARK.size()) == SECRET_MARK) {
            body += secret;
            carries_secret = true;
            at += SECRET_MARK.size();
        } else {
            body += text[at++];
        }
    }

    int answers = 0;
    std::string envelope;
    built->runtime->fire_ipc("main", page_url, body, [&](std::string answer) {
        ++answers;
        envelope = std::move(answer);
    });
    built->runtime->drain();

    if (answers != 1)
        broken("not exactly one answer", body + " -> " + std::to_string(answers) + " answers");
    auto parsed = Json::parse(envelope, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != 2 ||
        !parsed.contains("ok") || !parsed["ok"].is_boolean() || !parsed.contains("value"))
        broken("the answer is no envelope", body + " -> " + envelope);
    const bool may_reach_commands = carries_secret && page_url.starts_with("app://localhost/");
    if (served > 0 && !may_reach_commands)
        broken("a command ran without the secret or from another origin", page_url + " " + body);
    return 0;
}
