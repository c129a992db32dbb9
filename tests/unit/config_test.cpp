// The configuration store: reading, writing, the default file and the files on disk.
#include "config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <grp.h>
#include <limits>
#include <pwd.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using config::AppConfig;

// Infinities and NaN are used as window sizes to test how they are read, written and replaced.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// Starts from the defaults and applies only the change, so each expected record states just what
// differs.
AppConfig defaults_with(const std::function<void(AppConfig&)>& change) {
    AppConfig config = AppConfig::defaults();
    change(config);
    return config;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::string repeated(std::string_view text, std::size_t times) {
    // The size is known in advance, so one allocation serves the whole loop.
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// A parse case: a gtest name, the TOML text, and either the full expected record or nothing when
// the text must be refused as a whole.
struct ParseCase {
    std::string name;
    std::string text;
    std::optional<AppConfig> expected; // nothing: the whole text is rejected
};

// Printing only the name keeps gtest failure output readable for cases whose text is megabytes
// long.
std::ostream& operator<<(std::ostream& out, const ParseCase& c) {
    return out << c.name;
}

std::vector<ParseCase> parse_cases() {
    // `rejected` spells out the cases where the whole text must be refused.
    const auto rejected = std::nullopt;
    // Types are strict: an integer is accepted for a double size, but a string is not, and an
    // integer is not accepted as a boolean. Unknown keys and tables are ignored, and names are
    // case-sensitive. Dates and times in place of a section are ignored, while other scalars and
    // arrays of tables are refused. `9007199254740993` is 2^53+1, which has no double and rounds
    // to 2^53.
    return {
        {"empty_text", "", AppConfig::defaults()},
        {"comments_only", "# nada\n\n   # outro\n", AppConfig::defaults()},
        {"every_key_set",
         "[app]\nname = \"N\"\nhome_url = \"https://h.example/x\"\n"
         "[window]\nwidth = 1.5\nheight = 2.5\nremember_size = false\n"
         "[behavior]\nclose_to_tray = false\nsingle_instance = false\nstart_hidden = true\n"
         "[chrome]\ntheme = \"dark\"\nshow_tab_search = true\n",
         AppConfig{{"N", "https://h.example/x"},
                   {1.5, 2.5, false},
                   {false, false, true},
                   {"dark", true}}},
        {"window_only_integer_width", "[window]\nwidth = 1024\n",
         defaults_with([](AppConfig& c) { c.window.width = 1024.0; })},
        {"width_as_string", "[window]\nwidth = \"1024\"\n", rejected},
        {"remember_size_as_integer", "[window]\nremember_size = 1\n", rejected},
        {"name_as_integer", "[app]\nname = 5\n", rejected},
        {"theme_as_boolean", "[chrome]\ntheme = true\n", rejected},
        {"passed_over_keys_and_tables",
         "name = \"raiz\"\n[app]\ncolor = \"red\"\nname = \"N\"\n[extra]\nname = \"E\"\n"
         "[window.nested]\nwidth = 3\n",
         defaults_with([](AppConfig& c) { c.app.name = "N"; })},
        {"section_name_with_capital", "[App]\nname = \"Outro\"\n", AppConfig::defaults()},
        {"key_name_with_capital", "[app]\nName = \"Outro\"\n", AppConfig::defaults()},
        {"window_as_array", "window = [1024, 768]\n", defaults_with([](AppConfig& c) {
             // An array in place of a section fills its fields in order, so `[1024, 768]` gives
             // width then height.
             c.window.width = 1024.0;
             c.window.height = 768.0;
         })},
        {"array_longer_than_section", "behavior = [false, false, true, \"mais\", 5]\n",
         defaults_with([](AppConfig& c) {
             // Extra elements past the section's three fields are ignored, even when their types
             // are wrong. By contrast `app = [1]` is refused, because its first element goes to
             // the string field `name`.
             c.behavior = {false, false, true};
         })},
        {"array_element_of_wrong_type", "app = [1]\n", rejected},
        {"array_of_tables", "[[app]]\nname = \"N\"\n", rejected},
        {"section_as_plain_string", "app = \"Nuvra\"\n", rejected},
        {"section_as_integer", "window = 5\n", rejected},
        {"section_as_boolean", "chrome = true\n", rejected},
        {"section_as_date", "chrome = 1979-05-27\n[app]\nname = \"N\"\n",
         defaults_with([](AppConfig& c) { c.app.name = "N"; })},
        {"section_as_time", "window = 07:32:00\n", AppConfig::defaults()},
        {"section_as_date_time", "behavior = 1979-05-27T07:32:00Z\n", AppConfig::defaults()},
        {"duplicate_key", "[app]\nname = \"a\"\nname = \"b\"\n", rejected},
        {"duplicate_table", "[app]\n[window]\n[app]\n", rejected},
        {"negative_and_zero_sizes", "[window]\nwidth = -5\nheight = 0\n",
         defaults_with([](AppConfig& c) {
             // Negative and zero sizes are stored as read. Only `opening_window_size` replaces
             // them, when a window is opened.
             c.window.width = -5.0;
             c.window.height = 0.0;
         })},
        {"infinite_sizes", "[window]\nwidth = inf\nheight = -inf\n",
         defaults_with([](AppConfig& c) {
             // TOML's `inf` and `-inf` are read as double infinities.
             c.window.width = INF;
             c.window.height = -INF;
         })},
        {"integer_beyond_double_precision", "[window]\nwidth = 9007199254740993\n",
         defaults_with([](AppConfig& c) { c.window.width = 9007199254740992.0; })},
        {"inline_table", "window = { height = 600.5, remember_size = false }\n",
         defaults_with([](AppConfig& c) {
             // An inline table sets only the keys it names, so width keeps its default.
             c.window.height = 600.5;
             c.window.remember_size = false;
         })},
        {"dotted_root_keys", "window.width = 1.5e3\nchrome.theme = \"dark\"\n",
         defaults_with([](AppConfig& c) {
             // Dotted keys at the root reach into sections, and `1.5e3` reads as 1500.0.
             c.window.width = 1500.0;
             c.chrome.theme = "dark";
         })},
        {"values_taken_as_they_stand",
         "[app]\nname = \"\"\nhome_url = \"não é url\"\n[chrome]\ntheme = \"Dark\"\n",
         defaults_with([](AppConfig& c) {
             // Reading does no validation: an empty name, a non-URL home and a capitalized theme
             // are all kept as written.
             c.app.name = "";
             c.app.home_url = "não é url";
             c.chrome.theme = "Dark";
         })},
        {"syntax_error", "[app\nname = \"N\"\n", rejected},
        {"not_utf8", "[app]\nname = \"\xff\"\n", rejected},
        {"valid_start_then_bad_value", "[app]\nname = \"N\"\n[window]\nwidth = \"x\"\n", rejected},
        // Hostile files: turned away before the reader recurses or spends seconds on them.
        {"larger_than_1_mib", "# " + std::string(config::MAX_CONFIG_BYTES, 'x') + "\n", rejected},
        {"header_of_100000_dotted_keys", "[" + repeated("a.", 100'000) + "a]\n", rejected},
        {"header_at_the_nesting_limit",
         "[" + repeated("a.", config::MAX_CONFIG_NESTING - 1) + "a]\n[app]\nname = \"N\"\n",
         defaults_with([](AppConfig& c) { c.app.name = "N"; })},
        {"dotted_key_under_a_header_beyond_the_limit",
         "[a]\n" + repeated("b.", config::MAX_CONFIG_NESTING - 1) + "b = 1\n", rejected},
        {"dotted_key_under_a_header_at_the_limit",
         "[a]\n" + repeated("b.", config::MAX_CONFIG_NESTING - 2) + "b = 1\n",
         AppConfig::defaults()},
        {"nested_arrays_beyond_the_limit",
         "x = " + repeated("[", config::MAX_CONFIG_NESTING) +
             repeated("]", config::MAX_CONFIG_NESTING) + "\n",
         rejected},
        {"nested_inline_tables_beyond_the_limit",
         "x = " + repeated("{a=", config::MAX_CONFIG_NESTING) + "1" +
             repeated("}", config::MAX_CONFIG_NESTING) + "\n",
         rejected},
        {"dots_and_brackets_in_strings_comments_and_values_do_not_nest",
         "[app]\nname = \"" + repeated(".[{", 200) + "\"\n# " + repeated(".[", 200) +
             "\n\"a.b\" = '" + repeated(".[", 200) + "'\nx = \"\"\"\n" + repeated(".{", 200) +
             "\"\"\"\ny = '''" + repeated("[", 200) + "'''\nz = [1.5, 2.5, \"]]\"]\n",
         defaults_with([](AppConfig& c) { c.app.name = repeated(".[{", 200); })},
    };
}

// The nesting cases count keys along a path. A header with LIMIT−1 dots holds LIMIT keys and is
// accepted. Under `[a]`, a dotted key with LIMIT−1 dots adds up to LIMIT+1 and is refused, while
// LIMIT−2 dots add up to exactly LIMIT and pass. Dots and brackets inside strings and comments do
// not count.
class ParseConfig : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseConfig, ReadsOrRejectsWholeText) {
    const ParseCase& c = GetParam();
    auto parsed = config::parse_config(c.text);
    if (c.expected) {
        // Shows the reader's message when a case that should be read is refused.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, *c.expected);
    } else {
        ASSERT_FALSE(parsed.has_value());
        // Every refusal carries a non-empty message.
        EXPECT_FALSE(parsed.error().empty());
    }
}

// Each case name becomes the gtest name, so names must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, ParseConfig, testing::ValuesIn(parse_cases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Defaults and the written form

TEST(Defaults, DefaultFileTextIsExact) {
    // The default file writes its sizes as integers and carries a comment on the theme line. It
    // therefore differs from what `config_to_toml` writes for the same record, and the first
    // rewrite drops the comment.
    const std::string expected = "[app]\n"
                                 "name = \"Nuvra - ERP\"\n"
                                 "home_url = \"" +
                                 config::default_home_url() +
                                 "\"\n"
                                 "\n"
                                 "[window]\n"
                                 "width = 1280\n"
                                 "height = 800\n"
                                 "remember_size = true\n"
                                 "\n"
                                 "[behavior]\n"
                                 "close_to_tray = true\n"
                                 "single_instance = true\n"
                                 "start_hidden = false\n"
                                 "\n"
                                 "[chrome]\n"
                                 "# Tema inicial do shell antes do CRM carregar (light | dark)\n"
                                 "theme = \"light\"\n"
                                 "show_tab_search = false\n";
    EXPECT_EQ(config::default_config_text(), expected);
}

TEST(Defaults, RecordHoldsTheKeyDefaults) {
    // `AppConfig{}` is checked to equal the defaults below, so the default member values and
    // `defaults()` must match.
    const AppConfig expected{{"Nuvra - ERP", config::default_home_url()},
                             {1280.0, 800.0, true},
                             {true, true, false},
                             {"light", false}};
    EXPECT_EQ(AppConfig::defaults(), expected);
    EXPECT_EQ(AppConfig{}, expected);
    // The default file reads back as the same record.
    EXPECT_EQ(config::parse_config(config::default_config_text()), expected);
    // Only the scheme and path ends of the default home URL are pinned.
    EXPECT_TRUE(config::default_home_url().starts_with("https://"));
    EXPECT_TRUE(config::default_home_url().ends_with("/app/dashboard"));
}

// 17 lines: three for app, four for window, four for behavior, three for chrome, plus three blank
// separators.
TEST(ConfigToToml, WritesDefaultsInSeventeenLines) {
    const std::string expected = "[app]\n"
                                 "name = \"Nuvra - ERP\"\n"
                                 "home_url = \"" +
                                 config::default_home_url() +
                                 "\"\n"
                                 "\n"
                                 "[window]\n"
                                 "width = 1280.0\n"
                                 "height = 800.0\n"
                                 "remember_size = true\n"
                                 "\n"
                                 "[behavior]\n"
                                 "close_to_tray = true\n"
                                 "single_instance = true\n"
                                 "start_hidden = false\n"
                                 "\n"
                                 "[chrome]\n"
                                 "theme = \"light\"\n"
                                 "show_tab_search = false\n";
    auto written = config::config_to_toml(AppConfig::defaults());
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, expected);
}

// Finds the first line starting with `key = ` and returns what follows. It gives `error: ` plus
// the message if the writer fails, or `missing` if no such line exists.
std::string written_line(const AppConfig& config, std::string_view key) {
    auto text = config::config_to_toml(config);
    if (!text)
        return "error: " + text.error();
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(std::string(key) + " = "))
            return line.substr(key.size() + 3);
    }
    return "missing";
}

TEST(ConfigToToml, WritesSizesAsFloats) {
    // Sizes are written as floats, with a `.0` or an exponent, so they read back as floats. `1e16`
    // is written in full, but `1e300` uses an exponent. Negative zero keeps its sign, and
    // infinities and NaN use TOML's `inf` and `nan` spellings with a sign.
    const struct {
        double value;
        std::string_view text;
    } cases[] = {
        {1280.0, "1280.0"},      {1024.0, "1024.0"},
        {1280.5, "1280.5"},      {0.1, "0.1"},
        {-5.0, "-5.0"},          {0.0, "0.0"},
        {-0.0, "-0.0"},          {1e16, "10000000000000000.0"},
        {1e300, "1e+300"}, // too long for the reader in fixed form
        {5e-324, "5e-324"},      {INF, "inf"},
        {-INF, "-inf"},          {NOT_A_NUMBER, "nan"},
        {-NOT_A_NUMBER, "-nan"},
    };
    for (const auto& c : cases) {
        AppConfig config = defaults_with([&](AppConfig& x) { x.window.width = c.value; });
        EXPECT_EQ(written_line(config, "width"), c.text) << c.value;
    }
}

TEST(ConfigToToml, EscapesStrings) {
    const struct {
        std::string value;
        std::string_view text;
    } cases[] = {
        {"a \"b\"", R"("a \"b\"")"},
        {R"(C:\dir)", R"("C:\\dir")"},
        {"l1\nl2\r\t\b\f", R"("l1\nl2\r\t\b\f")"},
        {std::string("\x01\x1f\x7f\0", 4), R"("\u0001\u001F\u007F\u0000")"},
        {"Configuração ✓", R"("Configuração ✓")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        AppConfig config = defaults_with([&](AppConfig& x) { x.app.name = c.value; });
        EXPECT_EQ(written_line(config, "name"), c.text);
    }
}

TEST(ConfigToToml, RefusesStringsThatAreNotUtf8) {
    // None of these byte strings is well-formed UTF-8. The writer refuses them instead of
    // producing a file the reader would refuse, as in the `not_utf8` parse case.
    for (std::string bad : {"\xff", "\xc3", "\xc0\x80", "\xed\xa0\x80"}) {
        AppConfig config = defaults_with([&](AppConfig& x) { x.chrome.theme = bad; });
        EXPECT_FALSE(config::config_to_toml(config).has_value());
    }
}

TEST(ConfigToToml, ReadsBackAsTheSameRecord) {
    // The cases cover empty strings, negative zero, escapes, the largest finite double, the
    // smallest subnormal, infinities, 2^53 and a fraction exact in binary. Every value must
    // survive a write and a read unchanged.
    const AppConfig cases[] = {
        AppConfig::defaults(),
        AppConfig{{"", ""}, {0.0, -0.0, false}, {false, false, true}, {"", true}},
        AppConfig{{"\"aspas\" \\ barra\n\t\x01\x7f", "https://x.example/a?b=\"c\"#d"},
                  {1280.5, 0.1, true},
                  {true, false, true},
                  {"Dark ✓", false}},
        AppConfig{{"N", "u"}, {1e-7, 1.7976931348623157e308, true}, {}, {}},
        AppConfig{{"N", "u"}, {5e-324, -1e300, true}, {}, {}},
        AppConfig{{"N", "u"}, {INF, -INF, true}, {}, {}},
        AppConfig{{"N", "u"}, {9007199254740992.0, -123456789.125, true}, {}, {}},
    };
    for (const auto& original : cases) {
        auto text = config::config_to_toml(original);
        ASSERT_TRUE(text.has_value());
        auto read = config::parse_config(*text);
        ASSERT_TRUE(read.has_value()) << read.error() << "\n" << *text;
        EXPECT_EQ(*read, original) << *text;
        // `-0.0 == 0.0` holds, so only `signbit` shows that the sign came back.
        EXPECT_EQ(std::signbit(read->window.height), std::signbit(original.window.height));
    }

    // NaN never compares equal, so NaN sizes are checked apart, with `isnan`. Their sign is not
    // checked.
    AppConfig nan_sizes = defaults_with([](AppConfig& c) {
        c.window = {NOT_A_NUMBER, -NOT_A_NUMBER};
    });
    auto read = config::parse_config(config::config_to_toml(nan_sizes).value());
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(std::isnan(read->window.width));
    EXPECT_TRUE(std::isnan(read->window.height));
}

// ---------------------------------------------------------------------------------------------
// Where the file is looked for

TEST(ConfigPaths, UserConfigDirFromEnvironment) {
    // These lambdas stand in for the lookup of the user's home in the user database, with and
    // without an answer.
    const auto database = [] { return std::optional<std::string>("/home/db"); };
    const auto no_database = [] { return std::optional<std::string>(); };
    // `XDG_CONFIG_HOME` is used only when it is absolute. Otherwise the dir is `HOME/.config`. An
    // empty or unset `HOME` falls back to the database. With nothing known the result is empty,
    // but an absolute XDG value still wins on its own.
    const struct {
        const char* xdg;
        const char* home;
        bool database_known;
        std::optional<fs::path> expected;
    } cases[] = {
        {"/xdg", "/home/u", true, fs::path("/xdg")},
        {"", "/home/u", true, fs::path("/home/u/.config")},
        {"relative/xdg", "/home/u", true, fs::path("/home/u/.config")},
        {nullptr, "/home/u", true, fs::path("/home/u/.config")},
        {nullptr, "", true, fs::path("/home/db/.config")},
        {nullptr, nullptr, true, fs::path("/home/db/.config")},
        {nullptr, nullptr, false, std::nullopt},
        {"/xdg", nullptr, false, fs::path("/xdg")},
    };
    for (const auto& c : cases) {
        int asked = 0;
        // Counts how often the database is asked, for the check below.
        auto counted = [&]() {
            ++asked;
            return c.database_known ? database() : no_database();
        };
        EXPECT_EQ(config::user_config_dir(c.xdg, c.home, counted), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
        // The user database is the last resort only.
        if (c.home != nullptr && *c.home != '\0') {
            EXPECT_EQ(asked, 0);
        }
    }
}

// The file beside the executable comes first and the per-user file second. A bare executable name
// has no folder, so it gives no beside candidate, and nothing known gives no candidates at all.
TEST(ConfigPaths, CandidatesInOrder) {
    const struct {
        std::optional<fs::path> executable;
        std::optional<fs::path> user_dir;
        std::vector<fs::path> expected;
    } cases[] = {
        {fs::path("/opt/nuvra/nuvra-shell"),
         fs::path("/home/u/.config"),
         {"/opt/nuvra/config.toml", "/home/u/.config/Nuvra Desktop/config.toml"}},
        {fs::path("/opt/nuvra/nuvra-shell"), std::nullopt, {"/opt/nuvra/config.toml"}},
        {fs::path("nuvra-shell"), fs::path("/cfg"), {"/cfg/Nuvra Desktop/config.toml"}},
        {std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config::config_paths_for(c.executable, c.user_dir).candidates(), c.expected);
}

TEST(ConfigPaths, RealPathsFollowExecutableAndEnvironment) {
    // `XDG_CONFIG_HOME` is saved, replaced and restored before any check runs, so other tests see
    // the environment they started with.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", "/nowhere/xdg", 1);
    const auto paths = config::config_paths();
    if (previous)
        ::setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");

    // The beside-executable path follows `/proc/self/exe`, the running test binary's real
    // location.
    EXPECT_EQ(paths.beside_executable,
              fs::read_symlink("/proc/self/exe").parent_path() / "config.toml");
    EXPECT_EQ(paths.data_folder_file, fs::path("/nowhere/xdg/Nuvra Desktop/config.toml"));
}

// ---------------------------------------------------------------------------------------------
// Loading and the size rewrite, in real folders

std::optional<std::string> read_file(const fs::path& path) {
    // The directory check makes a folder give nothing instead of reading as empty text.
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::is_directory(path))
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parent folders are created and the file is truncated. Binary mode keeps the bytes exact.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Sorted names can be compared with fixed lists. An extra entry such as a leftover temporary file
// then shows up.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the body in a forked child (for limits and identities that must not touch the test
// process) and gives its exit status.
int run_in_child(const std::function<int()>& body) {
    // The child leaves through `_exit` with the body's result, so the forked copy of the test
    // process runs no exit handlers or destructors. The returned status is the exit code, or 128
    // plus the signal number, as a shell reports it.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A user's file with a comment, an unknown key and an integer width. It loads as name `Minha ERP`
// at 900×800, since height keeps its default. A rewrite keeps neither the comment nor the unknown
// key.
const std::string VALID_FILE = "# comentário do usuário\n"
                               "[app]\nname = \"Minha ERP\"\nextra = 1\n"
                               "[window]\nwidth = 900\n";

class ConfigStore : public testing::Test {
  protected:
    // Each test gets a fresh folder. The executable sits at `root/app/nuvra-shell` and the user
    // config dir is `root/cfg`. `app` is created but `cfg` is not, so tests can see whether the
    // store creates it.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "config-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        paths = config::config_paths_for(root / "app" / "nuvra-shell", root / "cfg");
        fs::create_directories(root / "app");
        beside = *paths.beside_executable;
        data_file = *paths.data_folder_file;
    }
    void TearDown() override {
        std::error_code ignored;
        // The `error_code` overload keeps cleanup from throwing during teardown.
        fs::remove_all(root, ignored);
    }

    AppConfig with_name_and_size(std::string name, double width, double height) {
        return defaults_with([&](AppConfig& c) {
            c.app.name = std::move(name);
            c.window.width = width;
            c.window.height = height;
        });
    }

    fs::path root;
    config::ConfigPaths paths;
    fs::path beside;
    fs::path data_file;
};

TEST_F(ConfigStore, FirstStartWritesDefaultFileAndNextStartReadsIt) {
    // On first start with no files, the store loads the defaults and writes the default text to
    // the data-folder file only. No temporary file is left, and nothing is written beside the
    // executable.
    EXPECT_EQ(config::load_config_from(paths), AppConfig::defaults());
    EXPECT_EQ(read_file(data_file), std::string(config::default_config_text()));
    EXPECT_EQ(names_in(data_file.parent_path()), std::vector<std::string>{"config.toml"});
    EXPECT_FALSE(fs::exists(beside));

    // A later edit by the user is what the next load returns.
    write_file(data_file, "[chrome]\ntheme = \"dark\"\n");
    EXPECT_EQ(config::load_config_from(paths).chrome.theme, "dark");
}

TEST_F(ConfigStore, FileBesideExecutableWins) {
    write_file(beside, VALID_FILE);
    // The beside file is used first, and the data folder is never even created.
    EXPECT_EQ(config::load_config_from(paths), with_name_and_size("Minha ERP", 900.0, 800.0));
    EXPECT_FALSE(fs::exists(root / "cfg"));
}

// A rewrite reads the record, replaces both sizes and writes the full form of the whole record.
// Only `config.toml` is left in the folder.
TEST_F(ConfigStore, RewriteWritesFullFormOfFileAsReadPlusSize) {
    write_file(data_file, VALID_FILE);
    config::save_window_geometry(paths, 1024.5, 768.0);
    EXPECT_EQ(read_file(data_file),
              config::config_to_toml(with_name_and_size("Minha ERP", 1024.5, 768.0)).value());
    EXPECT_EQ(names_in(data_file.parent_path()), std::vector<std::string>{"config.toml"});
}

// How often files of the folder named `name` are read (opened without writing and closed)
// while `body` runs, as the kernel reports it.
int reads_of(const fs::path& folder, const std::string& name, const std::function<void()>& body) {
    // Non-blocking mode makes `read` fail once the queue is drained, which ends the loop below.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watcher, 0);
    // Opens are watched too: the kernel merges identical events that follow each other.
    EXPECT_GE(::inotify_add_watch(watcher, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    body();
    int reads = 0;
    // Events vary in length: each is a header followed by `len` name bytes, so the cursor moves by
    // both.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = ::read(watcher, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Only close-without-write events on the named file count as reads.
            if ((event->mask & IN_CLOSE_NOWRITE) != 0 && event->len > 0 && name == event->name)
                ++reads;
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watcher);
    return reads;
}

// Each rewrite reads its file once. With both files present, the one beside the executable is the
// one rewritten.
TEST_F(ConfigStore, RewriteReadsTheFileOnce) {
    write_file(data_file, VALID_FILE);
    EXPECT_EQ(reads_of(data_file.parent_path(), "config.toml",
                       [&] { config::save_window_geometry(paths, 1000.0, 700.0); }),
              1);
    write_file(beside, VALID_FILE);
    EXPECT_EQ(reads_of(beside.parent_path(), "config.toml",
                       [&] { config::save_window_geometry(paths, 1001.0, 701.0); }),
              1);
    EXPECT_EQ(read_file(beside),
              config::config_to_toml(with_name_and_size("Minha ERP", 1001.0, 701.0)).value());
}

// A resize with no file yet writes the full form with the new sizes, not the default text.
TEST_F(ConfigStore, FirstResizeRewritesTheNewDefaultFile) {
    config::save_window_geometry(paths, 1024.5, 700.0);
    const std::string expected =
        "[app]\n"
        "name = \"Nuvra - ERP\"\n"
        "home_url = \"" +
        config::default_home_url() +
        "\"\n\n"
        "[window]\nwidth = 1024.5\nheight = 700.0\nremember_size = true\n\n"
        "[behavior]\nclose_to_tray = true\nsingle_instance = true\n"
        "start_hidden = false\n\n"
        "[chrome]\ntheme = \"light\"\nshow_tab_search = false\n";
    EXPECT_EQ(read_file(data_file), expected);
}

// Loading an empty file gives the defaults and leaves it empty. A later rewrite fills it from the
// defaults plus the new size.
TEST_F(ConfigStore, EmptyFileReadsDefaultsAndTakesRewrites) {
    write_file(data_file, "");
    EXPECT_EQ(config::load_config_from(paths), AppConfig::defaults());
    EXPECT_EQ(read_file(data_file), "");
    config::save_window_geometry(paths, 640.0, 480.0);
    EXPECT_EQ(read_file(data_file),
              config::config_to_toml(with_name_and_size("Nuvra - ERP", 640.0, 480.0)).value());
}

// With `remember_size` off, saving leaves the file byte-for-byte unchanged.
TEST_F(ConfigStore, RememberSizeOffNeverWrites) {
    const std::string text = "[window]\nremember_size = false\n";
    write_file(data_file, text);
    config::save_window_geometry(paths, 1000.0, 700.0);
    EXPECT_EQ(read_file(data_file), text);
}

// Files from which no configuration can be read.
const struct UnusableFile {
    // The name is shown by `SCOPED_TRACE`, and it picks out the `folder` case in the directory
    // check.
    std::string_view name;
    // Builds the unusable entry at the given path.
    std::function<void(const fs::path&)> make;
} UNUSABLE_FILES[] = {
    {"syntax_error", [](const fs::path& p) { write_file(p, "[window\nwidth = 1\n"); }},
    {"wrong_type", [](const fs::path& p) { write_file(p, "[window]\nwidth = \"1\"\n"); }},
    {"not_utf8", [](const fs::path& p) { write_file(p, "[app]\nname = \"\xe9\"\n"); }},
    {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
    {"larger_than_1_mib",
     [](const fs::path& p) {
         // The text starts validly, but with the filler it is over `MAX_CONFIG_BYTES`, so it is
         // refused on size alone.
         write_file(p, "[window]\nwidth = 1\n# " + std::string(config::MAX_CONFIG_BYTES, 'x'));
     }},
    {"dotted_too_deep",
     [](const fs::path& p) { write_file(p, "[" + repeated("a.", 5000) + "a]\n"); }},
};

TEST_F(ConfigStore, UnusableDataFileStaysUnchanged) {
    for (const auto& unusable : UNUSABLE_FILES) {
        SCOPED_TRACE(unusable.name);
        // Each case starts without the `cfg` tree, so the cases do not affect each other.
        fs::remove_all(root / "cfg");
        unusable.make(data_file);
        // For the folder case this is empty, and it must stay so.
        const auto before = read_file(data_file);

        // An unusable file yields the defaults but is never replaced by the default text, by this
        // load or by the saves after it.
        EXPECT_EQ(config::load_config_from(paths), AppConfig::defaults());
        config::save_window_geometry(paths, 1000.0, 700.0);
        config::save_window_geometry(paths, 1001.0, 701.0);
        EXPECT_EQ(read_file(data_file), before);
        EXPECT_EQ(fs::is_directory(data_file), unusable.name == "folder");
        EXPECT_EQ(names_in(data_file.parent_path()), std::vector<std::string>{"config.toml"});
    }
}

TEST_F(ConfigStore, UnusableFileBesideExecutableYieldsToDataFileAndStaysUnchanged) {
    for (const auto& unusable : UNUSABLE_FILES) {
        SCOPED_TRACE(unusable.name);
        // The previous case's entry is removed, whether it was a file or a folder.
        fs::remove_all(beside);
        unusable.make(beside);
        const auto before = read_file(beside);
        write_file(data_file, VALID_FILE);

        EXPECT_EQ(config::load_config_from(paths), with_name_and_size("Minha ERP", 900.0, 800.0));
        config::save_window_geometry(paths, 1000.0, 700.0);
        EXPECT_EQ(read_file(beside), before);
        // The size goes nowhere: the first existing file is the one a rewrite may replace.
        EXPECT_EQ(read_file(data_file), VALID_FILE);
    }
}

// The link is relative to its own folder, so `../../dotfiles/nuvra.toml` from `cfg/Nuvra Desktop`
// leads to `root/dotfiles/nuvra.toml`. The rewrite replaces the target, keeps its 0640 mode and
// leaves the link in place.
TEST_F(ConfigStore, RewriteKeepsPermissionBitsAndFollowsLinks) {
    const fs::path real = root / "dotfiles" / "nuvra.toml";
    write_file(real, VALID_FILE);
    fs::permissions(real, fs::perms(0640));
    fs::create_directories(data_file.parent_path());
    fs::create_symlink("../../dotfiles/nuvra.toml", data_file);

    config::save_window_geometry(paths, 1111.0, 777.0);

    EXPECT_TRUE(fs::is_symlink(data_file));
    EXPECT_EQ(read_file(real),
              config::config_to_toml(with_name_and_size("Minha ERP", 1111.0, 777.0)).value());
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
    EXPECT_EQ(names_in(real.parent_path()), std::vector<std::string>{"nuvra.toml"});
}

// The target folder exists but the file does not. First start writes the default text through the
// link, and later rewrites go there too.
TEST_F(ConfigStore, DanglingLinkAsDataFileIsFollowedAtFirstStartAndByRewrites) {
    const fs::path real = root / "dotfiles" / "nuvra.toml";
    fs::create_directories(real.parent_path());
    fs::create_directories(data_file.parent_path());
    fs::create_symlink("../../dotfiles/nuvra.toml", data_file);

    EXPECT_EQ(config::load_config_from(paths), AppConfig::defaults());
    EXPECT_TRUE(fs::is_symlink(data_file));
    EXPECT_EQ(read_file(real), std::string(config::default_config_text()));
    EXPECT_EQ(names_in(real.parent_path()), std::vector<std::string>{"nuvra.toml"});

    config::save_window_geometry(paths, 1111.0, 777.0);
    EXPECT_TRUE(fs::is_symlink(data_file));
    EXPECT_EQ(read_file(real),
              config::config_to_toml(with_name_and_size("Nuvra - ERP", 1111.0, 777.0)).value());
}

// One link leads into a folder that does not exist, and one points at itself. Loading gives the
// defaults, nothing is written, the link is unchanged and no folder is created.
TEST_F(ConfigStore, LinkThatLeadsNowhereWritableGetsNothingWritten) {
    const struct {
        std::string_view name;
        fs::path link;
    } cases[] = {
        {"into a missing folder", "../../missing/nuvra.toml"},
        {"to itself", "config.toml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "cfg");
        fs::create_directories(data_file.parent_path());
        fs::create_symlink(c.link, data_file);

        EXPECT_EQ(config::load_config_from(paths), AppConfig::defaults());
        config::save_window_geometry(paths, 1000.0, 700.0);
        EXPECT_EQ(fs::read_symlink(data_file), c.link);
        EXPECT_EQ(names_in(data_file.parent_path()), std::vector<std::string>{"config.toml"});
        EXPECT_FALSE(fs::exists(root / "missing"));
    }
}

TEST_F(ConfigStore, ReadOnlyFileIsUsedAndNeverChanged) {
    write_file(data_file, VALID_FILE);
    fs::permissions(data_file, fs::perms(0444));
    // Open folders: only the file's own mode stands between the process and a change.
    for (const fs::path& folder : {root, root / "app", root / "cfg", data_file.parent_path()})
        fs::permissions(folder, fs::perms(0777));
    // The superuser may write any file, so the child takes an ordinary identity that owns
    // the file (its owner could replace it, were the mode not heeded).
    const bool superuser = ::geteuid() == 0;
    // If the user database has no `nobody` entry, the ids fall back to 65534.
    const struct passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    if (superuser) {
        ASSERT_EQ(::chown(data_file.c_str(), uid, gid), 0);
    }

    const AppConfig expected = with_name_and_size("Minha ERP", 900.0, 800.0);
    const int status = run_in_child([&] {
        // Groups are dropped before `setgid`, and both come before `setuid`, because after
        // `setuid` the process can no longer change them. The child returns 2 if this fails.
        if (superuser && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            return 2;
        // The child returns 3 if the read-only file did not load as expected.
        if (config::load_config_from(paths) != expected)
            return 3;
        config::save_window_geometry(paths, 1000.0, 700.0);
        return 0;
    });
    EXPECT_EQ(status, 0);
    // The read-only file is byte-for-byte unchanged and no temporary file is left beside it.
    EXPECT_EQ(read_file(data_file), VALID_FILE);
    EXPECT_EQ(names_in(data_file.parent_path()), std::vector<std::string>{"config.toml"});
}

TEST_F(ConfigStore, WriteFailingMidwayLeavesPreviousFile) {
    write_file(data_file, VALID_FILE);
    const int status = run_in_child([&] {
        // Past the limit a write fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // With a 16-byte file size limit, writing the rewrite's full text fails partway. The
        // previous file must survive and no partial temporary file may remain.
        const rlimit limit{16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        config::save_window_geometry(paths, 1000.0, 700.0);
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(data_file), VALID_FILE);
    EXPECT_EQ(names_in(data_file.parent_path()), std::vector<std::string>{"config.toml"});
}

// Only names shaped like the rewrite's own temporary files are removed: a leading dot,
// `config.toml`, a lowercase hex middle and `.tmp`. An empty, uppercase, non-hex or 17-digit
// middle, a trailing suffix, a missing dot or another base name are all kept. Subfolders are not
// searched.
TEST_F(ConfigStore, StaleTemporaryFilesOfTheRewriteAreRemovedAndNothingElse) {
    write_file(beside, VALID_FILE);
    write_file(data_file, VALID_FILE);
    const std::vector<std::string> stale = {".config.toml.0.tmp", ".config.toml.9f3a0c1e.tmp"};
    const std::vector<std::string> kept = {".config.toml..tmp",
                                           ".config.toml.9F3A.tmp",
                                           ".config.toml.xyz.tmp",
                                           ".config.toml.12.tmp.keep",
                                           "config.toml.12.tmp",
                                           ".other.toml.12.tmp",
                                           ".config.toml.12345678901234567.tmp"};
    for (const auto& folder : {beside.parent_path(), data_file.parent_path()})
        for (const auto& list : {stale, kept})
            for (const auto& name : list)
                write_file(folder / name, "x");
    // A matching name inside a subfolder must survive.
    fs::create_directories(data_file.parent_path() / "sub");
    write_file(data_file.parent_path() / "sub" / ".config.toml.ab.tmp", "x");

    config::remove_stale_temporary_files(paths);
    auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    auto expected = kept;
    expected.push_back("config.toml");
    EXPECT_EQ(names_in(beside.parent_path()), sorted(expected));
    expected.push_back("sub");
    EXPECT_EQ(names_in(data_file.parent_path()), sorted(expected));
    EXPECT_TRUE(fs::exists(data_file.parent_path() / "sub" / ".config.toml.ab.tmp"));
    // Cleaning leaves the configuration file beside the executable untouched.
    EXPECT_EQ(read_file(beside), VALID_FILE);
}

TEST_F(ConfigStore, NoExecutableNorHomeGivesDefaultsAndWritesNothing) {
    const fs::path previous = fs::current_path();
    // The working folder is moved to `root`, so a write to a relative path would show up there.
    fs::current_path(root);
    const config::ConfigPaths nothing_known;
    EXPECT_EQ(config::load_config_from(nothing_known), AppConfig::defaults());
    config::save_window_geometry(nothing_known, 1000.0, 700.0);
    fs::current_path(previous);
    EXPECT_EQ(names_in(root), std::vector<std::string>{"app"});
    EXPECT_TRUE(fs::is_empty(root / "app"));
}

TEST_F(ConfigStore, WithoutHomeOnlyAnExistingFileBesideExecutableIsRewritten) {
    // With no user dir, only the beside-executable path is known. A save creates nothing until
    // that file exists, and then it is rewritten.
    const auto only_beside = config::config_paths_for(root / "app" / "nuvra-shell", std::nullopt);
    config::save_window_geometry(only_beside, 1000.0, 700.0);
    EXPECT_TRUE(fs::is_empty(root / "app"));

    write_file(beside, VALID_FILE);
    config::save_window_geometry(only_beside, 1000.0, 700.0);
    EXPECT_EQ(read_file(beside),
              config::config_to_toml(with_name_and_size("Minha ERP", 1000.0, 700.0)).value());
}

// ---------------------------------------------------------------------------------------------
// The chrome page's snapshot

TEST(OpeningWindowSize, NonsenseSidesTakeTheirDefaults) {
    // Local constants for the nonsense sides in the cases below.
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double Inf = std::numeric_limits<double>::infinity();
    // A side below its lower bound, negative, zero, NaN or infinite is replaced by its default of
    // 1280 or 800. 100×187 is kept, while 99.9×186.9 is replaced.
    struct Case {
        double width, height;
        double opened_width, opened_height;
    } cases[] = {
        {1024.5, 700.25, 1024.5, 700.25}, {100, 187, 100, 187},
        {99.9, 186.9, 1280, 800},         {-5, 0, 1280, 800},
        {NaN, -Inf, 1280, 800},           {Inf, NaN, 1280, 800},
        {1e10, 1e10, 1e10, 1e10}, // the framework limits it to the screen
    };
    for (const Case& c : cases) {
        config::WindowSection window;
        window.width = c.width;
        window.height = c.height;
        framework::LogicalSize opened = config::opening_window_size(window);
        EXPECT_EQ(opened.width, c.opened_width) << c.width;
        EXPECT_EQ(opened.height, c.opened_height) << c.height;
    }
}

TEST(AppConfigSnapshot, DefaultsAsJson) {
    // The snapshot carries only name, home URL, theme and platform, in that order.
    const auto snapshot = config::AppConfigSnapshot::from(AppConfig::defaults());
    EXPECT_EQ(snapshot.to_json().dump(), R"({"name":"Nuvra - ERP","home_url":")" +
                                             config::default_home_url() +
                                             R"(","theme":"light","platform":"linux"})");
}

TEST(AppConfigSnapshot, CopiesValuesUnchangedAndEscapesThem) {
    const AppConfig config = defaults_with([](AppConfig& c) {
        c.app.name = "";
        c.app.home_url = R"(https://x.example/"q"\b)";
        c.chrome.theme = "Dark";
        c.window.width = 1.0; // nothing of window, behavior or show_tab_search goes out
        c.chrome.show_tab_search = true;
    });
    const auto snapshot = config::AppConfigSnapshot::from(config);
    // Values are copied as they stand, including an empty name and `Dark` with a capital.
    EXPECT_EQ(snapshot,
              (config::AppConfigSnapshot{"", R"(https://x.example/"q"\b)", "Dark", "linux"}));
    const std::string text = snapshot.to_json().dump();
    EXPECT_EQ(
        text,
        R"({"name":"","home_url":"https://x.example/\"q\"\\b","theme":"Dark","platform":"linux"})");
    // Parsing the text back recovers the exact home URL, so the escaping is reversible.
    EXPECT_EQ(framework::Json::parse(text)["home_url"], config.app.home_url);
}

} // namespace
