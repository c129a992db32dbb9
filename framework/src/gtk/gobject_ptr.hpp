// RAII owners for GObject references and GLib strings.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace framework::gtk {

// Owns one reference to a GObject.
template <class T> class gobject_ptr {
  public:
    gobject_ptr() = default;
    // Takes over a reference the caller already owns (a "transfer full" return value).
    static gobject_ptr adopt(T* object) {
        gobject_ptr ptr;
        ptr.object_ = object;
        return ptr;
    }
    // Adds a reference of its own ("transfer none").
    static gobject_ptr retain(T* object) {
        if (object)
            g_object_ref(object);
        return adopt(object);
    }
    gobject_ptr(const gobject_ptr& other) : object_(other.object_) {
        if (object_)
            g_object_ref(object_);
    }
    gobject_ptr(gobject_ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    gobject_ptr& operator=(gobject_ptr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~gobject_ptr() {
        if (object_)
            g_object_unref(object_);
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using gchar_ptr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using gerror_ptr = std::unique_ptr<GError, GErrorDeleter>;

} // namespace framework::gtk
