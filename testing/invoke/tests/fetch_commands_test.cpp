// The generic fetch commands through the headless runner against the local test service: the
// requests they send, and what they leave on disk.
#include "fixture.hpp"
#include "temp_files.hpp"

namespace kwd_invoke::testing {
namespace {

using FetchCommands = ServiceFixture;

// Builds a download_authed_to call. The body has three forms: a JSON null is passed as "body":
// null, a text is passed as it is, and a discarded value leaves the key out altogether.
Json authed(const std::string& path, const std::string& method, const Json& body, const fs::path& dest) {
  Json args = {{"token", TOKEN}, {"path", path}, {"method", method}, {"destPath", dest.string()}};
  if (!body.is_discarded()) args["body"] = body;
  return call("download_authed_to", args);
}
// A discarded value differs from null, which lets a case tell a missing "body" from a null one.
const Json ABSENT = Json(Json::value_t::discarded);

TEST_F(FetchCommands, ApiPathGetCarriesTheTokenAndSavesTheBody) {
  const std::string folder = svc->add_folder(TOKEN, "", "Zipped");
  svc->add_file(TOKEN, folder, "inside.txt", "hello");
  const auto dest = tmp.path() / "folder.zip";
  auto out = run({authed("/storage/folders/" + folder + "/download", "GET", nullptr, dest)}, options());
  // value() throws when the runner printed no answer for call 1, so the test fails here instead of
  // going on with an empty answer.
  auto answer = out.answer(1).value();
  ASSERT_TRUE(answer.contains("ok")) << dump_output(out);
  // Success carries no value: the whole answer is {"id": 1, "ok": null}.
  EXPECT_TRUE(answer["ok"].is_null());
  auto sent = svc->requests_for("GET", "/api/storage/folders/" + folder + "/download");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), std::string("Bearer ") + TOKEN);
  EXPECT_TRUE(sent[0].body.empty());
  const std::string zip = read_file(dest);
  // A zip file with entries starts with "PK"; the remaining bytes are left open, so the test does
  // not depend on how the service packs the folder.
  EXPECT_EQ(zip.substr(0, 2), "PK");
  EXPECT_TRUE(kwd_test::temp_files_beside(dest, "part").empty());
  // Unlike transfers that report their progress, this command must finish without a single
  // xfer-progress event.
  EXPECT_TRUE(out.events("xfer-progress").empty());
}

TEST_F(FetchCommands, PostSendsTheBodyUnchangedAsJson) {
  const std::string a = svc->add_file(TOKEN, "", "a.txt", "A");
  const std::string body = R"({ "ids" : [")" + a + R"("] })";  // spacing kept: not re-encoded
  const auto dest = tmp.path() / "sel.zip";
  auto out = run({authed("/storage/files/download-zip", "POST", body, dest)}, options());
  ASSERT_TRUE(out.answer(1).value().contains("ok")) << dump_output(out);
  auto sent = svc->requests_for("POST", "/api/storage/files/download-zip");
  ASSERT_EQ(sent.size(), 1u);
  // Compared byte for byte: had the text been parsed and dumped again on its way, it would arrive
  // as {"ids":["..."]} without the spaces and fail here.
  EXPECT_EQ(sent[0].body, body);
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("authorization"), std::string("Bearer ") + TOKEN);
  EXPECT_EQ(read_file(dest).substr(0, 2), "PK");
}

// Pins down how the method is read. "Post" and "post" count as POST, and a null or missing body is
// then sent as {}. The other methods listed, HEAD, DELETE, PUT and the empty text among them, go
// out as GET, and a body given with them is dropped.
TEST_F(FetchCommands, MethodLetterCaseBodyDefaultAndAbsoluteUrls) {
  // Every path below answers 200 with a small body.
  for (int i = 0; i < 8; ++i) {
    // Each case has a path of its own, /ext/m0 to /ext/m7, so its request can be looked up
    // separately although one runner gets all the calls. The 8 has to grow with the table below.
    svc->inject({.path = "/ext/m" + std::to_string(i),
                 .action = ts::fault::Status{200, "body" + std::to_string(i), "text/plain"},
                 .count = 0});
  }
  const std::string base = svc->base_url();
  struct Case {
    std::string method;
    Json body;
    std::string sent_method;
    std::string sent_body;
  };
  const std::vector<Case> cases = {
      {"Post", nullptr, "POST", "{}"}, {"post", ABSENT, "POST", "{}"}, {"POST", "[1]", "POST", "[1]"},
      {"get", "[1]", "GET", ""},       {"HEAD", nullptr, "GET", ""},   {"", nullptr, "GET", ""},
      {"DELETE", "x", "GET", ""},      {"PUT", ABSENT, "GET", ""},
  };
  std::vector<Json> calls;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    calls.push_back(authed(base + "/ext/m" + std::to_string(i), cases[i].method, cases[i].body,
                           tmp.path() / ("m" + std::to_string(i))));
  }
  auto out = run(calls, options());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Answers are found by id, not by position, so the order in which the fetches finish does not
    // matter; the case at index 0 has id 1.
    ASSERT_TRUE(out.answer(static_cast<long>(i) + 1).value().contains("ok")) << dump_output(out);
    auto sent = svc->requests_for(c.sent_method, "/ext/m" + std::to_string(i));
    // The lookup uses the expected method, so a request sent with another one gives a count of 0
    // here.
    ASSERT_EQ(sent.size(), 1u) << "method " << c.method;
    EXPECT_EQ(sent[0].body, c.sent_body) << "method " << c.method;
    // An absolute URL never gets the token.
    EXPECT_FALSE(sent[0].has_header("authorization")) << "method " << c.method;
    if (c.sent_method == "POST") {
      EXPECT_EQ(sent[0].header("content-type"), "application/json");
    }
    // The body carries the number of its path: "body3" in file m3 shows that no two downloads were
    // mixed up.
    EXPECT_EQ(read_file(tmp.path() / ("m" + std::to_string(i))), "body" + std::to_string(i));
  }
}

// No slash is put between the API base and the path: a base ending in /api and "storage/x" give
// /apistorage/x. The call fails, but the request is sent, and with the token, because the path is
// not an absolute address.
TEST_F(FetchCommands, PathWithoutLeadingSlashIsAppendedAsIs) {
  const auto dest = tmp.path() / "x";
  auto out = run({authed("storage/x", "GET", nullptr, dest)}, options());
  EXPECT_TRUE(out.answer(1).value().contains("err")) << dump_output(out);
  auto sent = svc->requests_for("GET", "/apistorage/x");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), std::string("Bearer ") + TOKEN);
}

// The destination does not exist beforehand, so a failed fetch must leave neither the file itself
// nor a part file. An error page must not be saved as if it were the download.
TEST_F(FetchCommands, ErrorStatusWritesNothing) {
  svc->inject({.path = "/api/storage/folders/NOPE/download", .action = ts::fault::Status{404, "{}"}});
  const auto dest = tmp.path() / "never.zip";
  auto out = run({authed("/storage/folders/NOPE/download", "GET", nullptr, dest)}, options());
  auto answer = out.answer(1).value();
  ASSERT_TRUE(answer.contains("err")) << dump_output(out);
  // Only the number is looked for, which leaves the wording around it free to change.
  EXPECT_NE(answer["err"].get<std::string>().find("404"), std::string::npos) << answer.dump();
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(kwd_test::temp_files_beside(dest, "part").empty());
}

// The destination's folder is not checked up front: the service still sees one request, and only
// then does the call fail, with the system's text for ENOENT. The last check shows that the
// missing folders are not created either.
TEST_F(FetchCommands, MissingFolderIsAnsweredAfterTheRequest) {
  svc->inject({.path = "/ext/file", .action = ts::fault::Status{200, "data", "text/plain"}});
  const auto dest = tmp.path() / "no" / "such" / "dir" / "f";
  auto out = run({authed(svc->base_url() + "/ext/file", "GET", nullptr, dest)}, options());
  auto answer = out.answer(1).value();
  ASSERT_TRUE(answer.contains("err")) << dump_output(out);
  EXPECT_EQ(answer["err"], "No such file or directory");
  EXPECT_EQ(svc->requests_for("GET", "/ext/file").size(), 1u);
  EXPECT_FALSE(fs::exists(dest.parent_path()));
}

TEST_F(FetchCommands, AnEntryNamedLikeThePartFileIsNeverWrittenThrough) {
  const std::string folder = svc->add_folder(TOKEN, "", "F");
  svc->add_file(TOKEN, folder, "a.txt", "a");
  const auto dest = tmp.path() / "f.zip";
  const auto target = tmp.path() / "elsewhere.txt";
  write_file(dest, "previous download");
  write_file(target, "not to be touched");
  fs::create_symlink(target, dest.string() + ".part");
  auto out = run({authed("/storage/folders/" + folder + "/download", "get", nullptr, dest)}, options());
  ASSERT_TRUE(out.answer(1).value().contains("ok")) << dump_output(out);
  EXPECT_EQ(read_file(dest).substr(0, 2), "PK");
  EXPECT_FALSE(fs::is_symlink(dest));
  EXPECT_EQ(read_file(target), "not to be touched");
  EXPECT_TRUE(kwd_test::temp_files_beside(dest, "part").empty());
}

// The object has 300,000 bytes and the reply breaks off after 10,000, so the fetch fails with data
// already received. The old text can survive only if the destination is not replaced before the
// body is complete.
TEST_F(FetchCommands, BrokenBodyLeavesTheOldDestinationAndNoPartFile) {
  const std::string id = svc->add_file(TOKEN, "", "big.bin", pattern_bytes(300'000));
  const std::string url = svc->signed_url("GET", svc->file(id).value().key);
  // The key in the object's address is made by the service, so the fault is set on the prefix
  // /obj/ rather than on one exact path.
  svc->inject(
      {.method = "GET", .path = "/obj/", .match = ts::PathMatch::Prefix, .action = ts::fault::CutBodyAfter{10'000}});
  const auto dest = tmp.path() / "big.bin";
  write_file(dest, "keep me");
  auto out =
      run({call("download_with_headers_to", {{"url", url}, {"headers", Json::object()}, {"destPath", dest.string()}})},
          options());
  ASSERT_TRUE(out.answer(1).value().contains("err")) << dump_output(out);
  EXPECT_EQ(read_file(dest), "keep me");
  EXPECT_TRUE(kwd_test::temp_files_beside(dest, "part").empty());
  // Tried once: no retry of a generic fetch.
  EXPECT_EQ(svc->requests_for("GET", "/obj/" + svc->file(id).value().key).size(), 1u);
}

// One run makes three calls to the same address: one with plain headers, one whose header value
// holds a line break, and one whose header value is a number. Only the first may reach the
// service; the other two must be answered with an error.
TEST_F(FetchCommands, HeadersAreSentAsGivenAndNothingElse) {
  const std::string id = svc->add_file(TOKEN, "", "h.bin", "header test");
  const std::string url = svc->signed_url("GET", svc->file(id).value().key);
  const auto dest = tmp.path() / "h.bin";
  auto out =
      run({call("download_with_headers_to",
                {{"url", url}, {"headers", {{"X-Trace", "abc 1"}, {"Accept", "*/*"}}}, {"destPath", dest.string()}}),
           call("download_with_headers_to", {{"url", url},
                                             {"headers", {{"X-Evil", "a\r\nAuthorization: Bearer stolen"}}},
                                             {"destPath", (tmp.path() / "evil").string()}}),
           call("download_with_headers_to", {{"url", url}, {"headers", {{"X-A", 1}}}, {"destPath", dest.string()}})},
          options());
  ASSERT_TRUE(out.answer(1).value().contains("ok")) << dump_output(out);
  // The third call names this same destination, so the check also shows that its refusal left the
  // saved file alone.
  EXPECT_EQ(read_file(dest), "header test");
  auto sent = svc->requests_for("GET", "/obj/" + svc->file(id).value().key);
  // As the calls share one address, a count of one covers the third call as well as the second.
  ASSERT_EQ(sent.size(), 1u);  // the smuggling attempt was never sent
  EXPECT_EQ(sent[0].header("x-trace"), "abc 1");
  EXPECT_EQ(sent[0].header("accept"), "*/*");
  EXPECT_FALSE(sent[0].has_header("authorization"));
  EXPECT_TRUE(out.answer(2).value().contains("err"));
  EXPECT_FALSE(fs::exists(tmp.path() / "evil"));
  auto third = out.answer(3).value();
  ASSERT_TRUE(third.contains("err"));
  // The error has to name the argument at fault, so that the caller can tell it from a failed
  // download.
  EXPECT_NE(third["err"].get<std::string>().find("`headers`"), std::string::npos);
}

// The generic fetches' fault table: each call is tried once (no retries), answers the failure's
// text, and leaves the destination as it was and no ".part" file beside it.
TEST_F(FetchCommands, FaultTable) {
  // A body the service streams whole, from its object store (a pre-signed, absolute address).
  const std::string object_id = svc->add_file(TOKEN, "", "big.bin", std::string(50'000, 'z'));
  // The signed address is absolute, so it goes into the call as it is, while the path on the next
  // line is what the service matches faults and requests against.
  const std::string object_url = svc->signed_url("GET", svc->file(object_id).value().key);
  const std::string object_path = "/obj/" + svc->file(object_id).value().key;
  struct Row {
    std::string name;
    std::string path;  // API path of the call (the fault sits on "/api" + path), or an address
    std::optional<ts::FaultAction> fault;
    std::string answer;  // "ok", or text the error must contain
    std::string saved;   // the destination afterwards
  };
  using ts::fault::Status;
  // No two rows share a path, so the faults stay apart and each request can be counted by itself.
  // The first row has no fault, because its address leads past the service and the connection
  // itself is expected to fail. The stalled row depends on the stall timeout set below.
  const Row rows[] = {
      {"refused", "http://127.0.0.1:1/x", std::nullopt, "connect", "old"},
      {"reset before the reply", "/storage/folders/A/download", ts::fault::CloseBeforeReply{}, "Empty reply", "old"},
      {"reset mid-body", object_url, ts::fault::CutBodyAfter{100}, "transfer closed", "old"},
      {"503", "/storage/folders/B/download", Status{503, "{}"}, "HTTP status 503", "old"},
      {"401", "/storage/folders/C/download", Status{401, "{}"}, "HTTP status 401", "old"},
      {"403", "/storage/folders/D/download", Status{403, "{}"}, "HTTP status 403", "old"},
      {"404", "/storage/folders/E/download", Status{404, "{}"}, "HTTP status 404", "old"},
      {"413 quota", "/storage/folders/F/download", Status{413, R"({"message":"quota exceeded"})"}, "HTTP status 413",
       "old"},
      {"507 quota", "/storage/folders/G/download", Status{507, R"({"message":"quota exceeded"})"}, "HTTP status 507",
       "old"},
      // What the service sends is saved as it is: these fetches never read it.
      {"not JSON", "/storage/folders/H/download", Status{200, "<html>x</html>", "text/html"}, "ok", "<html>x</html>"},
      {"JSON missing a key", "/storage/folders/I/download", Status{200, "{}"}, "ok", "{}"},
      {"stalled", "/storage/folders/J/download", ts::fault::Delay{std::chrono::seconds(6)}, "no byte moved for 3 s",
       "old"},
  };
  std::vector<Json> calls;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    // Faults are matched by the path the service sees: /storage/folders/B/download becomes
    // /api/storage/folders/B/download, and the object's address is replaced by its path. The
    // refused row also gets the object's path here, but without a fault the value is not used.
    const std::string fault_path = row.path.starts_with("/") ? "/api" + row.path : object_path;
    if (row.fault) svc->inject({.method = "GET", .path = fault_path, .action = *row.fault});
    const auto dest = tmp.path() / ("dest-" + std::to_string(i));
    // Each destination starts out as "old", so a failed row shows that the file was kept and a
    // successful one that it was replaced.
    write_file(dest, "old");
    calls.push_back(authed(row.path, "GET", nullptr, dest));
  }
  Options o = options();
  // The limit has to stay below the 6 seconds by which the stalled row's reply is delayed, or the
  // reply would arrive in time. The 3 also appears in that row's expected text, so the two change
  // together.
  o.env.emplace_back("KORVANE_STALL_TIMEOUT_S", "3");
  auto out = run(calls, o);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const Json answer = out.answer(static_cast<long>(i + 1)).value();
    if (row.answer == "ok") {
      EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    } else {
      // The test must stop here when the key is missing: answer is const, and reading an absent
      // key of a const object with [] is undefined.
      ASSERT_TRUE(answer.contains("err")) << answer.dump();
      EXPECT_NE(answer["err"].get<std::string>().find(row.answer), std::string::npos) << answer.dump();
    }
    const auto dest = tmp.path() / ("dest-" + std::to_string(i));
    EXPECT_EQ(read_file(dest), row.saved);
    EXPECT_TRUE(kwd_test::temp_files_beside(dest, "part").empty());
    // The refused row never reaches the service, so it has no request to count.
    if (row.fault) {
      const std::string fault_path = row.path.starts_with("/") ? "/api" + row.path : object_path;
      EXPECT_EQ(svc->requests_for("GET", fault_path).size(), 1u) << "tried once";
    }
  }
}

}  // namespace
}  // namespace kwd_invoke::testing
