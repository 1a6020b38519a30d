/*
 * Drives the loopback sign-in listener over real TCP sockets, and calls its request judge directly
 * on raw bytes. A listener test starts a listener, learns its port, sends hand-written HTTP text
 * through round_trip and compares the reply byte for byte. A /cb request with a Full-Url header
 * ends the listener, and Deliveries records the address that the listener hands to its callback.
 * The callback may run on another thread, so tests wait in stops_listening before they read the
 * final list. The last test goes through the start_auth_loopback command and checks the emitted
 * events instead.
 */
#include "lib/auth_loopback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <thread>

#include "lib/tests/local_commands_fixture.hpp"

namespace korvane_drive_lib::testing {
namespace {

// Gives back an open descriptor that the caller must close, or -1 when the connection fails.
// stops_listening depends on that -1 to recognise a closed port.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Twenty seconds, zero microseconds. Without a receive limit, a listener that neither answers
  // nor closes would hang the whole test run in recv.
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Sends `request` on a new connection and answers every byte the listener sends before closing.
std::string round_trip(std::uint16_t port, std::string_view request) {
  int fd = connect_to(port);
  // The marker keeps "nobody is listening" apart from "connected but got no answer". Tests that
  // expect an empty reply would otherwise pass against a dead listener.
  if (fd < 0) return "<refused>";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  // The loop ends at 0 when the listener closes, or at -1 on a reset or after the 20 s limit.
  // Bytes received before that are kept, so a reply cut short shows up as a mismatch.
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return reply;
}

// The complete expected response. Comparing it whole means that one extra header or a wrong
// Content-Length fails the test. The length counts the bytes of the page after the script has been
// inserted.
std::string page_reply(std::string_view host, std::uint16_t port) {
  const std::string page = page_with_callback(host, port);
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
}

// `extra` must consist of whole header lines, each with its own \r\n, because the last \r\n
// appended here is the empty line that ends the head.
std::string get(std::string_view path, std::string_view host, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" + std::string(extra) + "\r\n";
}

// The Host value a browser sends to the listener on `port`.
std::string own_host(std::uint16_t port, std::string_view name = "127.0.0.1") {
  // The port belongs to the value: own_host(4321, "localhost") gives "localhost:4321". The bare
  // name without a port is refused by the listener.
  return std::string(name) + ":" + std::to_string(port);
}

// The signed-in page's call-back request handing over `address` (the header's value as given).
std::string callback(std::uint16_t port, std::string_view address) {
  // The address is not checked or escaped, so a test can pass blanks, an empty string or invalid
  // UTF-8 and see how the listener treats the raw header value.
  return get("/cb", own_host(port), "Full-Url: " + std::string(address) + "\r\n");
}

// The listener closes its socket once it has stopped: connections are refused from then on.
bool stops_listening(std::uint16_t port) {
  // At 5 ms between tries, 2000 tries allow at least 10 s for the listener to stop before the test
  // gives up. Each try that still connects is closed at once without sending anything.
  for (int i = 0; i < 2000; ++i) {
    int fd = connect_to(port);
    if (fd < 0) return true;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Must outlive the listener that holds its callback, which is why tests declare it before starting
// one. The mutex guards the vector, as the listener may deliver while the test thread is reading.
struct Deliveries {
  std::mutex mutex;
  std::vector<std::string> addresses;
  std::function<void(std::string)> callback() {
    // Captures this, not a copy, so that addresses delivered later land in the object the test
    // inspects.
    return [this](std::string address) {
      std::lock_guard lock(mutex);
      addresses.push_back(std::move(address));
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while further deliveries are
  // still possible.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return addresses;
  }
};

TEST(SignedInPage, FixedDocument) {
  const std::string_view page = signed_in_page();
  // An exact byte count, so a change of the page's length must be made here too. Characters
  // outside ASCII count as several bytes: the dash in the title is three.
  EXPECT_EQ(page.size(), 3164u);
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  const std::string_view texts[] = {"<html lang=\"en\">",
                                    "<title>Signed in \xE2\x80\x94 Korvane</title>",
                                    "<h1>You're signed in</h1>",
                                    "<p id=\"msg\">Authentication complete. This tab will close itself.</p>",
                                    "Authentication complete. You can close this tab and return to the app.",
                                    "<b>Kor</b><span>vane</span>",
                                    "M20 6 9 17l-5-5",
                                    "2600",
                                    "300"};
  for (auto text : texts) EXPECT_NE(page.find(text), std::string_view::npos) << text;
  EXPECT_EQ(page.find("<head>"), page.rfind("<head>")) << "exactly one insertion point";
}

TEST(SignedInPage, ScriptGoesRightAfterHead) {
  const std::string_view page = signed_in_page();
  // 6 is the length of "<head>", so cut is the offset just behind the tag. The expected page is
  // everything before cut, then the script, then the untouched rest.
  const auto cut = page.find("<head>") + 6;
  // 65535 is the highest port there is, so the pair covers both accepted host names and both four
  // and five digits.
  for (auto [host, port] : {std::pair<std::string_view, std::uint16_t>{"localhost", 4321}, {"127.0.0.1", 65535}}) {
    const std::string script = "<script>fetch(\"http://" + std::string(host) + ":" + std::to_string(port) +
                               "/cb\",{headers:{\"Full-Url\":window.location.href}})</script>";
    EXPECT_EQ(page_with_callback(host, port),
              std::string(page.substr(0, cut)) + script + std::string(page.substr(cut)));
  }
}

// Shows that showing the page has no side effect: it can be asked for repeatedly, and the listener
// keeps running until a /cb request brings a Full-Url header.
TEST(AuthLoopback, PlainRequestsGetThePageUntilTheCallBack) {
  Deliveries deliveries;
  auto port = start_loopback_listener(deliveries.callback());
  ASSERT_TRUE(port) << port.error();
  const std::string host = "127.0.0.1:" + std::to_string(*port);
  const std::string return_path = "/?state=s1&code=c1";
  EXPECT_EQ(round_trip(*port, get(return_path, host)), page_reply("127.0.0.1", *port));
  EXPECT_EQ(round_trip(*port, get(return_path, host)), page_reply("127.0.0.1", *port)) << "opened twice";
  EXPECT_EQ(round_trip(*port, get("/cb", host)), page_reply("127.0.0.1", *port)) << "/cb without the header";
  // Full-Url must be spelled exactly so, unlike Host, which is also accepted as "host". The
  // lower-case form is treated as if the header were absent.
  EXPECT_EQ(round_trip(*port, get("/cb", host, "full-url: http://x/\r\n")), page_reply("127.0.0.1", *port))
      << "header names are compared exactly";
  EXPECT_TRUE(deliveries.seen().empty());

  // Contains a fragment on purpose. Browsers do not send the part after # in a request line, so
  // the page's script has to hand over window.location.href for it to arrive.
  const std::string address = "http://127.0.0.1:" + std::to_string(*port) + "/?state=s1&code=c1#frag";
  EXPECT_EQ(round_trip(*port, get("/cb", host, "Full-Url: " + address + "\r\n")), "") << "the call-back gets no answer";
  // Waiting comes before reading the list: the test counts on the delivery having been made by the
  // time the port refuses connections.
  ASSERT_TRUE(stops_listening(*port));
  EXPECT_EQ(deliveries.seen(), std::vector<std::string>{address});
}

// The page must call back to the same host name it was loaded from. Otherwise the fetch would be
// cross-origin, and its custom Full-Url header would make the browser send a preflight request
// first.
TEST(AuthLoopback, HostDecidesTheCallBackHost) {
  Deliveries deliveries;
  auto port = start_loopback_listener(deliveries.callback());
  ASSERT_TRUE(port);
  struct Case {
    std::string head;
    std::string host;
  };
  // Both the header name and the host name match in either case, and the page receives the
  // lower-case form: "LocalHost" leads to a script that fetches from "localhost".
  const Case cases[] = {
      {"Host: localhost:" + std::to_string(*port) + "\r\n", "localhost"},
      {"Host: LocalHost:" + std::to_string(*port) + "\r\n", "localhost"},
      {"host: localhost:" + std::to_string(*port) + "\r\n", "localhost"},
      {"Host: 127.0.0.1:" + std::to_string(*port) + "\r\n", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(round_trip(*port, "GET / HTTP/1.1\r\n" + c.head + "\r\n"), page_reply(c.host, *port));
  }
  // Ends the listener while deliveries still exists. The text need not be a URL for that.
  round_trip(*port, callback(*port, "done"));
  EXPECT_TRUE(stops_listening(*port));
}

// Any local process, or a page whose host name was rebound to 127.0.0.1, can reach the listener:
// a request that does not name it is refused, can end nothing, and the real return still arrives.
TEST(AuthLoopback, RequestsForAnotherHostAreRefusedAndListeningGoesOn) {
  Deliveries deliveries;
  auto port = start_loopback_listener(deliveries.callback());
  ASSERT_TRUE(port) << port.error();
  const std::string p = std::to_string(*port);
  struct Case {
    // May hold no line or several, which get() cannot produce because it writes exactly one Host
    // line.
    std::string hosts;   // the Host header lines
    std::string status;  // the refusal's status line
  };
  const Case cases[] = {
      {"Host: attacker.example\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: attacker.example:" + p + "\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: localhost\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: 127.0.0.1\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: 127.0.0.1:" + std::to_string(*port == 65535 ? 1 : *port + 1) + "\r\n",
       "HTTP/1.1 421 Misdirected Request"},
      {"Host: 127.0.0.2:" + p + "\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: evil.localhost:" + p + "\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: 127.0.0.1:" + p + ".attacker.example\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: [::1]:" + p + "\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: \r\n", "HTTP/1.1 421 Misdirected Request"},
      {"", "HTTP/1.1 400 Bad Request"},
      {"Host: 127.0.0.1:" + p + "\r\nHost: attacker.example\r\n", "HTTP/1.1 400 Bad Request"},
      {"host: attacker.example\r\nHost: 127.0.0.1:" + p + "\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hosts);
    // Both paths carry a Full-Url header, so the /cb round fails if the listener looks at the
    // call-back before it has checked the host.
    for (const std::string& path : {std::string("/?state=s&code=c"), std::string("/cb")}) {
      const std::string reply = round_trip(
          *port, "GET " + path + " HTTP/1.1\r\n" + c.hosts + "Full-Url: http://attacker.example/?code=stolen\r\n\r\n");
      EXPECT_TRUE(reply.starts_with(c.status + "\r\n")) << reply;
      // The refusal has to explain itself. Either wording is accepted for either status, so this
      // check does not tie a text to a code.
      const bool says_why =
          reply.find("only requests addressed to 127.0.0.1:" + p + " or localhost:" + p) != std::string::npos ||
          reply.find("exactly one Host header") != std::string::npos;
      EXPECT_TRUE(says_why) << reply;
      // A refused request must not receive the page, since the page carries the script that
      // performs the call-back.
      EXPECT_EQ(reply.find("You're signed in"), std::string::npos);
    }
  }
  EXPECT_TRUE(deliveries.seen().empty());
  // The browser's real return still finds the listener.
  const std::string address = "http://127.0.0.1:" + p + "/?state=s&code=real";
  EXPECT_EQ(round_trip(*port, get("/?state=s&code=real", own_host(*port))), page_reply("127.0.0.1", *port));
  EXPECT_EQ(round_trip(*port, callback(*port, address)), "");
  ASSERT_TRUE(stops_listening(*port));
  EXPECT_EQ(deliveries.seen(), std::vector<std::string>{address});
}

TEST(AuthLoopback, EmptyAddressStopsWithoutDelivery) {
  Deliveries deliveries;
  auto port = start_loopback_listener(deliveries.callback());
  ASSERT_TRUE(port);
  // The two blanks are trimmed to an empty address, which still counts as a call-back: the
  // listener stops, but its callback is not run.
  EXPECT_EQ(round_trip(*port, callback(*port, "  ")), "");
  EXPECT_TRUE(stops_listening(*port));
  EXPECT_TRUE(deliveries.seen().empty());
}

TEST(AuthLoopback, BadRequestsAreDroppedAndListeningGoesOn) {
  Deliveries deliveries;
  // The short read time matters for the empty request below, which ends only when this limit runs
  // out.
  auto port = start_loopback_listener(deliveries.callback(), {.read_timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(port);
  // The first three are read and dropped without a reply. The empty string puts no bytes on the
  // wire, so that connection stays idle until the 200 ms have passed.
  for (std::string bad : {std::string("garbage without line end"), std::string("GET\r\n\r\n"),
                          std::string("GET / HTTP/1.1\r\nno colon here\r\n\r\n"), std::string("")}) {
    EXPECT_EQ(round_trip(*port, bad), "") << bad;
  }
  // A connection that never sends must not hold the listener for good.
  int idle = connect_to(*port);
  ASSERT_GE(idle, 0);
  EXPECT_EQ(round_trip(*port, get("/", own_host(*port))), page_reply("127.0.0.1", *port));
  ::close(idle);
  // Invalid UTF-8 in the address arrives with replacement characters.
  round_trip(*port, callback(*port, "http://127.0.0.1/?code=\xff"));
  // The address ended in the single byte FF, which is not valid UTF-8. It arrives as EF BF BD, the
  // encoding of U+FFFD, and the rest of the address is unchanged.
  ASSERT_TRUE(stops_listening(*port));
  EXPECT_EQ(deliveries.seen(), std::vector<std::string>{"http://127.0.0.1/?code=\xEF\xBF\xBD"});
}

TEST(AuthLoopback, OnlyTheFirstReadCounts) {
  Deliveries deliveries;
  auto port = start_loopback_listener(deliveries.callback());
  ASSERT_TRUE(port);
  // A head longer than one read: the lines after the first 4,048 bytes are never seen.
  const std::string filler = "X-Filler: " + std::string(4100, 'a') + "\r\n";
  // (The reply itself may be lost to a reset, since the unread rest is discarded.)
  round_trip(*port, "GET / HTTP/1.1\r\nHost: " + own_host(*port) + "\r\n" + filler + "Full-Url: too-late\r\n\r\n");
  // The filler line is 10 + 4100 + 2 = 4112 bytes long, so Full-Url lies beyond the 4,048 bytes
  // that are looked at. If it were seen, "too-late" could turn up here.
  EXPECT_TRUE(deliveries.seen().empty());
  round_trip(*port, callback(*port, "ok"));
  ASSERT_TRUE(stops_listening(*port));
  EXPECT_EQ(deliveries.seen(), std::vector<std::string>{"ok"});
}

// True when the listener closed `fd` (end of stream or reset) before the client's receive time-out.
bool closed_by_listener(int fd) {
  // A time-out also gives -1, but with a different errno, so it counts as not closed; so does a
  // received byte. ECONNRESET is accepted because closing a socket that still has unread input
  // sends a reset instead of a normal end of stream.
  char byte = 0;
  ssize_t got = ::recv(fd, &byte, 1, 0);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

TEST(AuthLoopback, IdleAndHostileConnectionsNeverDelayTheBrowser) {
  Deliveries deliveries;
  // A read time far beyond the client's 20 s receive limit: a listener that served one connection at
  // a time would leave the browser's request unanswered and the round trips below empty.
  auto port = start_loopback_listener(deliveries.callback(), {.read_timeout = std::chrono::hours(1)});
  ASSERT_TRUE(port) << port.error();
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect_to(*port));  // speculative pre-connects
  // A failed connection would leave -1 in the list and make the later closed_by_listener check
  // meaningless, so all 40 must be open before going on.
  ASSERT_TRUE(std::ranges::none_of(idle, [](int fd) { return fd < 0; }));
  const int partial = connect_to(*port);  // a request line that never ends
  ::send(partial, "GET / HT", 8, MSG_NOSIGNAL);
  // A huge head and endless garbage, sent from their own threads (their sends fail once the listener
  // has read its one piece and closed them).
  auto flood = [port = *port](std::string chunk) {
    // Offers at least 256 x 64 KiB = 16 MiB per connection. MSG_NOSIGNAL turns writing to a closed
    // connection into an error that ends the loop, where SIGPIPE would kill the test process.
    int fd = connect_to(port);
    for (int i = 0; i < 256 && fd >= 0; ++i) {
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
    }
    if (fd >= 0) ::close(fd);
  };
  std::thread huge_head(flood, "GET / HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'h'));
  std::thread garbage(flood, std::string(64 * 1024, '\x01'));

  const std::string host = "127.0.0.1:" + std::to_string(*port);
  EXPECT_EQ(round_trip(*port, get("/?state=s&code=c", host)), page_reply("127.0.0.1", *port));
  EXPECT_EQ(round_trip(*port, callback(*port, "http://127.0.0.1/?code=c")), "");
  // Both threads are joined before the next ASSERT. An ASSERT that fails returns from the test at
  // once, and destroying a thread that is still joinable terminates the process.
  huge_head.join();
  garbage.join();
  ASSERT_TRUE(stops_listening(*port));
  EXPECT_EQ(deliveries.seen(), std::vector<std::string>{"http://127.0.0.1/?code=c"});
  // Stopping closes the connections that were still waiting.
  EXPECT_TRUE(closed_by_listener(idle.front()));
  EXPECT_TRUE(closed_by_listener(partial));
  for (int fd : idle) ::close(fd);
  ::close(partial);
}

TEST(AuthLoopback, WaitingConnectionsAreBoundedInTimeAndNumber) {
  Deliveries deliveries;
  {
    // Past the read time an idle connection is closed; the listener goes on.
    auto port = start_loopback_listener(deliveries.callback(), {.read_timeout = std::chrono::milliseconds(100)});
    ASSERT_TRUE(port);
    int idle = connect_to(*port);
    // The 100 ms read time is far below the client's 20 s receive limit, so a true result means
    // that the listener closed the connection and not that the client gave up.
    EXPECT_TRUE(closed_by_listener(idle));
    ::close(idle);
    EXPECT_EQ(round_trip(*port, get("/", own_host(*port, "localhost"))), page_reply("localhost", *port));
    // An empty address stops the listener without a delivery, so the same deliveries object can
    // serve both blocks and still be empty at the end.
    round_trip(*port, callback(*port, ""));
    EXPECT_TRUE(stops_listening(*port));
  }
  {
    // Beyond the limit of waiting connections the oldest make room; the newest are still served.
    auto port =
        start_loopback_listener(deliveries.callback(), {.read_timeout = std::chrono::hours(1), .max_waiting = 4});
    ASSERT_TRUE(port);
    std::vector<int> idle;
    for (int i = 0; i < 10; ++i) {
      idle.push_back(connect_to(*port));
      // Let the listener take each one before the next, so "oldest" is well defined.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Ten connections with room for four: the 10 - 4 = 6 oldest, indexes 0 to 5, are closed, while
    // 6 to 9 stay open. The one-hour read time rules out a time-out as the cause.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(closed_by_listener(idle[i])) << i;
    const std::string probe = get("/", own_host(*port, "localhost"));
    ::send(idle.back(), probe.data(), probe.size(), MSG_NOSIGNAL);
    // Fifteen is the length of "HTTP/1.1 200 OK". MSG_WAITALL waits for all fifteen bytes, as TCP
    // may deliver them in pieces, and the buffer has no terminating zero, hence the explicit
    // length below.
    char head[15] = {};
    EXPECT_EQ(::recv(idle.back(), head, sizeof head, MSG_WAITALL), 15);
    EXPECT_EQ(std::string_view(head, 15), "HTTP/1.1 200 OK");
    round_trip(*port, callback(*port, ""));
    EXPECT_TRUE(stops_listening(*port));
    for (int fd : idle) ::close(fd);
  }
  EXPECT_TRUE(deliveries.seen().empty());
}

TEST(AuthLoopback, JudgesOneReadOfAnyBytes) {
  using Kind = LoopbackVerdict::Kind;
  // No socket is opened here. The number is only compared with the port in the Host value.
  const std::uint16_t port = 9;
  struct Case {
    std::string bytes;
    Kind kind;
    std::string text;  // for Page and Finish
  };
  // Syntax is judged before the host: a bad request line or header gives Drop even though Host is
  // missing too. Only lines ended by \r\n count, so a cut "Host" is no duplicate, and a Host line
  // without its end is a missing one. The port is compared whole: 90 does not match 9. Blanks
  // around an address go, those inside stay: "  a b " becomes "a b".
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: localhost:9\r\n\r\n", Kind::Page, "localhost"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:9\r\nHost", Kind::Page, "127.0.0.1"},  // the cut line is not seen
      {"GET / HTTP/1.1\r\nHost: localhost:9", Kind::Refuse, ""},                 // nor is this one
      {"GET /cb HTTP/1.0\r\nHost: 127.0.0.1:9\r\nFull-Url:  a b \r\n", Kind::Finish, "a b"},
      {"GET /cb HTTP/1.1\r\nFull-Url:\r\nHost: localhost:9\r\n\r\n", Kind::Finish, ""},
      {"GET /cb HTTP/1.1\r\nHost: localhost:9\r\nFull-Url: \xc3\r\n", Kind::Finish, "\xEF\xBF\xBD"},
      {"GET /cb HTTP/1.1\r\nHost: localhost:90\r\nFull-Url: x\r\n", Kind::Refuse, ""},
      {"GET /cb HTTP/1.1\r\nHost: x:9\r\nFull-Url: x\r\n", Kind::Refuse, ""},
      {"GET /cb HTTP/1.1\r\nFull-Url: x\r\n\r\n", Kind::Refuse, ""},
      {"GET / HTTP/2\r\n\r\n", Kind::Drop, ""},
      {"G(T / HTTP/1.1\r\n\r\n", Kind::Drop, ""},
      {"GET / x HTTP/1.1\r\n\r\n", Kind::Drop, ""},
      {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", Kind::Drop, ""},
      {"GET / HTTP/1.1\r\nFull Url: x\r\n\r\n", Kind::Drop, ""},
      {std::string("\0\0\0\r\n", 5), Kind::Drop, ""},
      {"", Kind::Drop, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const LoopbackVerdict verdict = judge_loopback_request(c.bytes, port);
    EXPECT_EQ(verdict.kind, c.kind);
    // For a refusal, text is the reply itself, so its beginning is compared and not the table's
    // empty string. The prefix fits both 400 and 421.
    if (c.kind == Kind::Refuse) {
      EXPECT_TRUE(verdict.text.starts_with("HTTP/1.1 4")) << verdict.text;
    } else {
      EXPECT_EQ(verdict.text, c.text);
    }
  }
}

TEST_F(LocalCommands, TwoSignInsTwoListenersOneEventEach) {
  auto first = call("start_auth_loopback");
  auto second = call("start_auth_loopback");
  ASSERT_TRUE(first && second);
  const auto port1 = first->get<std::uint16_t>();
  const auto port2 = second->get<std::uint16_t>();
  EXPECT_NE(port1, port2);
  // The second listener is ended first, so the events must follow the order of the call-backs and
  // not the order in which the listeners were started.
  round_trip(port2, callback(port2, "second"));
  round_trip(port1, callback(port1, "first"));
  ASSERT_TRUE(stops_listening(port1) && stops_listening(port2));
  auto events = sink.wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (std::pair<std::string, Json>{"browser-auth-callback", Json("second")}));
  EXPECT_EQ(events[1], (std::pair<std::string, Json>{"browser-auth-callback", Json("first")}));
}

}  // namespace
}  // namespace korvane_drive_lib::testing
