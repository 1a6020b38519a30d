#pragma once
// Whole-file replacement that never leaves a half-written file under the real name: the bytes go
// to a new file beside the target, which then takes the target's place by rename.
//
// The new file is ".<target name>.<random>.tmp" (shortened to fit a file name), created exclusively
// and without following a link, so nothing that already stands in the folder is ever written
// through. The writer holds a lock on it until the rename; a file of that form whose lock nobody
// holds was left by a save that died, and the next save of the same target removes it.
#include <sys/types.h>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace korvane_drive_lib::platform {

// Writes `bytes` to a fresh, uniquely named file in the target's folder (created with `mode`, the
// umask applying), flushes it to disk and renames it over `path`. On failure the target keeps its
// old content, the temporary file is removed, and the answer is the system's error text.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   mode_t mode = 0666);

// Receives the bytes of a file piece by piece; answers false once writing has failed (the producer
// may stop then).
using ByteSink = std::function<bool(std::string_view)>;

// Same, with the bytes handed over in pieces by `produce`, so that a large file is never held whole.
// More than `max_bytes` fails the write with "File too large" (a file its reader would refuse).
std::expected<void, std::string> write_file_atomic_streamed(const std::filesystem::path& path,
                                                            const std::function<void(const ByteSink&)>& produce,
                                                            mode_t mode = 0666, std::uintmax_t max_bytes = UINTMAX_MAX);

// Same, for a file only its owner may read or write: the new file has exactly the bits 0600,
// whatever the umask, before its first byte is written.
std::expected<void, std::string> write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files of `path` left by saves that died: those of the form above whose lock
// nobody holds, and those of the earlier form ".<target name>.<pid>.<n>.<random>.tmp" whose process
// no longer runs. A save under way, in this process or another, keeps its file.
void remove_dead_temporaries(const std::filesystem::path& path);

// strerror text of an errno value, e.g. "No such file or directory".
std::string errno_text(int error_number);

}  // namespace korvane_drive_lib::platform
