// The shell on the mock runtime, as the shell's unit tests use it.
#pragma once

#include "app_state.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "tab_manager.hpp"

#include "framework/app.hpp"
#include "mock/mock_runtime.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shell_test {

framework::Context test_context();

// Records the shell's events in the order they were sent, from any thread.
class EventLog {
  public:
    struct Event {
        std::string name;
        framework::Json payload;
    };
    explicit EventLog(const framework::AppHandle& app);
    std::vector<Event> events() const;
    std::vector<std::string> names() const;
    void clear();

  private:
    struct Shared {
        std::mutex mutex;
        std::vector<Event> events;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

struct ShellOptions {
    config::AppConfig config = config::AppConfig::defaults();
    bool main_window = true;
    bool register_state = true;
    framework::PhysicalSize window_size{1280, 800};
    double scale = 1.0;
    // In place of the generated context's access table.
    std::optional<framework::Authority> authority;
};

// A mock application with window "main", the tab manager and, unless told otherwise, the
// registered AppState: what setup builds, without the configuration file or the watcher.
struct Shell {
    explicit Shell(ShellOptions options = {});

    framework::AppHandle app() const { return mock->handle(); }
    framework::mock::MockRuntime& runtime() const { return *mock->runtime; }
    std::shared_ptr<app_state::AppState> state() const {
        return app().try_state<app_state::AppState>();
    }
    // Labels of the tab web views the runtime shows.
    std::vector<std::string> visible_tab_webviews() const;
    std::string label_of(const tab_manager::TabInfo& tab) const;
    // Opens tabs at https://a.example/, https://b.example/, ... and clears the log.
    std::vector<tab_manager::TabInfo> open_tabs(std::size_t count);

    std::optional<framework::mock::MockApp> mock;
    std::shared_ptr<tab_manager::TabManager> tabs;
    std::unique_ptr<EventLog> log;
};

struct Answer {
    bool answered = false;
    bool ok = false;
    framework::Json value;
};

// A command call as the bridge hands it over, with its answer captured.
struct Call {
    explicit Call(std::string command, framework::Json args = framework::Json::object());

    std::shared_ptr<Answer> answer = std::make_shared<Answer>(); // before invoke, which uses it
    framework::Invoke invoke;
};
// Runs the call through the command table; `handled` is its boolean answer.
struct Dispatched {
    bool handled = false;
    Answer answer;
};
Dispatched dispatch(const framework::AppHandle& app, const std::string& command,
                    framework::Json args = framework::Json::object());

// Points XDG_CONFIG_HOME at a fresh folder for the life of the object.
class TempConfigHome {
  public:
    TempConfigHome();
    ~TempConfigHome();
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    std::filesystem::path config_file() const;
    void write_config(const std::string& toml) const;
    std::string read_config() const;

  private:
    std::filesystem::path dir_;
    std::optional<std::string> previous_;
};

// Names of the threads of this process, as the kernel keeps them.
std::vector<std::string> thread_names();

} // namespace shell_test
