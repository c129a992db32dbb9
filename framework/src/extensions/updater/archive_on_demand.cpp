// libarchive, opened when an update package is first unpacked rather than at start-up, where
// loading and relocating it would delay the window. These are the libarchive functions
// install.cpp calls, each handing over to the library's own on first use; without the library
// a package fails to open, so nothing is unpacked.
#include "support/library_on_demand.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace {
constexpr char LIBARCHIVE[] = "libarchive.so.13";
} // namespace

#define FORWARD(result, name, parameters, arguments, without_library)                              \
    FORWARD_ON_DEMAND(LIBARCHIVE, result, name, parameters, arguments, without_library)

FORWARD(archive*, archive_read_new, (), (), nullptr)
FORWARD(archive*, archive_write_disk_new, (), (), nullptr)
FORWARD(int, archive_read_free, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_write_free, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_read_support_filter_gzip, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_read_support_format_tar, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_write_disk_set_options, (archive * a, int flags), (a, flags), ARCHIVE_FATAL)
FORWARD(int, archive_read_open_memory, (archive * a, const void* data, size_t size),
        (a, data, size), ARCHIVE_FATAL)
FORWARD(int, archive_read_next_header, (archive * a, archive_entry** entry), (a, entry),
        ARCHIVE_FATAL)
FORWARD(int, archive_read_data_block,
        (archive * a, const void** block, size_t* size, la_int64_t* offset),
        (a, block, size, offset), ARCHIVE_FATAL)
FORWARD(la_ssize_t, archive_write_data_block,
        (archive * a, const void* block, size_t size, la_int64_t offset), (a, block, size, offset),
        ARCHIVE_FATAL)
FORWARD(int, archive_write_header, (archive * a, archive_entry* entry), (a, entry), ARCHIVE_FATAL)
FORWARD(int, archive_write_finish_entry, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(int, archive_write_close, (archive * a), (a), ARCHIVE_FATAL)
FORWARD(const char*, archive_error_string, (archive * a), (a), "libarchive is not available")
FORWARD(const char*, archive_entry_pathname, (archive_entry * entry), (entry), nullptr)
FORWARD(const char*, archive_entry_hardlink, (archive_entry * entry), (entry), nullptr)
FORWARD(const char*, archive_entry_symlink, (archive_entry * entry), (entry), nullptr)
FORWARD(__LA_MODE_T, archive_entry_filetype, (archive_entry * entry), (entry), 0)
FORWARD(la_int64_t, archive_entry_size, (archive_entry * entry), (entry), 0)
FORWARD(void, archive_entry_set_pathname, (archive_entry * entry, const char* path), (entry, path),
        void())
FORWARD(void, archive_entry_set_hardlink, (archive_entry * entry, const char* path), (entry, path),
        void())
