/*
 * Builds the context the shell starts from and answers lookups in it. build_app_context checks the
 * icon, fills in fixed identity and window values, derives the policy from the script hashes and
 * the settings' sources, and indexes the page assets by path. Asset bytes, scripts and icon stay
 * in the caller's arrays, as the context holds only spans, so those arrays must outlive it. Assets
 * remain compressed until decompress_asset is called on one.
 */
#include "config/app_context.hpp"

#include <brotli/decode.h>

#include "config/settings.hpp"

namespace kwd_config {

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets, std::string entry)
    : assets_(assets), entry_(std::move(entry)) {
  // The index stores positions, not pointers. emplace keeps the first entry, so a later asset with
  // the same path is unreachable through find.
  for (std::size_t i = 0; i < assets_.size(); ++i) index_.emplace(assets_[i].path, i);
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  const auto it = index_.find(path);
  return it == index_.end() ? nullptr : &assets_[it->second];
}

const EmbeddedAsset* AssetTable::resolve(std::string_view path) const {
  // "/files?tab=1#top" is looked up as "/files"; with neither mark, find_first_of gives npos and
  // substr keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") return entry();
  if (const EmbeddedAsset* found = find(path)) return found;
  return entry();
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out;
  out.resize(static_cast<std::size_t>(asset.plain_size));
  // In and out parameter: the buffer's capacity going in, the bytes written coming out.
  std::size_t decoded = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &decoded,
                                                             reinterpret_cast<uint8_t*>(out.data()));
  // A stream longer than plain_size fails in the decoder for lack of room. A shorter one decodes
  // successfully, so only the size comparison catches it.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.plain_size) {
    return std::unexpected("the page asset " + std::string(asset.path) + " is corrupt");
  }
  return out;
}

// The pointer refers into the windows vector, so adding or removing windows can invalidate it; an
// unknown label gives null.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const WindowConfig& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

CspSources csp_sources_from_settings(const Settings& settings) {
  // An api_base without a usable origin becomes an empty string, which the policy's join then
  // leaves out of connect-src.
  return CspSources{
      .api_origin = origin_of(settings.api_base).value_or(""),
      .storage_source = settings.storage_source,
      .command_fallback = "http://ipc.localhost",
  };
}

std::string content_security_policy(const CspSources& s, std::span<const std::string> script_hashes) {
  const auto join = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) {
      if (p.empty()) continue;
      if (!out.empty()) out += ' ';
      out += p;
    }
    return out;
  };
  // Hashes are appended as they come, so each must already carry its single quotes, as csp_hash
  // does.
  std::string script_src = "'self'";
  for (const std::string& h : script_hashes) script_src += " " + h;
  const std::string directives[] = {
      "default-src 'self'",
      "script-src " + script_src,
      "style-src 'self' 'unsafe-inline'",
      "img-src " + join({"'self'", "data:", s.storage_source}),
      "media-src " + join({"'self'", s.storage_source}),
      "frame-src " + (s.storage_source.empty() ? std::string("'none'") : s.storage_source),
      "font-src 'self'",
      "connect-src " + join({"'self'", "ipc:", s.command_fallback, s.api_origin}),
      "object-src 'none'",
      "base-uri 'self'",
      "frame-ancestors 'none'",
  };
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

std::expected<AppContext, std::string> build_app_context(const ContextInput& input) {
  // 32 x 32 pixels at 4 bytes each, so exactly 4096 bytes.
  if (input.icon_rgba.size() != 32u * 32u * 4u) {
    return std::unexpected("the default window icon is not a 32 x 32 RGBA image");
  }
  AppContext ctx;
  ctx.identity = Identity{.product_name = "Korvane Drive", .version = "1.1.7", .identifier = "com.korvane.drive"};
  ctx.package = PackageInfo{.name = "Korvane Drive",
                            .version = "1.1.7",
                            .authors = "Korvane",
                            .description = "Korvane Drive - native cloud file manager, backups and sync",
                            .package_name = "korvane-drive"};
  ctx.windows.push_back(WindowConfig{.label = "main",
                                     .url = "index.html",
                                     .title = "Korvane Drive",
                                     .width = 1160,
                                     .height = 780,
                                     .min_width = 900,
                                     .min_height = 600,
                                     .decorations = false});
  // Must run before the policy is built below, or script-src would list no hashes for the injected
  // scripts.
  for (const EmbeddedScript& s : input.shell_scripts) ctx.script_hashes.emplace_back(s.csp_hash);
  ctx.page_hashes["/index.html"] = {};
  ctx.csp = content_security_policy(input.csp_sources, ctx.script_hashes);
  ctx.updater = UpdaterSettings{.endpoints = {input.update_host + "/dl/drive/latest.json"},
                                .pubkey = input.update_pubkey,
                                .windows_install_mode = "passive"};
  ctx.permissions = resolved_permission_table();
  ctx.default_window_icon = Icon{.width = 32, .height = 32, .rgba = input.icon_rgba};
  ctx.assets = AssetTable(input.assets);
  // resolve falls back to this entry for unknown paths, so checking it here means a built context
  // always has a page to answer with.
  if (ctx.assets.entry() == nullptr) return std::unexpected("the page assets have no /index.html");
  ctx.shell_scripts = input.shell_scripts;
  return ctx;
}

}  // namespace kwd_config
