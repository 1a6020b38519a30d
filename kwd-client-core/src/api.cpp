/*
 * Builds authorised API requests and turns the replies into typed records, ids or XferError
 * values. A request goes through call, which hands a failed exchange to map_api_error; that reads
 * the error body and lets error_kind_for choose by status and wording. Bodies of successful
 * replies are parsed by read_json or call_for_id straight from the reply stream, while the
 * read_record specialisations check a stream against the constant field tables.
 */
#include "kwd_client_core/api.hpp"

#include <array>
#include <thread>

#include "json_reader.hpp"

namespace kwd_client_core::api {

namespace {

using json::Field;
using json::Kind;
using json::Schema;

constexpr std::array UPLOAD_URL_FIELDS{Field{"key", Kind::Text, true}, Field{"url", Kind::Text, true}};
constexpr Schema UPLOAD_URL{UPLOAD_URL_FIELDS};

constexpr std::array CREATE_FIELDS{Field{"key", Kind::Text, true}, Field{"uploadId", Kind::Text, true},
                                   Field{"partSize", Kind::U64, true}, Field{"partCount", Kind::U32, true}};
constexpr Schema CREATE{CREATE_FIELDS};

constexpr std::array STATUS_FIELDS{Field{"parts", Kind::ListU32, false}};
constexpr Schema STATUS{STATUS_FIELDS};

constexpr std::array SIGNED_PART_FIELDS{Field{"partNumber", Kind::U32, true}, Field{"url", Kind::Text, true}};
constexpr Schema SIGNED_PART{SIGNED_PART_FIELDS};
// Each element of "urls" is itself a record, described by the schema this pointer names, so
// SIGNED_PART has to be defined first.
constexpr std::array SIGN_FIELDS{Field{"urls", Kind::ListRecord, true, &SIGNED_PART}};
constexpr Schema SIGN{SIGN_FIELDS};

constexpr std::array DOWNLOAD_URL_FIELDS{Field{"url", Kind::Text, true}};
constexpr Schema DOWNLOAD_URL{DOWNLOAD_URL_FIELDS};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

template <>
std::optional<UploadUrl> read_record<UploadUrl>(std::istream& body) {
  auto r = json::read(body, UPLOAD_URL);
  if (!r) return std::nullopt;
  return UploadUrl{r->take_text(0), r->take_text(1)};
}

template <>
std::optional<MultipartCreate> read_record<MultipartCreate>(std::istream& body) {
  auto r = json::read(body, CREATE);
  if (!r) return std::nullopt;
  // The indices are positions in CREATE_FIELDS. Reordering that table without changing them would
  // still compile, yet swap key and uploadId, which are both text.
  return MultipartCreate{r->take_text(0), r->take_text(1), r->number(2), static_cast<std::uint32_t>(r->number(3))};
}

template <>
std::optional<MultipartStatus> read_record<MultipartStatus>(std::istream& body) {
  auto r = json::read(body, STATUS);
  if (!r) return std::nullopt;
  return MultipartStatus{r->take_u32_list(0)};
}

template <>
std::optional<SignPartsResp> read_record<SignPartsResp>(std::istream& body) {
  auto r = json::read(body, SIGN);
  if (!r) return std::nullopt;
  SignPartsResp out;
  for (json::Record& item : r->take_records(0))
    out.urls.push_back(SignedPart{static_cast<std::uint32_t>(item.number(0)), item.take_text(1)});
  return out;
}

template <>
std::optional<DownloadUrl> read_record<DownloadUrl>(std::istream& body) {
  auto r = json::read(body, DOWNLOAD_URL);
  if (!r) return std::nullopt;
  return DownloadUrl{r->take_text(0)};
}

std::optional<std::string> read_free_id(std::istream& body) { return json::read_free_id(body); }

// Writes compact JSON without whitespace. Text that is not valid UTF-8 comes out with U+FFFD in
// place of the bad bytes; the default handler would throw instead.
std::string body_text(const nlohmann::json& object) {
  // nlohmann::json keeps object keys in a std::map<std::string>, whose order is the byte order.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing id becomes an explicit JSON null, which stays distinct from an empty string.
nlohmann::json id_or_null(const std::optional<std::string>& id) {
  if (!id) return nullptr;
  return *id;
}

// Percent-encodes byte by byte, so a multi-byte character gives one escape per byte: "a b/é"
// becomes "a%20b%2F%C3%A9". Dots are escaped only when they are the whole value: ".." gives
// "%2E%2E", while "a.b" stays as it is.
std::string escape_url_value(std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // "." and ".." as a whole path segment would be resolved away by URL normalisation.
  const bool only_dots = value == "." || value == "..";
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool special = c <= 0x20 || c >= 0x7F || ch == '/' || ch == '?' || ch == '#' || ch == '%' || ch == '&' ||
                         ch == '=' || ch == '+' || (only_dots && ch == '.');
    if (!special) {
      out += ch;
      continue;
    }
    out += '%';
    out += HEX[c >> 4];
    out += HEX[c & 0x0F];
  }
  return out;
}

std::string bearer(std::string_view token) { return "Bearer " + std::string(token); }

// The status decides alone for 401 and 403; otherwise the lower-cased body is searched. At 400
// "large" is tested before "exceed", so a text with both is TooLarge, as is a 400 with neither
// word.
XferError error_kind_for(long status, std::string_view body) {
  if (status == 401) return XferError::Unauthorized;
  if (status == 403) return XferError::VerifyEmail;
  const std::string text = lower_text(body);
  if (status == 400) {
    if (contains(text, "large")) return XferError::TooLarge;
    if (contains(text, "exceed")) return XferError::QuotaExceeded;
    return XferError::TooLarge;
  }
  if (contains(text, "exceed")) return XferError::QuotaExceeded;
  return XferError::Server;
}

XferError map_api_error(http::Failure&& failure) {
  auto* reply = std::get_if<http::Response>(&failure);
  if (reply == nullptr) return XferError::Network;
  // The body is read for every status, 401 and 403 included, at most 10 MiB.
  std::string body;
  std::array<char, 64 * 1024> buf{};
  bool usable = true;
  for (;;) {
    auto got = reply->read(buf);
    if (!got) {
      usable = false;
      break;
    }
    if (*got == 0) break;
    // Tested before appending, so body never grows past the limit.
    if (body.size() + *got > ERROR_BODY_LIMIT) {
      usable = false;
      break;
    }
    body.append(buf.data(), *got);
  }
  // A partly read text must not steer the choice, so it is dropped whole. With an empty body, 400
  // maps to TooLarge and statuses other than 400, 401 and 403 to Server.
  if (!usable) body.clear();
  return error_kind_for(reply->status(), body);
}

const Sleeper& real_sleeper() {
  static const Sleeper sleeper = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  return sleeper;
}

http::Request api_request(std::string method, std::string url, std::string_view token, const std::string* json_body) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", bearer(token));
  // The null pointer, not an empty string, means "no body": a non-null empty string still gets the
  // Content-Type header.
  if (json_body != nullptr) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::string_view(*json_body);
  }
  return request;
}

std::expected<http::Response, XferError> call(http::Client& client, const http::Request& request) {
  auto reply = client.exchange(request);
  if (!reply) return std::unexpected(map_api_error(std::move(reply.error())));
  return std::move(*reply);
}

std::expected<nlohmann::json, XferError> read_json(http::Response& reply) {
  http::BodyStreambuf buf(reply);
  std::istream in(&buf);
  nlohmann::json value = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  // Tested before the parse result, because a body cut off for length usually fails to parse too
  // and would otherwise be reported as Server.
  if (buf.too_long()) return std::unexpected(XferError::Network);
  if (value.is_discarded() || buf.failed()) return std::unexpected(XferError::Server);
  return value;
}

std::expected<std::string, XferError> call_for_id(http::Client& client, const http::Request& request) {
  auto reply = call(client, request);
  if (!reply) return std::unexpected(reply.error());
  http::BodyStreambuf buf(*reply);
  std::istream in(&buf);
  std::optional<std::string> id = read_free_id(in);
  if (buf.too_long()) return std::unexpected(XferError::Network);
  // A read failure counts even when an id was found, since the text it came from may be
  // incomplete.
  if (!id || buf.failed()) return std::unexpected(XferError::Server);
  return std::move(*id);
}

}  // namespace kwd_client_core::api
