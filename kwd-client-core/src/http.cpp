#include "kwd_client_core/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kwd_client_core::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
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

}  // namespace

struct Client::State {
  Settings settings;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  // The exchange in flight.
  bool attached = false;  // easy handle added to the multi handle
  std::uint64_t generation = 0;
  bool finished = false;
  CURLcode result = CURLE_OK;
  bool paused = false;
  long status = 0;
  std::vector<Header> reply_headers;
  std::chrono::steady_clock::time_point last_moved;  // the last byte sent or received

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
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void detach() {
    if (attached) {
      curl_multi_remove_handle(multi, easy);
      attached = false;
    }
  }

  std::string error_text(CURLcode code) const {
    if (errbuf[0] != '\0') return errbuf;
    return curl_easy_strerror(code);
  }

  // Runs the transfer until `until()` holds or the transfer ends. Only the time spent here counts
  // towards a stall: a reader that takes its time between reads stalls nothing.
  template <class Until>
  void pump(Until until) {
    last_moved = std::chrono::steady_clock::now();
    while (!finished) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          finished = true;
          result = msg->data.result;
        }
      }
      if (mc != CURLM_OK && !finished) {
        finished = true;
        result = CURLE_FAILED_INIT;
      }
      if (finished || until()) return;
      if (stalled()) {
        finished = true;
        result = CURLE_OPERATION_TIMEDOUT;
        std::snprintf(errbuf, sizeof errbuf, "no byte moved for %lld s",
                      static_cast<long long>(settings.stall_timeout.count()));
        return;
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  bool stalled() const {
    return settings.stall_timeout.count() > 0 &&
           std::chrono::steady_clock::now() - last_moved >= settings.stall_timeout;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    const std::size_t n = size * count;
    s->last_moved = std::chrono::steady_clock::now();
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
    s->last_moved = std::chrono::steady_clock::now();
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
    s->last_moved = std::chrono::steady_clock::now();
    if (!s->streaming) {
      const std::size_t take = std::min(cap, s->mem_body.size() - s->mem_pos);
      std::memcpy(buf, s->mem_body.data() + s->mem_pos, take);
      s->mem_pos += take;
      return take;
    }
    if (s->body_left == 0) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, s->body_left));
    ReadResult got = s->stream_body.read(std::span<char>(buf, want));
    // A reader error, or a source that ends before its declared length, fails the request.
    if (!got || *got == 0 || *got > want) return CURL_READFUNC_ABORT;
    s->body_left -= *got;
    return *got;
  }
};

namespace {
std::atomic<std::int64_t> stall_seconds{60};
}  // namespace

void set_stall_timeout(std::chrono::seconds timeout) { stall_seconds.store(timeout.count()); }

Settings default_settings() {
  Settings settings;
  settings.stall_timeout = std::chrono::seconds(stall_seconds.load());
  return settings;
}

Client::Client(Settings settings) : state_(std::make_unique<State>()) {
  global_init();
  state_->settings = settings;
  state_->multi = curl_multi_init();
  state_->easy = curl_easy_init();
}

Client::~Client() = default;

std::expected<Response, TransportError> Client::send(const Request& request) {
  State& s = *state_;
  if (s.multi == nullptr || s.easy == nullptr)
    return std::unexpected(TransportError{CURLE_FAILED_INIT, "curl init failed"});
  s.detach();  // a reply still open from an earlier request is abandoned
  ++s.generation;
  curl_easy_reset(s.easy);
  if (s.header_list != nullptr) {
    curl_slist_free_all(s.header_list);
    s.header_list = nullptr;
  }
  s.errbuf[0] = '\0';
  s.finished = false;
  s.result = CURLE_OK;
  s.paused = false;
  s.status = 0;
  s.reply_headers.clear();
  s.target = nullptr;
  s.target_cap = s.target_len = 0;
  s.spill.clear();
  s.spill_pos = 0;
  s.mem_body = {};
  s.mem_pos = 0;
  s.stream_body = {};
  s.streaming = false;
  s.body_left = 0;

  CURL* e = s.easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, s.settings.max_redirects);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.settings.connect_timeout.count()));
  if (s.settings.total_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(s.settings.total_timeout.count()));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &State::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &State::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);

  bool has_body = false;
  std::uint64_t body_length = 0;
  if (const auto* bytes = std::get_if<std::string_view>(&request.body)) {
    has_body = true;
    s.mem_body = *bytes;
    body_length = bytes->size();
  } else if (const auto* stream = std::get_if<StreamBody>(&request.body)) {
    has_body = true;
    s.stream_body = *stream;
    s.streaming = true;
    s.body_left = stream->length;
    body_length = stream->length;
  }

  if (request.method == "GET" && !has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "PUT") {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_length));
  } else if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_length));
  } else {
    if (has_body) {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_length));
    }
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.method == "PUT" || request.method == "POST" || has_body) {
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &State::on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, &s);
    // No seek function: a body is never resent inside one attempt (for instance on a reused
    // connection that died); that attempt fails and the caller's retry policy decides.
  }

  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    s.header_list = curl_slist_append(s.header_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a body.
  s.header_list = curl_slist_append(s.header_list, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.header_list);

  if (curl_multi_add_handle(s.multi, e) != CURLM_OK)
    return std::unexpected(TransportError{CURLE_FAILED_INIT, "curl could not start the request"});
  s.attached = true;

  // Until the first body bytes arrive (curl then pauses) or the exchange ends.
  s.pump([&s] { return s.paused; });

  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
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
    curl_easy_pause(s.easy, CURLPAUSE_CONT);  // may deliver the held chunk right away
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
  auto got = response_.read(std::span<char>(buf_, sizeof buf_));
  if (!got) {
    failed_ = true;
    return traits_type::eof();
  }
  if (*got == 0) return traits_type::eof();
  setg(buf_, buf_, buf_ + *got);
  return traits_type::to_int_type(*gptr());
}

}  // namespace kwd_client_core::http
