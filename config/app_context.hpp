#pragma once
// The application context the shell runs on: identity, package information, the main window, the
// content security policy, the updater settings, the permission table, the default window icon and
// the page assets. Built once at start-up and read-only afterwards.
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded.hpp"
#include "config/permissions.hpp"
#include "config/settings.hpp"

namespace kwd_config {

struct Identity {
  std::string product_name;  // also the window title
  std::string version;
  std::string identifier;  // names the per-application configuration folder
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string url;  // app-relative
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // update manifest URLs
  std::string pubkey;                  // base64 of the two-line public-key file
  std::string windows_install_mode;    // kept for the configuration's sake; unused here
};

// Sources of the policy that come from settings.
struct CspSources {
  std::string api_origin;        // https://api.example (no path)
  std::string storage_source;    // https://*.backblazeb2.com
  std::string command_fallback;  // the plain-http origin of the command channel's fallback
};

struct Icon {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;
};

// Page assets by request path. An unknown path is answered with the entry document.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const EmbeddedAsset> assets, std::string entry = "/index.html");
  const EmbeddedAsset* find(std::string_view path) const;
  const EmbeddedAsset* entry() const { return find(entry_); }
  // The asset for a request path: exact match (query and fragment ignored), else the entry document.
  const EmbeddedAsset* resolve(std::string_view path) const;
  std::size_t size() const { return assets_.size(); }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::string entry_;
};

// The Brotli stream of an asset, decompressed; an error text if it is corrupt or not the stored size.
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

struct AppContext {
  Identity identity;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;  // per document; "/index.html" has none
  UpdaterSettings updater;
  PermissionTable permissions;
  Icon default_window_icon;
  AssetTable assets;
  std::span<const EmbeddedScript> shell_scripts;

  const WindowConfig* window(std::string_view label) const;
};

struct ContextInput {
  std::span<const EmbeddedAsset> assets;
  std::span<const EmbeddedScript> shell_scripts;  // their hashes go into the policy
  std::span<const unsigned char> icon_rgba;
  CspSources csp_sources;
  std::string update_host;
  std::string update_pubkey;
};

// The settings-driven part of the policy.
CspSources csp_sources_from_settings(const Settings& settings);

// The policy text, directives in a fixed order separated by "; ".
std::string content_security_policy(const CspSources& sources, std::span<const std::string> script_hashes);

std::expected<AppContext, std::string> build_app_context(const ContextInput& input);

}  // namespace kwd_config
