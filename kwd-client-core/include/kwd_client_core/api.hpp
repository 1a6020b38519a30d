#pragma once
// What every storage-client request shares: the JSON body form, strict reading of replies into
// records, the mapping of failed requests onto error kinds, the retry policy of transfer requests,
// and the escaping of values put into URL paths and queries.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kwd_client_core/config.hpp"
#include "kwd_client_core/http.hpp"

namespace kwd_client_core::api {

using config::XferError;

// ---- Reply records (JSON keys are the field names) ----

struct UploadUrl {
  std::string key;
  std::string url;
};

struct MultipartCreate {
  std::string key;
  std::string uploadId;
  std::uint64_t partSize = 0;
  std::uint32_t partCount = 0;
};

struct MultipartStatus {
  std::vector<std::uint32_t> parts;  // absent key: empty
};

struct SignedPart {
  std::uint32_t partNumber = 0;
  std::string url;
};

struct SignPartsResp {
  std::vector<SignedPart> urls;  // required
};

struct DownloadUrl {
  std::string url;
};

// Reads one reply body as record R. The body must hold exactly one JSON object (white space around
// it allowed); keys the record does not define are skipped; a defined key given twice, a value of
// the wrong type (null is not a text; unsigned fields take plain integers that fit their width), a
// missing required key, trailing text or a body that breaks off make it unreadable (nullopt).
// Defined for the six records above and for folders::FolderRec / folders::BrowseResp.
template <class R>
std::optional<R> read_record(std::istream& body);

// Reads the reply of a confirm or complete request as one JSON value of any type; the id is its
// member "id" when the value is an object whose "id" is a JSON string, otherwise the empty text.
// nullopt when the body is not one JSON value.
std::optional<std::string> read_free_id(std::istream& body);

// ---- Request bodies ----

// Compact UTF-8 JSON with the keys in ascending byte order, whatever order they were added in.
// Invalid UTF-8 in texts is replaced by U+FFFD.
std::string body_text(const nlohmann::json& object);

// An optional id as a body value: the text, or null (the key stays).
nlohmann::json id_or_null(const std::optional<std::string>& id);

// ---- URL building ----

// The value with every byte that could change a URL path or query percent-encoded: "/", "?", "#",
// "%", "&", "=", "+", space, control bytes and bytes >= 0x80, and the dots of a value that is "."
// or "..". Ordinary ids come back unchanged.
std::string escape_url_value(std::string_view value);

// "Bearer " followed by the token as given.
std::string bearer(std::string_view token);

// ---- Error kinds ----

// The kind for a failing reply status and its body text (raw bytes; decoded as UTF-8 with invalid
// sequences replaced, then lower-cased by the Unicode simple case mapping). The text of a body that
// was too long or could not be read is empty.
XferError error_kind_for(long status, std::string_view body);

// Maps a failed request onto its kind: a transport failure is Network; a failing reply's body is
// read (up to 10,485,760 bytes; longer or broken: empty) and judged by error_kind_for.
XferError map_api_error(http::Failure&& failure);

inline constexpr std::size_t ERROR_BODY_LIMIT = http::BODY_READ_LIMIT;

// UTF-8 text lower-cased code point by code point (Unicode simple case mapping); invalid sequences
// become U+FFFD first.
std::string lower_text(std::string_view utf8);

// ---- Retry policy of the transfer requests ----

using Sleeper = std::function<void(std::chrono::milliseconds)>;
// Blocks the calling thread for the given time.
const Sleeper& real_sleeper();

inline constexpr int MAX_ATTEMPTS = 4;
// The wait after failed attempt n (0-based): 800, 1600, 3200 ms.
constexpr std::chrono::milliseconds retry_wait(int attempt) { return std::chrono::milliseconds{800LL << attempt}; }

// Runs attempt() (returning std::expected<T, XferError>) up to four times, again only after
// Network, sleeping retry_wait(n) between attempts.
template <class Attempt>
auto with_retries(const Sleeper& sleep, Attempt&& attempt) -> decltype(attempt()) {
  for (int n = 0;; ++n) {
    auto outcome = attempt();
    if (outcome.has_value() || outcome.error() != XferError::Network || n + 1 >= MAX_ATTEMPTS) return outcome;
    sleep(retry_wait(n));
  }
}

// ---- Requests ----

// A request to the API: the URL, "Authorization", and for a body "Content-Type: application/json".
http::Request api_request(std::string method, std::string url, std::string_view token,
                          const std::string* json_body = nullptr);

// Sends the request; a transport failure or a status of 400 or above goes through map_api_error.
std::expected<http::Response, XferError> call(http::Client& client, const http::Request& request);

// Sends the request and reads the reply as record R (unreadable, a broken body included: Server).
// A body longer than `limit` is not read further: Network, as a reply that never ends is a
// transport failure.
template <class R>
std::expected<R, XferError> call_for(http::Client& client, const http::Request& request,
                                     std::uint64_t limit = http::BODY_READ_LIMIT) {
  auto reply = call(client, request);
  if (!reply) return std::unexpected(reply.error());
  http::BodyStreambuf buf(*reply, limit);
  std::istream in(&buf);
  std::optional<R> record = read_record<R>(in);
  if (buf.too_long()) return std::unexpected(XferError::Network);
  if (!record || buf.failed()) return std::unexpected(XferError::Server);
  return std::move(*record);
}

// A reply body read whole as one JSON value: Server when it breaks off or is not JSON; Network when
// it is longer than http::BODY_READ_LIMIT (a reply that never ends is a transport failure).
std::expected<nlohmann::json, XferError> read_json(http::Response& reply);

// Sends the request and reads the reply as a free JSON value (not JSON: Server; longer than
// http::BODY_READ_LIMIT: Network); returns its id.
std::expected<std::string, XferError> call_for_id(http::Client& client, const http::Request& request);

}  // namespace kwd_client_core::api
