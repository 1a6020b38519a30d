// Object storage: pre-signed URL checks, length rules and streaming of large objects.
#include "kwd_test_service/service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <string>

namespace {

using kwd_test_service::TestService;

// Path and query of an absolute URL handed out by the service.
std::string target_of(const std::string& url) {
  auto scheme_end = url.find("://");
  return url.substr(url.find('/', scheme_end + 3));
}

// Replaces what stands between "name=" and the next '&', or the end of the string if there is
// none. In "/p?exp=12&sig=ab" the name is at 3, the value starts at 7 and two characters are
// replaced. The name must be present, and its first occurrence is the one changed.
std::string replace_param(std::string target, const std::string& name, const std::string& value) {
  auto at = target.find(name + "=");
  auto end = target.find('&', at);
  return target.replace(at + name.size() + 1, (end == std::string::npos ? target.size() : end) - at - name.size() - 1,
                        value);
}

// gtest builds a new fixture for each test, so stored objects and the request log start fresh. The
// service must be declared before the client, whose initializer reads the port.
class ObjectsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestService> svc = TestService::start();
  httplib::Client client{"127.0.0.1", svc->port()};
};

TEST_F(ObjectsTest, KeyThatNeedsEscapingRoundTrips) {
  // Holds a slash, a space, a tilde and a percent sign not followed by two hex digits. PUT and GET
  // are signed separately, so both URLs must lead to the same object.
  const std::string key = "k/a b%c~d";
  ASSERT_EQ(client.Put(target_of(svc->signed_url("PUT", key)), "spaced", "text/plain")->status, 200);
  auto got = client.Get(target_of(svc->signed_url("GET", key)));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "spaced");
}

TEST_F(ObjectsTest, SignedUrlAcceptedOnlyWhenIntact) {
  auto put = target_of(svc->signed_url("PUT", "k/one"));
  ASSERT_EQ(client.Put(put, "hello", "text/plain")->status, 200);
  auto get = target_of(svc->signed_url("GET", "k/one"));
  auto ok = client.Get(get);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");

  std::string sig_flipped = get;
  auto& last = sig_flipped.back();
  // Guarantees a different character: '0' becomes '1' and anything else becomes '0'.
  last = last == '0' ? '1' : '0';
  std::string other_key = get;
  other_key.replace(other_key.find("k/one"), 5, "k/two");
  // No object is stored under "k/two", yet 403 is expected and not 404, so the signature is
  // checked before the object is looked up. The expired URL is properly signed, with a lifetime of
  // minus one second.
  struct Case {
    const char* what;
    std::string target;
  } cases[] = {
      {"signature changed", sig_flipped},
      {"key changed", other_key},
      {"expiry moved", replace_param(get, "exp", "99999999999")},
      {"no signature", get.substr(0, get.find("&sig="))},
      {"signature of a PUT", put},
      {"expired", target_of(svc->signed_url("GET", "k/one", std::chrono::seconds(-1)))},
  };
  for (const auto& c : cases) {
    auto res = client.Get(c.target);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 403) << c.what;
    EXPECT_EQ(res->body.find("hello"), std::string::npos) << c.what;
  }
  // A refused PUT stores nothing.
  auto res = client.Put(replace_param(put, "exp", "99999999999"), "evil", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  // The untouched GET URL still works and returns the first upload, which shows that the refused
  // body did not overwrite it.
  EXPECT_EQ(client.Get(get)->body, "hello");
}

TEST_F(ObjectsTest, ChunkedPutIsRefusedWithLengthRequired) {
  auto put = target_of(svc->signed_url("PUT", "k/chunked"));
  // Giving a content provider without a size makes httplib send a chunked body with no
  // Content-Length. The first call writes three bytes; the next comes with offset 3 and ends the
  // body.
  auto res = client.Put(
      put,
      [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0)
          sink.write("abc", 3);
        else
          sink.done();
        return true;
      },
      "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 411);
  EXPECT_TRUE(svc->objects().empty());
}

TEST_F(ObjectsTest, LargeObjectStreamsBothWays) {
  // The extra 17 bytes keep the size off a chunk boundary: 96 full chunks of 256 KiB, then one of
  // 17 bytes.
  constexpr size_t size = 24 * 1024 * 1024 + 17;
  // The value depends only on the position, so both directions can be checked without a second
  // copy in memory, and blocks that are lost or swapped show up as mismatches.
  auto byte_at = [](size_t i) { return static_cast<char>((i * 2654435761u) >> 13); };
  auto put = target_of(svc->signed_url("PUT", "big/object"));
  auto res = client.Put(
      put, size,
      [&](size_t offset, size_t length, httplib::DataSink& sink) {
        std::string chunk(std::min<size_t>(length, 256 * 1024), '\0');
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = byte_at(offset + i);
        sink.write(chunk.data(), chunk.size());
        return true;
      },
      "application/octet-stream");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  ASSERT_EQ(svc->objects().size(), 1u);
  EXPECT_EQ(svc->objects()[0].size, size);
  // Taken before the download, so the PUT is the one entry. Its size is logged but its body is not
  // kept.
  auto log = svc->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].body_kept);
  EXPECT_EQ(log[0].body_size, size);
  EXPECT_TRUE(log[0].body.empty());

  size_t received = 0;
  bool same = true;
  std::string length_header;
  auto get = client.Get(
      target_of(svc->signed_url("GET", "big/object")),
      [&](const httplib::Response& r) {
        length_header = r.get_header_value("Content-Length");
        return true;
      },
      [&](const char* data, size_t len) {
        // The position in the object is the bytes received so far plus i, so the total may grow
        // only after the block is compared.
        for (size_t i = 0; i < len; ++i) same = same && data[i] == byte_at(received + i);
        received += len;
        return true;
      });
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(length_header, std::to_string(size));
  // Needed beside the content check, since an empty body would leave "same" true.
  EXPECT_EQ(received, size);
  EXPECT_TRUE(same);
}

TEST_F(ObjectsTest, MissingObjectIs404) {
  auto res = client.Get(target_of(svc->signed_url("GET", "nothing/here")));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

}  // namespace

namespace {

// With an object base, URLs name a plain file server over the data folder: the path is where the
// service itself keeps (and looks for) the object, with nothing a file server would decode.
TEST(ObjectBase, SignedUrlsNameTheDataFolderPaths) {
  kwd_test_service::Options options;
  options.object_base = "http://127.0.0.1:8081";
  // Started here and not through the fixture, because the base has to be in the options at start.
  auto svc = TestService::start(options);
  const std::string url = svc->signed_url("PUT", "user-1/a b");
  // The slash becomes ~2F and the space ~20. Searching backwards from position 0 matches just the
  // prefix, so the query after '?' is left open.
  EXPECT_EQ(url.rfind("http://127.0.0.1:8081/objects/o_user-1~2Fa~20b?", 0), 0u) << url;
  EXPECT_EQ(svc->object_path("user-1/a b").filename(), "o_user-1~2Fa~20b");
}

}  // namespace
