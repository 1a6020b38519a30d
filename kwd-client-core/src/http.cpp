#include "kwd_client_core/http.hpp"

#include <curl/curl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kwd_client_core::http {

namespace {

using Clock = std::chrono::steady_clock;

// How often, at most, the socket is asked what the peer has taken of a request body.
constexpr auto PEER_LOOK_EVERY = std::chrono::milliseconds(50);

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Errors raised while the request is being sent: never a reply, whatever status came before.
bool is_send_side(CURLcode code) {
  return code == CURLE_SEND_ERROR || code == CURLE_READ_ERROR || code == CURLE_ABORTED_BY_CALLBACK ||
         code == CURLE_UPLOAD_FAILED || code == CURLE_SEND_FAIL_REWIND;
}

// How a connection that the server closed while it was idle fails the next request sent on it.
bool is_dead_connection(CURLcode code) {
  return code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING;
}

// "scheme://host:port" of a URL, letter case ignored: the key of the pool. A URL it cannot read
// gets a key of its own; the request then fails in libcurl, as any unusable URL does.
std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto host_end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin(url.substr(0, host_end));
  std::transform(origin.begin(), origin.end(), origin.begin(), ascii_lower);
  return origin;
}

// DNS answers and TLS sessions, shared by every handle of the process: a new connection to a host
// seen before needs no look-up and resumes its TLS session. libcurl calls the lock functions around
// every use, from whichever thread uses a handle.
class Share {
 public:
  Share() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->mutex_for(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->mutex_for(data).unlock(); }
  std::mutex& mutex_for(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return mutexes_[i < mutexes_.size() ? i : 0];
  }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Never destroyed: handles in use on other threads may outlive main.
CURLSH* shared_data() {
  static Share* share = new Share();
  return share->get();
}

// One libcurl easy handle on a multi handle of its own, whose connection cache keeps the handle's
// connections; used by one client (so one thread) at a time.
struct Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string origin;
  Clock::time_point idle_since;
  bool served = false;  // it went back to the pool after a request, so it may keep a connection
  // The sockets libcurl opened for this handle's connections and has not closed yet (told by the
  // callbacks below, which every lease sets; a connection keeps the close callback it was made with).
  std::vector<curl_socket_t> sockets;

  static int on_socket(void* user, curl_socket_t sock, curlsocktype) {
    static_cast<Handle*>(user)->sockets.push_back(sock);
    return CURL_SOCKOPT_OK;
  }
  static int on_close(void* user, curl_socket_t sock) {
    std::erase(static_cast<Handle*>(user)->sockets, sock);
    return ::close(sock);
  }

  Handle() {
    multi = curl_multi_init();
    easy = curl_easy_init();
    if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 4L);
    if (easy != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, shared_data());
  }
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);  // closes the kept connections
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool usable() const { return multi != nullptr && easy != nullptr; }
};

// The idle handles of the process, each with the connection it keeps to its host. A client leases
// the most recently used one of the request's host, or a new one, and gives it back when done.
class HandlePool {
 public:
  static constexpr std::size_t MAX_IDLE = 8;

  std::unique_ptr<Handle> lease(const std::string& origin) {
    std::vector<std::unique_ptr<Handle>> expired;
    std::unique_ptr<Handle> found;
    {
      std::lock_guard lock(mutex_);
      take_expired(expired);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->origin != origin) continue;
        found = std::move(*it);
        idle_.erase(std::next(it).base());
        break;
      }
    }
    if (found) return found;
    auto made = std::make_unique<Handle>();
    made->origin = origin;
    return made;
  }

  // The handle comes back with every setting of its last request cleared: nothing of one lease
  // (headers, the account's Authorization, callbacks, body) reaches the next.
  void give_back(std::unique_ptr<Handle> handle) {
    if (!handle->usable()) return;
    curl_easy_reset(handle->easy);
    curl_easy_setopt(handle->easy, CURLOPT_COOKIELIST, "ALL");  // no cookie engine runs; none could stay
    handle->idle_since = Clock::now();
    handle->served = true;
    std::vector<std::unique_ptr<Handle>> expired;
    std::lock_guard lock(mutex_);
    take_expired(expired);
    idle_.push_back(std::move(handle));
    if (idle_.size() > MAX_IDLE) {
      expired.push_back(std::move(idle_.front()));
      idle_.erase(idle_.begin());
    }
  }

  void clear() {
    std::vector<std::unique_ptr<Handle>> all;
    std::lock_guard lock(mutex_);
    all.swap(idle_);
  }

 private:
  // Handles idle for too long close their connections (when `out` goes, outside the lock).
  void take_expired(std::vector<std::unique_ptr<Handle>>& out) {
    const auto now = Clock::now();
    for (auto& handle : idle_)
      if (now - handle->idle_since >= IDLE_CONNECTION_LIMIT) out.push_back(std::move(handle));
    std::erase(idle_, nullptr);
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Handle>> idle_;  // the most recently given back last
};

// Never destroyed, like the share.
HandlePool& pool() {
  static HandlePool* handles = new HandlePool();
  return *handles;
}

}  // namespace

struct Client::State {
  Settings settings;
  std::unique_ptr<Handle> handle;  // leased for the host of the current request
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  // The exchange in flight.
  bool attached = false;  // easy handle added to the multi handle
  std::uint64_t generation = 0;
  bool finished = false;
  CURLcode result = CURLE_OK;
  bool paused = false;
  long status = 0;
  bool reply_started = false;  // a byte of a reply head arrived
  bool secure_hop = false;     // a hop of this request (itself or a redirect) went over https
  bool downgrade = false;      // a redirect from https to http was refused
  std::vector<Header> reply_headers;

  // Stall guard: only time spent waiting for the network (in pump) counts.
  Clock::time_point last_moved;    // the last byte sent or received
  std::uint64_t moved = 0;         // bytes sent and received in this exchange
  Clock::duration pumped{};        // time spent in pump during this exchange
  bool window_open = false;        // the low-speed windows run while bytes are on their way
  Clock::duration window_start{};  // where the current low-speed window began, in pumped time
  std::uint64_t window_moved = 0;  // `moved` when it began

  // A request body has gone when the peer has taken it, not when libcurl took it: the kernel takes
  // the tail of a body into its send buffer long before a slow peer reads it. So while a body goes
  // up, what it moves is read from the socket (TCP_INFO's acknowledged bytes; over TLS too, the
  // same socket), and bytes pulled by libcurl count only where the socket cannot tell.
  bool has_body = false;
  bool peer_seen = false;  // the socket's acknowledgements could be read in this exchange
  curl_socket_t peer_socket = CURL_SOCKET_BAD;
  std::uint64_t peer_acked = 0;  // the socket's acknowledged bytes at the last look
  bool peer_has_all = false;     // nothing unsent or unacknowledged at the last look
  Clock::time_point peer_looked;
  int hop_peer_port = 0;  // the ports of the connection the current hop goes over
  int hop_local_port = 0;

  // Body delivery: curl writes straight into the reader's buffer; what does not fit waits in spill.
  char* target = nullptr;
  std::size_t target_cap = 0;
  std::size_t target_len = 0;
  std::string spill;
  std::size_t spill_pos = 0;

  // Request body.
  std::string_view mem_body;
  std::size_t mem_pos = 0;
  StreamBody stream_body;
  bool streaming = false;
  std::uint64_t body_left = 0;

  ~State() {
    detach();
    if (handle) pool().give_back(std::move(handle));
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  void detach() {
    if (attached) {
      curl_multi_remove_handle(handle->multi, handle->easy);
      attached = false;
    }
  }

  std::string error_text(CURLcode code) const {
    if (downgrade) return "refused a redirect from https to http";
    if (errbuf[0] != '\0') return errbuf;
    return curl_easy_strerror(code);
  }

  void count(std::size_t n) {
    last_moved = Clock::now();
    moved += n;
  }

  // Runs the transfer until `until()` holds or the transfer ends. Only the time spent here counts
  // towards a stall: a reader that takes its time between reads stalls nothing.
  template <class Until>
  void pump(Until until) {
    const auto entered = Clock::now();
    const auto pumped_before = pumped;
    last_moved = entered;
    while (!finished) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(handle->multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(handle->multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == handle->easy) {
          finished = true;
          result = msg->data.result;
        }
      }
      if (mc != CURLM_OK && !finished) {
        finished = true;
        result = CURLE_FAILED_INIT;
      }
      pumped = pumped_before + (Clock::now() - entered);
      if (finished || until()) return;
      if (stalled()) {
        finished = true;
        result = CURLE_OPERATION_TIMEDOUT;
        return;
      }
      curl_multi_poll(handle->multi, nullptr, 0, 1000, nullptr);
    }
  }

  // The socket the exchange runs on: of the handle's sockets, the one with the ports of the
  // connection the current hop was sent on; none before it has one. (libcurl names its socket only
  // once a transfer is over.) Any descriptor number will do.
  curl_socket_t exchange_socket() const {
    if (hop_local_port <= 0) return CURL_SOCKET_BAD;
    const auto port_of = [](const sockaddr_storage& address) -> int {
      if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
      if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
      return -1;
    };
    for (const curl_socket_t sock : handle->sockets) {
      sockaddr_storage local{};
      sockaddr_storage peer{};
      socklen_t local_len = sizeof local;
      socklen_t peer_len = sizeof peer;
      if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
          ::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
        continue;
      }
      if (port_of(local) == hop_local_port && port_of(peer) == hop_peer_port) return sock;
    }
    return CURL_SOCKET_BAD;
  }

  // Counts what the peer acknowledged since the last look (at most every PEER_LOOK_EVERY).
  void look_at_peer() {
    const auto now = Clock::now();
    if (peer_seen && now - peer_looked < PEER_LOOK_EVERY) return;
    peer_looked = now;
    const curl_socket_t sock = exchange_socket();
    if (sock == CURL_SOCKET_BAD) return;
    struct tcp_info info {};
    socklen_t len = sizeof info;
    if (::getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(struct tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes) {
      return;  // not TCP, or a kernel that does not tell
    }
    // A new connection (a redirect, or a number used again) starts counting afresh.
    if (peer_seen && sock == peer_socket && info.tcpi_bytes_acked > peer_acked) {
      count(info.tcpi_bytes_acked - peer_acked);
    }
    peer_seen = true;
    peer_socket = sock;
    peer_acked = info.tcpi_bytes_acked;
    peer_has_all = info.tcpi_unacked == 0 && info.tcpi_notsent_bytes == 0;
  }

  // Whether the request body is still on its way to the peer, as far as the socket tells.
  bool body_on_its_way() const {
    if (!has_body || !peer_seen) return false;
    return body_left > 0 || mem_pos < mem_body.size() || !peer_has_all;
  }

  // No byte for the stall time, or, while bytes are on their way (a request body until the peer has
  // taken it, a reply from its first byte on), under LOW_SPEED_FLOOR a second over a whole stall
  // time spent waiting; the time a server takes before it answers is the first rule's. The reason
  // goes to errbuf.
  bool stalled() {
    const auto limit = settings.stall_timeout;
    if (limit.count() <= 0) return false;
    if (has_body) look_at_peer();
    if (Clock::now() - last_moved >= limit) {
      std::snprintf(errbuf, sizeof errbuf, "no byte moved for %lld s", static_cast<long long>(limit.count()));
      return true;
    }
    if (!reply_started && !body_on_its_way()) {
      window_open = false;
      return false;
    }
    if (!window_open) {
      window_open = true;
      window_start = pumped;
      window_moved = moved;
    }
    if (pumped - window_start < limit) return false;
    const std::uint64_t least = LOW_SPEED_FLOOR * static_cast<std::uint64_t>(limit.count());
    if (moved - window_moved < least) {
      std::snprintf(errbuf, sizeof errbuf, "fewer than %llu bytes moved in %lld s",
                    static_cast<unsigned long long>(least), static_cast<long long>(limit.count()));
      return true;
    }
    window_start = pumped;
    window_moved = moved;
    return false;
  }

  // Starts the body again from its first byte; false when it cannot.
  bool rewind_body() {
    if (!streaming) {
      mem_pos = 0;
      return true;
    }
    if (!stream_body.rewind || !stream_body.rewind()) return false;
    body_left = stream_body.length;
    return true;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    const std::size_t n = size * count;
    s->count(n);
    if (s->target == nullptr || s->target_len == s->target_cap || s->spill_pos < s->spill.size()) {
      s->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    const std::size_t take = std::min(n, s->target_cap - s->target_len);
    std::memcpy(s->target + s->target_len, data, take);
    s->target_len += take;
    if (take < n) {
      s->spill.assign(data + take, n - take);
      s->spill_pos = 0;
    }
    return n;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    const std::size_t n = size * count;
    s->count(n);
    s->reply_started = true;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      s->reply_headers.clear();  // a new reply head (after a redirect or an interim reply)
      return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    s->reply_headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return n;
  }

  static std::size_t on_read(char* buf, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    const std::size_t cap = size * count;
    // Where the socket tells what the peer took (look_at_peer), bytes pulled here are not yet moved.
    if (!s->peer_seen) s->last_moved = Clock::now();
    if (!s->streaming) {
      const std::size_t take = std::min(cap, s->mem_body.size() - s->mem_pos);
      std::memcpy(buf, s->mem_body.data() + s->mem_pos, take);
      s->mem_pos += take;
      if (!s->peer_seen) s->moved += take;
      return take;
    }
    if (s->body_left == 0) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, s->body_left));
    ReadResult got = s->stream_body.read(std::span<char>(buf, want));
    // A reader error, or a source that ends before its declared length, fails the request.
    if (!got || *got == 0 || *got > want) return CURL_READFUNC_ABORT;
    s->body_left -= *got;
    if (!s->peer_seen) s->moved += *got;
    return *got;
  }

  // libcurl sends a body again (after a kept connection died under it) only from its first byte.
  static int on_seek(void* user, curl_off_t offset, int origin) {
    auto* s = static_cast<State*>(user);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    return s->rewind_body() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
  }

  // Before every hop of a request, its own and each redirect's: once a hop went over https, none
  // may go over plain http, where the rest of the exchange could be read or changed.
  static int on_hop(void* user, char*, char*, int peer_port, int local_port) {
    auto* s = static_cast<State*>(user);
    s->hop_peer_port = peer_port;
    s->hop_local_port = local_port;
    const char* scheme = nullptr;
    curl_easy_getinfo(s->handle->easy, CURLINFO_SCHEME, &scheme);
    const bool secure = scheme != nullptr && iequals(scheme, "https");
    if (secure) s->secure_hop = true;
    if (!secure && s->secure_hop) {
      s->downgrade = true;
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }
};

namespace {
std::atomic<std::int64_t> stall_seconds{60};
}  // namespace

void set_stall_timeout(std::chrono::seconds timeout) { stall_seconds.store(timeout.count()); }

void close_idle_connections() { pool().clear(); }

Settings default_settings() {
  Settings settings;
  settings.stall_timeout = std::chrono::seconds(stall_seconds.load());
  return settings;
}

Client::Client(Settings settings) : state_(std::make_unique<State>()) {
  global_init();
  state_->settings = std::move(settings);
}

Client::~Client() = default;

namespace {

// The options of one attempt of the request on the state's handle, its fields made ready. Only a
// request that may meet a connection closed while it was kept lets libcurl send its body again (at
// once, on a new connection): every other failure is for the retry rules to judge.
void configure(Client::State& s, const Request& request, bool on_kept_connection, bool fresh_connection) {
  CURL* e = s.handle->easy;
  curl_easy_reset(e);
  if (s.header_list != nullptr) {
    curl_slist_free_all(s.header_list);
    s.header_list = nullptr;
  }
  s.errbuf[0] = '\0';
  s.finished = false;
  s.result = CURLE_OK;
  s.paused = false;
  s.status = 0;
  s.reply_started = false;
  s.secure_hop = false;
  s.downgrade = false;
  s.reply_headers.clear();
  s.moved = 0;
  s.pumped = {};
  s.window_open = false;
  s.window_start = {};
  s.window_moved = 0;
  s.has_body = false;
  s.peer_seen = false;
  s.peer_socket = CURL_SOCKET_BAD;
  s.peer_acked = 0;
  s.peer_has_all = false;
  s.peer_looked = {};
  s.hop_peer_port = 0;
  s.hop_local_port = 0;
  s.target = nullptr;
  s.target_cap = s.target_len = 0;
  s.spill.clear();
  s.spill_pos = 0;

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, s.settings.max_redirects);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Client::State::on_hop);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &s);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Handle::on_socket);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, s.handle.get());
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Handle::on_close);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, s.handle.get());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.settings.connect_timeout.count()));
  if (s.settings.total_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(s.settings.total_timeout.count()));
  if (!s.settings.trusted_certificates.empty())
    curl_easy_setopt(e, CURLOPT_CAINFO, s.settings.trusted_certificates.c_str());
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(IDLE_CONNECTION_LIMIT.count()));
  if (fresh_connection) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Client::State::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Client::State::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);

  std::uint64_t body_length = 0;
  if (const auto* bytes = std::get_if<std::string_view>(&request.body)) {
    s.has_body = true;
    body_length = bytes->size();
  } else if (const auto* stream = std::get_if<StreamBody>(&request.body)) {
    s.has_body = true;
    body_length = stream->length;
  }

  if (request.method == "GET" && !s.has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "PUT") {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_length));
  } else if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_length));
  } else {
    if (s.has_body) {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_length));
    }
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.method == "PUT" || request.method == "POST" || s.has_body) {
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Client::State::on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, &s);
    if (on_kept_connection) {
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Client::State::on_seek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &s);
    }
  }

  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    s.header_list = curl_slist_append(s.header_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a body.
  s.header_list = curl_slist_append(s.header_list, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.header_list);
}

// Sends the request and runs it until its reply head (the first body bytes, then curl pauses) or
// its end.
bool start(Client::State& s) {
  if (curl_multi_add_handle(s.handle->multi, s.handle->easy) != CURLM_OK) return false;
  s.attached = true;
  s.pump([&s] { return s.paused; });
  return true;
}

}  // namespace

std::expected<Response, TransportError> Client::send(const Request& request) {
  State& s = *state_;
  s.detach();  // a reply still open from an earlier request is abandoned
  ++s.generation;
  const std::string origin = origin_of(request.url);
  // The first request on a handle from the pool may meet its kept connection closed by the server
  // meanwhile; later ones follow a request of this client that has just used it.
  bool on_kept_connection = false;
  if (!s.handle || s.handle->origin != origin) {
    if (s.handle) pool().give_back(std::move(s.handle));
    s.handle = pool().lease(origin);
    on_kept_connection = s.handle->served;
  }
  if (!s.handle->usable()) return std::unexpected(TransportError{CURLE_FAILED_INIT, "curl init failed"});

  s.mem_body = {};
  s.mem_pos = 0;
  s.stream_body = {};
  s.streaming = false;
  s.body_left = 0;
  if (const auto* bytes = std::get_if<std::string_view>(&request.body)) {
    s.mem_body = *bytes;
  } else if (const auto* stream = std::get_if<StreamBody>(&request.body)) {
    s.stream_body = *stream;
    s.streaming = true;
    s.body_left = stream->length;
  }

  configure(s, request, on_kept_connection, false);
  if (!start(s)) return std::unexpected(TransportError{CURLE_FAILED_INIT, "curl could not start the request"});
  long connects = 0;
  curl_easy_getinfo(s.handle->easy, CURLINFO_NUM_CONNECTS, &connects);
  // The kept connection had been closed by the server: it failed before any byte of a reply, and
  // no new connection was made (libcurl itself sends again on a new one when it can; a body that was
  // being sent when the connection died is left to this).
  if (on_kept_connection && s.finished && is_dead_connection(s.result) && connects == 0 && !s.reply_started &&
      s.rewind_body()) {
    s.detach();
    configure(s, request, false, true);
    if (!start(s)) return std::unexpected(TransportError{CURLE_FAILED_INIT, "curl could not start the request"});
  }

  long status = 0;
  curl_easy_getinfo(s.handle->easy, CURLINFO_RESPONSE_CODE, &status);
  // An error before a final reply (none at all, an interim or redirect status, too many
  // redirects) or while sending is a transport failure.
  const bool final_status = status >= 200 && (status < 300 || status >= 400);
  if (s.finished && s.result != CURLE_OK && (!final_status || is_send_side(s.result))) {
    TransportError err{static_cast<int>(s.result), s.error_text(s.result)};
    s.detach();
    return std::unexpected(std::move(err));
  }
  if (status == 0) {
    s.detach();
    return std::unexpected(TransportError{CURLE_WEIRD_SERVER_REPLY, "no reply status"});
  }
  s.status = status;
  return Response(this, status, s.generation);
}

std::expected<Response, Failure> Client::exchange(const Request& request) {
  auto reply = send(request);
  if (!reply) return std::unexpected(Failure{std::move(reply.error())});
  if (reply->status() >= 400) return std::unexpected(Failure{std::move(*reply)});
  return std::move(*reply);
}

Response::Response(Response&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)), status_(other.status_), generation_(other.generation_) {}

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    if (current()) client_->state_->detach();
    client_ = std::exchange(other.client_, nullptr);
    status_ = other.status_;
    generation_ = other.generation_;
  }
  return *this;
}

Response::~Response() {
  if (current()) client_->state_->detach();
}

bool Response::current() const { return client_ != nullptr && client_->state_->generation == generation_; }

std::optional<std::string_view> Response::header(std::string_view name) const {
  if (!current()) return std::nullopt;
  for (const auto& [n, v] : client_->state_->reply_headers)
    if (iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::expected<std::size_t, BodyError> Response::read(std::span<char> buf) {
  if (!current()) return std::unexpected(BodyError{CURLE_FAILED_INIT, "reply already closed"});
  auto& s = *client_->state_;
  if (buf.empty()) return 0;
  if (s.spill_pos < s.spill.size()) {
    const std::size_t take = std::min(buf.size(), s.spill.size() - s.spill_pos);
    std::memcpy(buf.data(), s.spill.data() + s.spill_pos, take);
    s.spill_pos += take;
    if (s.spill_pos == s.spill.size()) {
      s.spill.clear();
      s.spill_pos = 0;
    }
    return take;
  }
  if (!s.attached) return std::unexpected(BodyError{CURLE_FAILED_INIT, "reply already closed"});
  s.target = buf.data();
  s.target_cap = buf.size();
  s.target_len = 0;
  if (s.paused && !s.finished) {
    s.paused = false;
    curl_easy_pause(s.handle->easy, CURLPAUSE_CONT);  // may deliver the held chunk right away
  }
  if (s.target_len == 0) s.pump([&s] { return s.target_len > 0 || s.paused; });
  const std::size_t got = s.target_len;
  s.target = nullptr;
  s.target_cap = s.target_len = 0;
  if (got > 0) return got;
  if (s.finished && s.result != CURLE_OK)
    return std::unexpected(BodyError{static_cast<int>(s.result), s.error_text(s.result)});
  if (s.finished) return 0;
  // Paused without data for us: cannot happen (the target was empty); treat as a broken body.
  return std::unexpected(BodyError{CURLE_RECV_ERROR, "reply body stalled"});
}

std::string code_text(int curl_code) { return curl_easy_strerror(static_cast<CURLcode>(curl_code)); }

std::string describe(const Failure& failure) {
  if (const auto* t = std::get_if<TransportError>(&failure)) return t->text;
  return "HTTP status " + std::to_string(std::get<Response>(failure).status());
}

BodyStreambuf::int_type BodyStreambuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (failed_) return traits_type::eof();
  // One byte past what is left tells a body that ends at the limit from one that goes on.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf_, left_ + 1));
  auto got = response_.read(std::span<char>(buf_, want));
  if (!got) {
    failed_ = true;
    return traits_type::eof();
  }
  if (*got == 0) return traits_type::eof();
  std::size_t take = *got;
  if (take > left_) {  // the body goes on past the limit: what is left of the limit, then the end
    failed_ = too_long_ = true;
    take = static_cast<std::size_t>(left_);
    if (take == 0) return traits_type::eof();
  }
  left_ -= take;
  setg(buf_, buf_, buf_ + take);
  return traits_type::to_int_type(*gptr());
}

}  // namespace kwd_client_core::http
