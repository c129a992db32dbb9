// Saving an admitted download: into the user's download folder, under a plain name no other
// file there has, written under a temporary name until it is complete. Nothing is opened.
#include "gtk_runtime_class.hpp"

#include "access/download_name.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace framework::gtk {

namespace {

namespace fs = std::filesystem;

// How many numbered names are tried before a download gives up its place.
constexpr unsigned MAX_NUMBERED_NAMES = 10000;
constexpr const char* PARTIAL_SUFFIX = ".part";

// The XDG download folder; a desktop that names the home folder itself (how a user turns the
// folder off) or none at all gets ~/Downloads.
fs::path download_folder() {
    fs::path home = g_get_home_dir();
    const char* chosen = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::error_code error;
    if (chosen && *chosen && !fs::equivalent(chosen, home, error))
        return chosen;
    return home / "Downloads";
}

// One download on its way to the folder.
struct SavedDownload {
    std::string name; // the plain name it is meant to have
    fs::path folder;
    fs::path partial; // where the engine writes it meanwhile
    bool failed = false;
};

void forget_partial(SavedDownload& saved) {
    if (!saved.partial.empty())
        (void)g_unlink(saved.partial.c_str());
    saved.partial.clear();
}

// Renames without replacing: the first of the name's numbered forms that is free.
bool move_into_place(SavedDownload& saved) {
    for (unsigned n = 0; n < MAX_NUMBERED_NAMES; ++n) {
        auto target = saved.folder / download_name::numbered(saved.name, n);
        if (::renameat2(AT_FDCWD, saved.partial.c_str(), AT_FDCWD, target.c_str(),
                        RENAME_NOREPLACE) == 0) {
            saved.partial.clear();
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

SavedDownload* saved_of(WebKitDownload* download) {
    return static_cast<SavedDownload*>(g_object_get_data(G_OBJECT(download), "framework-saved"));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    auto* saved = saved_of(download);
    saved->name = download_name::plain_file_name(suggested ? suggested : "");
    saved->folder = download_folder();
    if (g_mkdir_with_parents(saved->folder.c_str(), 0755) != 0) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // A name of our own, made here and only here, for the engine to write over.
    auto partial =
        saved->folder /
        (std::string(download_name::utf8_prefix(saved->name, download_name::MAX_NAME_BYTES - 12)) +
         ".XXXXXX" + PARTIAL_SUFFIX);
    std::string path = partial.string();
    int fd = g_mkstemp_full(path.data(), O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        webkit_download_cancel(download);
        return TRUE;
    }
    ::close(fd);
    saved->partial = path;
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path.c_str());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
    auto* saved = saved_of(download);
    saved->failed = true;
    forget_partial(*saved);
}

// Also the end of a failed one, after "failed".
void on_finished(WebKitDownload* download, gpointer) {
    auto* saved = saved_of(download);
    if (saved->failed || saved->partial.empty())
        return;
    if (!move_into_place(*saved))
        forget_partial(*saved);
}

} // namespace

void GtkRuntime::save_into_download_folder(WebKitDownload* download) {
    g_object_set_data_full(
        G_OBJECT(download), "framework-saved", new SavedDownload, [](gpointer data) {
            std::unique_ptr<SavedDownload> saved(static_cast<SavedDownload*>(data));
            forget_partial(*saved); // a download dropped half way
        });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

} // namespace framework::gtk
