#pragma once
// Whole-file replacement that never leaves a half-written file under the real name: the bytes go
// to a new file beside the target, which then takes the target's place by rename.
#include <sys/types.h>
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
std::expected<void, std::string> write_file_atomic_streamed(const std::filesystem::path& path,
                                                            const std::function<void(const ByteSink&)>& produce,
                                                            mode_t mode = 0666);

// Same, with a caller-chosen temporary name (created or truncated) whose permission bits are set to
// exactly `mode` before the first byte is written. A failed write removes `temp_path`; a failed
// rename leaves the new content in it.
std::expected<void, std::string> write_file_via(const std::filesystem::path& path,
                                                const std::filesystem::path& temp_path, std::string_view bytes,
                                                mode_t mode);

// strerror text of an errno value, e.g. "No such file or directory".
std::string errno_text(int error_number);

}  // namespace korvane_drive_lib::platform
