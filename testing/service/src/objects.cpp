// The object storage behind the pre-signed URLs: /obj/<key>?[uploadId=..&partNumber=..&]exp=..&sig=..
// Bodies stream between the socket and files on disk in large chunks; nothing is held whole.
#include "internal.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kwd_test_service::detail {

namespace {

// Upper limit for the write buffer of an upload and the read buffer of a reply; smaller objects
// get a buffer of their own size.
constexpr std::size_t io_chunk = 1 * mib;

// A request whose logged flag is already true is not appended again. rec is taken by value, so the
// caller's record stays usable.
void log_request(State& st, RecordedRequest rec, bool logged) {
  if (!logged) append_log(st, std::move(rec));
}

// Reads and drops the rest of a request body, so the client sees our reply rather than a reset.
void drain(const httplib::ContentReader* reader, RecordedRequest& rec) {
  // A null reader means there is no body to take, and body_size stays as it was.
  if (!reader) return;
  (*reader)([&](const char*, size_t len) {
    // The bytes are dropped but still counted, so the log shows how much the client sent.
    rec.body_size += len;
    // Returning true asks the reader for the next piece; false would stop it with part of the body
    // unread.
    return true;
  });
}

// Recomputes the signature from the method, key, upload id, part number and expiry, and compares
// it with the one in the URL. A parameter that is absent counts as an empty string. On failure
// problem holds the text for the 403 reply.
bool signature_ok(const State& st, const std::string& method, const std::string& key, const httplib::Request& req,
                  std::string& problem) {
  auto exp_text = req.has_param("exp") ? req.get_param_value("exp") : std::string{};
  auto sig = req.has_param("sig") ? req.get_param_value("sig") : std::string{};
  auto upload_id = req.has_param("uploadId") ? req.get_param_value("uploadId") : std::string{};
  auto part = req.has_param("partNumber") ? req.get_param_value("partNumber") : std::string{};
  std::int64_t expires = 0;
  try {
    std::size_t used = 0;
    expires = std::stoll(exp_text, &used);
    // stoll stops at the first character that is not a digit, so "123abc" gives 123 with used = 3
    // against a size of 6. The throw sends it to the same reply as an empty or overflowing value.
    if (used != exp_text.size()) throw std::invalid_argument("exp");
  } catch (...) {
    problem = "Missing or malformed expiry";
    return false;
  }
  auto expected = sign(st, method, key, upload_id, part, expires);
  // The sizes are compared first because CRYPTO_memcmp reads sig.size() bytes from both buffers.
  // Its running time does not depend on where the bytes differ.
  if (sig.size() != expected.size() || CRYPTO_memcmp(sig.data(), expected.data(), sig.size()) != 0) {
    problem = "The request signature does not match";
    return false;
  }
  // Checked after the signature, so only a correctly signed URL is told that it has expired. A URL
  // whose expiry equals the current second still passes.
  if (expires < now_seconds()) {
    problem = "Request has expired";
    return false;
  }
  return true;
}

// Collects small pieces into buf and writes them to fd when it is full. buf must be given a size
// of at least 1 before add is called, the last partial buffer needs an explicit flush, and closing
// fd is left to the owner.
struct FileWriter {
  int fd = -1;
  std::vector<char> buf;
  std::size_t used = 0;
  // Stays set after the first write error, so put_object can take the whole body and look at the
  // outcome once.
  bool failed = false;

  bool flush() {
    std::size_t off = 0;
    while (off < used) {
      // write may take fewer bytes than asked, so off moves on by what was accepted and the loop
      // sends the rest. An interrupted call is simply repeated.
      auto n = ::write(fd, buf.data() + off, used - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = true;
        return false;
      }
      off += static_cast<std::size_t>(n);
    }
    used = 0;
    return true;
  }

  bool add(const char* data, std::size_t len) {
    while (len > 0) {
      if (used == buf.size() && !flush()) return false;
      auto n = std::min(len, buf.size() - used);
      std::memcpy(buf.data() + used, data, n);
      used += n;
      data += n;
      len -= n;
    }
    return true;
  }
};

// Streams the body into a temporary file and renames it over the target once it is complete, so
// readers of the target see the old object or the new one. With an uploadId the target is the file
// of one part, otherwise the object itself. The caller has already checked the signature.
void put_object(State& st, const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
                RecordedRequest& rec, const std::string& key, bool logged) {
  rec.body_kept = false;
  auto te = req.get_header_value("Transfer-Encoding");
  if (!req.has_header("Content-Length") || te.find("chunked") != std::string::npos) {
    drain(reader, rec);
    log_request(st, rec, logged);
    return reply_error(res, 411, "Length Required");
  }

  std::filesystem::path target;
  auto upload_id = req.has_param("uploadId") ? req.get_param_value("uploadId") : std::string{};
  if (!upload_id.empty()) {
    std::uint32_t part = 0;
    try {
      // A missing or unreadable number leaves part at 0, which the range check below refuses.
      part = static_cast<std::uint32_t>(std::stoul(req.get_param_value("partNumber")));
    } catch (...) {
    }
    bool known = false;
    {
      // The lock covers only the lookup; it is released before the body is read, so a slow upload
      // does not hold up other requests.
      std::lock_guard lock(st.mu);
      auto it = st.store.multiparts.find(upload_id);
      // The upload must belong to the same key as the URL. Parts count from 1, and a part_count of
      // 0 is treated as 1, so part 1 is then accepted.
      known = it != st.store.multiparts.end() && it->second.key == key && part >= 1 &&
              part <= std::max<std::uint32_t>(it->second.part_count, 1);
    }
    if (!known) {
      drain(reader, rec);
      log_request(st, rec, logged);
      return reply_error(res, 404, "NoSuchUpload");
    }
    target = part_file(st, upload_id, part);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
  } else {
    target = object_file(st, key);
  }

  auto tmp = target;
  // The temporary file lies in the target's folder, so the rename stays within one file system.
  // The random suffix keeps two uploads of the same key apart.
  tmp += ".tmp-" + random_hex(6);
  FileWriter w;
  w.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (w.fd < 0) {
    drain(reader, rec);
    log_request(st, rec, logged);
    return reply_error(res, 500, "Cannot store the object");
  }
  // A buffer no larger than the body (small objects are the common case).
  std::uint64_t declared = 0;
  try {
    declared = std::stoull(req.get_header_value("Content-Length"));
  } catch (...) {
  }
  // A body of 300 bytes gets 300 bytes, one of 5 MiB gets 1 MiB. The lower bound matters: with an
  // empty buffer FileWriter::add would loop without copying anything.
  w.buf.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(declared, 1, io_chunk)));
  bool received = true;
  if (reader) {
    received = (*reader)([&](const char* data, size_t len) {
      rec.body_size += len;
      w.add(data, len);  // a write failure is reported after the body is taken
      return true;
    });
  }
  if (received) w.flush();
  ::close(w.fd);
  // Logged only now, when body_size has its final value.
  log_request(st, rec, logged);
  if (!received) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    res.status = 400;
    return;
  }
  if (w.failed) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return reply_error(res, 500, "Cannot store the object");
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) return reply_error(res, 500, "Cannot store the object");
  res.status = 200;
  // The tag is random rather than a hash, so storing the same bytes twice gives different tags.
  res.set_header("ETag", "\"" + random_hex(8) + "\"");
}

}  // namespace

// Returns false without touching res when the file cannot be opened or measured, so the caller can
// choose the error. cut_after ends the body early while the declared length stays that of the full
// file.
bool stream_file_reply(httplib::Response& res, const std::filesystem::path& file, const std::string& content_type,
                       std::optional<std::uint64_t> cut_after) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat sb {};
  if (fstat(fd, &sb) != 0) {
    ::close(fd);
    return false;
  }
  // One buffer per reply, no larger than the object, made when the first bytes are asked for and
  // never zero-filled: every byte of it is read from the file before it is sent.
  struct Source {
    int fd;
    std::size_t capacity;
    std::unique_ptr<char[]> buf;
    std::optional<std::uint64_t> limit;
  };
  const auto capacity = static_cast<std::size_t>(std::clamp<std::uint64_t>(sb.st_size, 1, io_chunk));
  // Shared because both callbacks need it: one reads from fd, the other closes it when the reply
  // is finished. From set_content_provider on, the release callback owns the descriptor.
  auto src = std::make_shared<Source>(Source{fd, capacity, nullptr, cut_after});
  res.status = 200;
  res.set_content_provider(
      static_cast<size_t>(sb.st_size), content_type,
      [src](size_t offset, size_t length, httplib::DataSink& sink) {
        if (!src->buf) src->buf = std::make_unique_for_overwrite<char[]>(src->capacity);
        std::size_t want = std::min(length, src->capacity);
        // With a 4000-byte file and a limit of 1500, the first call sends 1500 bytes; the next, at
        // offset 1500, returns false and breaks the reply off.
        if (src->limit) {
          if (offset >= *src->limit) return false;
          want = std::min<std::uint64_t>(want, *src->limit - offset);
        }
        // pread takes its position from offset and may return less than asked; the provider is
        // then called again for the rest. Zero means the file ended before its measured size.
        auto n = ::pread(src->fd, src->buf.get(), want, static_cast<off_t>(offset));
        if (n <= 0) return false;
        if (!sink.write(src->buf.get(), static_cast<size_t>(n))) return false;
        return true;
      },
      [src](bool) { ::close(src->fd); });
  return true;
}

void serve_object(State& st, const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
                  RecordedRequest& rec, std::optional<std::uint64_t> cut_after, bool logged) {
  // The path must start with "/obj/"; the caller's routing has to ensure it.
  const std::string key = req.path.substr(std::strlen("/obj/"));
  // A HEAD request is checked against the signature made for GET, so one URL serves both.
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  if (method != "GET" && method != "PUT") {
    drain(reader, rec);
    log_request(st, rec, logged);
    return reply_error(res, 405, "Method not allowed");
  }
  std::string problem;
  // An empty key skips the signature check and leaves problem empty, which gives the general
  // "Access denied" text.
  if (key.empty() || !signature_ok(st, method, key, req, problem)) {
    if (method == "PUT") {
      rec.body_kept = false;
      drain(reader, rec);
    }
    log_request(st, rec, logged);
    return reply_error(res, 403, problem.empty() ? "Access denied" : problem);
  }
  if (method == "PUT") return put_object(st, req, res, reader, rec, key, logged);

  log_request(st, rec, logged);
  // Serve a file's own type, so that previews of pictures and documents show.
  std::string type = "application/octet-stream";
  {
    std::lock_guard lock(st.mu);
    // f points into the store, so the type is copied while the lock is held.
    if (const FileRec* f = file_with_content(st.store, key); f != nullptr && !f->mime.empty()) type = f->mime;
  }
  if (!stream_file_reply(res, object_file(st, key), type, cut_after)) {
    return reply_error(res, 404, "NoSuchKey");
  }
  // As object stores do: a URL may ask for the reply to be saved rather than shown.
  if (req.has_param("response-content-disposition")) {
    res.set_header("Content-Disposition", req.get_param_value("response-content-disposition"));
  }
}

}  // namespace kwd_test_service::detail
