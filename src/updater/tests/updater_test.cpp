/*
 * Checks the update logic without a network: version order, manifest reading, signature checks and
 * the replacement of the program file. Signatures and keys come from TestSigner and are fed to the
 * same functions the updater uses, first intact and then with one thing changed, so that a refusal
 * can be traced to that change. Files live in a TempDir for each test, and the tests share no
 * state.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "signing_fixture.hpp"
#include "updater/updater.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane_drive_lib::updater;
using namespace korvane_drive_lib::updater::testing;

TEST(Version, ComparesBySemanticPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // 1.1.10 against 1.1.9 and beta.2 against beta.10 would come out wrong if compared as text. The
  // alpha case shows a word ranking above a number, and the build5 case that build metadata does
  // not count.
  const Case cases[] = {
      {"1.1.7", "1.1.7", 0},         {"1.1.8", "1.1.7", 1},
      {"1.2.0", "1.1.7", 1},         {"2.0.0", "1.99.99", 1},
      {"1.1.10", "1.1.9", 1},        {"v1.1.8", "1.1.7", 1},
      {"1.1.7-beta", "1.1.7", -1},   {"1.1.7-beta.2", "1.1.7-beta.10", -1},
      {"1.1.7-alpha", "1.1.7-1", 1}, {"1.1.7+build5", "1.1.7", 0},
  };
  for (const Case& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_versions(*a, *b), c.want) << c.a << " vs " << c.b;
  }
  // Among these, "01.2.3" fails on the leading zero, "1.2.3-" on the empty pre-release, and
  // "-1.2.3" because nothing is left in front of the dash.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.x.3", "1.2.3-", "-1.2.3"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(Manifest, OffersOnlyANewerVersionForThisPlatform) {
  const std::string key = platform_key();
  const std::string newer = R"({"version":"1.2.0","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z",
      "platforms":{")" + key +
                            R"(":{"url":"https://dl.example/k.bin","signature":"c2ln"}}})";
  auto found = read_manifest(newer, "1.1.7");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "1.2.0");
  EXPECT_EQ((*found)->current_version, "1.1.7");
  EXPECT_EQ((*found)->body, "Fixes");
  EXPECT_EQ((*found)->url, "https://dl.example/k.bin");

  // Neither this manifest nor the older one below has an entry for the platform. That is no error,
  // because the version is compared before the platforms are looked at.
  auto same = read_manifest(R"({"version":"1.1.7","platforms":{}})", "1.1.7");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  auto older = read_manifest(R"({"version":"1.0.0"})", "1.1.7");
  ASSERT_TRUE(older);
  EXPECT_FALSE(*older);

  // The optional size: a number of bytes.
  const auto with_size = [&](const std::string& size) {
    return R"({"version":"1.2.0","platforms":{")" + key +
           R"(":{"url":"https://dl.example/k.bin","signature":"c2ln","size":)" + size + "}}}";
  };
  auto sized = read_manifest(with_size("48000000"), "1.1.7");
  ASSERT_TRUE(sized && *sized) << (sized ? "" : sized.error());
  EXPECT_EQ((*sized)->size, 48'000'000u);
  EXPECT_EQ((*found)->size, std::nullopt);
  // Leaving the size out is allowed, but a size that is present must be an unsigned whole number;
  // even null is refused.
  for (const std::string_view bad_size : {"-1", "1.5", "\"48000000\"", "null"}) {
    auto refused = read_manifest(with_size(std::string(bad_size)), "1.1.7");
    ASSERT_FALSE(refused) << bad_size;
    EXPECT_EQ(refused.error(), "the update manifest's size is not a number of bytes");
  }

  // Each text fails at a different step: parsing the JSON, reading the version, finding this
  // platform, and the url's scheme.
  for (const std::string& bad :
       {std::string("not json"), std::string(R"({"version":"x"})"),
        std::string(R"({"version":"9.0.0","platforms":{"windows-x86_64":{}}})"),
        R"({"version":"9.0.0","platforms":{")" + key + R"(":{"url":"file:///etc/passwd","signature":"x"}}})"}) {
    EXPECT_FALSE(read_manifest(bad, "1.1.7")) << bad;
  }
}

TEST(Signature, AcceptsTheSignedFileAndNothingElse) {
  TestSigner signer;
  TempDir dir;
  // 200,007 bytes take at least four reads of 65,536, so the digest is built up over several
  // chunks.
  const fs::path file = write(dir.path / "update.bin", std::string(200000, 'k') + "payload");
  const std::string signature = signer.sign_file(file);
  auto key = decode_public_key(signer.public_key_setting());
  ASSERT_TRUE(key) << key.error();
  // The raw key of 42 bytes becomes 56 characters; with the 57-byte comment line and a final
  // newline that is 114 bytes, which encode to 152.
  EXPECT_EQ(signer.public_key_setting().size(), 152u);  // the configured key's length

  EXPECT_TRUE(verify_file_signature(file, signature, *key));

  // Same length as the signed file, with one letter changed.
  const fs::path tampered = write(dir.path / "tampered.bin", std::string(200000, 'k') + "pAyload");
  EXPECT_FALSE(verify_file_signature(tampered, signature, *key));

  // Each TestSigner carries the same key id, so the id check passes and the Ed25519 check itself
  // has to refuse.
  TestSigner other;
  auto other_key = decode_public_key(other.public_key_setting());
  ASSERT_TRUE(other_key);
  EXPECT_FALSE(verify_file_signature(file, signature, *other_key));  // same key id, different key

  // A trusted comment changed after signing breaks the global signature.
  std::string forged = signer.sign_file(file, "timestamp:1");
  {
    // The signature file is decoded, its comment edited and the result encoded again. The
    // signature over the file's digest stays valid, so the refusal can come only from the global
    // one.
    unsigned char decoded[1024];
    size_t len = 0;
    sodium_base642bin(decoded, sizeof decoded, forged.data(), forged.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    std::string text(reinterpret_cast<char*>(decoded), len);
    text.replace(text.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_FALSE(verify_file_signature(file, b64(text), *key));
  }
  EXPECT_FALSE(verify_file_signature(file, "not base64!", *key));
  EXPECT_FALSE(verify_file_signature(file, "", *key));  // nothing to decode is a refusal, not a crash
  EXPECT_FALSE(verify_file_signature(dir.path / "missing.bin", signature, *key));
}

TEST(Signature, KeySettingMustBeATwoLineEd25519KeyFile) {
  EXPECT_FALSE(decode_public_key(""));
  EXPECT_FALSE(decode_public_key("@@@@"));
  EXPECT_FALSE(decode_public_key(b64("only one line\n")));
  // The right prefix and two lines, but the decoded key line has 8 bytes instead of 42.
  EXPECT_FALSE(decode_public_key(b64("untrusted comment: x\n" + b64("Ed short") + "\n")));
}

TEST(Install, ReplacesTheProgramAtomicallyOrSaysWhyNot) {
  TempDir dir;
  const fs::path program = write(dir.path / "korvane-drive", "old program");
  const fs::path update = write(dir.path / "update.bin", "new program");
  ASSERT_TRUE(install_over(update, program));
  std::ifstream in(program);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new program");
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::directory_iterator(dir.path) != fs::directory_iterator(), true);
  // The staged copy must be gone after success, having been renamed over the program.
  for (const auto& e : fs::directory_iterator(dir.path)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "korvane-drive" || name == "update.bin") << name << " left beside the program";
  }

  if (geteuid() != 0) {  // root writes anywhere
    // The program file stays writable; taking write permission from its folder is enough for a
    // refusal.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = install_over(update, program);
    // Permissions come back before the assertions, since a failed ASSERT leaves the test at once
    // and TempDir could not then empty the folder.
    fs::permissions(dir.path, fs::perms::owner_all);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not writable"), std::string::npos);
  }
  // A target that does not exist yet is acceptable, so it is the missing source that fails here.
  EXPECT_FALSE(install_over(dir.path / "nope.bin", dir.path / "target"));
}

TEST(Install, NothingBesideTheProgramIsWrittenThrough) {
  TempDir dir;
  const fs::path program = write(dir.path / "korvane-drive", "old program");
  const fs::path update = write(dir.path / "update.bin", "new program");
  const fs::path victim = write(dir.path / "victim", "the user's own file");
  // Links at the names a staged copy could take, the one earlier versions used among them.
  fs::create_symlink(victim, dir.path / ".korvane-drive.update");
  // If the staged copy were written through either link, the victim's text would change, which the
  // last comparison of this part would show.
  fs::create_symlink(victim, dir.path / ".korvane-drive.tmp");
  ASSERT_TRUE(install_over(update, program));
  std::ifstream in(program);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "new program");
  std::ifstream kept(victim);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
            "the user's own file");

  // The verified file itself must be a regular file: a link in its place is not copied.
  fs::remove(update);
  fs::create_symlink(victim, update);
  auto refused = install_over(update, program);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Cannot install the update"), std::string::npos);
}

}  // namespace
