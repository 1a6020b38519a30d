#pragma once
// Offline pins: the pinned file ids in pins.json and their downloaded copies in the flat cache
// folder, both in the local data folder. Every operation reads the files afresh.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace korvane_drive_lib {

inline constexpr std::string_view NO_APP_DATA_TEXT = "no local app data folder";

using PinSet = std::unordered_set<std::string>;

// The cache file name of a file id: every character (Unicode scalar value) other than an ASCII
// letter, an ASCII digit or "-" becomes one "_", so the name never holds a "." or a "/". Ids that
// differ only there share one name. Bytes that are not valid UTF-8 become "_" as well.
std::string cache_name(std::string_view file_id);

// pins.json and the cache folder inside a local data folder.
std::filesystem::path pins_file_in(const std::filesystem::path& data_dir);
std::filesystem::path cache_dir_in(const std::filesystem::path& data_dir);

// The same inside app_data_dir(), or NO_APP_DATA_TEXT when there is none.
std::expected<std::filesystem::path, std::string> pins_path();
std::expected<std::filesystem::path, std::string> vfs_cache_dir();

// The pins in the file: a JSON array of strings; repeated ids count once; a missing file holds none.
// A damaged file is never read as no pins: it is set aside as "pins.json.bad-<unix time>" (a line
// on standard error says so). When it still is a JSON list, its strings are the pins and are
// written afresh as pins.json (an element of another type is dropped); otherwise (not a regular
// file, a link included, larger than 16 MiB, not UTF-8, not a list) the answer is an error text
// saying where the file was kept. A file that cannot be read for the moment (no descriptor left, an
// I/O error, no permission) stays as it is: the answer is the system's error text. Callers
// serialise through the PinLedger.
std::expected<PinSet, std::string> read_pins(const std::filesystem::path& pins_file);
// The pins in the text of a pins file by the same rules; none when it is damaged.
std::optional<PinSet> parse_pins(std::string_view text);

// Writes the pins as a compact JSON array, replacing the file atomically; creates its folder.
// Fails with the system's error text ("File too large" past the 16 MiB that read_pins takes).
std::expected<void, std::string> write_pins(const std::filesystem::path& pins_file, const PinSet& pins);

// Bytes of the regular files directly inside the folder (symbolic links and folders add nothing);
// 0 when it cannot be listed.
std::uint64_t cache_size(const std::filesystem::path& cache_dir);

// Deletes every file and symbolic link directly inside the cache folder except those named in
// `keep`, and those whose name up to its first "." is in `busy` (a copy being downloaded and its
// temporary file). Folders stay. A cache folder that is itself a symbolic link is left alone, so
// nothing outside it is touched. Answers the bytes removed (a link counts its own size).
std::uint64_t free_cache(const std::filesystem::path& cache_dir, const std::unordered_set<std::string>& keep,
                         const std::unordered_set<std::string>& busy);

// Serialises every change of pins.json and every freeing of the cache in this process, and knows
// which cache names have a download running, so that freeing space never takes a copy that is
// being written or written but not yet recorded.
class PinLedger {
 public:
  // A running download of one cache name. Ends with commit (recording the pin) or on destruction.
  class Download {
   public:
    Download(PinLedger& ledger, std::string name);
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;
    ~Download();

    // Adds file_id to the pins and ends the download, both under the ledger's lock. Fails when the
    // pins cannot be read (a damaged file is set aside) or written.
    std::expected<void, std::string> commit(const std::filesystem::path& pins_file, const std::string& file_id);

   private:
    PinLedger& ledger_;
    std::string name_;
    bool open_ = true;
  };

  // The pins (read_pins), read under the ledger's lock.
  std::expected<PinSet, std::string> list(const std::filesystem::path& pins_file);

  // Removes file_id from the pins and writes them, also when it was not pinned. Fails, writing
  // nothing, when the pins cannot be read.
  std::expected<void, std::string> unpin(const std::filesystem::path& pins_file, const std::string& file_id);

  // free_cache of the data folder's cache, keeping pinned copies and running downloads; frees
  // nothing when the pins cannot be read.
  std::uint64_t free_space(const std::filesystem::path& data_dir);

 private:
  void end_locked(const std::string& name);

  std::mutex mutex_;
  std::unordered_map<std::string, int> busy_;  // cache name -> running downloads
};

// The one ledger of the process.
PinLedger& pin_ledger();

}  // namespace korvane_drive_lib
