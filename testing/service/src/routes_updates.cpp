// The maker's download host: the update manifest "/dl/drive/latest.json" and the files it names.
// By default it offers a version newer than the app's; tests switch the offer off (the manifest
// then names the app's own version, which is no update) or change the version offered.
#include "internal.hpp"

namespace kwd_test_service::detail {

namespace {

constexpr std::string_view manifest_path = "/dl/drive/latest.json";
constexpr std::string_view download_prefix = "/dl/drive/korvane-drive-";
// The version the app ships: a manifest naming it offers nothing.
constexpr std::string_view shipped_version = "1.1.7";

std::string base64(std::string_view bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char ch : bytes) {
    acc = (acc << 8) | ch;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(digits[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(digits[(acc << (6 - bits)) & 63]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

// A signature file in the updater's four-line form. Its key id and signature are zeros: it is
// well formed, but no configured key verifies it, so an install of the test update always fails
// after the download (what the update banner's failure path needs).
std::string placeholder_signature(const std::string& file_name) {
  const std::string zeros_74(74, '\0');
  const std::string zeros_64(64, '\0');
  const std::string text = "untrusted comment: signature from the test service\n" +
                           base64("ED" + zeros_74.substr(0, 72)) + "\ntrusted comment: file:" + file_name + "\n" +
                           base64(zeros_64) + "\n";
  return base64(text);
}

json manifest(const State& st) {
  const UpdateOffer& offer = st.update_offer;
  const std::string version = offer.available ? offer.version : std::string(shipped_version);
  json platforms = json::object();
  for (const char* platform : {"linux-x86_64", "linux-aarch64", "darwin-x86_64", "darwin-aarch64"}) {
    const std::string file = "korvane-drive-" + version + "-" + platform;
    platforms[platform] = json{{"url", "http://127.0.0.1:" + std::to_string(st.port) + "/dl/drive/" + file},
                               {"signature", placeholder_signature(file)}};
  }
  return json{{"version", version}, {"notes", offer.notes}, {"pub_date", offer.date}, {"platforms", platforms}};
}

}  // namespace

bool serve_download_host(State& st, const httplib::Request& req, httplib::Response& res) {
  const std::string path = req.path;
  if (req.method != "GET" && req.method != "HEAD") return false;
  std::lock_guard lock(st.mu);
  if (path == manifest_path) {
    reply_json(res, 200, manifest(st));
    return true;
  }
  if (path.starts_with(download_prefix)) {
    res.status = 200;
    res.set_content("Korvane Drive test update " + path.substr(download_prefix.size()) + "\n",
                    "application/octet-stream");
    return true;
  }
  return false;
}

bool set_update_offer_from_json(State& st, const json& body) {
  if (!body.is_object()) return false;
  std::lock_guard lock(st.mu);
  UpdateOffer& offer = st.update_offer;
  if (auto it = body.find("available"); it != body.end()) {
    if (!it->is_boolean()) return false;
    offer.available = it->get<bool>();
  }
  for (auto [key, field] : {std::pair{"version", &offer.version}, {"notes", &offer.notes}, {"date", &offer.date}}) {
    if (auto it = body.find(key); it != body.end()) {
      if (!it->is_string()) return false;
      *field = it->get<std::string>();
    }
  }
  return true;
}

}  // namespace kwd_test_service::detail

namespace kwd_test_service {

void TestService::set_update_offer(UpdateOffer offer) {
  std::lock_guard lock(state_->mu);
  state_->update_offer = std::move(offer);
}

}  // namespace kwd_test_service
