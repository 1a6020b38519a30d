/*
 * Decides whether a manifest offers a newer version, checks a file against its signature and puts
 * it in the program's place. read_manifest relies on parse_version and compare_versions and hands
 * out an UpdateInfo with the signature text. That text and the key from decode_public_key meet in
 * verify_digest_signature, which verify_file_signature calls with the digest it has streamed from
 * the file. install_over checks no signature, so verification has to come before it. Failures that
 * these functions detect come back as readable text in std::expected.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>
#include <vector>

#include "kwd_client_core/fs_util.hpp"

namespace korvane_drive_lib::updater {
namespace fs = std::filesystem;

namespace {

// The whole text must be digits: "0" and "10" pass, while "01", "1a", a sign or a value beyond 64
// bits give none. compare_versions also uses this to tell numeric identifiers from words.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // Nothing to decode: the library must not be handed the null buffer of an empty vector.
  if (text.empty()) return std::vector<unsigned char>{};
  // The text's own length is ample room, since four characters decode to at most three bytes.
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder reports success even when it stops at a foreign character.
  // Comparing end with the text's end is what turns trailing rubbish into a refusal; spaces and
  // line breaks are skipped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Splits the decoded key or signature file into its lines (trailing newline optional).
std::vector<std::string> lines_of(const std::vector<unsigned char>& bytes) {
  std::vector<std::string> lines;
  std::string cur;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(c);
    }
  }
  // Text after the last newline still counts as a line, but a final newline adds no empty one:
  // "a\nb" and "a\nb\n" both give two. Callers depend on this, as they check the exact number of
  // lines.
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// Copies everything from one descriptor to another; 0 or the errno of the failing step.
int copy_all(int from, int to) {
  std::vector<char> chunk(1 << 16);
  for (;;) {
    const ssize_t got = ::read(from, chunk.data(), chunk.size());
    // A read interrupted by a signal has moved no data and is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    auto put =
        kwd_client_core::fs_util::write_all(to, std::span<const char>(chunk.data(), static_cast<std::size_t>(got)));
    if (!put) return put.error();
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata goes before the dash is looked for, so "1.2.3+a-b" is the release 1.2.3 and not
  // a pre-release "b".
  text = text.substr(0, text.find('+'));
  Version v;
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // With equal numbers a release ranks above its pre-releases, so 1.1.7-beta is older than 1.1.7.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  // Dot-separated identifiers: numeric ones compare as numbers and rank below alphanumeric ones.
  std::string_view pa = a.pre, pb = b.pre;
  // Walks both texts one identifier at a time until one differs. For beta.2 and beta.10 the first
  // round is equal, and the second compares 2 with 10 and returns -1.
  while (true) {
    // The text that runs out first ranks lower: "beta" comes before "beta.1".
    if (pa.empty() || pb.empty()) return pa.empty() == pb.empty() ? 0 : (pa.empty() ? -1 : 1);
    const auto ia = pa.substr(0, pa.find('.')), ib = pb.substr(0, pb.find('.'));
    // An identifier of digits with a leading zero, or one too large for 64 bits, is no number here
    // and is compared as text.
    auto na = number(ia), nb = number(ib);
    int c = 0;
    if (na && nb) {
      c = *na == *nb ? 0 : (*na < *nb ? -1 : 1);
    } else if (na || nb) {
      c = na ? -1 : 1;
    } else {
      c = ia.compare(ib) < 0 ? -1 : (ia == ib ? 0 : 1);
    }
    if (c != 0) return c;
    // Drops the identifier and its dot; the size check keeps substr from starting past the end.
    pa = pa.size() > ia.size() ? pa.substr(ia.size() + 1) : std::string_view{};
    pb = pb.size() > ib.size() ? pb.substr(ib.size() + 1) : std::string_view{};
  }
}

std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::expected<std::optional<UpdateInfo>, std::string> read_manifest(std::string_view json_text,
                                                                    std::string_view current_version) {
  // With exceptions turned off, malformed input gives a discarded value, which the next line turns
  // into an error.
  const auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected("the update manifest is not JSON");
  // A missing key and a value of another type look the same to the caller: an error for version,
  // url and signature, but just an absent value for pub_date and notes.
  const auto text_at = [&](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto version_text = text_at(doc, "version");
  if (!version_text) return std::unexpected("the update manifest has no version");
  const auto offered = parse_version(*version_text);
  const auto current = parse_version(current_version);
  if (!offered || !current) return std::unexpected("the update manifest has an invalid version");
  // Returns before platforms is read, so a manifest without a newer version succeeds even when it
  // has no entry for this machine.
  if (compare_versions(*offered, *current) <= 0) return std::optional<UpdateInfo>{};
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return std::unexpected("the update manifest has no platforms");
  auto target = platforms->find(platform_key());
  if (target == platforms->end() || !target->is_object()) {
    return std::unexpected("the update manifest has no entry for " + platform_key());
  }
  auto url = text_at(*target, "url");
  auto signature = text_at(*target, "signature");
  if (!url || !signature) return std::unexpected("the update manifest entry lacks url or signature");
  if (!url->starts_with("https://") && !url->starts_with("http://")) {
    return std::unexpected("the update manifest's url is not http(s)");
  }
  std::optional<std::uint64_t> size;
  // Presence and type are tested apart: no size leaves the field empty, while a negative,
  // fractional, quoted or null one is an error.
  if (auto given = target->find("size"); given != target->end()) {
    if (!given->is_number_unsigned()) return std::unexpected("the update manifest's size is not a number of bytes");
    size = given->get<std::uint64_t>();
  }
  UpdateInfo info;
  info.size = size;
  // The text is kept as the manifest wrote it, including a leading "v".
  info.version = *version_text;
  info.current_version = std::string(current_version);
  info.date = text_at(doc, "pub_date");
  info.body = text_at(doc, "notes");
  info.url = *url;
  info.signature = *signature;
  return std::optional<UpdateInfo>{std::move(info)};
}

std::expected<PublicKey, std::string> decode_public_key(std::string_view configured) {
  if (configured.empty()) return std::unexpected("no update public key is configured");
  auto file = base64_decode(configured);
  if (!file) return std::unexpected("the update public key is not base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) {
    return std::unexpected("the update public key is not a two-line key file");
  }
  auto raw = base64_decode(lines[1]);
  // Two bytes of algorithm tag, eight of key id and 32 of key make the 42. The copies below rely
  // on this length check.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected("the update public key is not an Ed25519 key");
  }
  PublicKey key;
  std::memcpy(key.key_id, raw->data() + 2, 8);
  std::memcpy(key.key, raw->data() + 10, 32);
  return key;
}

std::expected<void, std::string> verify_digest_signature(const Digest& digest, std::string_view signature_b64,
                                                         const PublicKey& key) {
  // Calling this again after the first success does no harm, so both verify functions can do it
  // themselves.
  if (sodium_init() < 0) return std::unexpected("the signature library could not start");
  auto sig_file = base64_decode(signature_b64);
  if (!sig_file) return std::unexpected("the update signature is not base64");
  const auto lines = lines_of(*sig_file);
  // The trusted comment's prefix is matched with its trailing space, because exactly that many
  // characters are cut off below before the comment is checked.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: ")) {
    return std::unexpected("the update signature is not a signature file");
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The signature line holds a two-byte tag, the eight-byte key id and 64 bytes of signature, 74
  // in all; the global signature is the bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return std::unexpected("the update signature is malformed");
  }
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') {
    // Only the prehashed form can be checked while streaming the file.
    return std::unexpected("the update signature uses an unsupported algorithm");
  }
  // The key id is plain data and proves nothing. Comparing it first gives a clearer message when
  // another key was used.
  if (std::memcmp(sig->data() + 2, key.key_id, 8) != 0) {
    return std::unexpected("the update was signed with a different key");
  }
  // The signed message is the 64-byte digest, not the file itself.
  if (crypto_sign_verify_detached(sig->data() + 10, digest.data(), digest.size(), key.key) != 0) {
    return std::unexpected("the update's signature does not match");
  }
  // The trusted comment is bound to the signature by the global signature.
  std::vector<unsigned char> signed_comment(sig->begin() + 10, sig->end());
  const std::string comment = lines[2].substr(std::strlen("trusted comment: "));
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key) != 0) {
    return std::unexpected("the update's signature does not match");
  }
  return {};
}

std::expected<void, std::string> verify_file_signature(const fs::path& file, std::string_view signature_b64,
                                                       const PublicKey& key) {
  if (sodium_init() < 0) return std::unexpected("the signature library could not start");
  // Never through a link, never waiting on a FIFO, a regular file only.
  const auto in = kwd_client_core::fs_util::open_regular(file.c_str());
  if (!in) return std::unexpected("the downloaded update cannot be read");
  crypto_generichash_state st;
  // No key and a 64-byte result; the length has to agree with the one given to the final call.
  crypto_generichash_init(&st, nullptr, 0, 64);
  std::vector<unsigned char> chunk(1 << 16);
  for (;;) {
    const ssize_t got = ::read(in->fd.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected("the downloaded update cannot be read");
    if (got == 0) break;
    crypto_generichash_update(&st, chunk.data(), static_cast<std::size_t>(got));
  }
  Digest digest;
  crypto_generichash_final(&st, digest.data(), digest.size());
  // The signature text is first examined here, so a malformed one is reported only after the whole
  // file has been read.
  return verify_digest_signature(digest, signature_b64, key);
}

std::expected<void, std::string> install_over(const fs::path& verified_file, const fs::path& target) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Creating the copy and renaming it need write access to the folder. The rename would not ask
  // for it on the target itself, so a read-only program is refused by this check alone. A target
  // that does not exist yet is fine.
  if (::access(dir.c_str(), W_OK) != 0 || (fs::exists(target) && ::access(target.c_str(), W_OK) != 0)) {
    return std::unexpected("Cannot install the update: " + target.string() +
                           " is not writable. Install the new version with your package manager.");
  }
  const auto failed = [](int error_number) {
    return std::unexpected("Cannot install the update: " + std::generic_category().message(error_number));
  };
  const auto source = kwd_client_core::fs_util::open_regular(verified_file.c_str());
  if (!source) return failed(source.error());
  // Hidden beside the program, made for this copy alone.
  auto staged =
      kwd_client_core::fs_util::create_new_beside((dir / ("." + target.filename().string())).string(), "update", 0700);
  if (!staged) return failed(staged.error());
  // From here on error_number keeps the first failure, and the later steps, apart from the close,
  // run only while it is 0.
  int error_number = copy_all(source->fd.get(), staged->fd.get());
  // fchmod sets the mode exactly, whereas a mode given at creation is narrowed by the umask.
  if (error_number == 0 && ::fchmod(staged->fd.get(), 0755) != 0) error_number = errno;
  // The data is flushed before the rename, so that a crash soon afterwards does not leave the
  // program's name on a file whose content was not yet written.
  if (error_number == 0 && ::fsync(staged->fd.get()) != 0) error_number = errno;
  // Closed whether or not an earlier step failed. Its own error counts only when nothing went
  // wrong before, and it can still prevent the rename.
  if (const int closed = staged->fd.close(); closed != 0 && error_number == 0) error_number = closed;
  if (error_number == 0 && ::rename(staged->path.c_str(), target.c_str()) != 0) error_number = errno;
  // The target is still the old program here, since a failed rename leaves it as it was; just the
  // staged copy has to go.
  if (error_number != 0) {
    ::unlink(staged->path.c_str());
    return failed(error_number);
  }
  return {};
}

}  // namespace korvane_drive_lib::updater
