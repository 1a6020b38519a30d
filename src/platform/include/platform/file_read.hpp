#pragma once
// Reading the app's small stored files whole: only a regular file is read (a link, FIFO, device or
// folder in its place is refused without waiting on it), never more than a limit, and every failure
// is reported instead of read as empty text. A stored file found damaged is set aside, never
// overwritten, so whatever it held can still be recovered; one that could not be read for the moment
// (no descriptor left, no memory, an I/O error, no permission) stays as it is, and its callers write
// nothing over it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane_drive_lib::platform {

// Why a file was not read.
enum class ReadProblem {
  Missing,     // no entry of that name
  NotRegular,  // a symbolic link, FIFO, socket, device or folder stands in its place
  TooLarge,    // longer than the limit
  Unreadable,  // any other failure of the system
};

struct ReadFailure {
  ReadProblem problem = ReadProblem::Unreadable;
  std::string text;  // the system's error text, or "not a regular file"
};

// The largest stored file that is read.
inline constexpr std::size_t STORED_FILE_LIMIT = 16 * 1024 * 1024;

// The file's bytes. Opened without following a link and without blocking, and checked to be a
// regular file on the open descriptor; "File too large" past `max_bytes`.
std::expected<std::string, ReadFailure> read_small_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes = STORED_FILE_LIMIT);

// Moves a damaged stored file out of the way as "<name>.bad-<unix time>" ("-2", "-3"... appended
// when that exists; nothing is ever replaced) and says so in one line on standard error,
// "[<area>] <path> is unreadable (<why>); kept it as <new path>". Answers the same text without the
// area; as an error ("... and could not be moved aside: <system text>") when the file stays.
std::expected<std::string, std::string> set_aside_damaged(const std::filesystem::path& path, std::string_view why,
                                                          std::string_view area);

// Why a stored file gave no content: it is damaged (not a regular file, or too large), and was set
// aside (set_aside_damaged's text), or it could not be read (the system's error text; left as it is).
struct StoredReadError {
  bool damaged = false;
  std::string text;
};

// A stored file read whole (read_small_file): none when it is missing. A damaged one is set aside.
std::expected<std::optional<std::string>, StoredReadError> read_stored_file(const std::filesystem::path& path,
                                                                            std::string_view area,
                                                                            std::size_t max_bytes = STORED_FILE_LIMIT);

}  // namespace korvane_drive_lib::platform
