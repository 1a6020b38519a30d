#include "platform/domain_manager.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"
#include "platform/file_read.hpp"

namespace korvane_drive_lib::platform {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

struct JsonFileDomainManager::Store {
  std::optional<fs::path> file;
};

namespace {

// One read-change-write of a domain list at a time in this process, whichever manager object runs it.
std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

constexpr const char* NO_FOLDER_TEXT = "The file provider domain list has no configuration folder.";

// A missing file holds no domains; a damaged one (not a regular file, too large) is set aside and
// holds none. One that cannot be read for the moment is an error: nothing is written over it.
std::expected<std::vector<DomainInfo>, SystemError> read_domains(const fs::path& file) {
  auto text = read_stored_file(file, "fileprovider");
  if (!text && !text.error().damaged) {
    return std::unexpected(SystemError{"The file provider domain list could not be read: " + text.error().text});
  }
  if (!text || !*text) return std::vector<DomainInfo>{};
  return parse_domain_list(**text);
}

std::optional<SystemError> write_domains(const fs::path& file, const std::vector<DomainInfo>& domains) {
  OrderedJson list = OrderedJson::array();
  for (const auto& d : domains) {
    list.push_back({{"identifier", d.identifier},
                    {"displayName", d.display_name},
                    {"userEnabled", d.user_enabled},
                    {"disconnected", d.disconnected}});
  }
  OrderedJson root = {{"domains", std::move(list)}};
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);  // a failure shows in the write below
  auto written = write_file_atomic(file, root.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n");
  if (!written) return SystemError{"The file provider domain list could not be saved: " + written.error()};
  return std::nullopt;
}

// Runs work on a thread of its own, as a system service answers. When no thread can be started the
// completion is dropped unanswered, which the waiting caller sees as no answer.
template <class Work>
void answer_on_other_thread(Work work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

std::vector<DomainInfo> parse_domain_list(std::string_view text) {
  auto root = OrderedJson::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return {};
  auto list = root.find("domains");
  if (list == root.end() || !list->is_array()) return {};
  // A field of another type reads as its empty value (value() would throw on it, on the manager's
  // own thread, ending the program).
  auto text_or_empty = [](const OrderedJson& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto flag_or_false = [](const OrderedJson& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_boolean() && it->get<bool>();
  };
  std::vector<DomainInfo> out;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto id = item.find("identifier");
    if (id == item.end() || !id->is_string()) continue;
    DomainInfo info;
    info.identifier = id->get<std::string>();
    info.display_name = text_or_empty(item, "displayName");
    info.user_enabled = flag_or_false(item, "userEnabled");
    info.disconnected = flag_or_false(item, "disconnected");
    out.push_back(std::move(info));
  }
  return out;
}

JsonFileDomainManager::JsonFileDomainManager(std::optional<fs::path> store_file) : store_(std::make_shared<Store>()) {
  store_->file = std::move(store_file);
}

void JsonFileDomainManager::add_domain(const FileProviderDomain& domain, DomainDone done) {
  answer_on_other_thread([store = store_, domain, done = std::move(done)] {
    if (!store->file) return done(SystemError{NO_FOLDER_TEXT});
    std::optional<SystemError> error;
    {
      std::lock_guard lock(store_mutex());
      auto domains = read_domains(*store->file);
      if (domains) {
        auto same = std::find_if(domains->begin(), domains->end(),
                                 [&](const DomainInfo& d) { return d.identifier == domain.identifier; });
        if (same != domains->end()) {
          same->display_name = domain.display_name;
        } else {
          // Nothing on this desktop asks the user to switch a domain on, so a new one starts enabled.
          domains->push_back({domain.identifier, domain.display_name, true, false});
        }
        error = write_domains(*store->file, *domains);
      } else {
        error = std::move(domains.error());
      }
    }
    done(std::move(error));
  });
}

void JsonFileDomainManager::remove_domain(const FileProviderDomain& domain, DomainDone done) {
  answer_on_other_thread([store = store_, domain, done = std::move(done)] {
    if (!store->file) return done(SystemError{NO_FOLDER_TEXT});
    std::optional<SystemError> error;
    {
      std::lock_guard lock(store_mutex());
      auto domains = read_domains(*store->file);
      if (domains) {
        auto kept = std::erase_if(*domains, [&](const DomainInfo& d) { return d.identifier == domain.identifier; });
        if (kept > 0) error = write_domains(*store->file, *domains);
      } else {
        error = std::move(domains.error());
      }
    }
    done(std::move(error));
  });
}

void JsonFileDomainManager::get_domains(DomainsDone done) {
  answer_on_other_thread([store = store_, done = std::move(done)] {
    if (!store->file) return done({}, SystemError{NO_FOLDER_TEXT});
    std::expected<std::vector<DomainInfo>, SystemError> read;
    {
      std::lock_guard lock(store_mutex());
      read = read_domains(*store->file);
    }
    if (!read) return done({}, std::move(read.error()));
    done(std::move(*read), std::nullopt);
  });
}

std::shared_ptr<DomainManager> system_domain_manager() {
  auto dir = config_dir();
  if (!dir) return std::make_shared<JsonFileDomainManager>(std::nullopt);
  return std::make_shared<JsonFileDomainManager>(*dir / DOMAIN_STORE_FILE_NAME);
}

}  // namespace korvane_drive_lib::platform
