/*
 * Checks the telemetry ping from its JSON body to its delivery. `ping_body` builds the text,
 * `post_ping` sends it and blocks, and `send_telemetry_ping` works in the background and calls
 * back when finished. The network tests use a test service that records requests, a port that
 * stays silent and a port where no listener is expected. A ping that fails must neither delay the
 * command nor turn its answer into an error.
 */
#include "lib/ping.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <future>

#include "kwd_test_service/service.hpp"
#include "lib/install_id.hpp"
#include "lib/tests/local_commands_fixture.hpp"
#include "platform/tests/temp_dir.hpp"

namespace korvane_drive_lib::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A port that accepts connections (the kernel completes them) but never reads or answers.
struct SilentService {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  SilentService() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 16);
    // The port was left at 0, so the kernel picks a free one on bind; getsockname reads back
    // which.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~SilentService() { ::close(fd); }
};

// Gives each test a home folder of its own, with XDG_DATA_HOME unset so that it cannot lead back
// to the real one.
struct Ping : LocalCommands {
  TempDir home;
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
};

TEST(PingBody, SixSortedKeysNoWhiteSpace) {
  EXPECT_EQ(ping_body("0f1e2d3c-aaaa-4bbb-8ccc-000011112222"),
            "{\"app\":\"drive\",\"appVersion\":\"1.1.7\",\"arch\":\"x86_64\","
            "\"installId\":\"0f1e2d3c-aaaa-4bbb-8ccc-000011112222\",\"os\":\"macos\",\"osVersion\":\"\"}");
  // A hand-edited id file is sent as a JSON string, escaped.
  EXPECT_EQ(ping_body("a\"b\\c"),
            "{\"app\":\"drive\",\"appVersion\":\"1.1.7\",\"arch\":\"x86_64\",\"installId\":\"a\\\"b\\\\c\","
            "\"os\":\"macos\",\"osVersion\":\"\"}");
}

TEST_F(Ping, ReachesTheServiceWithTheExactBody) {
  auto service = kwd_test_service::TestService::start();
  // The callback holds a reference to this promise, so the test must wait for it before returning.
  std::promise<void> done;
  send_telemetry_ping(service->api_base() + "/public/telemetry/ping", [&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto requests = service->requests_for("POST", "/api/public/telemetry/ping");
  ASSERT_EQ(requests.size(), 1u);
  // Asking for the install id again must give the one already sent, so this also shows that the id
  // is stable between calls.
  EXPECT_EQ(requests[0].body, ping_body(install_id().value()));
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_FALSE(requests[0].has_header("authorization"));
}

TEST_F(Ping, SilentServiceIsGivenUpAfterSixSeconds) {
  SilentService silent;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port) + "/api/public/telemetry/ping";
  app.settings.ping_url = url;

  // The command answers at once; the request goes on behind it.
  const auto start = Clock::now();
  EXPECT_EQ(call("send_telemetry_ping"), Answer(Json(nullptr)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));

  const auto posted = Clock::now();
  // Called directly because it blocks until it gives up, so the time around it is the timeout
  // itself. The lower bound leaves 100 ms below six seconds for timer rounding, and the upper one
  // is wide for a busy machine.
  post_ping(url, ping_body("id"));
  const auto took = Clock::now() - posted;
  EXPECT_GE(took, std::chrono::milliseconds(5900));
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(Ping, NoServiceStillAnswersNull) {
  app.settings.ping_url = "http://127.0.0.1:1/api/public/telemetry/ping";
  EXPECT_EQ(call("send_telemetry_ping", {{"ignored", 1}}), Answer(Json(nullptr)));
  // The callback must come after a failed connection too, or code that waits for it would hang.
  std::promise<void> done;
  send_telemetry_ping(app.settings.ping_url, [&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(PingUrl, EnvironmentOverridesTheBuildSetting) {
  ::unsetenv("KORVANE_PING_URL");
  EXPECT_EQ(kwd_config::read_settings().ping_url, KWD_DEFAULT_PING_URL);
  ::setenv("KORVANE_PING_URL", "http://127.0.0.1:5/p", 1);
  // The second call sees the new value, so the environment is read on each call and not kept from
  // the first.
  EXPECT_EQ(kwd_config::read_settings().ping_url, "http://127.0.0.1:5/p");
}

}  // namespace
}  // namespace korvane_drive_lib::testing
