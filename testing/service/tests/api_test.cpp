// The storage API as the native side uses it: accounts, uploads, multipart, folders, backups.
#include "kwd_test_service/service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

namespace {

using kwd_test_service::TestService;
using nlohmann::json;

std::string target_of(const std::string& url) {
  // The search for the path starts three characters past the scheme's end, so the two slashes of
  // "://" are not taken for it.
  auto scheme_end = url.find("://");
  return url.substr(url.find('/', scheme_end + 3));
}

// Members are built in the order written: the account and the client's port both need the started
// service, so svc must stay first. They are destroyed in reverse, the client before the service it
// talks to.
class ApiTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestService> svc = TestService::start();
  kwd_test_service::Account acc = svc->add_account("tok");
  std::unique_ptr<httplib::Client> client = std::make_unique<httplib::Client>("127.0.0.1", svc->port());
  httplib::Headers auth{{"Authorization", "Bearer tok"}};

  // Puts "/api" before the path, sends the body with the token and returns the parsed reply. It
  // uses EXPECT because gtest's ASSERT macros need a function that returns void; a failed call
  // therefore marks the test as failed but lets it run on with the value returned here.
  json post(const std::string& path, const std::string& body, int expected = 200) {
    auto res = client->Post(("/api" + path).c_str(), auth, body, "application/json");
    EXPECT_TRUE(res);
    // With no answer there is no status or body to read, so the caller gets a null json.
    if (!res) return {};
    EXPECT_EQ(res->status, expected) << path << ": " << res->body;
    // The false turns off parse exceptions: a reply that is not JSON gives a discarded value
    // instead of ending the test with a throw.
    return json::parse(res->body, nullptr, false);
  }
};

TEST_F(ApiTest, TokenRulesAnswerJsonMessages) {
  // The second argument makes an account whose token is known but whose holder is not verified,
  // which is what separates 403 from 401 in the table.
  svc->add_account("unverified", false);
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", {}, 401},
      {"unknown token", {{"Authorization", "Bearer nope"}}, 401},
      {"not a bearer", {{"Authorization", "tok"}}, 401},
      {"empty bearer", {{"Authorization", "Bearer "}}, 401},
      {"unverified", {{"Authorization", "Bearer unverified"}}, 403},
      {"good", {{"Authorization", "Bearer tok"}}, 200},
  };
  for (const auto& c : cases) {
    auto res = client->Get("/api/storage/browse", c.headers);
    // ASSERT rather than EXPECT, since the next line dereferences the result.
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    auto body = json::parse(res->body, nullptr, false);
    // The error replies must be JSON objects with a message; the good case answers a listing, so
    // it is left out of this check.
    if (c.status != 200) {
      EXPECT_TRUE(body.contains("message")) << c.what;
    }
  }
}

TEST_F(ApiTest, SingleUploadAndDownloadRoundTrip) {
  std::string folder = svc->add_folder("tok", "", "Docs");
  // Written out as text rather than dumped from a json object, because the log is later compared
  // with exactly these characters.
  const std::string body = R"({"folderId":")" + folder + R"(","mimeType":"text/plain","name":"a.txt","size":5})";
  json up = post("/storage/upload-url", body);
  ASSERT_TRUE(up.contains("key") && up.contains("url"));
  // No headers are passed, so the signed address alone has to admit the request. "hello" is the
  // five bytes announced as size above.
  auto put = client->Put(target_of(up["url"]), "hello", "text/plain");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  // The file comes into being here: the key ties the bytes already sent to a folder and a name,
  // and the reply carries the new file's id.
  json done = post("/storage/confirm", json{{"folderId", folder}, {"key", up["key"]}, {"name", "a.txt"}}.dump());
  ASSERT_TRUE(done["id"].is_string());
  std::string id = done["id"];
  EXPECT_EQ(svc->file_content(id), "hello");
  EXPECT_EQ(svc->file(id)->folder_id, folder);

  // The log keeps the body byte for byte and the object PUT without Authorization.
  auto logged = svc->requests_for("POST", "/api/storage/upload-url");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].body, body);
  EXPECT_EQ(logged[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(logged[0].header("content-type"), "application/json");
  // The PUT's path holds a signed address, so its entry is found by method instead of by a fixed
  // path.
  for (const auto& r : svc->requests()) {
    if (r.method == "PUT") {
      EXPECT_FALSE(r.has_header("authorization"));
      EXPECT_EQ(r.body_size, 5u);
    }
  }

  // Downloading takes two requests as well: this one, with the token, answers a signed address,
  // and the second fetches the bytes from it without a token.
  auto link = client->Get(("/api/storage/files/" + id + "/download-url").c_str(), auth);
  ASSERT_TRUE(link);
  auto url = json::parse(link->body)["url"].get<std::string>();
  auto got = client->Get(target_of(url));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "hello");
  EXPECT_EQ(got->get_header_value("Content-Length"), "5");
}

TEST_F(ApiTest, ConfirmWithoutUploadedObjectFails) {
  json up = post("/storage/upload-url", R"({"folderId":null,"mimeType":"text/plain","name":"a","size":1})");
  // The key was handed out but nothing was PUT under it, so the answer is 409.
  post("/storage/confirm", json{{"folderId", nullptr}, {"key", up["key"]}, {"name", "a"}}.dump(), 409);
  // A key that this account was never given is answered 404, which sets it apart from the known
  // key with no bytes.
  post("/storage/confirm", R"({"folderId":null,"key":"someone/else","name":"a"})", 404);
}

TEST_F(ApiTest, MultipartAssemblesPartsInOrder) {
  // The fixture's service runs with default options, so the test starts another with parts of 1
  // MiB to get several parts from a small file.
  kwd_test_service::Options opts;
  opts.part_size = 1024 * 1024;
  // The old client is bound to the old service's port, so it goes first and a new one is made once
  // the new port is known. The account has to be added again too, as the new service starts
  // without it.
  client.reset();
  svc = TestService::start(opts);
  svc->add_account("tok");
  client = std::make_unique<httplib::Client>("127.0.0.1", svc->port());

  // Three full parts and 100 bytes over, so the expected count is 4 and the last part is a short
  // one.
  std::string content(3 * 1024 * 1024 + 100, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  json created = post("/storage/multipart/create", json{{"folderId", nullptr},
                                                        {"mimeType", "application/octet-stream"},
                                                        {"name", "big.bin"},
                                                        {"size", content.size()}}
                                                       .dump());
  ASSERT_EQ(created["partCount"], 4);
  ASSERT_EQ(created["partSize"], 1024 * 1024);
  // Key and upload id together name the upload in the status, sign and complete requests, so they
  // are kept as a base that each request copies and extends.
  json ids{{"key", created["key"]}, {"uploadId", created["uploadId"]}};
  EXPECT_EQ(post("/storage/multipart/status", ids.dump())["parts"], json::array());

  // Parts sent out of order; status reports what is stored.
  for (int n : {3, 1, 4, 2}) {
    json req = ids;
    req["partNumbers"] = json::array({n});
    json signed_parts = post("/storage/multipart/sign", req.dump());
    ASSERT_EQ(signed_parts["urls"].size(), 1u);
    EXPECT_EQ(signed_parts["urls"][0]["partNumber"], n);
    // Part numbers start at 1: part 3 begins at offset 2 * 1048576 = 2097152.
    size_t off = static_cast<size_t>(n - 1) * 1024 * 1024;
    // substr stops at the end of the content, so part 4 comes out as the remaining 100 bytes.
    auto part = content.substr(off, 1024 * 1024);
    auto res = client->Put(target_of(signed_parts["urls"][0]["url"]), part, "application/octet-stream");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // Part 1 is the second one sent, after part 3, so the status must list both and in ascending
    // order, not in the order of arrival.
    if (n == 1) {
      EXPECT_EQ(post("/storage/multipart/status", ids.dump())["parts"], json::array({1, 3}));
    }
  }
  json fin = ids;
  fin["folderId"] = nullptr;
  fin["name"] = "big.bin";
  json file = post("/storage/multipart/complete", fin.dump());
  ASSERT_TRUE(file["id"].is_string());
  EXPECT_EQ(file["size"], content.size());
  // The whole content is compared, so a part that is dropped, cut short or joined twice shows up
  // here.
  EXPECT_EQ(svc->file_content(file["id"]), content);
}

TEST_F(ApiTest, StorageLimitRefusesUploadsPastIt) {
  // The account holds 60 bytes of 100. A further 41 would make 101 and is refused; 40 makes
  // exactly 100 and is accepted, so the limit itself may be reached.
  svc->add_file("tok", "", "held.bin", std::string(60, 'h'));
  svc->set_storage_limit("tok", 100);
  json refused = post("/storage/upload-url", R"({"folderId":null,"mimeType":"x/y","name":"n","size":41})", 413);
  EXPECT_NE(refused["message"].get<std::string>().find("exceeded"), std::string::npos);
  // The multipart way in has to apply the same limit, or large files could pass it.
  post("/storage/multipart/create", R"({"folderId":null,"mimeType":"x/y","name":"n","size":41})", 413);
  // This also shows that the two refused requests reserved no room.
  post("/storage/upload-url", R"({"folderId":null,"mimeType":"x/y","name":"n","size":40})");
}

TEST_F(ApiTest, MultipartCompleteRefusesMissingParts) {
  // 20u << 20 is 20 MiB. The upload is opened but no part is sent.
  json created = post("/storage/multipart/create",
                      json{{"folderId", nullptr}, {"mimeType", "x/y"}, {"name", "n"}, {"size", 20u << 20}}.dump());
  json fin{{"folderId", nullptr}, {"key", created["key"]}, {"name", "n"}, {"uploadId", created["uploadId"]}};
  post("/storage/multipart/complete", fin.dump(), 400);
  // A refused completion must not leave a half-made file in the account.
  EXPECT_TRUE(svc->files("tok").empty());
}

TEST_F(ApiTest, BrowseAndCreateFolders) {
  // With no folderId the listing is of the top, which has no folder record of its own: the field
  // is null.
  json top = json::parse(client->Get("/api/storage/browse", auth)->body);
  EXPECT_TRUE(top["folder"].is_null());
  EXPECT_EQ(top["folders"], json::array());
  json made = post("/storage/folders", R"({"name":"Photos","parentId":null})", 201);
  std::string photos = made["id"];
  // Made inside Photos, so it must appear in that folder's listing and not at the top, where the
  // count stays at one.
  post("/storage/folders", json{{"name", "2024"}, {"parentId", photos}}.dump(), 201);
  top = json::parse(client->Get("/api/storage/browse", auth)->body);
  ASSERT_EQ(top["folders"].size(), 1u);
  EXPECT_EQ(top["folders"][0]["name"], "Photos");
  json inner = json::parse(client->Get(("/api/storage/browse?folderId=" + photos).c_str(), auth)->body);
  EXPECT_EQ(inner["folder"]["id"], photos);
  ASSERT_EQ(inner["folders"].size(), 1u);
  EXPECT_EQ(inner["folders"][0]["name"], "2024");
  EXPECT_EQ(inner["breadcrumb"].size(), 1u);
  // Another account's folder is not visible.
  svc->add_account("other");
  // The answer is 404, the same as for an unknown id, so the other account does not learn that the
  // folder exists.
  auto res = client->Get(("/api/storage/browse?folderId=" + photos).c_str(),
                         httplib::Headers{{"Authorization", "Bearer other"}});
  EXPECT_EQ(res->status, 404);
}

TEST_F(ApiTest, NothingGoesIntoAFolderThatIsGoneOrInTheTrash) {
  const std::string live = svc->add_folder("tok", "", "Live");
  const std::string binned = svc->add_folder("tok", "", "Binned");
  // Added while its parent is still live. Only the parent is deleted next, so the refusal for this
  // one has to come from looking at the folders above it.
  const std::string below = svc->add_folder("tok", binned, "Below");
  ASSERT_EQ(client->Delete(("/api/storage/folders/" + binned).c_str(), auth)->status, 200);
  svc->add_account("other");
  const std::string foreign = svc->add_folder("other", "", "Theirs");
  struct Case {
    const char* what;
    json folder;
    int status;
  } cases[] = {
      {"the top", nullptr, 200},
      {"a live folder", live, 200},
      {"an unknown id", "fold-404", 404},
      {"another account's folder", foreign, 404},
      {"a folder in the Trash", binned, 404},
      {"a folder below one in the Trash", below, 404},
  };
  // Each folder is tried by the three ways of putting something in it, which must agree on whether
  // it can be used.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Making a folder succeeds with 201 where the two upload calls succeed with 200; a refusal is
    // 404 for all three.
    const int created = c.status == 200 ? 201 : 404;
    post("/storage/upload-url", json{{"folderId", c.folder}, {"name", "n"}, {"size", 1}}.dump(), c.status);
    post("/storage/multipart/create", json{{"folderId", c.folder}, {"name", "n"}, {"size", 20u << 20}}.dump(),
         c.status);
    post("/storage/folders", json{{"name", "sub"}, {"parentId", c.folder}}.dump(), created);
  }
  // Bytes already sent to a folder that went to the Trash meanwhile are not made a file there.
  json target = post("/storage/upload-url", json{{"folderId", live}, {"name", "late"}, {"size", 1}}.dump());
  ASSERT_EQ(client->Put(target_of(target["url"]).c_str(), "x", "text/plain")->status, 200);
  ASSERT_EQ(client->Delete(("/api/storage/folders/" + live).c_str(), auth)->status, 200);
  // The folder was live when the address was given out, so the confirm has to check it again.
  post("/storage/confirm", json{{"folderId", live}, {"key", target["key"]}, {"name", "late"}}.dump(), 404);
  EXPECT_TRUE(svc->files("tok").empty());
}

TEST_F(ApiTest, BackupHaveAnswersRecordedHashes) {
  std::string id = svc->add_file("tok", "", "a.bin", "abc");
  std::string hash(64, 'a');
  // Asked before anything is recorded, so that the later hit is known to come from the recording.
  EXPECT_EQ(post("/storage/backup/have", json{{"keys", {hash}}}.dump())["have"], json::array());
  post("/storage/files/" + id + "/dedup-key", json{{"key", hash}}.dump());
  EXPECT_EQ(svc->file(id)->dedup_key, hash);
  EXPECT_EQ(post("/storage/backup/have", json{{"keys", {hash}}}.dump())["have"], json::array({hash}));
  // Records a hash for the account directly, with no file named. Of the two keys asked for next,
  // only "b" is known, so "c" is left out of the answer.
  svc->add_content_hash("tok", "b");
  EXPECT_EQ(post("/storage/backup/have", R"({"keys":["b","c"]})")["have"], json::array({"b"}));
}

TEST_F(ApiTest, ReplaceKeepsIdAndAddsVersion) {
  std::string id = svc->add_file("tok", "", "a.txt", "old", "text/plain");
  json up = post("/storage/files/" + id + "/replace-url", R"({"mimeType":"text/plain","size":3})");
  ASSERT_EQ(client->Put(target_of(up["url"]), "new", "text/plain")->status, 200);
  // Until this call the new bytes are only an object in the store; confirming makes them the
  // content of the same file id, and the version goes to 2.
  post("/storage/files/" + id + "/replace-confirm", json{{"key", up["key"]}}.dump());
  EXPECT_EQ(svc->file_content(id), "new");
  EXPECT_EQ(svc->file(id)->version, 2);
}

TEST_F(ApiTest, TelemetryNeedsNoToken) {
  const std::string ping =
      R"({"app":"drive","appVersion":"1.1.7","arch":"x86_64","installId":"x","os":"macos","osVersion":""})";
  auto res = client->Post("/api/public/telemetry/ping", ping, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto logged = svc->requests_for("POST", "/api/public/telemetry/ping");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].body, ping);
  // The request was sent without the fixture's headers, and the log confirms that the 200 did not
  // depend on a token.
  EXPECT_FALSE(logged[0].has_header("authorization"));
}

TEST_F(ApiTest, FolderArchiveIsAZip) {
  std::string folder = svc->add_folder("tok", "", "F");
  svc->add_file("tok", folder, "a.txt", "alpha");
  auto res = client->Get(("/api/storage/folders/" + folder + "/download").c_str(), auth);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  ASSERT_GE(res->body.size(), 4u);
  // These four bytes open a ZIP local file header. The length is given so the string is built from
  // exactly four bytes.
  EXPECT_EQ(res->body.substr(0, 4), std::string("PK\x03\x04", 4));
  // The text can be found as it is only because the archive stores the entry uncompressed.
  EXPECT_NE(res->body.find("alpha"), std::string::npos);
}

}  // namespace
