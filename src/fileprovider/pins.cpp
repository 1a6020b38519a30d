#include "fileprovider/pins.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"
#include "platform/file_read.hpp"

namespace korvane_drive_lib {

namespace fs = std::filesystem;

std::string cache_name(std::string_view file_id) {
  std::string out;
  out.reserve(file_id.size());
  bool in_sequence = false;  // inside a multi-byte character whose "_" is already written
  for (char c : file_id) {
    const auto byte = static_cast<unsigned char>(c);
    const bool continuation = (byte & 0xC0) == 0x80;
    if (continuation && in_sequence) continue;
    in_sequence = byte >= 0xC0;
    const bool kept =
        (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-';
    out.push_back(kept ? c : '_');
  }
  return out;
}

fs::path pins_file_in(const fs::path& data_dir) { return data_dir / "pins.json"; }
fs::path cache_dir_in(const fs::path& data_dir) { return data_dir / "cache"; }

std::expected<fs::path, std::string> pins_path() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(std::string(NO_APP_DATA_TEXT));
  return pins_file_in(*dir);
}

std::expected<fs::path, std::string> vfs_cache_dir() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(std::string(NO_APP_DATA_TEXT));
  return cache_dir_in(*dir);
}

namespace {

// The ids a damaged pins file still names: the strings of its list, when it is a JSON list at all.
std::optional<PinSet> salvage_pins(std::string_view text) {
  auto root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_array()) return std::nullopt;
  PinSet pins;
  for (const auto& item : root) {
    if (item.is_string()) pins.insert(item.get<std::string>());
  }
  return pins;
}

}  // namespace

std::expected<PinSet, std::string> read_pins(const fs::path& pins_file) {
  // A file that cannot be read for the moment stays as it is, and so do the offline copies it keeps.
  auto text = platform::read_stored_file(pins_file, "pins");
  if (!text) return std::unexpected(std::move(text.error().text));
  if (!*text) return PinSet{};
  if (auto pins = parse_pins(**text)) return std::move(*pins);
  // Damaged: kept aside as found. The ids it still names stay pinned (written afresh), so one bad
  // entry never makes the others' offline copies look unpinned.
  const auto salvaged = salvage_pins(**text);
  auto aside = platform::set_aside_damaged(pins_file, "not a list of file ids", "pins");
  if (!aside) return std::unexpected(std::move(aside.error()));
  if (!salvaged) return std::unexpected(std::move(*aside));
  if (auto written = write_pins(pins_file, *salvaged); !written) {
    return std::unexpected(*aside + "; the ids it named could not be kept: " + written.error());
  }
  return std::move(*salvaged);
}

std::optional<PinSet> parse_pins(std::string_view text) {
  // The parser rejects text that is not UTF-8 and anything after the value other than white space.
  auto root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_array()) return std::nullopt;
  PinSet pins;
  for (const auto& item : root) {
    if (!item.is_string()) return std::nullopt;
    pins.insert(item.get<std::string>());
  }
  return pins;
}

std::expected<void, std::string> write_pins(const fs::path& pins_file, const PinSet& pins) {
  std::error_code ec;
  fs::create_directories(pins_file.parent_path(), ec);  // a failure shows in the write below
  nlohmann::json list = nlohmann::json::array();
  for (const auto& id : pins) list.push_back(id);
  const std::string text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Never more than the reader takes: a list it would refuse is refused here instead.
  if (text.size() > platform::STORED_FILE_LIMIT) return std::unexpected(platform::errno_text(EFBIG));
  // Written beside the file and renamed into place: a crash or a full disk never leaves half a list.
  return platform::write_file_atomic(pins_file, text);
}

std::uint64_t cache_size(const fs::path& cache_dir) {
  std::error_code ec;
  fs::directory_iterator it(cache_dir, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

std::uint64_t free_cache(const fs::path& cache_dir, const std::unordered_set<std::string>& keep,
                         const std::unordered_set<std::string>& busy) {
  // Opened without following a final symbolic link; every later step works relative to this
  // descriptor, so a folder swapped in meanwhile cannot redirect the deletions.
  const int dir_fd = ::open(cache_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (keep.contains(name)) continue;
    if (busy.contains(name.substr(0, name.find('.')))) continue;
    names.push_back(std::move(name));
  }
  std::uint64_t total = 0;
  for (const auto& name : names) {
    struct stat st {};
    const std::uint64_t size =
        ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) total += size;  // a folder fails and stays
  }
  ::closedir(dir);
  return total;
}

PinLedger::Download::Download(PinLedger& ledger, std::string name) : ledger_(ledger), name_(std::move(name)) {
  std::lock_guard lock(ledger_.mutex_);
  ++ledger_.busy_[name_];
}

PinLedger::Download::~Download() {
  if (!open_) return;
  std::lock_guard lock(ledger_.mutex_);
  ledger_.end_locked(name_);
}

std::expected<void, std::string> PinLedger::Download::commit(const fs::path& pins_file, const std::string& file_id) {
  std::lock_guard lock(ledger_.mutex_);
  // Ends in the same step as the write: freeing space never sees the copy neither busy nor pinned.
  ledger_.end_locked(name_);
  open_ = false;
  auto pins = read_pins(pins_file);
  if (!pins) return std::unexpected(std::move(pins.error()));
  pins->insert(file_id);
  return write_pins(pins_file, *pins);
}

void PinLedger::end_locked(const std::string& name) {
  auto it = busy_.find(name);
  if (it == busy_.end()) return;
  if (--it->second == 0) busy_.erase(it);
}

std::expected<void, std::string> PinLedger::unpin(const fs::path& pins_file, const std::string& file_id) {
  std::lock_guard lock(mutex_);
  auto pins = read_pins(pins_file);
  if (!pins) return std::unexpected(std::move(pins.error()));
  pins->erase(file_id);
  return write_pins(pins_file, *pins);
}

std::expected<PinSet, std::string> PinLedger::list(const fs::path& pins_file) {
  std::lock_guard lock(mutex_);
  return read_pins(pins_file);
}

std::uint64_t PinLedger::free_space(const fs::path& data_dir) {
  std::lock_guard lock(mutex_);
  // Pins that cannot be read are not "nothing pinned": nothing is freed this time.
  auto pins = read_pins(pins_file_in(data_dir));
  if (!pins) return 0;
  std::unordered_set<std::string> keep;
  for (const auto& id : *pins) keep.insert(cache_name(id));
  std::unordered_set<std::string> busy;
  for (const auto& [name, count] : busy_) busy.insert(name);
  return free_cache(cache_dir_in(data_dir), keep, busy);
}

PinLedger& pin_ledger() {
  static PinLedger ledger;
  return ledger;
}

}  // namespace korvane_drive_lib
