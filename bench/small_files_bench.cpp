// Command-line driver for scripts/bench-small-files.sh: N small files moved one after another, in
// one of three ways, so that the script can set each beside the others (a program of its own, not a
// Google Benchmark: it defines main):
//
//   floor    a small libcurl loop making the same requests on one kept connection (one easy handle)
//   library  the storage library alone (kwd_client_core) called in a loop
//   runner   the app's commands through kwd-invoke, one call at a time: each call waits for its
//            answer, or for the transfer's final event where the command answers at once
//
// for one of the commands:
//
//   upload_paths   upload-url, PUT, confirm             (the picker's path: the command answers at once)
//   upload_sync    browse, upload-url, PUT, confirm     (into the folder "bench", which exists)
//   download_sync  download-url, GET
//   download_to    download-url, GET                    (answers at once)
//
// and two runs of the sync folder's first upload, as the page's engine makes it once each folder's
// id is known (one look-up per folder, by upload_sync with the deepest folder already known as
// folderId, then upload_to_folder by id):
//
//   first_sync     N files: a quarter in one folder, the rest spread over a tree of 200 folders,
//                  each way into a new folder of its own at the top (the floor lists each folder
//                  once and creates the missing ones; the library keeps one folder cache for the
//                  whole run; the runner takes the engine's way)
//   big_folder     N files through one runner the engine's way, in turns into an empty folder
//                  ("empty") and into one that holds BIG_ITEMS (default 20,000) files ("big"); WAYS
//                  is ignored. Also prints how long one listing of the big folder takes.
//
//   small_files_bench seed BASE TOKEN N IDS_FILE           N files of 4 KiB in the account (their ids
//                                                          to IDS_FILE) and the folder "bench"
//   small_files_bench WAYS COMMAND BASE TOKEN WORKDIR N [IDS_FILE]
//
// WAYS is one way or several joined by commas ("floor,library,runner"): several take turns, in
// chunks of CHUNK files, so that they meet the same moments of a busy machine.
// BASE is the test service ("http://127.0.0.1:PORT"); the runner is kwd-invoke from $KWD_INVOKE.
// Prints "<way> <command> files=N ms_per_file=X connections=C requests=R" for each way, where C and
// R are the connections the service accepted and the requests it served while the way moved its
// files. A few files before the timed ones warm every way up (its first connections).
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kwd_client_core/folders.hpp"
#include "kwd_client_core/transfer.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

extern char** environ;

namespace {

constexpr std::size_t FILE_SIZE = 4096;
constexpr int WARM_UP = 5;
constexpr std::size_t CHUNK = 50;
constexpr std::chrono::microseconds SPIN{2000};  // how long the harness looks for the runner's output before sleeping
constexpr const char* FOLDER = "bench";          // upload_sync's relDir
constexpr const char* PICKED = "picked";         // the folder the picker's uploads go to
constexpr std::size_t TREE_FOLDERS = 200;        // first_sync's tree

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "small_files_bench: %s\n", why.c_str());
  std::exit(1);
}

int usage() {
  std::fprintf(
      stderr,
      "usage: small_files_bench seed BASE TOKEN N IDS_FILE\n"
      "       small_files_bench floor|library|runner[,...] "
      "upload_paths|upload_sync|download_sync|download_to|first_sync|big_folder BASE TOKEN WORKDIR N [IDS_FILE]\n");
  return 2;
}

// ---- One libcurl easy handle: its connection stays open from one request to the next ----

struct Reply {
  long status = 0;
  std::string body;
};

class Curl {
 public:
  Curl() : easy_(curl_easy_init()) {
    if (easy_ == nullptr) fail("curl_easy_init failed");
  }
  ~Curl() { curl_easy_cleanup(easy_); }
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;

  // method "GET", "POST" (json body) or "PUT" (body read from `upload`, Content-Type `type`).
  Reply request(const char* method, const std::string& url, const std::string& token, const std::string& body = {},
                const std::string& type = "application/json", int to_fd = -1) {
    curl_easy_reset(easy_);
    Reply reply;
    curl_slist* headers = nullptr;
    if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    if (std::strcmp(method, "GET") != 0) headers = curl_slist_append(headers, ("Content-Type: " + type).c_str());
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    Upload upload{body, 0};
    if (std::strcmp(method, "POST") == 0) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (std::strcmp(method, "PUT") == 0) {
      curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &Curl::read_body);
      curl_easy_setopt(easy_, CURLOPT_READDATA, &upload);
    }
    Sink sink{&reply.body, to_fd};
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Curl::write_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(easy_);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) fail(std::string(method) + " " + url + ": " + curl_easy_strerror(rc));
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &reply.status);
    if (reply.status >= 400) fail(std::string(method) + " " + url + ": status " + std::to_string(reply.status));
    return reply;
  }

 private:
  struct Upload {
    const std::string& bytes;
    std::size_t at;
  };
  struct Sink {
    std::string* text;
    int fd;
  };
  static std::size_t read_body(char* buf, std::size_t size, std::size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, up->bytes.size() - up->at);
    std::memcpy(buf, up->bytes.data() + up->at, n);
    up->at += n;
    return n;
  }
  static std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->fd < 0) {
      sink->text->append(data, n);
      return n;
    }
    return ::write(sink->fd, data, n) == static_cast<ssize_t>(n) ? n : 0;
  }

  CURL* easy_;
};

struct Counts {
  std::uint64_t connections = 0;
  std::uint64_t requests = 0;
};

Counts service_counts(Curl& curl, const std::string& base) {
  const json stats = json::parse(curl.request("GET", base + "/__admin/stats", "").body);
  return {stats.at("connections").get<std::uint64_t>(), stats.at("requests").get<std::uint64_t>()};
}

// The id of a folder at the top of the account.
std::string folder_id(Curl& curl, const std::string& api, const std::string& token, const std::string& name) {
  const json listing = json::parse(curl.request("GET", api + "/storage/browse", token).body);
  for (const json& f : listing.at("folders"))
    if (f.at("name") == name) return f.at("id").get<std::string>();
  fail("no folder \"" + name + "\" at the top of the account (see seed)");
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- The work: N source files (uploads) or N file ids (downloads) ----

struct Work {
  std::string command;
  std::string base;
  std::string api;
  std::string token;
  fs::path dir;
  std::vector<fs::path> sources;  // uploads
  std::vector<std::string> ids;   // downloads
  std::vector<fs::path> targets;  // downloads
  std::string picked;             // upload_paths' folder id
  std::vector<std::string> dirs;  // first_sync, big_folder: each source's folder, below the way's own top
  bool upload() const { return command.starts_with("upload") || syncing(); }
  bool syncing() const { return command == "first_sync" || command == "big_folder"; }
  std::size_t count() const { return upload() ? sources.size() : ids.size(); }
};

std::string file_content(std::size_t n) {
  std::string content(FILE_SIZE, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(n) * 2654435761u + 1;
  for (char& c : content) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (x >> 24) % 26);
  }
  return content;
}

// first_sync's folder of file k (of n, the first WARM_UP in a folder of their own): a quarter in
// "one", the rest spread in order over the 200 folders of "tree" (20 folders with 9 below each).
std::string sync_dir(std::size_t k, std::size_t n) {
  if (k < WARM_UP) return "warm";
  const std::size_t j = k - WARM_UP, files = n - WARM_UP, in_one = files / 4;
  if (j < in_one) return "one";
  const std::size_t folder = (j - in_one) * TREE_FOLDERS / (files - in_one);
  char name[32];
  if (folder % 10 == 0) {
    std::snprintf(name, sizeof name, "tree/d%02zu", folder / 10);
  } else {
    std::snprintf(name, sizeof name, "tree/d%02zu/e%zu", folder / 10, folder % 10);
  }
  return name;
}

// The sources of the two sync runs: one set shared by every way (they only read them), made once.
void prepare_sync(Work& w, const std::string& way, std::size_t n) {
  const fs::path src = w.dir / ("sync-src-" + std::to_string(n));
  const std::string top = w.command + "-" + way + "-" + std::to_string(::getpid());
  for (std::size_t k = 0; k < n; ++k) {
    const std::string dir = w.command == "first_sync" ? sync_dir(k, n) : std::string();
    char name[32];
    std::snprintf(name, sizeof name, "f-%06zu.txt", k);
    const fs::path path = src / dir / name;
    if (!fs::exists(path)) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << file_content(k);
    }
    w.sources.push_back(path);
    w.dirs.push_back(dir.empty() ? top : top + "/" + dir);
  }
}

void prepare(Work& w, const std::string& way, std::size_t n, const std::optional<std::string>& ids_file) {
  if (w.syncing()) return prepare_sync(w, way, n);
  if (w.command == "upload_paths") {
    Curl curl;
    w.picked = folder_id(curl, w.api, w.token, PICKED);
  }
  if (w.upload()) {
    const fs::path src = w.dir / ("src-" + way);
    fs::remove_all(src);
    fs::create_directories(src);
    for (std::size_t i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s-%05zu.txt", way.c_str(), i);
      std::ofstream(src / name, std::ios::binary) << file_content(i);
      w.sources.push_back(src / name);
    }
    return;
  }
  if (!ids_file) fail("downloads need IDS_FILE (see seed)");
  std::ifstream in(*ids_file);
  for (std::string id; std::getline(in, id) && w.ids.size() < n;)
    if (!id.empty()) w.ids.push_back(id);
  if (w.ids.size() < n) fail("IDS_FILE holds fewer than N ids");
  const fs::path dest = w.dir / ("dl-" + way);
  fs::remove_all(dest);
  fs::create_directories(dest);
  for (std::size_t i = 0; i < n; ++i) w.targets.push_back(dest / ("file-" + std::to_string(i) + ".txt"));
}

// ---- The floor: the same requests through one easy handle ----

class Floor {
 public:
  explicit Floor(const Work& w) : w_(w) {}

  void move(std::size_t i) {
    if (w_.upload()) return upload(i);
    download(i);
  }

 private:
  void upload(std::size_t i) {
    const fs::path& path = w_.sources[i];
    const std::string name = path.filename().string();
    json folder = w_.picked;
    if (w_.command == "upload_sync") folder = folder_id(curl_, w_.api, w_.token, FOLDER);
    if (w_.syncing()) folder = folder_of(w_.dirs[i]);
    const std::string content = read_file(path);
    json ask = {{"folderId", folder}, {"mimeType", "text/plain"}, {"name", name}, {"size", content.size()}};
    const json target = json::parse(curl_.request("POST", w_.api + "/storage/upload-url", w_.token, ask.dump()).body);
    curl_.request("PUT", target.at("url").get<std::string>(), "", content, "text/plain");
    json confirm = {{"folderId", folder}, {"key", target.at("key")}, {"name", name}};
    const json done = json::parse(curl_.request("POST", w_.api + "/storage/confirm", w_.token, confirm.dump()).body);
    if (!done.contains("id")) fail("confirm without an id");
  }

  void download(std::size_t i) {
    const json source =
        json::parse(curl_.request("GET", w_.api + "/storage/files/" + w_.ids[i] + "/download-url", w_.token).body);
    const std::string dest = w_.targets[i].string();
    const std::string part = dest + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create " + part);
    curl_.request("GET", source.at("url").get<std::string>(), "", {}, {}, fd);
    ::close(fd);
    if (std::rename(part.c_str(), dest.c_str()) != 0) fail("cannot rename " + part);
  }

  // The folder of a relative path below the top, each folder listed once (under its parent) and
  // created when missing, as a sync that knows nothing yet has to.
  std::string folder_of(const std::string& dir) {
    if (auto hit = known_.find(dir); hit != known_.end()) return hit->second;
    json parent = nullptr;
    std::string key;
    for (std::size_t at = 0; at <= dir.size();) {
      const std::size_t slash = std::min(dir.find('/', at), dir.size());
      const std::string name = dir.substr(at, slash - at);
      at = slash + 1;
      key += (key.empty() ? "" : "/") + name;
      if (auto hit = known_.find(key); hit != known_.end()) {
        parent = hit->second;
        continue;
      }
      std::string url = w_.api + "/storage/browse";
      if (!parent.is_null()) url += "?folderId=" + parent.get<std::string>();
      std::string id;
      for (const json& f : json::parse(curl_.request("GET", url, w_.token).body).at("folders"))
        if (f.at("name") == name) id = f.at("id").get<std::string>();
      if (id.empty()) {
        const json ask = {{"name", name}, {"parentId", parent}};
        id = json::parse(curl_.request("POST", w_.api + "/storage/folders", w_.token, ask.dump()).body)
                 .at("id")
                 .get<std::string>();
      }
      known_[key] = id;
      parent = id;
    }
    return parent.get<std::string>();
  }

  const Work& w_;
  Curl curl_;
  std::map<std::string, std::string> known_;  // relative path -> folder id
};

// ---- The storage library alone ----

class Library {
 public:
  explicit Library(const Work& w) : w_(w), cfg_{w.api} {}

  // One folder cache for the whole run, as a backup run keeps one.
  std::optional<std::string> sync_folder(std::size_t i) {
    auto found = kwd_client_core::folders::ensure_path(cfg_, w_.token, std::nullopt, w_.dirs[i], run_cache_);
    if (!found) fail("folder look-up failed");
    return *found;
  }

  void move(std::size_t i) {
    namespace transfer = kwd_client_core::transfer;
    auto quiet = [](std::uint64_t, std::uint64_t) {};
    if (!w_.upload()) {
      if (!transfer::download_file(cfg_, w_.token, w_.ids[i], w_.targets[i].string(), quiet)) fail("download failed");
      return;
    }
    std::optional<std::string> folder = w_.picked;
    if (w_.command == "upload_sync") {
      kwd_client_core::folders::FolderCache cache;  // a fresh cache per file, as upload_sync has
      auto found = kwd_client_core::folders::ensure_path(cfg_, w_.token, std::nullopt, FOLDER, cache);
      if (!found) fail("folder look-up failed");
      folder = *found;
    }
    if (w_.syncing()) folder = sync_folder(i);
    const fs::path& path = w_.sources[i];
    auto sent = transfer::upload_auto(cfg_, w_.token, path, path.filename().string(), folder, quiet);
    if (!sent) fail("upload failed: " + std::string(kwd_client_core::config::code_text(sent.error())));
  }

 private:
  const Work& w_;
  kwd_client_core::config::CoreConfig cfg_;
  kwd_client_core::folders::FolderCache run_cache_;
};

// ---- The app's commands through kwd-invoke ----

class Runner {
 public:
  explicit Runner(const Work& w) : w_(w) {
    const char* program = std::getenv("KWD_INVOKE");
    if (program == nullptr || *program == '\0') fail("set KWD_INVOKE to the kwd-invoke program");
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
    const fs::path home = w.dir / "home";
    fs::create_directories(home);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("KORVANE_API_BASE=") || entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
      env.emplace_back(entry);
    }
    env.push_back("KORVANE_API_BASE=" + w.api);
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) fail(std::string("cannot start kwd-invoke: ") + std::strerror(rc));
    to_ = in[1];
    from_ = out[0];
    ::fcntl(from_, F_SETFL, O_NONBLOCK);
  }

  ~Runner() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  void move(std::size_t i) {
    if (w_.syncing()) return sync(w_, i);
    json args;
    std::string wait_for;  // the final event's id, for commands that answer at once
    if (w_.upload()) {
      const std::string path = w_.sources[i].string();
      if (w_.command == "upload_paths") {
        args = {{"token", w_.token}, {"paths", {path}}, {"folderId", w_.picked}};
        wait_for = "\"id\":\"up:" + path + "\"";
      } else {
        args = {
            {"token", w_.token}, {"absPath", path}, {"relDir", FOLDER}, {"name", w_.sources[i].filename().string()}};
      }
    } else {
      args = {{"token", w_.token}, {"fileId", w_.ids[i]}, {"destPath", w_.targets[i].string()}};
      if (w_.command == "download_to") wait_for = "\"id\":\"dn:" + w_.ids[i] + "\"";
    }
    const long line = call(w_.command, args);
    const std::string answer = "{\"id\":" + std::to_string(line) + ",";
    bool answered = false;
    bool ended = wait_for.empty();
    while (!answered || !ended) {
      const std::string text = next_line();
      if (text.starts_with(answer)) {
        if (text.find("\"err\"") != std::string::npos) fail("answer: " + text);
        answered = true;
      } else if (!ended && text.find(wait_for) != std::string::npos) {
        if (text.find("\"state\":\"failed\"") != std::string::npos) fail("event: " + text);
        ended = text.find("\"state\":\"done\"") != std::string::npos;
      }
    }
  }

  // One file of a sync, as the page's engine sends it: by the folder's id once the run knows it,
  // otherwise by upload_sync below the deepest folder it knows, whose answer names the folders.
  void sync(const Work& w, std::size_t i) {
    const std::string& dir = w.dirs[i];
    std::string known = dir;
    while (!known.empty() && !known_.contains(known)) {
      const std::size_t cut = known.rfind('/');
      known = cut == std::string::npos ? std::string() : known.substr(0, cut);
    }
    json args = {{"token", w.token},
                 {"absPath", w.sources[i].string()},
                 {"name", w.sources[i].filename().string()},
                 {"detail", true}};
    if (known == dir) {
      args["folderId"] = known_[dir];
      (void)answer_of(call("upload_to_folder", args));
      return;
    }
    args["folderId"] = known.empty() ? json(nullptr) : json(known_[known]);
    args["relDir"] = known.empty() ? dir : dir.substr(known.size() + 1);
    const json sent = answer_of(call("upload_sync", args));
    std::string key = known;
    std::size_t k = 0;
    for (const std::string& part : split(args["relDir"].get<std::string>()))
      known_[key += (key.empty() ? "" : "/") + part] = sent.at("folders").at(k++).get<std::string>();
  }

  // One quick command answered: the runner is up.
  void ready() {
    const std::string answer = "{\"id\":" + std::to_string(call("app_build", json::object())) + ",";
    while (!next_line().starts_with(answer)) {
    }
  }

 private:
  static std::vector<std::string> split(const std::string& dir) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= dir.size();) {
      const std::size_t slash = std::min(dir.find('/', at), dir.size());
      parts.push_back(dir.substr(at, slash - at));
      at = slash + 1;
    }
    return parts;
  }

  // The value the call on `line` answered with (its events go by unread).
  json answer_of(long line) {
    const std::string answer = "{\"id\":" + std::to_string(line) + ",";
    for (;;) {
      const std::string text = next_line();
      if (!text.starts_with(answer)) continue;
      const json parsed = json::parse(text);
      if (!parsed.contains("ok")) fail("answer: " + text);
      return parsed["ok"];
    }
  }

  long call(const std::string& cmd, const json& args) {
    const std::string text = json{{"cmd", cmd}, {"args", args}}.dump() + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("runner input closed");
    return ++lines_;
  }

  std::string next_line() {
    for (;;) {
      const auto nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buffer_.size();
      char chunk[65536];
      // The harness's own wake-up is not the runner's cost: look for output without sleeping for a
      // while before waiting for it.
      const auto until = std::chrono::steady_clock::now() + SPIN;
      ssize_t n = ::read(from_, chunk, sizeof chunk);  // the pipe does not block
      while (n < 0 && errno == EAGAIN) {
        if (std::chrono::steady_clock::now() >= until) {
          pollfd ready{from_, POLLIN, 0};
          ::poll(&ready, 1, -1);
        }
        n = ::read(from_, chunk, sizeof chunk);
      }
      if (n <= 0) fail("runner output ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  const Work& w_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  long lines_ = 0;
  std::string buffer_;
  std::size_t scanned_ = 0;
  std::map<std::string, std::string> known_;  // sync: relative path -> folder id, for the run
};

// One way being timed: how it moves file i, and what it took so far.
struct Timed {
  std::string name;
  std::function<void(std::size_t)> move;
  double ms = 0;
  Counts counts;
};

// Moves the files in chunks, the ways taking turns (their order turned round at each chunk), so that
// every way meets the same moments of a busy machine. The service's counts are read around each
// chunk over a kept connection of their own.
void interleaved(std::vector<Timed>& ways, std::size_t from, std::size_t to, const std::string& base) {
  Curl stats;
  for (std::size_t chunk = from, turn = 0; chunk < to; chunk += CHUNK, ++turn) {
    for (std::size_t k = 0; k < ways.size(); ++k) {
      Timed& way = ways[(k + turn) % ways.size()];
      const Counts before = service_counts(stats, base);
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = chunk; i < std::min(to, chunk + CHUNK); ++i) way.move(i);
      way.ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const Counts after = service_counts(stats, base);
      way.counts.connections += after.connections - before.connections;
      way.counts.requests += after.requests - before.requests;
    }
  }
}

// The folders (each file goes into a folder of its way, so that the top folder, which upload_sync
// lists for every file, stays small) and N files to download, in "seeded".
int seed(const std::string& base, const std::string& token, std::size_t n, const std::string& ids_file) {
  Curl curl;
  for (const char* name : {FOLDER, PICKED, "seeded"}) {
    const json folder = {{"name", name}, {"parentId", nullptr}};
    curl.request("POST", base + "/api/storage/folders", token, folder.dump());
  }
  const std::string seeded = folder_id(curl, base + "/api", token, "seeded");
  std::ofstream out(ids_file);
  for (std::size_t i = 0; i < n; ++i) {
    const json body = {{"token", token},
                       {"folderId", seeded},
                       {"name", "seed-" + std::to_string(i) + ".txt"},
                       {"content", file_content(i)}};
    out << json::parse(curl.request("POST", base + "/__admin/files", "", body.dump()).body).at("id").get<std::string>()
        << "\n";
  }
  return 0;
}

// big_folder: the "big" way's folder at the top, holding BIG_ITEMS files before the first upload.
std::size_t big_items() {
  const char* text = std::getenv("BIG_ITEMS");
  return text != nullptr && *text != '\0' ? std::stoul(text) : 20'000;
}

std::string top_folder_id(Curl& curl, const Work& w) { return folder_id(curl, w.api, w.token, w.dirs.front()); }

void fill_big_folder(const Work& w) {
  Curl curl;
  const json ask = {{"name", w.dirs.front()}, {"parentId", nullptr}};
  const std::string id = json::parse(curl.request("POST", w.api + "/storage/folders", w.token, ask.dump()).body)
                             .at("id")
                             .get<std::string>();
  for (std::size_t i = 0, n = big_items(); i < n; ++i) {
    const json body = {
        {"token", w.token}, {"folderId", id}, {"name", "held-" + std::to_string(i) + ".txt"}, {"content", "x"}};
    curl.request("POST", w.base + "/__admin/files", "", body.dump());
  }
}

// What one listing of the big folder costs (the median of 3): the price a look-up pays once per run
// where that folder lies on the way to another.
void print_big_listing(const Work& w) {
  Curl curl;
  const std::string url = w.api + "/storage/browse?folderId=" + top_folder_id(curl, w);
  std::vector<double> ms;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    curl.request("GET", url, w.token);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("listing big_folder items=%zu ms=%.2f\n", big_items(), ms[1]);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc == 6 && std::string(argv[1]) == "seed") return seed(argv[2], argv[3], std::stoul(argv[4]), argv[5]);
  if (argc < 7 || argc > 8) return usage();
  const std::string command = argv[2];
  if (command != "upload_paths" && command != "upload_sync" && command != "download_sync" && command != "download_to" &&
      command != "first_sync" && command != "big_folder")
    return usage();
  const std::size_t n = std::stoul(argv[6]) + WARM_UP;
  const std::optional<std::string> ids = argc == 8 ? std::optional<std::string>(argv[7]) : std::nullopt;
  // Each way has work of its own (its own source files, its own destinations).
  std::vector<std::unique_ptr<Work>> works;
  std::vector<std::unique_ptr<Floor>> floors;
  std::vector<std::unique_ptr<Library>> libraries;
  std::vector<std::unique_ptr<Runner>> runners;
  std::vector<Timed> ways;
  std::string list = command == "big_folder" ? "empty,big" : argv[1];
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string way = list.substr(at, comma - at);
    at = comma + 1;
    auto& w = *works.emplace_back(std::make_unique<Work>());
    w.command = command;
    w.base = argv[3];
    w.api = w.base + "/api";
    w.token = argv[4];
    w.dir = argv[5];
    prepare(w, way, n, ids);
    if (way == "floor") {
      ways.push_back({way, [f = floors.emplace_back(std::make_unique<Floor>(w)).get()](std::size_t i) { f->move(i); }});
    } else if (way == "library") {
      ways.push_back(
          {way, [l = libraries.emplace_back(std::make_unique<Library>(w)).get()](std::size_t i) { l->move(i); }});
    } else if (command == "big_folder") {
      // One runner for both folders, in turns, so that nothing but the folder tells them apart.
      if (way == "big") fill_big_folder(w);
      if (runners.empty()) runners.emplace_back(std::make_unique<Runner>(w))->ready();
      ways.push_back({way, [r = runners.front().get(), &w](std::size_t i) { r->sync(w, i); }});
    } else if (way == "runner") {
      Runner* r = runners.emplace_back(std::make_unique<Runner>(w)).get();
      r->ready();
      ways.push_back({way, [r](std::size_t i) { r->move(i); }});
    } else {
      return usage();
    }
  }
  for (Timed& way : ways)
    for (std::size_t i = 0; i < WARM_UP; ++i) way.move(i);
  interleaved(ways, WARM_UP, n, works.front()->base);
  const std::size_t files = n - WARM_UP;
  for (const Timed& way : ways) {
    std::printf("%s %s files=%zu ms_per_file=%.4f connections=%llu requests=%llu\n", way.name.c_str(), command.c_str(),
                files, way.ms / static_cast<double>(files), static_cast<unsigned long long>(way.counts.connections),
                static_cast<unsigned long long>(way.counts.requests));
  }
  if (command == "big_folder") print_big_listing(*works.back());
  return 0;
}
