// Request bodies, strict reply reading, error kinds, the text table, URL escaping and the retry
// policy of the storage client.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "kwd_client_core/api.hpp"
#include "kwd_client_core/config.hpp"

namespace api = kwd_client_core::api;
namespace config = kwd_client_core::config;
using config::XferError;

namespace {

// Wraps the text in a stream, since read_record reads from one, and passes its answer on: nullopt
// when the body is refused. The tests see only accepted or refused, not the reason.
template <class R>
std::optional<R> read_text(const std::string& body) {
  std::istringstream in(body);
  return api::read_record<R>(in);
}

}  // namespace

// One byte indexes the whole table: 0 to 2 are job states and the error codes follow in
// XferError's order, so a kind's text sits at 3 + its value (7 gives index 10, "folder_gone").
// Reordering the enum or inserting a state shifts that pairing, which the second loop would catch.
TEST(StateTexts, TableHoldsStatesThenErrorCodes) {
  const std::vector<std::string> expected = {"running",        "done",      "failed",       "io",
                                             "network",        "server",    "unauthorized", "verify_email",
                                             "quota_exceeded", "too_large", "folder_gone"};
  // The cast to int makes a failure print the index as a number; a std::uint8_t would be streamed
  // as a character.
  for (std::uint8_t i = 0; i < expected.size(); ++i) EXPECT_EQ(config::state_str(i), expected[i]) << int(i);
  // 11 is the first index past the table and must give empty text.
  EXPECT_EQ(config::state_str(11), "");
  for (std::uint8_t k = 0; k <= 7; ++k) {
    const auto kind = static_cast<XferError>(k);
    EXPECT_EQ(config::code_text(kind), config::state_str(static_cast<std::uint8_t>(3 + k)));
  }
  EXPECT_EQ(sizeof(XferError), 1u);
}

// Keys are set out of order on purpose: the text must not depend on the order of assignment. Byte
// order puts "Zeta" before "folderId", as 'Z' is 0x5A and 'f' is 0x66.
TEST(BodyText, CompactWithKeysInByteOrderAndNullIds) {
  nlohmann::json body = nlohmann::json::object();
  body["size"] = 12u;
  body["mimeType"] = "text/plain";
  EXPECT_EQ(api::body_text(body), R"({"mimeType":"text/plain","size":12})");

  nlohmann::json upload = nlohmann::json::object();
  // The largest 64-bit value must come out digit for digit; a detour through double would round it
  // up to 18446744073709551616.
  upload["size"] = 18446744073709551615ull;
  upload["name"] = "ä b.txt";
  // A missing id is written as null, so the key stays in the body.
  upload["folderId"] = api::id_or_null(std::nullopt);
  upload["mimeType"] = "text/plain";
  upload["Zeta"] = "upper case sorts first";
  EXPECT_EQ(
      api::body_text(upload),
      R"({"Zeta":"upper case sorts first","folderId":null,"mimeType":"text/plain","name":"ä b.txt","size":18446744073709551615})");

  nlohmann::json sign = nlohmann::json::object();
  sign["uploadId"] = "u";
  // The braces make a one-element array, so the text holds [7] and not a bare 7.
  sign["partNumbers"] = {7u};
  sign["key"] = "k";
  EXPECT_EQ(api::body_text(sign), R"({"key":"k","partNumbers":[7],"uploadId":"u"})");
  EXPECT_EQ(api::body_text({{"folderId", api::id_or_null(std::string("F1"))}}), R"({"folderId":"F1"})");
}

// Reading is strict about the record's own keys (both present, each once, each a string) and about
// the body being exactly one object, with only white space around it. Other keys are skipped
// whatever they hold: the "key":5 nested in "extra" neither fills the record's key nor counts as a
// repeat of it.
TEST(ReadRecord, UploadUrlCases) {
  struct Case {
    std::string body;
    bool readable;
  };
  const Case cases[] = {
      {R"({"key":"k","url":"http://x/o"})", true},
      {" \n\t{\"url\":\"http://x/o\",\"key\":\"k\"} \r\n ", true},
      {R"({"key":"k","url":"u","extra":{"a":[1,{"b":null}],"key":5},"more":[[]]})", true},
      {R"({"key":"k","url":"u","x":1,"x":2})", true},  // undefined keys may repeat
      {R"({"key":"k"})", false},
      {R"({"url":"u"})", false},
      {R"({"key":"k","url":null})", false},
      {R"({"key":"k","url":5})", false},
      {R"({"key":"k","url":["u"]})", false},
      {R"({"key":"k","key":"k2","url":"u"})", false},
      {R"({"key":"k","url":"u"} x)", false},
      {R"({"key":"k","url":"u"}{})", false},
      {R"([{"key":"k","url":"u"}])", false},
      {R"("text")", false},
      {"", false},
      {"   ", false},
      {R"({"key":"k","url":"u")", false},
      {"{\"key\":\"k\",\"url\":\"\xff\"}", false},  // not UTF-8
  };
  for (const Case& c : cases) {
    auto r = read_text<api::UploadUrl>(c.body);
    EXPECT_EQ(r.has_value(), c.readable) << c.body;
    if (r && c.readable) {
      EXPECT_EQ(r->key, "k");
      EXPECT_FALSE(r->url.empty());
    }
  }
}

// partSize takes the full 64 bits and partCount 32, so 4294967295 is read and 4294967296 refused,
// with no wrapping to 0. The written form counts as well as the value: -0, 1.0 and 1e2 are refused
// although each is a whole number.
TEST(ReadRecord, UnsignedWidthsAndForms) {
  struct Case {
    std::string size;
    std::string count;
    bool readable;
  };
  const Case cases[] = {
      {"8388608", "3", true},
      {"18446744073709551615", "4294967295", true},
      {"0", "0", true},
      {"1", "4294967296", false},
      {"18446744073709551616", "1", false},
      {"-1", "1", false},
      {"1", "-0", false},
      {"1.0", "1", false},
      {"1", "1e2", false},
      {"\"1\"", "1", false},
      {"null", "1", false},
      {"true", "1", false},
  };
  for (const Case& c : cases) {
    // The values are spliced in as raw text, because building the body from numbers would lose
    // forms such as -0 or 1e2 before the reader saw them.
    const std::string body = R"({"key":"k","uploadId":"u","partSize":)" + c.size + R"(,"partCount":)" + c.count + "}";
    auto r = read_text<api::MultipartCreate>(body);
    EXPECT_EQ(r.has_value(), c.readable) << body;
  }
  auto r = read_text<api::MultipartCreate>(
      R"({"partCount":4294967295,"partSize":18446744073709551615,"uploadId":"U","key":"K"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, "K");
  EXPECT_EQ(r->uploadId, "U");
  EXPECT_EQ(r->partSize, 18446744073709551615ull);
  EXPECT_EQ(r->partCount, 4294967295u);
  EXPECT_FALSE(read_text<api::MultipartCreate>(R"({"key":"k","uploadId":"u","partSize":1})"));
}

// A missing "parts" reads as an empty list, but one that is present must be an array of 32-bit
// unsigned numbers: null is refused, and one bad element refuses the whole record.
TEST(ReadRecord, MultipartStatusDefaultsParts) {
  struct Case {
    std::string body;
    std::optional<std::vector<std::uint32_t>> parts;
  };
  const Case cases[] = {
      {"{}", std::vector<std::uint32_t>{}},
      {R"({"parts":[]})", std::vector<std::uint32_t>{}},
      {R"({"parts":[1,3],"uploadId":"x"})", std::vector<std::uint32_t>{1, 3}},
      {R"({"parts":null})", std::nullopt},
      {R"({"parts":{}})", std::nullopt},
      {R"({"parts":[1,"2"]})", std::nullopt},
      {R"({"parts":[1,null]})", std::nullopt},
      {R"({"parts":[4294967296]})", std::nullopt},
      {R"({"parts":[[1]]})", std::nullopt},
      {R"({"parts":[1],"parts":[2]})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = read_text<api::MultipartStatus>(c.body);
    // Has to be an ASSERT: it ends the test on a mismatch, before *c.parts could be read from an
    // empty optional.
    ASSERT_EQ(r.has_value(), c.parts.has_value()) << c.body;
    if (r) {
      EXPECT_EQ(r->parts, *c.parts) << c.body;
    }
  }
}

// Unlike the status reply's "parts", "urls" has no default. An empty array is still a readable
// record, so a caller must check for it before taking the first entry, as upload_multipart_pass
// does.
TEST(ReadRecord, SignRepliesNeedUrls) {
  EXPECT_FALSE(read_text<api::SignPartsResp>("{}"));
  EXPECT_FALSE(read_text<api::SignPartsResp>(R"({"urls":null})"));
  EXPECT_FALSE(read_text<api::SignPartsResp>(R"({"urls":[{"url":"u"}]})"));
  EXPECT_FALSE(read_text<api::SignPartsResp>(R"({"urls":[{"partNumber":1,"url":"u","url":"v"}]})"));
  EXPECT_FALSE(read_text<api::SignPartsResp>(R"({"urls":[1]})"));
  auto empty = read_text<api::SignPartsResp>(R"({"urls":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->urls.empty());
  auto two = read_text<api::SignPartsResp>(
      R"({"urls":[{"partNumber":2,"url":"http://a","expires":9},{"url":"http://b","partNumber":3}],"x":{}})");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->urls.size(), 2u);
  EXPECT_EQ(two->urls[0].partNumber, 2u);
  EXPECT_EQ(two->urls[0].url, "http://a");
  EXPECT_EQ(two->urls[1].partNumber, 3u);
  EXPECT_EQ(two->urls[1].url, "http://b");
}

TEST(ReadRecord, DownloadUrl) {
  auto r = read_text<api::DownloadUrl>(R"({"url":"http://x/o?sig=1","size":5,"name":"a"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "http://x/o?sig=1");
  EXPECT_FALSE(read_text<api::DownloadUrl>("{}"));
  EXPECT_FALSE(read_text<api::DownloadUrl>(R"({"name":"a"})"));
}

// Two kinds of miss are kept apart: nullopt when the body is not one whole JSON value, and an
// empty id when it is but has no string "id" at its top level. Repeated ids are allowed here and
// the last one decides, so "a" then 7 gives an empty id, while 7 then "b" gives "b".
TEST(ReadFreeId, AnyJsonValue) {
  struct Case {
    std::string body;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {R"({"id":"f-1","name":"a"})", "f-1"},
      {R"( {"name":"a","id":"f-2"} )", "f-2"},
      {R"({"id":5})", ""},
      {R"({"id":null})", ""},
      {R"({"file":{"id":"inner"}})", ""},
      {R"({"id":"a","id":7})", ""},
      {R"({"id":7,"id":"b"})", "b"},
      {R"(["id","x"])", ""},
      {R"("id")", ""},
      {"42", ""},
      {"null", ""},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"({"id":"a"} x)", std::nullopt},
      {R"({"id":"a")", std::nullopt},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.body);
    EXPECT_EQ(api::read_free_id(in), c.id) << c.body;
  }
}

// The status decides first for 401 and 403, whatever the body says. Otherwise the body is searched
// without regard to case: "exceed" gives QuotaExceeded, except that at 400 "large" wins over it
// ("large and exceeded" is TooLarge). With no match, 400 falls back to TooLarge and other statuses
// to Server, so 413 with "too large" is Server.
TEST(ErrorKinds, StatusAndBodyRules) {
  struct Case {
    long status;
    std::string body;
    XferError kind;
  };
  const Case cases[] = {
      {400, "File too LARGE", XferError::TooLarge},
      {400, "the largest", XferError::TooLarge},
      {400, "Quota Exceeded", XferError::QuotaExceeded},
      {400, "large and exceeded", XferError::TooLarge},
      {400, "", XferError::TooLarge},
      {400, "bad request", XferError::TooLarge},
      {413, "limit EXCEEDED", XferError::QuotaExceeded},
      {413, "too large", XferError::Server},
      {500, "", XferError::Server},
      {507, R"({"message":"storage quota exceeded"})", XferError::QuotaExceeded},
      {404, "not found", XferError::Server},
      {401, "quota exceeded", XferError::Unauthorized},
      {401, "", XferError::Unauthorized},
      {403, "too large", XferError::VerifyEmail},
      {403, "", XferError::VerifyEmail},
      {500, "\xff\xfe EXCEED", XferError::QuotaExceeded},
      {500, "\xC3\x89XCEED", XferError::Server},  // "ÉXCEED" lower-cases to "éxceed"
  };
  for (const Case& c : cases) EXPECT_EQ(api::error_kind_for(c.status, c.body), c.kind) << c.status << " " << c.body;
}

// Simple mapping turns one code point into one, regardless of its neighbours: "İ" becomes a plain
// "i" with no combining dot, and a final "Σ" becomes "σ", not "ς". Bytes that are not UTF-8 become
// U+FFFD, and the cut-off sequence E2 82 gives a single one.
TEST(LowerText, UnicodeSimpleCaseMapping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"ÀÉÎÕÜÞ", "àéîõüþ"},
      {"ĀĂĄĆ", "āăąć"},
      {"ΣΑΣ Ω", "σασ ω"},
      {"ДОМ Ё Ѐ Ѡ", "дом ё ѐ ѡ"},
      {"Ա Ֆ", "ա ֆ"},
      {"Ⴀ Ⴥ", "ⴀ ⴥ"},
      {"𐐀 𐐧", "𐐨 𐑏"},
      {"İ", "i"},
      {"\u212A", "k"},  // Kelvin sign
      {"ẞ", "ß"},
      {"ǅ", "ǆ"},
      {"Ａ", "ａ"},
      {"ß ä ø 中", "ß ä ø 中"},
      {"a\xffz", "a\uFFFDz"},
      {"\xE2\x82", "\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(api::lower_text(c.in), c.out) << c.in;
}

// Escaping goes byte by byte, so "é" becomes its two UTF-8 bytes, %C3%A9. Dots are normally kept,
// but a value that is just "." or ".." has them encoded, since those are path segments with a
// meaning of their own; "../download-url" keeps its dots because its slash is encoded.
TEST(EscapeUrlValue, OnlyBytesThatChangeThePathOrQuery) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"f_01HZX-abc.def~9", "f_01HZX-abc.def~9"},
      {"a/b", "a%2Fb"},
      {"../download-url?x=1#y", "..%2Fdownload-url%3Fx%3D1%23y"},
      {"50% off", "50%25%20off"},
      {"a&b+c", "a%26b%2Bc"},
      {"line\nbreak\x7f", "line%0Abreak%7F"},
      {"é", "%C3%A9"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(api::escape_url_value(c.in), c.out) << c.in;
}

// Only Network is tried again, at most four attempts in all, with waits that double from 800 ms;
// any other kind ends the run at once, even after earlier retries.
TEST(Retry, WaitsAndAttempts) {
  using std::chrono::milliseconds;
  struct Case {
    std::vector<std::optional<XferError>> outcomes;  // nullopt: success
    int attempts;
    std::vector<long> waits;
    std::optional<XferError> result;
  };
  // The first row's fifth outcome is a success that must stay unreached, which shows the limit;
  // the last row succeeds on the fourth and final attempt.
  const Case cases[] = {
      {{XferError::Network, XferError::Network, XferError::Network, XferError::Network, std::nullopt},
       4,
       {800, 1600, 3200},
       XferError::Network},
      {{XferError::Network, std::nullopt}, 2, {800}, std::nullopt},
      {{std::nullopt}, 1, {}, std::nullopt},
      {{XferError::Server}, 1, {}, XferError::Server},
      {{XferError::Network, XferError::Network, XferError::Unauthorized}, 3, {800, 1600}, XferError::Unauthorized},
      {{XferError::Network, XferError::Network, XferError::Network, std::nullopt}, 4, {800, 1600, 3200}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<long> waits;
    // Records the waits instead of sleeping; a row with all three would otherwise take 5.6
    // seconds.
    api::Sleeper sleeper = [&](milliseconds ms) { waits.push_back(static_cast<long>(ms.count())); };
    int attempts = 0;
    auto result = api::with_retries(sleeper, [&]() -> std::expected<int, XferError> {
      // at() throws if the policy makes more attempts than the row lists, so an endless retry
      // fails the test instead of reading past the end.
      auto outcome = c.outcomes.at(static_cast<std::size_t>(attempts++));
      if (outcome) return std::unexpected(*outcome);
      return 7;
    });
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(waits, c.waits);
    if (c.result) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.result);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, 7);
    }
  }
}

// Checks that the real sleeper does block: one Network failure costs the first wait of 800 ms.
// Only a lower bound is tested, since a busy machine may take longer.
TEST(Retry, RealSleeperBlocksForTheWait) {
  int attempts = 0;
  const auto start = std::chrono::steady_clock::now();
  auto result = api::with_retries(api::real_sleeper(), [&]() -> std::expected<int, XferError> {
    if (attempts++ == 0) return std::unexpected(XferError::Network);
    return 1;
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result);
  EXPECT_EQ(attempts, 2);
  EXPECT_GE(elapsed, std::chrono::milliseconds(800));
}
