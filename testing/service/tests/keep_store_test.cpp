// A service that keeps its store in its data folder: what one run made, the next run finds (every
// listing and the usage as they were, also after the program was killed while it saved); the demo
// account is not seeded twice; an unreadable kept store stops the start instead of being replaced.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "kwd_test_service/service.hpp"

namespace {

using namespace kwd_test_service;
using nlohmann::json;

// Starts the service several times on one data folder and checks what the later run finds there.
// Most runs live inside the test process and end when their scope does; where a run has to die in
// the middle of a write, the built program is started as a child process and killed. Each test
// works in a temporary folder of its own, which the type below makes on construction and removes
// with its contents on destruction. It is declared first in each test, so it outlives the services
// that use it.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    // mkdtemp replaces the six X characters in place with a unique ending, so it needs a writable
    // string and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "kwd-keep-store-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The overload with an error code does not throw when something cannot be removed, which
    // matters in a destructor.
    std::filesystem::remove_all(path, ec);
  }
};

// The options shared by the runs that keep their store. A second run finds the first one's work
// only if it gets the same folder and keep_store again.
Options kept(const std::filesystem::path& dir) { return {.demo = true, .data_dir = dir, .keep_store = true}; }

httplib::Headers demo_auth() { return {{"Authorization", "Bearer " + std::string(demo_token)}}; }

// Opens a new client for each call, so it works for a service in this process and for the child
// program alike: all it needs is the port. Returns a null json when there was no answer.
json demo_get(std::uint16_t port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/api" + path, demo_auth());
  EXPECT_TRUE(res && res->status == 200) << path << ": " << (res ? res->body : httplib::to_string(res.error()));
  return res ? json::parse(res->body, nullptr, false) : json();
}

json demo_send(std::uint16_t port, const std::string& method, const std::string& path, const json& body) {
  httplib::Client client("127.0.0.1", port);
  httplib::Request req;
  req.method = method;
  // Admin paths are used as they are, while the others get "/api" in front, so one helper serves
  // both.
  req.path = path.starts_with("/__admin/") ? path : "/api" + path;
  req.headers = demo_auth();
  req.body = body.dump();
  req.set_header("Content-Type", "application/json");
  // A request built by hand can carry any method, and a body with DELETE as well.
  auto res = client.send(req);
  // The integer division accepts the whole 2xx range, as some calls answer 200 and others 201.
  EXPECT_TRUE(res && res->status / 100 == 2) << method << " " << path << ": " << (res ? res->body : "no answer");
  return res ? json::parse(res->body, nullptr, false) : json();
}

// Takes the first item with that name. If none has it the result is empty, and paths built from it
// then name no item.
std::string id_named(const json& items, const std::string& name) {
  for (const json& item : items) {
    if (item.value("name", "") == name) return item.value("id", "");
  }
  return {};
}

// Pre-signed addresses carry their own expiry time, so they differ from one answer to the next.
void drop_addresses(json& j) {
  // Erasing a key that is absent does nothing, so objects without addresses pass through
  // unchanged.
  if (j.is_object()) {
    j.erase("thumbUrl");
    j.erase("url");
  }
  // Objects and arrays are both walked, so addresses nested at any depth are removed as well.
  if (j.is_structured()) {
    for (json& child : j) drop_addresses(child);
  }
}

json top_folder_names(TestService& svc) {
  httplib::Client client("127.0.0.1", svc.port());
  auto res = client.Get("/api/storage/browse", demo_auth());
  EXPECT_TRUE(res && res->status == 200);
  if (!res) return {};
  const json listing = json::parse(res->body);
  json names = json::array();
  // Keeps the order of the listing, so comparing two results also compares the order of the
  // folders.
  for (const json& f : listing["folders"]) names.push_back(f["name"]);
  return names;
}

TEST(KeepStore, WhatOneRunMadeTheNextRunFinds) {
  TempFolder dir;
  json before;
  {
    // The service lives only in this block. It has to be gone before the next one starts on the
    // same folder, or the second would not be reading what a finished run left.
    auto svc = TestService::start(kept(dir.path));
    httplib::Client client("127.0.0.1", svc->port());
    auto made = client.Post("/api/storage/folders", demo_auth(), R"({"name":"Kept between runs"})", "application/json");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201) << made->body;
    // Read after the new folder was made, so the comparison below includes it.
    before = top_folder_names(*svc);
  }
  auto again = TestService::start(kept(dir.path));
  const json after = top_folder_names(*again);
  EXPECT_EQ(after, before);
  EXPECT_NE(std::find(after.begin(), after.end(), "Kept between runs"), after.end());
  // The demo account was found, not seeded again beside itself.
  std::size_t kept_count = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const json& name : after) kept_count += name == "Kept between runs";
  EXPECT_EQ(kept_count, 1u);
}

TEST(KeepStore, EveryListingAndTheUsageAreAsTheyWereAfterARestart) {
  TempFolder dir;
  std::vector<std::string> paths;
  std::map<std::string, json> before;
  {
    auto svc = TestService::start(kept(dir.path));
    const std::uint16_t port = svc->port();
    // A user's own work on top of the demo account: a file at the top, starred, a shared folder with
    // a person invited, a file in the Trash.
    const json top = demo_get(port, "/storage/browse");
    // Ids are looked up by name in the seeded demo account, as later paths need the id.
    const std::string docs = id_named(top["folders"], "Documents");
    const std::string uploaded =
        demo_send(port, "POST", "/__admin/files",
                  {{"token", demo_token}, {"name", "Uploaded at the top.txt"}, {"content", "kept"}})["id"];
    demo_send(port, "PATCH", "/storage/files/" + uploaded + "/star", {{"starred", true}});
    demo_send(port, "POST", "/storage/folders/" + docs + "/share", json::object());
    demo_send(port, "POST", "/storage/folders/" + docs + "/members", {{"email", "anna@example.com"}});
    const std::string budget = id_named(demo_get(port, "/storage/browse?folderId=" + docs)["files"], "Budget.csv");
    // Moves a seeded file to the Trash, so that the Trash listing has something to lose.
    demo_send(port, "DELETE", "/storage/files/" + budget, json::object());
    const std::string notes = id_named(demo_get(port, "/storage/starred")["files"], "Notes.md");
    // Collected in the first run with its ids inside and used unchanged in the second, so the ids
    // too must survive the restart.
    paths = {"/storage/browse",
             "/storage/browse?folderId=" + docs,
             "/storage/usage",
             "/storage/breakdown",
             "/storage/recent",
             "/storage/starred",
             "/storage/shared",
             "/storage/shared-folders",
             "/storage/trash",
             "/storage/files/" + notes + "/versions",
             "/storage/folders/" + docs + "/members"};
    // The listings are read only after all the changes above; one made later would differ from
    // what was noted.
    for (const std::string& path : paths) {
      before[path] = demo_get(port, path);
      drop_addresses(before[path]);
    }
  }
  // Guards against a comparison that passes because both runs answer nothing.
  ASSERT_FALSE(before["/storage/browse"]["files"].empty());
  ASSERT_GT(before["/storage/usage"].value("used", 0), 0);

  auto again = TestService::start(kept(dir.path));
  for (const std::string& path : paths) {
    json after = demo_get(again->port(), path);
    // Both sides lose their signed addresses before they are compared, as those differ even when
    // nothing else has changed.
    drop_addresses(after);
    EXPECT_EQ(after, before[path]) << path;
  }
}

#ifdef KWD_TEST_SERVICE_PROGRAM
// The program itself, started on a kept data folder; its port is read from its first line.
struct ServiceProcess {
  // Stays at -1 when nothing was started or the process has already been reaped; kill then does
  // nothing.
  pid_t pid = -1;
  // Stays at 0 if the program never reported its port, which is what the tests check before they
  // go on.
  std::uint16_t port = 0;

  explicit ServiceProcess(const std::filesystem::path& data) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, and it closes the read end,
    // which only the parent uses.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = KWD_TEST_SERVICE_PROGRAM, data_arg = data.string();
    // The array points into the two strings above, so they must live until the spawn call returns.
    // The casts are there because argv takes char*, and the null pointer marks its end.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--demo"),
                               const_cast<char*>("--data"),        const_cast<char*>(data_arg.c_str()),
                               const_cast<char*>("--keep"),        nullptr};
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Read after the parent has closed its own copy of the write end. If that stayed open, a child
    // that died early would not show as end of file and the wait would last the full minute.
    port = read_port(out[0]);
    ::close(out[0]);
  }
  // A test that fails half way leaves no process running.
  ~ServiceProcess() { kill(SIGKILL); }

  // Sends the signal and waits until the process has ended, so the data folder is no longer in use
  // on return. Calling it again is harmless, since pid is reset. The :: is needed because this
  // member hides the system call of the same name.
  void kill(int signal) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

 private:
  // "listening http://127.0.0.1:PORT", within a minute.
  static std::uint16_t read_port(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      // Waits at most 100 ms at a time, so the deadline is checked even if the child prints
      // nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // End of file or an error: the child will send no more, so the wait stops early.
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    const auto colon = line.rfind(':');
    return colon == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
  }
};

bool save_under_way(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // Looks for names that end in exactly ".tmp", directly in the folder. A name such as
    // "3.tmp-0123ab" has another extension and does not count.
    if (entry.path().extension() == ".tmp") return true;
  }
  return false;
}

TEST(KeepStore, AKillDuringASaveLosesNothingThatWasAnswered) {
  TempFolder dir;
  std::set<std::string> answered;
  {
    ServiceProcess svc(dir.path);
    ASSERT_NE(svc.port, 0);
    // A store of some megabytes, so that each save takes long enough to be caught under way.
    demo_send(svc.port, "POST", "/storage/folders", {{"name", std::string(2 << 20, 'x')}});

    // Several users at once: their saves overlap, and each answer is counted as it comes.
    std::mutex answered_mu;
    std::atomic<bool> stop = false;
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w) {
      writers.emplace_back([&, w] {
        httplib::Client client("127.0.0.1", svc.port);
        // The writer's number and its own counter make each name unique, such as "w2-5", so a lost
        // folder can be told from the others.
        for (int n = 0; !stop; ++n) {
          const std::string name = "w" + std::to_string(w) + "-" + std::to_string(n);
          auto res = client.Post("/api/storage/folders", demo_auth(), json{{"name", name}}.dump(), "application/json");
          // Once the program is killed its requests fail, and the writer ends here without
          // recording the name.
          if (!res || res->status != 201) return;
          std::lock_guard lock(answered_mu);
          // Recorded only after the 201 has arrived, so the set holds just what the service has
          // promised to keep.
          answered.insert(name);
        }
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool caught = false;
    while (!caught && std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(answered_mu);
        // Waits for at least 12 answers, so there is something to lose, and for a temporary file
        // that shows a save in progress.
        caught = answered.size() >= 12 && save_under_way(dir.path);
      }
      // Outside the lock, so writers may still note answers until the process is gone; those are
      // checked like the rest.
      if (caught) svc.kill(SIGKILL);
    }
    // Needed when the deadline passes without a kill: the service would go on answering and the
    // writers would never end.
    stop = true;
    // Joined before the ASSERT below, which leaves the function; destroying a thread that is still
    // joinable ends the whole test program.
    for (std::thread& writer : writers) writer.join();
    ASSERT_TRUE(caught) << "no save was seen under way";
  }

  auto again = TestService::start(kept(dir.path));
  const json top = top_folder_names(*again);
  const std::set<std::string> found(top.begin(), top.end());
  // Checks one direction only: a folder that was saved but whose answer was cut off may be there
  // as well.
  for (const std::string& name : answered) EXPECT_TRUE(found.contains(name)) << name << " was answered and lost";
  EXPECT_FALSE(save_under_way(dir.path)) << "the killed run's unfinished save stays behind";
}

// Unfinished writes of objects and parts in the data folder, by name.
std::vector<std::string> unfinished_writes(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    // Searches the whole name, as the marker is followed by a varying ending, as in
    // "3.tmp-0123ab".
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// An object PUT cut off by the death of the program leaves its unfinished file; the next start
// clears it (and any a part upload left), and keeps every stored object.
TEST(KeepStore, AnObjectWriteCutOffByAKillIsClearedAtTheNextStart) {
  TempFolder dir;
  std::size_t objects_before = 0;
  {
    ServiceProcess svc(dir.path);
    ASSERT_NE(svc.port, 0);
    // Counted before the upload, so the objects of the seeded account are the measure for the end.
    objects_before = std::distance(std::filesystem::directory_iterator(dir.path / "objects"), {});
    const json target =
        demo_send(svc.port, "POST", "/storage/upload-url",
                  {{"folderId", nullptr}, {"mimeType", "text/plain"}, {"name", "cut.txt"}, {"size", 1 << 20}});
    const std::string url = target.value("url", "");
    const std::string path = url.substr(url.find('/', url.find("://") + 3));
    // Half of a body over a socket of its own, then nothing: the service writes what came.
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(svc.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Announces 1048576 bytes, of which 524288 are sent, so the service goes on waiting for the
    // rest with its file unfinished.
    const std::string head =
        "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(1 << 20) + "\r\n\r\n";
    const std::string half = head + std::string(1 << 19, 'x');
    // MSG_NOSIGNAL turns a closed connection into an error from send, where a SIGPIPE would end
    // the test program.
    ASSERT_EQ(::send(sock, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (unfinished_writes(dir.path).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(unfinished_writes(dir.path).empty()) << "the cut write was never seen";
    // Killed while the socket is still open: the service does not see the connection end and gets
    // no chance to remove the file itself.
    svc.kill(SIGKILL);
    ::close(sock);
  }
  // Shows that the file outlived the process, so its absence later is the work of the next start.
  ASSERT_FALSE(unfinished_writes(dir.path).empty());
  // An unfinished part is made by hand under parts, so the clearing is tested there as well as
  // under objects.
  std::filesystem::create_directories(dir.path / "parts" / "u_cut");
  std::ofstream(dir.path / "parts" / "u_cut" / "3.tmp-0123ab") << "half a part";

  ServiceProcess again(dir.path);
  // Once the port is known the program is up, and the folder can be looked at.
  ASSERT_NE(again.port, 0);
  EXPECT_EQ(unfinished_writes(dir.path), std::vector<std::string>{});
  // The number is as before: the cut object was not taken for a finished one, and no stored one
  // was removed with it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path / "objects"), {}),
            static_cast<std::ptrdiff_t>(objects_before));
}
#endif

TEST(KeepStore, AServiceThatDoesNotKeepStartsAfreshInTheSameFolder) {
  TempFolder dir;
  {
    auto svc = TestService::start(kept(dir.path));
    httplib::Client client("127.0.0.1", svc->port());
    // The first run does keep its store, so this folder is really there for the next start to
    // leave aside.
    ASSERT_TRUE(client.Post("/api/storage/folders", demo_auth(), R"({"name":"Only kept"})", "application/json"));
  }
  // The same folder without keep_store: the demo account is seeded, but the earlier run's store is
  // not taken over.
  auto fresh = TestService::start({.demo = true, .data_dir = dir.path});
  const json names = top_folder_names(*fresh);
  EXPECT_EQ(std::find(names.begin(), names.end(), "Only kept"), names.end());
}

// gtest runs suites whose names end in DeathTest before the others, which keeps the forking apart
// from threads that other tests start.
TEST(KeepStoreDeathTest, AnUnreadableKeptStoreStopsTheStartAndStaysAsItWas) {
  TempFolder dir;
  { std::ofstream(dir.path / "store.json") << "{not json"; }
  // The statement runs in a child process, so its exit does not end the test. Both the exit code 1
  // and the text "not readable" on the error output are required.
  EXPECT_EXIT(TestService::start(kept(dir.path)), ::testing::ExitedWithCode(1), "not readable");
  // Read back after the failed start: the file must hold the same text, so that whoever runs the
  // service can still repair it.
  std::ifstream in(dir.path / "store.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{not json");
}

}  // namespace
