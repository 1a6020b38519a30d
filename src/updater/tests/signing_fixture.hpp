/*
 * Plays the signing side of the updater for its tests: it makes a fresh Ed25519 key pair and
 * writes the key setting and signature files in the layout the updater reads. A TestSigner gives
 * both halves, so a signature from one object verifies only with the key setting of the same
 * object. The helpers around it put files into a temporary folder that goes away with its owner.
 */
#pragma once
// A signing key made for the tests, the signature files it writes, and small file helpers.
#include <sodium.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korvane_drive_lib::updater::testing {

namespace fs = std::filesystem;

inline std::string b64(const unsigned char* data, std::size_t size) {
  // The encoded length includes the terminating NUL, which the resize below drops: 42 bytes need
  // 56 characters and a buffer of 57.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}
inline std::string b64(const std::string& s) { return b64(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

// A signing key made for the test, written in the two-line key-file format the settings carry.
struct TestSigner {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char key_id[8] = {1, 2, 3, 4, 5, 6, 7, 8};

  // sodium_init gives 0 the first time and 1 when already done, so a second signer passes too.
  TestSigner() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::string public_key_setting() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id), 8);
    raw.append(reinterpret_cast<const char*>(pk), 32);
    return b64("untrusted comment: minisign public key: 0807060504030201\n" + b64(raw) + "\n");
  }
  // Signs the file's 64-byte BLAKE2b digest, marked by "ED" where the key has "Ed". The second
  // signature covers the first one followed by the trusted comment.
  std::string sign_file(const fs::path& file, const std::string& trusted = "timestamp:1700000000") const {
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char digest[64];
    crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, digest, 64, sk);
    std::string line = "ED";
    line.append(reinterpret_cast<const char*>(key_id), 8);
    line.append(reinterpret_cast<const char*>(sig), 64);
    std::string global_msg(reinterpret_cast<const char*>(sig), 64);
    global_msg += trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                         sk);
    return b64("untrusted comment: signature from korvane secret key\n" + b64(line) + "\ntrusted comment: " + trusted +
               "\n" + b64(global, 64) + "\n");
  }
};

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so it needs a buffer of its own.
    std::string tmpl = (fs::temp_directory_path() / "kwd-upd-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

inline fs::path write(const fs::path& p, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // path is returned.
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

}  // namespace korvane_drive_lib::updater::testing
