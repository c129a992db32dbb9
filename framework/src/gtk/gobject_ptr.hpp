// RAII owners for GObject references, reference-counted GLib/WebKit boxes and GLib strings.
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace framework::gtk {

// Owns one reference to a reference-counted object; Refs says how to add and drop one.
template <class T, class Refs> class ref_ptr {
  public:
    ref_ptr() = default;
    // Takes over a reference the caller already owns (a "transfer full" return value).
    static ref_ptr adopt(T* object) {
        ref_ptr ptr;
        ptr.object_ = object;
        return ptr;
    }
    // Adds a reference of its own ("transfer none").
    static ref_ptr retain(T* object) {
        if (object)
            Refs::ref(object);
        return adopt(object);
    }
    ref_ptr(const ref_ptr& other) : object_(other.object_) {
        if (object_)
            Refs::ref(object_);
    }
    ref_ptr(ref_ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ref_ptr& operator=(ref_ptr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~ref_ptr() {
        if (object_)
            Refs::unref(object_);
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

struct GObjectRefs {
    static void ref(gpointer object) { g_object_ref(object); }
    static void unref(gpointer object) { g_object_unref(object); }
};

// Owns one reference to a GObject.
template <class T> using gobject_ptr = ref_ptr<T, GObjectRefs>;

// A boxed type's own reference functions.
template <auto Ref, auto Unref> struct BoxRefs {
    template <class T> static void ref(T* box) { Ref(box); }
    template <class T> static void unref(T* box) { Unref(box); }
};

using main_loop_ptr = ref_ptr<GMainLoop, BoxRefs<g_main_loop_ref, g_main_loop_unref>>;
using variant_ptr = ref_ptr<GVariant, BoxRefs<g_variant_ref, g_variant_unref>>;
using application_info_ptr =
    ref_ptr<WebKitApplicationInfo,
            BoxRefs<webkit_application_info_ref, webkit_application_info_unref>>;
using user_script_ptr =
    ref_ptr<WebKitUserScript, BoxRefs<webkit_user_script_ref, webkit_user_script_unref>>;
using script_message_reply_ptr =
    ref_ptr<WebKitScriptMessageReply,
            BoxRefs<webkit_script_message_reply_ref, webkit_script_message_reply_unref>>;
using script_dialog_ptr =
    ref_ptr<WebKitScriptDialog, BoxRefs<webkit_script_dialog_ref, webkit_script_dialog_unref>>;

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using gchar_ptr = std::unique_ptr<gchar, GFreeDeleter>;

struct MemoryPressureSettingsDeleter {
    void operator()(WebKitMemoryPressureSettings* s) const {
        webkit_memory_pressure_settings_free(s);
    }
};
using memory_pressure_settings_ptr =
    std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using gerror_ptr = std::unique_ptr<GError, GErrorDeleter>;

} // namespace framework::gtk
