#include "backups/commands.hpp"

#include <random>
#include <utility>

#include "backups/run.hpp"
#include "backups/store.hpp"
#include "kwd_client_core/folders.hpp"
#include "lib/xfer.hpp"

namespace korvane_drive_lib::backups {

namespace folders = kwd_client_core::folders;
using kwd_client_core::config::CoreConfig;

namespace {

// A random UUID version 4, lower-case, hyphenated.
std::string new_uuid_v4() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t hi = rng();
  std::uint64_t lo = rng();
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 10
  char out[37];
  std::snprintf(out, sizeof out, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return out;
}

Json sources_json(const std::vector<BackupSource>& sources) { return Json::parse(to_compact_json(sources)); }

// The answer of a command whose only work was a change and its save: null, or the save's error text
// (the change was then undone, so memory holds what backups.json holds). A poisoned lock changed
// nothing and answers null.
Answer answer_of(const std::expected<std::expected<void, std::string>, Poisoned>& saved) {
  if (saved && !*saved) return std::unexpected(saved->error());
  return nullptr;
}

std::shared_ptr<BackupState> backup_state(App& app) {
  auto state = app.states.get<BackupState>();
  if (!state) {
    // Setup registers it before any call; a missing one behaves like a failed lock.
    state = std::make_shared<BackupState>();
    state->store.poison_for_test();
  }
  return state;
}

// The account a call acts for; absent for pages that do not say (every source is then theirs).
std::expected<std::optional<std::string>, std::string> account_arg(const Args& args) {
  return args.text_or_null("account");
}

// A source belongs to the account that added it; one added before sources had an owner goes with any.
bool belongs_to(const BackupSource& source, const std::optional<std::string>& account) {
  return !account || source.account.empty() || source.account == *account;
}

Answer add_backup_source(App& app, const Args& args) {
  auto read = args.texts<2>({"token", "path"});
  if (!read) return std::unexpected(read.error());
  const auto& [token, path] = *read;
  auto account = account_arg(args);
  if (!account) return std::unexpected(account.error());

  auto state = backup_state(app);
  auto taken = state->with_read([&](Store& store) {
    return std::any_of(store.sources.begin(), store.sources.end(),
                       [&](const BackupSource& s) { return s.path == path && !belongs_to(s, *account); });
  });
  if (taken && !*taken) return std::unexpected(taken->error());
  if (taken && **taken) return std::unexpected(std::string("This folder is backed up for another account."));

  const std::string name = last_path_component(path).value_or("Backup");
  const CoreConfig cfg = core_config(app);
  auto backups_folder = folders::find_or_create_folder(cfg, token, std::nullopt, "Backups");
  if (!backups_folder) return std::unexpected(error_code(backups_folder.error()));
  auto source_folder = folders::find_or_create_folder(cfg, token, *backups_folder, name);
  if (!source_folder) return std::unexpected(error_code(source_folder.error()));

  BackupSource fresh{new_uuid_v4(), path, name, *source_folder, false, 0, 0, 0, account->value_or("")};
  auto chosen = state->with_read([&](Store& store) -> std::expected<BackupSource, std::string> {
    auto same = std::find_if(store.sources.begin(), store.sources.end(),
                             [&](const BackupSource& s) { return s.path == fresh.path; });
    const bool added = same == store.sources.end();
    const bool claimed = !added && same->account.empty() && !fresh.account.empty();
    if (added) store.sources.push_back(fresh);
    if (claimed) same->account = fresh.account;
    BackupSource source = added ? fresh : *same;
    if (auto saved = save_store(store); !saved) {
      // What is not on disk is not kept.
      if (added) store.sources.pop_back();
      if (claimed) same->account.clear();
      return std::unexpected(saved.error());
    }
    return source;
  });
  if (!chosen) return std::unexpected(std::string("state"));
  if (!*chosen) return std::unexpected(chosen->error());
  run_source(app, token, **chosen);
  return Json::parse(to_compact_json(**chosen));
}

Answer list_backup_sources(App& app, const Args&) {
  auto sources = backup_state(app)->with_read([](Store& store) { return store.sources; });
  if (!sources) return sources_json({});
  if (!*sources) return std::unexpected(sources->error());
  return sources_json(**sources);
}

Answer set_backup_paused(App& app, const Args& args) {
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto paused = args.boolean("paused");
  if (!paused) return std::unexpected(paused.error());
  auto saved = backup_state(app)->with_read([&](Store& store) -> std::expected<void, std::string> {
    auto it =
        std::find_if(store.sources.begin(), store.sources.end(), [&](const BackupSource& s) { return s.id == *id; });
    if (it == store.sources.end()) return save_store(store);
    const bool before = std::exchange(it->paused, *paused);
    auto result = save_store(store);
    if (!result) it->paused = before;
    return result;
  });
  return answer_of(saved);
}

Answer remove_backup_source(App& app, const Args& args) {
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto saved = backup_state(app)->with_read([&](Store& store) -> std::expected<void, std::string> {
    // The sources are few and cheap to copy; the index entry, possibly large, is moved out and back.
    std::vector<BackupSource> before = store.sources;
    std::erase_if(store.sources, [&](const BackupSource& s) { return s.id == *id; });
    auto removed_index = store.index.extract(*id);
    auto result = save_store(store);
    if (!result) {
      store.sources = std::move(before);
      if (removed_index) store.index.insert(std::move(removed_index));
    }
    return result;
  });
  return answer_of(saved);
}

Answer run_backups(App& app, const Args& args) {
  auto token = args.text("token");
  if (!token) return std::unexpected(token.error());
  auto account = account_arg(args);
  if (!account) return std::unexpected(account.error());
  // Only the signed-in account's folders run with its token; folders without an owner become its own.
  auto active = backup_state(app)->with_read([&](Store& store) {
    std::vector<BackupSource> out;
    bool claimed = false;
    for (auto& s : store.sources) {
      if (s.paused || !belongs_to(s, *account)) continue;
      if (*account && s.account.empty()) {
        s.account = **account;
        claimed = true;
      }
      out.push_back(s);
    }
    if (claimed) save_store(store);
    return out;
  });
  if (!active) return nullptr;
  if (!*active) return std::unexpected(active->error());
  for (auto& source : **active) run_source(app, *token, std::move(source));
  return nullptr;
}

}  // namespace

void register_backup_commands(Router& router) {
  router.add({"add_backup_source", Mode::Sync, add_backup_source});
  router.add({"list_backup_sources", Mode::Sync, list_backup_sources});
  router.add({"set_backup_paused", Mode::Sync, set_backup_paused});
  router.add({"remove_backup_source", Mode::Sync, remove_backup_source});
  router.add({"run_backups", Mode::Sync, run_backups});
}

void register_backup_state(StateRegistry& states) { states.manage(std::make_shared<BackupState>(load_store())); }

}  // namespace korvane_drive_lib::backups
