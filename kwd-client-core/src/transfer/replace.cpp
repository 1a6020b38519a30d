// The replacement job: new content for a file of the account from a local file, and, guarded, only
// while the account still holds the version this computer last had.
#include <cstdint>
#include <optional>
#include <string>

#include "shared.hpp"

namespace kwd_client_core::transfer {

namespace detail {

using api::call;
using api::with_retries;

namespace {

// The version described by an object with "updatedAt" (text) and "size" (whole number).
std::optional<RemoteVersion> version_in(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto updated = object.find("updatedAt");
  const auto size = object.find("size");
  // Negative and fractional sizes, such as -1 or 12.5, are refused here, so the conversion below
  // cannot wrap or truncate.
  if (updated == object.end() || !updated->is_string() || size == object.end() || !size->is_number_unsigned()) {
    return std::nullopt;
  }
  return RemoteVersion{updated->get<std::string>(), size->get<std::uint64_t>()};
}

// The file's current version, from its version list ({"current": {"size", "updatedAt"}, ...}).
std::expected<RemoteVersion, XferError> current_version(http::Client& client, const api::Sleeper& sleep,
                                                        const CoreConfig& cfg, std::string_view token,
                                                        std::string_view file_id) {
  const http::Request request = api::api_request("GET", file_url(cfg, file_id, "/versions"), token);
  return with_retries(sleep, [&]() -> std::expected<RemoteVersion, XferError> {
    auto reply = call(client, request);
    if (!reply) return std::unexpected(reply.error());
    auto value = api::read_json(*reply);
    if (!value) return std::unexpected(value.error());
    // An unusable reply is an error and not a version, so the guarded replacement cannot take it
    // for a change of the file and report a refusal.
    if (!value->is_object() || !value->contains("current")) return std::unexpected(XferError::Server);
    auto version = version_in((*value)["current"]);
    if (!version) return std::unexpected(XferError::Server);
    return *version;
  });
}

// A guard without a size compares the time alone. Times are compared as instants, so "10:00:00Z"
// and "12:00:00+02:00" on the same day agree.
bool matches(const ReplaceGuard& guard, const RemoteVersion& version) {
  return same_instant(guard.updated_at, version.updated_at) && (!guard.size || *guard.size == version.size);
}

// Whole days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before. 1970-01-01 thus has y = 1969, era = 4, yoe = 369, doy = 306 and doe = 135080, and
  // 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: y = -1
  // gives era -1 and yoe 399, keeping yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * months since March + 2) / 5 gives the days before the month: 0 for March, 31 for April,
  // 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Milliseconds since 1970 of "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; nullopt otherwise.
std::optional<std::int64_t> iso_millis(std::string_view text) {
  std::size_t at = 0;
  // Reads exactly `digits` decimal digits; `at` moves only on success.
  auto number = [&](std::size_t digits) -> std::optional<unsigned> {
    if (at + digits > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at += digits;
    return value;
  };
  // Consumes `c` only when it is next, so it also serves to probe for optional parts such as the
  // fraction and "Z".
  auto expect = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  const auto year = number(4);
  if (!year || !expect('-')) return std::nullopt;
  const auto month = number(2);
  if (!month || !expect('-')) return std::nullopt;
  const auto day = number(2);
  if (!day || !expect('T')) return std::nullopt;
  const auto hour = number(2);
  if (!hour || !expect(':')) return std::nullopt;
  const auto minute = number(2);
  if (!minute || !expect(':')) return std::nullopt;
  const auto second = number(2);
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!second || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::int64_t millis = 0;
  if (expect('.')) {
    std::size_t digits = 0;
    // Digits past the third are consumed but dropped, and shorter fractions are padded: ".1239"
    // gives 123, while ".5" gives 5 and then 500.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      if (digits < 3) millis = millis * 10 + (text[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 3; ++digits) millis *= 10;
  }
  std::int64_t offset_minutes = 0;
  if (!expect('Z')) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at++] == '-' ? -1 : 1;
    const auto oh = number(2);
    if (!oh || !expect(':')) return std::nullopt;
    const auto om = number(2);
    if (!om) return std::nullopt;
    // The offset is subtracted below, since local time runs ahead of UTC by it: 12:00+02:00 has
    // 120 minutes and becomes 10:00 UTC.
    offset_minutes = sign * static_cast<std::int64_t>(*oh * 60 + *om);
  }
  // Anything left over, such as a trailing space, makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  const std::int64_t seconds =
      days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

}  // namespace

namespace {

// One pass of a content replacement: replace-url and the streamed PUT, then, while the file is still
// as the pass began, `last_look` (the guard's, answering a refusal or nothing) and the confirmation.
template <class LastLook>
std::expected<ReplaceOutcome, PassFailure> replace_pass(const CoreConfig& cfg, std::string_view token,
                                                        std::string_view file_id, const FileReader& file,
                                                        const fs_util::FileStamp& stamp, std::string_view name,
                                                        const ProgressFn& on_progress, const api::Sleeper& sleep,
                                                        http::Client& client, LastLook last_look) {
  // Checked against this pass's own stamp and before any request, so an oversized file costs no
  // traffic.
  if (stamp.size > SINGLE_UPLOAD_LIMIT) return pass_failed(XferError::TooLarge);
  const std::string mime(fs_util::mime_for(name));
  nlohmann::json url_body = nlohmann::json::object();
  url_body["mimeType"] = mime;
  // The announced size is the one put_to_new_url streams, as both come from the same stamp.
  url_body["size"] = stamp.size;
  auto target = put_to_new_url(client, sleep, file_url(cfg, file_id, "/replace-url"), token, url_body, file, stamp,
                               mime, on_progress, nullptr);
  if (!target) return std::unexpected(target.error());
  // A file written to during the PUT may have gone up as a mix of old and new bytes. Stopping
  // before the confirmation keeps such content from becoming the file's version.
  if (auto same = still_as(file, stamp); !same) return std::unexpected(same.error());
  // Three answers are possible: an error ends the pass as failed, an outcome ends it as a refusal,
  // and an empty optional lets the confirmation go ahead.
  auto refused = last_look();
  if (!refused) return pass_failed(refused.error());
  if (*refused) return std::move(**refused);  // nothing confirmed

  nlohmann::json confirm = nlohmann::json::object();
  confirm["key"] = target->key;
  const std::string confirm_text = api::body_text(confirm);
  const http::Request confirm_request =
      api::api_request("POST", file_url(cfg, file_id, "/replace-confirm"), token, &confirm_text);
  // Only a failure of the call itself is returned as an error here. Once the call has succeeded,
  // an unreadable body gives an empty version, so an accepted confirmation is not sent again
  // because of its reply.
  auto confirmed = with_retries(sleep, [&]() -> std::expected<std::optional<RemoteVersion>, XferError> {
    auto reply = call(client, confirm_request);
    if (!reply) return std::unexpected(reply.error());
    // The reply may describe the new version; any other reply is a success all the same.
    auto value = api::read_json(*reply);
    return value ? version_in(*value) : std::nullopt;
  });
  if (!confirmed) return pass_failed(confirmed.error());

  on_progress(stamp.size, stamp.size);
  // Size, time and identity come from the stamp the content was uploaded under, not from a new
  // look at the file, which may have changed since the check above.
  return ReplaceOutcome{true, std::move(*confirmed), stamp.size, stamp.mtime_seconds(), stamp.identity};
}

}  // namespace

// Replaces whatever version the account holds: the last look it passes always answers "go ahead",
// so no refusal can arise and the outcome's details are dropped.
std::expected<void, XferError> replace_file(const CoreConfig& cfg, std::string_view token, std::string_view file_id,
                                            const std::filesystem::path& path, std::string_view name,
                                            ProgressFn on_progress, const api::Sleeper& sleep) {
  auto file = open_source(path);
  if (!file) return std::unexpected(file.error());
  // One client serves all passes, so its connection can be reused between requests.
  http::Client client;
  auto replaced = run_passes(*file, [&](const fs_util::FileStamp& stamp) {
    return replace_pass(cfg, token, file_id, *file, stamp, name, on_progress, sleep, client,
                        []() -> std::expected<std::optional<ReplaceOutcome>, XferError> { return std::nullopt; });
  });
  if (!replaced) return std::unexpected(replaced.error());
  return {};
}

// A refusal is a normal result, with false and the version found at the service; errors are kept
// for requests or file access that failed. The guard is checked before anything is uploaded and
// again in each pass after its PUT.
std::expected<ReplaceOutcome, XferError> replace_file_guarded(const CoreConfig& cfg, std::string_view token,
                                                              std::string_view file_id,
                                                              const std::filesystem::path& path, std::string_view name,
                                                              const ReplaceGuard& guard, ProgressFn on_progress,
                                                              const api::Sleeper& sleep) {
  auto file = open_source(path);
  if (!file) return std::unexpected(file.error());
  // Spares the version request for a file already too large. The pass checks again, as its stamp
  // may differ from this one.
  if (file->stamp().size > SINGLE_UPLOAD_LIMIT) return std::unexpected(XferError::TooLarge);
  http::Client client;

  // Nothing goes up unless the account still holds the version this computer last had.
  auto before = current_version(client, sleep, cfg, token, file_id);
  if (!before) return std::unexpected(before.error());
  if (!matches(guard, *before)) return ReplaceOutcome{false, std::move(*before)};

  // The upload may have taken long: the version is asked again just before the content is swapped.
  // (An unconfirmed upload stays at the service unused, as after any failure past the PUT.)
  auto last_look = [&]() -> std::expected<std::optional<ReplaceOutcome>, XferError> {
    auto again = current_version(client, sleep, cfg, token, file_id);
    if (!again) return std::unexpected(again.error());
    if (!matches(guard, *again)) return ReplaceOutcome{false, std::move(*again)};
    return std::nullopt;
  };
  auto outcome = run_passes(*file, [&](const fs_util::FileStamp& stamp) {
    return replace_pass(cfg, token, file_id, *file, stamp, name, on_progress, sleep, client, last_look);
  });
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(*outcome);
}

}  // namespace detail

bool same_instant(std::string_view a, std::string_view b) {
  // Identical texts are equal even when they are not valid times, so a version text in another
  // format still matches itself.
  if (a == b) return true;
  const auto ma = detail::iso_millis(a);
  // Without the first test, two different unreadable texts would both give nullopt and compare
  // equal. Readable ones are compared to the millisecond, so "00.1234Z" and "00.123Z" are the same
  // instant when the rest agrees.
  return ma && ma == detail::iso_millis(b);
}

}  // namespace kwd_client_core::transfer
