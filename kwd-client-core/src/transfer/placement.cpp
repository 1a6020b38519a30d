// Where a finished download goes: in its destination's place while that is as expected, otherwise
// beside it under a conflict-copy name; and the names that such copies and numbered files take.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "shared.hpp"

namespace kwd_client_core::transfer {

namespace {

// The longest extension a shortened name keeps.
constexpr std::size_t MAX_KEPT_EXTENSION = 32;

// Whether the file `name` in `dir` is still the one the caller saw: the same size and whole-second
// mtime and, when the caller saw them, the same file and nanoseconds.
enum class DestState { Missing, Matches, Changed };

DestState destination_state(int dir, const std::string& name, const DestinationExpectation& expect) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? DestState::Missing : DestState::Changed;
  }
  if (expect.absent || !S_ISREG(st.st_mode)) return DestState::Changed;
  const std::uint64_t mtime = fs_util::stamp_of(st).mtime_seconds();
  if (static_cast<std::uint64_t>(st.st_size) != expect.size || mtime != expect.mtime) return DestState::Changed;
  if (!expect.identity) return DestState::Matches;
  const fs_util::FileIdentity& seen = *expect.identity;
  const auto now_ns = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  const bool same_file =
      static_cast<std::uint64_t>(st.st_dev) == seen.dev && static_cast<std::uint64_t>(st.st_ino) == seen.ino;
  // A time that reads in whole seconds tells nothing finer.
  const bool same_time = now_ns == 0 || seen.mtime_ns == 0 || now_ns == seen.mtime_ns;
  return same_file && same_time ? DestState::Matches : DestState::Changed;
}

// A rename within `dir` that never replaces an existing entry: false with errno EEXIST when `to` exists.
bool rename_no_replace(int dir, const std::string& from, const std::string& to) {
  return ::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0;
}

constexpr unsigned MAX_COPY_NAMES = 10'000;

}  // namespace

namespace detail {

std::string_view name_of(std::string_view dest) {
  const std::size_t slash = dest.rfind('/');
  return slash == std::string_view::npos ? dest : dest.substr(slash + 1);
}

std::optional<fs_util::FileStamp> placed_stamp(int dir, const std::string& temp) {
  struct stat st {};
  if (::fstatat(dir, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return fs_util::stamp_of(st, fs_util::has_stable_identity(dir));
}

std::expected<DownloadPlacement, XferError> place_guarded(int dir, const std::string& temp, std::uint64_t size,
                                                          const std::string& dest,
                                                          const DestinationExpectation& expect) {
  const std::string name(name_of(dest));
  const std::optional<fs_util::FileStamp> placed = placed_stamp(dir, temp);
  switch (destination_state(dir, name, expect)) {
    case DestState::Matches:
      if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return std::unexpected(XferError::Io);
      return DownloadPlacement{dest, false, size, placed};
    case DestState::Missing:
      if (rename_no_replace(dir, temp, name)) return DownloadPlacement{dest, false, size, placed};
      if (errno != EEXIST) return std::unexpected(XferError::Io);
      break;  // a file appeared in the last instant: it stays
    case DestState::Changed:
      break;
  }
  const std::string_view folder = std::string_view(dest).substr(0, dest.size() - name.size());
  for (unsigned n = 1; n <= MAX_COPY_NAMES; ++n) {
    const std::string copy = cloud_copy_path(name, n);
    if (rename_no_replace(dir, temp, copy)) return DownloadPlacement{std::string(folder) + copy, true, size, {}};
    if (errno != EEXIST) return std::unexpected(XferError::Io);
  }
  return std::unexpected(XferError::Io);
}

}  // namespace detail

std::string tagged_name(std::string_view name, std::string_view tag) {
  const std::size_t dot = name.rfind('.');
  // A name without a dot, or whose only dot leads it (".profile"), takes the tag at its end.
  const std::string_view ext = (dot == std::string_view::npos || dot == 0) ? std::string_view{} : name.substr(dot);
  const std::string_view stem = name.substr(0, name.size() - ext.size());
  if (name.size() + tag.size() <= fs_util::NAME_MAX_BYTES) {
    return std::string(stem).append(tag).append(ext);
  }
  const bool keep_ext = ext.size() <= MAX_KEPT_EXTENSION && ext.size() + tag.size() < fs_util::NAME_MAX_BYTES;
  const std::string_view body = keep_ext ? stem : name;
  const std::size_t room = fs_util::NAME_MAX_BYTES - tag.size() - (keep_ext ? ext.size() : 0);
  std::size_t cut = std::min(room, body.size());
  // Whole characters only: never end inside a UTF-8 sequence.
  while (cut > 0 && cut < body.size() && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  std::string out(body.substr(0, cut));
  out.append(tag);
  if (keep_ext) out.append(ext);
  return out;
}

std::string cloud_copy_path(const std::string& dest, unsigned number) {
  const std::size_t slash = dest.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string tag = number <= 1 ? " (cloud copy)" : " (cloud copy " + std::to_string(number) + ")";
  return dest.substr(0, name_at) + tagged_name(std::string_view(dest).substr(name_at), tag);
}

}  // namespace kwd_client_core::transfer
