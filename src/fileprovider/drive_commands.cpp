/*
 * Answers the mount and unmount commands of the two drive states without mounting anything. A
 * handler looks up its state by type, reads its arguments and stops at the first failure with that
 * error; then it calls a plain function and turns the result into JSON null or an error. The mount
 * calls end in a refusal, and the unmount calls share one function that clears a guarded flag. The
 * states must be managed before the handlers can find them.
 */
#include "fileprovider/drive_commands.hpp"

#include <cctype>
#include <memory>

#include "lib/fixed_commands.hpp"

namespace korvane_drive_lib {

// Blanks go before colons, so "e: " shrinks to "e:", then to "e", and comes out as "E"; a text
// such as " :" gives an empty string.
std::string normalize_drive_letter(std::string_view letter) {
  // The character functions need a non-negative value and char may be signed, hence the cast; the
  // same holds for toupper below.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!letter.empty() && blank(letter.front())) letter.remove_prefix(1);
  while (!letter.empty() && blank(letter.back())) letter.remove_suffix(1);
  while (!letter.empty() && letter.back() == ':') letter.remove_suffix(1);
  std::string out(letter);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::expected<void, std::string> mount_vfs(VfsState& vfs, TokenState& token_state, const std::string& token,
                                           std::string_view letter) {
  (void)vfs;
  (void)normalize_drive_letter(letter);  // read for its checks only: nothing is mounted here
  // A poisoned token lock keeps the old token; the answer is the same refusal either way.
  (void)token_state.token.with([&](std::string& held) { held = token; });
  return std::unexpected(std::string(DRIVE_LETTER_TEXT));
}

std::expected<void, std::string> mount_vdrive(VdriveState& vdrive, std::string_view letter) {
  (void)vdrive;
  (void)normalize_drive_letter(letter);
  return std::unexpected(std::string(DRIVE_LETTER_TEXT));
}

// Takes the flag and not a state, so both drives can use it; clearing a flag that is already false
// also succeeds.
std::expected<void, std::string> unmount_vfs(Guarded<bool>& mounted) {
  auto cleared = mounted.with([](bool& flag) { flag = false; });
  if (!cleared) return std::unexpected(std::string(POISONED_LOCK_TEXT));
  return {};
}

namespace {

Answer refusal_or_null(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Json(nullptr);
}

}  // namespace

void register_drive_commands(Router& router) {
  router.add({"mount_vfs", Mode::Sync, [](App& app, const Args& args) -> Answer {
                auto vfs = args.state<VfsState>(app);
                if (!vfs) return std::unexpected(vfs.error());
                // TokenState is not one of the states register_drive_states adds, so it must be
                // managed separately or the command ends here.
                auto token_state = args.state<TokenState>(app);
                if (!token_state) return std::unexpected(token_state.error());
                auto read = args.texts<2>({"token", "letter"});
                if (!read) return std::unexpected(read.error());
                const auto& [token, letter] = *read;
                // The two sizes are read just so that a bad value fails the command; this happens
                // before mount_vfs, so such a call leaves the stored token as it was.
                auto total = args.u64_or_null("totalBytes");
                if (!total) return std::unexpected(total.error());
                auto used = args.u64_or_null("usedBytes");
                if (!used) return std::unexpected(used.error());
                return refusal_or_null(mount_vfs(**vfs, **token_state, token, letter));
              }});
  router.add({"mount_vdrive", Mode::Sync, [](App& app, const Args& args) -> Answer {
                auto vdrive = args.state<VdriveState>(app);
                if (!vdrive) return std::unexpected(vdrive.error());
                auto read = args.texts<2>({"letter", "path"});
                if (!read) return std::unexpected(read.error());
                const auto& [letter, path] = *read;
                auto total = args.u64_or_null("totalBytes");
                if (!total) return std::unexpected(total.error());
                auto used = args.u64_or_null("usedBytes");
                if (!used) return std::unexpected(used.error());
                return refusal_or_null(mount_vdrive(**vdrive, letter));
              }});
  router.add({"unmount_vfs", Mode::Sync, [](App& app, const Args& args) -> Answer {
                auto vfs = args.state<VfsState>(app);
                if (!vfs) return std::unexpected(vfs.error());
                return refusal_or_null(unmount_vfs((*vfs)->mounted));
              }});
  router.add({"unmount_vdrive", Mode::Sync, [](App& app, const Args& args) -> Answer {
                auto vdrive = args.state<VdriveState>(app);
                if (!vdrive) return std::unexpected(vdrive.error());
                // Same helper as for the other drive, but on this state's own flag, so unmounting
                // one leaves the other's flag alone.
                return refusal_or_null(unmount_vfs((*vdrive)->mounted));
              }});
}

void register_drive_states(StateRegistry& states) {
  states.manage(std::make_shared<VdriveState>());
  states.manage(std::make_shared<VfsState>());
}

}  // namespace korvane_drive_lib
