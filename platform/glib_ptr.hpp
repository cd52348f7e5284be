#pragma once
// RAII holders for the GLib objects the platform layer touches.
#include <memory>

#include <glib-object.h>

namespace varkesto::platform {

template <auto Free>
struct GFree {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Free(p);
  }
};

/// Owns one reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GFree<g_object_unref>>;
/// Owns a GError.
using GErrorPtr = std::unique_ptr<GError, GFree<g_error_free>>;
/// Owns one reference to a GBytes.
using GBytesPtr = std::unique_ptr<GBytes, GFree<g_bytes_unref>>;
/// Owns a g_malloc'd string.
using GCharPtr = std::unique_ptr<char, GFree<g_free>>;

}  // namespace varkesto::platform
