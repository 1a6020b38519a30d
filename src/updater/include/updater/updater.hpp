#pragma once
// Update logic without GTK: the manifest, version comparison, signature verification of a
// downloaded file against the configured public key, and installation by atomic replacement.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvane_drive_lib::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release text; empty for a release
};

std::optional<Version> parse_version(std::string_view text);  // "1.2.3", "v1.2.3", "1.2.3-beta.1"
// <0, 0, >0 by semantic-version precedence (build metadata ignored).
int compare_versions(const Version& a, const Version& b);

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;              // base64 of the detached signature file
  std::optional<std::uint64_t> size;  // the file's size in bytes, when the manifest gives it
};

// The manifest's target key for this machine, "linux-x86_64".
std::string platform_key();

// Reads the manifest JSON (version, notes, pub_date, platforms.<key>.{url,signature} and the
// optional platforms.<key>.size, a number of bytes); none when the manifest names no newer version;
// an error when it is malformed or lacks this platform.
std::expected<std::optional<UpdateInfo>, std::string> read_manifest(std::string_view json_text,
                                                                    std::string_view current_version);

// Public key from the configured text: base64 of "untrusted comment: ...\n<base64 key line>\n".
struct PublicKey {
  unsigned char key_id[8];
  unsigned char key[32];
};
std::expected<PublicKey, std::string> decode_public_key(std::string_view configured);

// The BLAKE2b-512 digest a signature covers.
using Digest = std::array<unsigned char, 64>;

// Verifies a digest against the signature (base64 of the four-line signature file: untrusted
// comment, signature line, trusted comment, global signature) made with `key`.
std::expected<void, std::string> verify_digest_signature(const Digest& digest, std::string_view signature_b64,
                                                         const PublicKey& key);

// The same for a file, streamed through BLAKE2b-512; only a regular file is read.
std::expected<void, std::string> verify_file_signature(const std::filesystem::path& file,
                                                       std::string_view signature_b64, const PublicKey& key);

// Replaces target with the verified file: copies it into a new file beside target (created
// exclusively under a fresh name, never through an existing entry or link), marks it executable
// and renames it over target, so the program file is never half-written. Fails with a clear text
// when the folder or the file is not writable; nothing is left beside target then.
std::expected<void, std::string> install_over(const std::filesystem::path& verified_file,
                                              const std::filesystem::path& target);

}  // namespace korvane_drive_lib::updater
