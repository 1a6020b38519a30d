#pragma once
// The file-provider domain manager of this desktop. There is no system framework for it here, so
// the domains live in a small JSON file in the configuration folder and every operation answers
// through a completion function on a thread of its own, as a system service would. Callers wait for
// that answer with a time-out (see fileprovider/fileprovider.hpp), and fakes of DomainManager let
// tests drive silent, late, dropped and doubled answers.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_drive_lib::platform {

// What a domain is made from: its identifier and the name shown to the user.
struct FileProviderDomain {
  std::string identifier;
  std::string display_name;
};

// A domain as the manager reports it.
struct DomainInfo {
  std::string identifier;
  std::string display_name;
  bool user_enabled = false;
  bool disconnected = false;
};

// An error answered by the manager: its text as it is shown to the user.
struct SystemError {
  std::string localized_description;
};

// Completion of add and remove: no error means done.
using DomainDone = std::function<void(std::optional<SystemError> error)>;
// Completion of the listing: the domains and an optional error (an error wins over the list).
using DomainsDone = std::function<void(std::vector<DomainInfo> domains, std::optional<SystemError> error)>;

// The three operations. Each answers through its completion function, called at most once, on any
// thread, possibly after the caller has stopped waiting; a manager may also drop the function
// without calling it.
class DomainManager {
 public:
  virtual ~DomainManager() = default;
  virtual void add_domain(const FileProviderDomain& domain, DomainDone done) = 0;
  virtual void remove_domain(const FileProviderDomain& domain, DomainDone done) = 0;
  virtual void get_domains(DomainsDone done) = 0;
};

// Keeps the domains in one JSON file:
//   {"domains":[{"identifier":"...","displayName":"...","userEnabled":true,"disconnected":false}]}
// Adding replaces a domain with the same identifier; removing one that is not there succeeds. A
// missing or unreadable file counts as no domains. The file is replaced atomically. Changes within
// the process are serialised. With no store file (no configuration folder) every operation answers
// an error.
class JsonFileDomainManager final : public DomainManager {
 public:
  explicit JsonFileDomainManager(std::optional<std::filesystem::path> store_file);

  void add_domain(const FileProviderDomain& domain, DomainDone done) override;
  void remove_domain(const FileProviderDomain& domain, DomainDone done) override;
  void get_domains(DomainsDone done) override;

  struct Store;  // internal

 private:
  std::shared_ptr<Store> store_;
};

// The domains in the text of a domain list file. Lenient: text that is not such a list holds no
// domains; an entry without a text "identifier" is skipped; a missing or mistyped "displayName",
// "userEnabled" or "disconnected" reads as empty or false.
std::vector<DomainInfo> parse_domain_list(std::string_view text);

// Name of the domain list inside the configuration folder.
inline constexpr const char* DOMAIN_STORE_FILE_NAME = "file-provider-domains.json";

// The manager of this desktop: a JsonFileDomainManager on config_dir()/DOMAIN_STORE_FILE_NAME.
std::shared_ptr<DomainManager> system_domain_manager();

}  // namespace korvane_drive_lib::platform
