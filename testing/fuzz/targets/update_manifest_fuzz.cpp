// What the download host and the settings hand the updater: the manifest, the configured public key
// and the signature file, as any bytes. Read without a crash; an update is offered only when it is
// newer and comes from http(s); a signature made over the input verifies, and only for its digest.
#include <sodium.h>

#include <array>
#include <string>

#include "fuzz_input.hpp"
#include "updater/updater.hpp"

namespace {

using namespace korvane_drive_lib::updater;

std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}
std::string base64(const std::string& text) {
  return base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// A key made from a fixed seed, so that a seed of the corpus may carry a signature it made.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  const unsigned char key_id[8] = {1, 2, 3, 4, 5, 6, 7, 8};

  Signer() {
    kwd_fuzz::expect(sodium_init() >= 0, "the signature library starts");
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(pk, sk, seed.data());
  }
  PublicKey key() const {
    PublicKey k;
    std::copy(std::begin(key_id), std::end(key_id), k.key_id);
    std::copy(std::begin(pk), std::end(pk), k.key);
    return k;
  }
  std::string sign(const Digest& digest, const std::string& trusted) const {
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, digest.data(), digest.size(), sk);
    std::string line = "ED";
    line.append(reinterpret_cast<const char*>(key_id), 8);
    line.append(reinterpret_cast<const char*>(sig), 64);
    std::string global_message(reinterpret_cast<const char*>(sig), 64);
    global_message += trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk);
    return base64("untrusted comment: fuzz\n" + base64(line) + "\ntrusted comment: " + trusted + "\n" +
                  base64(global, 64) + "\n");
  }
};

Digest digest_of(std::string_view bytes) {
  Digest digest;
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  return digest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Signer signer;
  kwd_fuzz::Input input(data, size);
  const std::string_view manifest = input.until('\0');
  const std::string_view key_text = input.until('\0');
  const std::string_view signature = input.rest();

  if (auto offered = read_manifest(manifest, "1.1.7"); offered && *offered) {
    const auto version = parse_version((*offered)->version);
    kwd_fuzz::expect(version && compare_versions(*version, *parse_version("1.1.7")) > 0, "only newer is offered");
    kwd_fuzz::expect((*offered)->url.starts_with("https://") || (*offered)->url.starts_with("http://"),
                     "only http(s) is downloaded");
  }

  const PublicKey key = signer.key();
  (void)decode_public_key(key_text);
  const Digest digest = digest_of(manifest);
  if (verify_digest_signature(digest, signature, key)) {
    Digest other = digest;
    other[0] ^= 1;
    kwd_fuzz::expect(!verify_digest_signature(other, signature, key), "a signature fits one digest");
  }

  // A signature made now over the manifest, with the key text as its trusted comment (one line).
  std::string trusted(key_text);
  std::erase(trusted, '\n');
  std::erase(trusted, '\r');  // a line's own end, as a file with CRLF lines has
  const std::string made = signer.sign(digest, trusted);
  kwd_fuzz::expect(verify_digest_signature(digest, made, key).has_value(), "a true signature verifies");
  if (auto forged = decode_public_key(key_text);
      forged && !std::equal(std::begin(forged->key), std::end(forged->key), std::begin(signer.pk))) {
    kwd_fuzz::expect(!verify_digest_signature(digest, made, *forged), "another key does not verify it");
  }
  return 0;
}
