/*
 * Works out which recorded device numbers seem to have changed, from pairs of recorded and current
 * file identities. One pass tallies the pairs by recorded device, a second judges each tally; a
 * device with even one file still at its recorded identity gets no entry.
 */
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "kwd_client_core/backup.hpp"

namespace kwd_client_core::backup {

std::unordered_map<std::uint64_t, Renumbered> renumbered_devices(
    std::span<const std::pair<fs_util::FileIdentity, fs_util::FileIdentity>> kept_time) {
  struct Tally {
    std::size_t files = 0;
    std::size_t kept = 0;        // still at the recorded identity
    std::size_t same_inode = 0;  // on another device with the recorded inode number
    std::uint64_t to = 0;        // that other device, while it is one
    bool one_target = true;
  };
  std::unordered_map<std::uint64_t, Tally> tallies;
  for (const auto& [recorded, now] : kept_time) {
    Tally& t = tallies[recorded.dev];
    ++t.files;
    if (now.dev == recorded.dev && now.ino == recorded.ino) {
      ++t.kept;
    } else if (now.dev != recorded.dev && now.ino == recorded.ino) {
      if (t.same_inode > 0 && t.to != now.dev) t.one_target = false;
      t.to = now.dev;
      ++t.same_inode;
    }
  }
  std::unordered_map<std::uint64_t, Renumbered> renumbered;
  for (const auto& [dev, t] : tallies) {
    if (t.kept > 0) continue;
    // Needs a strict majority on a single new device: of 4 files, 3 matching inodes suffice, 2 do
    // not.
    if (t.one_target && t.same_inode * 2 > t.files) {
      renumbered[dev] = Renumbered{t.to, false};
    } else if (t.files >= RENUMBERED_MIN) {
      renumbered[dev] = Renumbered{0, true};
    }
  }
  return renumbered;
}

}  // namespace kwd_client_core::backup
