// The update check and download against a local HTTP server: which endpoint answers, what the page
// is told while the file comes in, and that nothing unverified is installed.
#include "updater/download.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "signing_fixture.hpp"

namespace korvane_drive_lib::updater::testing {
namespace {

// A server on a free loopback port, stopped with the test.
struct Server {
  httplib::Server http;
  int port = 0;
  std::thread thread;

  // The port is bound here, before start(), so url() already gives the final address while a test
  // is still registering handlers.
  Server() { port = http.bind_to_any_port("127.0.0.1"); }
  // Handlers are registered before this call, since the listening thread reads them from then on.
  // It returns once the server reports itself running, so neither a request nor the destructor's
  // stop() can come ahead of the listener.
  void start() {
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::yield();
  }
  // stop() makes listen_after_bind return, and the join then waits for the thread. A std::thread
  // destroyed while still joinable would end the process; joinable() is false when start() was not
  // called.
  ~Server() {
    http.stop();
    if (thread.joinable()) thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// The entry is filed under platform_key(), so the manifest fits whichever machine runs the test.
// It carries no size.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  nlohmann::json doc = {{"version", version},
                        {"notes", "fixes"},
                        {"pub_date", "2026-12-01T00:00:00Z"},
                        {"platforms", {{platform_key(), {{"url", url}, {"signature", signature}}}}}};
  return doc.dump();
}

// A file that cannot be opened reads as an empty string, so a vanished program shows up as a
// failed comparison.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(UpdateCheck, FirstAnsweringEndpointDecides) {
  Server server;
  server.http.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  server.http.Get("/newer", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest("1.2.0", "https://dl.example/u.bin", "sig"), "application/json");
  });
  server.http.Get("/same", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest("1.1.7", "https://dl.example/u.bin", "sig"), "application/json");
  });
  // One byte past the limit, the smallest body that has to be refused.
  server.http.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(MANIFEST_LIMIT + 1, ' '), "application/json");
  });
  server.start();

  // The 500 from the first endpoint is passed over and the second one's manifest decides.
  auto found = check_update({server.url("/broken"), server.url("/newer")}, "1.1.7");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "1.2.0");
  EXPECT_EQ((*found)->body, "fixes");

  // Two layers are checked: the outer expected holds a value because the endpoint answered, and
  // the inner optional is empty because 1.1.7 is not newer than 1.1.7.
  auto same = check_update({server.url("/same")}, "1.1.7");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);

  // The words after the colon match libcurl's own error texts; the write error is the one it gives
  // when the receiving callback turns data away.
  const std::pair<std::vector<std::string>, std::string> failures[] = {
      {{}, "no update endpoint is configured"},
      {{server.url("/broken")}, "Could not fetch the update manifest: HTTP response code said error"},
      {{server.url("/huge")}, "Could not fetch the update manifest: Failed writing received data to disk/application"},
  };
  for (const auto& [endpoints, text] : failures) {
    auto failed = check_update(endpoints, "1.1.7");
    ASSERT_FALSE(failed) << text;
    EXPECT_EQ(failed.error(), text);
  }
}

// Member order matters here: program is created inside dir, and server comes after payload so that
// its thread is joined before the payload its handler reads is destroyed.
struct Download : ::testing::Test {
  TestSigner signer;
  TempDir dir;
  fs::path program = write(dir.path / "korvane-drive", "old program");
  // 300,011 bytes, which is more than four progress steps of 65,536, so the download has several
  // reports to make and a rest.
  std::string payload = std::string(300'000, 'u') + "new program";
  Server server;
  std::vector<DownloadEvent> events;

  void SetUp() override {
    server.http.Get("/update.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(payload, "application/octet-stream");
    });
    server.http.Get("/missing.bin", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // A body that never ends, and one that declares more than any update may be.
    server.http.Get("/endless.bin", [](const httplib::Request&, httplib::Response& res) {
      // A chunked reply declares no length, so the client can stop this one only by counting what
      // arrives. The provider goes on for as long as the write succeeds.
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        const std::string chunk(64 * 1024, 'e');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    server.http.Get("/oversized.bin", [](const httplib::Request&, httplib::Response& res) {
      // The declared length alone, 536,870,913 bytes, is one more than the limit, so the refusal
      // needs none of the body.
      res.set_content_provider(UPDATE_SIZE_LIMIT + 1, "application/octet-stream",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 const std::string chunk(64 * 1024, 'o');
                                 return sink.write(chunk.data(), chunk.size());
                               });
    });
    server.start();
  }

  UpdateInfo update(const std::string& path, const std::string& signature,
                    std::optional<std::uint64_t> size = std::nullopt) {
    UpdateInfo info;
    info.size = size;
    info.version = "1.2.0";
    info.current_version = "1.1.7";
    info.url = server.url(path);
    info.signature = signature;
    return info;
  }

  // Events pile up in the fixture across calls, which is why the tests that loop over cases clear
  // them before each install.
  std::expected<void, std::string> install(const UpdateInfo& info, const std::string& key) {
    return download_verify_install(info, key, program, [this](const DownloadEvent& e) { events.push_back(e); });
  }
};

TEST_F(Download, VerifiedUpdateReplacesTheProgramWithStartedProgressFinished) {
  // The signature is made from a second file with the same bytes: it covers the content, not the
  // name or place.
  const fs::path signed_copy = write(dir.path / "signed.bin", payload);
  auto done = install(update("/update.bin", signer.sign_file(signed_copy)), signer.public_key_setting());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_all(program), payload);

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().content_length, payload.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
  std::uint64_t total = 0;
  // The first and last events are Started and Finished, so the loop covers what lies between.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
    // Holds for each Progress but the last. With five events the reports are 1, 2 and 3; 1 and 2
    // must reach the full step, while 3 carries what is left over.
    if (i + 2 < events.size()) {
      EXPECT_GE(events[i].chunk_length, DOWNLOAD_PROGRESS_STEP);  // all but the rest
    }
    total += events[i].chunk_length;
  }
  // chunk_length counts the bytes since the previous report, so the reports add up to the whole
  // file.
  EXPECT_EQ(total, payload.size());
}

TEST_F(Download, NothingUnverifiedIsInstalled) {
  const fs::path other = write(dir.path / "other.bin", "something else");
  struct Case {
    const char* name;
    std::string path;
    std::string signature;
    std::string key;
    std::string error;
    bool downloads;
  };
  // Without a key the refusal comes before any request, so no event is seen. The wrong signature
  // carries the right key id but covers another file, so it fails after the whole download. A 404
  // fails before Started.
  const Case cases[] = {
      {"no key configured", "/update.bin", signer.sign_file(other), "", "no update public key is configured", false},
      {"wrong signature", "/update.bin", signer.sign_file(other), signer.public_key_setting(),
       "the update's signature does not match", true},
      {"missing file", "/missing.bin", signer.sign_file(other), signer.public_key_setting(),
       "Could not download the update: HTTP response code said error", false},
  };
  for (const Case& c : cases) {
    events.clear();
    auto done = install(update(c.path, c.signature), c.key);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_EQ(read_all(program), "old program") << c.name;
    EXPECT_EQ(!events.empty(), c.downloads) << c.name;
  }
}

TEST_F(Download, NoUpdateRunsPastItsSize) {
  const fs::path other = write(dir.path / "other.bin", "something else");
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::uint64_t> size;
    std::string error;
    bool started;
  };
  // The signature belongs to another file in each case, yet the size error is the one reported,
  // because the limit is applied before verification. The endless body crosses 300,000 with its
  // fifth 65,536-byte chunk, after Started; a declared length of 300,011 against a limit of
  // 300,010 is refused before it.
  const Case cases[] = {
      {"endless body, size given", "/endless.bin", 300'000,
       "Could not download the update: it is larger than 300000 bytes", true},
      {"declared longer than the size given", "/update.bin", payload.size() - 1,
       "Could not download the update: it is larger than " + std::to_string(payload.size() - 1) + " bytes", false},
      {"declared longer than any update", "/oversized.bin", std::nullopt,
       "Could not download the update: it is larger than " + std::to_string(UPDATE_SIZE_LIMIT) + " bytes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    auto done = install(update(c.path, signer.sign_file(other), c.size), signer.public_key_setting());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(!events.empty(), c.started);
    EXPECT_EQ(read_all(program), "old program");
  }
  // The size given is the most it may be, not less.
  const fs::path signed_copy = write(dir.path / "signed.bin", payload);
  // Runs last because it replaces the program that the cases above expect unchanged.
  auto exact =
      install(update("/update.bin", signer.sign_file(signed_copy), payload.size()), signer.public_key_setting());
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(read_all(program), payload);
}

}  // namespace
}  // namespace korvane_drive_lib::updater::testing
