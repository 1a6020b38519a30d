// The HTTP layer over libcurl: reply heads and bodies, transport failures, error bodies, redirects
// and time-outs, against the local test service and a raw socket server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_raw_server.hpp"
#include "kwd_client_core/api.hpp"
#include "kwd_client_core/fs_util.hpp"
#include "kwd_client_core/http.hpp"
#include "kwd_test_service/service.hpp"
#include "tls_raw_server.hpp"

namespace ts = kwd_test_service;
namespace http = kwd_client_core::http;
namespace api = kwd_client_core::api;
using kwd_client_core::config::XferError;

namespace {

std::string read_all(http::Response& reply, std::size_t chunk) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    auto got = reply.read(std::span<char>(buf.data(), buf.size()));
    EXPECT_TRUE(got);
    if (!got || *got == 0) break;
    out.append(buf.data(), *got);
  }
  return out;
}

TEST(Http, BodyStreamsInAnyReadSize) {
  auto svc = ts::TestService::start();
  svc->add_account("t");
  std::string content(300'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const std::string id = svc->add_file("t", "", "c.bin", content);
  http::Client client;
  auto url = api::call_for<api::DownloadUrl>(
      client, api::api_request("GET", svc->api_base() + "/storage/files/" + id + "/download-url", "t"));
  ASSERT_TRUE(url);
  for (std::size_t chunk : {1u, 7u, 4096u, 65536u, 1u << 20}) {
    http::Request get;
    get.url = url->url;
    auto reply = client.send(get);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 200);
    EXPECT_EQ(reply->header("content-length"), std::to_string(content.size()));
    EXPECT_EQ(read_all(*reply, chunk), content) << chunk;
  }
}

TEST(Http, TransportFailureIsToldApartFromAFailingStatus) {
  http::Client client;
  http::Request refused;
  refused.url = "http://127.0.0.1:1/x";
  auto none = client.exchange(refused);
  ASSERT_FALSE(none);
  ASSERT_TRUE(std::holds_alternative<http::TransportError>(none.error()));
  EXPECT_FALSE(http::describe(none.error()).empty());
  EXPECT_EQ(api::map_api_error(std::move(none.error())), XferError::Network);

  for (const char* bad : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url"}) {
    http::Request r;
    r.url = bad;
    auto reply = client.send(r);
    EXPECT_FALSE(reply) << bad;  // only http and https are spoken
  }

  auto svc = ts::TestService::start();
  http::Request unauth = api::api_request("GET", svc->api_base() + "/storage/browse", "unknown");
  auto denied = client.exchange(unauth);
  ASSERT_FALSE(denied);
  ASSERT_TRUE(std::holds_alternative<http::Response>(denied.error()));
  EXPECT_EQ(http::describe(denied.error()), "HTTP status 401");
  EXPECT_EQ(api::map_api_error(std::move(denied.error())), XferError::Unauthorized);
}

TEST(Http, ErrorBodiesAreJudgedUpTo10MiB) {
  auto svc = ts::TestService::start();
  struct Case {
    int status;
    std::size_t padding;
    XferError kind;
  };
  const std::string word = "Quota EXCEEDED ";
  const Case cases[] = {
      {500, api::ERROR_BODY_LIMIT - word.size(), XferError::QuotaExceeded},  // exactly 10 MiB
      {500, api::ERROR_BODY_LIMIT - word.size() + 1, XferError::Server},     // one byte more: empty text
      {400, api::ERROR_BODY_LIMIT - word.size() + 1, XferError::TooLarge},
      {400, 0, XferError::QuotaExceeded},
  };
  http::Client client;
  for (const Case& c : cases) {
    svc->clear_faults();
    svc->inject({.method = "GET",
                 .path = "/api/x",
                 .action = ts::fault::Status{c.status, word + std::string(c.padding, 'z'), "text/plain"}});
    http::Request r;
    r.url = svc->api_base() + "/x";
    auto reply = api::call(client, r);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.kind) << c.status << " " << c.padding;
  }
}

TEST(Http, RedirectsAreFollowedUpToFive) {
  auto svc = ts::TestService::start();
  svc->add_account("t");
  const std::string id = svc->add_file("t", "", "r.txt", "redirected body");
  http::Client probe;
  auto url = api::call_for<api::DownloadUrl>(
      probe, api::api_request("GET", svc->api_base() + "/storage/files/" + id + "/download-url", "t"));
  ASSERT_TRUE(url);
  for (int hops : {1, 5, 6}) {
    std::vector<std::unique_ptr<kwd_test::RawServer>> chain;
    std::string next = url->url;
    for (int i = 0; i < hops; ++i) {
      chain.push_back(std::make_unique<kwd_test::RawServer>("HTTP/1.1 302 Found\r\nLocation: " + next +
                                                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
      next = chain.back()->url();
    }
    http::Client client;
    http::Request get;
    get.url = next;
    auto reply = client.exchange(get);
    if (hops <= 5) {
      ASSERT_TRUE(reply) << hops;
      EXPECT_EQ(reply->status(), 200);
      EXPECT_EQ(read_all(*reply, 4096), "redirected body");
    } else {
      ASSERT_FALSE(reply);
      EXPECT_TRUE(std::holds_alternative<http::TransportError>(reply.error()));
    }
  }
}

TEST(Http, OverallTimeOutOfThePingSettings) {
  auto svc = ts::TestService::start();
  svc->inject({.method = "POST",
               .path = "/api/public/telemetry/ping",
               .action = ts::fault::Delay{std::chrono::milliseconds(3000)}});
  http::Settings settings = http::ping_settings();
  EXPECT_EQ(settings.total_timeout, std::chrono::milliseconds(6000));
  EXPECT_EQ(http::default_settings().total_timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(http::default_settings().connect_timeout, std::chrono::milliseconds(30000));
  settings.total_timeout = std::chrono::milliseconds(300);  // the same mechanism, shorter
  http::Client client(settings);
  const std::string body = "{}";
  http::Request r;
  r.method = "POST";
  r.url = svc->api_base() + "/public/telemetry/ping";
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::string_view(body);
  const auto start = std::chrono::steady_clock::now();
  auto reply = client.send(r);
  ASSERT_FALSE(reply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(Http, StalledRepliesAreTransportFailures) {
  http::Settings settings = http::default_settings();
  EXPECT_EQ(settings.stall_timeout, std::chrono::seconds(60));
  settings.stall_timeout = std::chrono::seconds(1);
  // No byte of a reply for longer than the stall time: no reply at all.
  auto svc = ts::TestService::start();
  svc->inject(
      {.method = "GET", .path = "/api/storage/browse", .action = ts::fault::Delay{std::chrono::milliseconds(4000)}});
  http::Client client(settings);
  http::Request r;
  r.url = svc->api_base() + "/storage/browse";
  auto reply = client.send(r);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "no byte moved for 1 s");
  // A body that stops half-way: its read fails.
  kwd_test::RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", 1,
                          std::chrono::milliseconds(4000));
  r.url = raw.url();
  auto body = client.send(r);
  ASSERT_TRUE(body);
  std::array<char, 256> buf{};
  std::string got;
  std::expected<std::size_t, http::BodyError> n;
  while ((n = body->read(buf)) && *n > 0) got.append(buf.data(), *n);
  EXPECT_FALSE(n) << "a stalled body is a read failure, not an end";
  EXPECT_EQ(got, "0123456789");
  // A reader that waits between reads is no stall: only time spent waiting for bytes counts.
  kwd_test::RawServer slow_reader("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
  r.url = slow_reader.url();
  auto whole = client.send(r);
  ASSERT_TRUE(whole);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  got.clear();
  while ((n = whole->read(buf)) && *n > 0) got.append(buf.data(), *n);
  EXPECT_TRUE(n);
  EXPECT_EQ(got, "0123456789");
}

// A server that drips its reply, a byte at a time, never goes a whole stall time without a byte:
// the low-speed floor (LOW_SPEED_FLOOR bytes a second over the stall time, from the reply's first
// byte on) ends it as a stall. A server that thinks first and then sends above the floor is none.
TEST(Http, DrippingRepliesAreStalls) {
  http::Settings settings = http::default_settings();
  settings.stall_timeout = std::chrono::seconds(1);
  // Short header lines, each whole (and so seen) well within the stall time; the body ends when the
  // server closes.
  const std::string status = "HTTP/1.1 200 OK\r\n";
  std::string head = status;
  for (int i = 0; i < 10; ++i) head += "a:b\r\n";
  head += "\r\n";
  const std::string reply = head + std::string(30, 'd');
  const std::string long_reply = head + std::string(4000, 'd');
  struct Case {
    std::string what;
    const std::string& reply;
    kwd_test::Drip drip;
    std::string failure;
  };
  using std::chrono::milliseconds;
  const std::string stall = "fewer than 1024 bytes moved in 1 s";
  const Case cases[] = {
      {"the head dripping", reply, {status.size(), milliseconds(100)}, stall},
      {"the body dripping", reply, {head.size(), milliseconds(100)}, stall},
      // 100 bytes every 25 ms: about 4 KiB a second.
      {"a reply above the floor after the server thought",
       long_reply,
       {0, milliseconds(25), milliseconds(900), 100},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kwd_test::RawServer drip(c.reply, 1, {}, c.drip);
    http::Client client(settings);
    http::Request r;
    r.url = drip.url();
    auto sent = client.send(r);
    std::string failure = sent ? "" : sent.error().text;
    if (sent) {
      std::array<char, 64> buf{};
      std::expected<std::size_t, http::BodyError> n;
      while ((n = sent->read(buf)) && *n > 0) {
      }
      if (!n) failure = n.error().text;
    }
    EXPECT_EQ(failure, c.failure);
  }
}

// Descriptors held open so that the next ones the process opens are numbered past 1023, the most
// a select() set can name; `held` is false when the process may not open that many.
class DescriptorsPast1023 {
 public:
  DescriptorsPast1023() {
    constexpr rlim_t WANTED = 1100;
    if (::getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
    if (before_.rlim_cur < WANTED + 64) {
      if (before_.rlim_max < WANTED + 64) return;
      rlimit raised = before_;
      raised.rlim_cur = WANTED + 64;
      if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
      raised_ = true;
    }
    for (;;) {
      kwd_client_core::fs_util::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!fd) return;
      const bool past = fd.get() >= static_cast<int>(WANTED);
      fds_.push_back(std::move(fd));
      if (past) break;
    }
    held = true;
  }
  ~DescriptorsPast1023() {
    fds_.clear();
    if (raised_) ::setrlimit(RLIMIT_NOFILE, &before_);
  }
  DescriptorsPast1023(const DescriptorsPast1023&) = delete;
  DescriptorsPast1023& operator=(const DescriptorsPast1023&) = delete;

  bool held = false;

 private:
  rlimit before_{};
  bool raised_ = false;
  std::vector<kwd_client_core::fs_util::UniqueFd> fds_;
};

// A slow link is no stall. The kernel takes the tail of a body into its send buffer at once and
// libcurl then pulls nothing for as long as a slow peer takes to read it, so only what the socket
// says the peer took tells that the upload moves: one the peer takes above the floor is never cut;
// one under it is, as any stall. Over https too: the same socket tells, and on a socket numbered
// past 1023 as well.
TEST(Http, AnUploadThePeerTakesAboveTheFloorIsNeverCut) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    std::string what;
    bool tls;
    std::uint64_t length;
    kwd_test::SlowRead read;
    seconds stall;
    bool cut;
    bool past_1023 = false;  // every descriptor up to 1100 taken before the client connects
  };
  const std::vector<Case> cases = {
      {"a peer taking about 6 KiB a second",
       false,
       24 * 1024,
       {24 * 1024, 512, milliseconds(80), 4096},
       seconds(2),
       false},
      {"about 10 KiB a second over https",
       true,
       40 * 1024,
       {40 * 1024, 1024, milliseconds(100), 4096},
       seconds(3),
       false},
      {"a peer under the floor", false, 16 * 1024, {16 * 1024, 64, milliseconds(250), 4096}, seconds(1), true},
      {"about 6 KiB a second on a socket past 1023",
       false,
       24 * 1024,
       {24 * 1024, 512, milliseconds(80), 4096},
       seconds(2),
       false,
       true},
  };
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  kwd_test::TestCertificate certificate;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<kwd_test::RawServer> plain;
    std::unique_ptr<kwd_test::TlsRawServer> secure;
    if (c.tls) {
      secure = std::make_unique<kwd_test::TlsRawServer>(certificate, ok, 1, c.read);
    } else {
      plain = std::make_unique<kwd_test::RawServer>(ok, 1, milliseconds(0), kwd_test::Drip{}, c.read);
    }
    std::optional<DescriptorsPast1023> crowded;
    if (c.past_1023) {
      crowded.emplace();
      if (!crowded->held) GTEST_SKIP() << "this process may not open 1,100 descriptors";
    }
    http::Settings settings = http::default_settings();
    settings.stall_timeout = c.stall;
    settings.trusted_certificates = certificate.file();
    http::Client client(settings);
    std::uint64_t left = c.length;
    http::Request put;
    put.method = "PUT";
    put.url = c.tls ? secure->url() : plain->url();
    put.body = http::StreamBody{c.length,
                                [&left](std::span<char> buf) -> http::ReadResult {
                                  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
                                  std::fill_n(buf.data(), n, 'u');
                                  left -= n;
                                  return n;
                                },
                                {}};
    auto reply = client.exchange(put);
    if (c.cut) {
      ASSERT_FALSE(reply);
      EXPECT_NE(http::describe(reply.error()).find("moved"), std::string::npos) << http::describe(reply.error());
    } else {
      ASSERT_TRUE(reply) << http::describe(reply.error());
      EXPECT_EQ(read_all(*reply, 16), "ok");
    }
  }
}

// Once a request went over https, no hop of it (its redirects) goes over plain http: the plain
// server never sees the request.
TEST(Http, RedirectsNeverLeaveHttps) {
  kwd_test::TestCertificate certificate;
  http::Settings settings = http::default_settings();
  settings.trusted_certificates = certificate.file();
  auto plain = ts::TestService::start();
  const std::string plain_url = plain->base_url() + "/dl/none";
  const auto redirect_to = [](const std::string& url) {
    return "HTTP/1.1 302 Found\r\nLocation: " + url + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  };
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  struct Case {
    std::string what;
    bool followed;
  };
  // https -> http; http -> https -> http; https -> https.
  kwd_test::TlsRawServer down(certificate, redirect_to(plain_url));
  kwd_test::TlsRawServer down_later(certificate, redirect_to(plain_url));
  kwd_test::RawServer up(redirect_to(down_later.url()));
  kwd_test::TlsRawServer secure_end(certificate, ok);
  kwd_test::TlsRawServer secure(certificate, redirect_to(secure_end.url()));
  const std::pair<std::string, Case> cases[] = {
      {down.url(), {"https to http", false}},
      {up.url(), {"http to https to http", false}},
      {secure.url(), {"https to https", true}},
  };
  for (const auto& [url, c] : cases) {
    SCOPED_TRACE(c.what);
    http::Client client(settings);
    http::Request r;
    r.url = url;
    auto reply = client.exchange(r);
    if (c.followed) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(read_all(*reply, 16), "ok");
    } else {
      ASSERT_FALSE(reply);
      ASSERT_TRUE(std::holds_alternative<http::TransportError>(reply.error()));
      EXPECT_EQ(http::describe(reply.error()), "refused a redirect from https to http");
    }
  }
  EXPECT_TRUE(plain->requests().empty()) << "the plain server never saw a request";
}

TEST(Http, UnreadableRepliesAreServer) {
  auto svc = ts::TestService::start();
  svc->add_account("t");
  struct Case {
    ts::FaultAction action;
    XferError kind;
  };
  const Case cases[] = {
      {ts::fault::Status{200, R"({"url":"http://x"} trailing)", "application/json"}, XferError::Server},
      {ts::fault::Status{200, "", "application/json"}, XferError::Server},
      {ts::fault::CutBodyAfter{5}, XferError::Server},  // the body breaks off while it is read
  };
  for (const Case& c : cases) {
    svc->clear_faults();
    const std::string id = svc->add_file("t", "", "u.txt", "x");
    svc->inject({.method = "GET", .path = "/api/storage/files/" + id + "/download-url", .action = c.action});
    http::Client client;
    auto url = api::call_for<api::DownloadUrl>(
        client, api::api_request("GET", svc->api_base() + "/storage/files/" + id + "/download-url", "t"));
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), c.kind);
  }
}

}  // namespace
