/*
 * Builds everything a test needs before its body starts: constructing ServiceFixture starts a
 * service, registers TOKEN as an account and makes a folder for that test alone. options() turns
 * this state into the environment for a run, so it reads both the service and the folder. Tests
 * seed files with write_file or local, then compare the disk through read_file and the printed
 * transfer events through xfer_events and briefs.
 */
#pragma once
// Shared by the runner's integration tests: a test service with one account, a temporary folder,
// runner options pointing at both, and small helpers over the printed events.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kwd_invoke/client.hpp"
#include "kwd_test_service/service.hpp"

namespace kwd_invoke::testing {

namespace fs = std::filesystem;
namespace ts = kwd_test_service;

inline constexpr const char* TOKEN = "tok-runner";

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable string, and path_ is
  // copied from it only afterwards.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kwd-invoke-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would share the path, and the first one destroyed would delete the folder under the
  // other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Deterministic content of n bytes.
inline std::string pattern_bytes(std::uint64_t n, unsigned seed = 7) {
  // Unsigned wraparound is intended, and the top byte is taken because the low bits of such a
  // generator repeat quickly. With seed 0, x starts at 1, becomes 1015568748, and the first byte
  // is 60.
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// A file that can't be opened reads as an empty string, the same as an empty file.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

struct ServiceFixture : ::testing::Test {
  // Order matters: account is initialised through svc, so svc must be declared first.
  std::unique_ptr<ts::TestService> svc = ts::TestService::start();
  ts::Account account = svc->add_account(TOKEN);
  TempDir tmp;

  Options options(long wait_ms = 0) const {
    Options o;
    o.env = {{"KORVANE_API_BASE", svc->api_base()},
             {"HOME", (tmp.path() / "home").string()},
             {"XDG_CONFIG_HOME", (tmp.path() / "config").string()},
             {"XDG_DATA_HOME", (tmp.path() / "data").string()}};
    o.wait_ms = wait_ms;
    return o;
  }

  fs::path local(const std::string& rel, std::string_view content) const {
    fs::path p = tmp.path() / "local" / rel;
    write_file(p, content);
    return p;
  }
};

// "xfer-progress" payloads whose id is `id`, in printed order.
inline std::vector<Json> xfer_events(const Output& out, const std::string& id) {
  std::vector<Json> found;
  for (const Json& e : out.events("xfer-progress")) {
    if (e.value("id", "") == id) found.push_back(e);
  }
  return found;
}

// A null error adds nothing; state "failed" with 0 of 0 and error "io" gives "failed 0/0 io".
inline std::string brief(const Json& e) {
  return e["state"].get<std::string>() + " " + std::to_string(e["done"].get<std::uint64_t>()) + "/" +
         std::to_string(e["total"].get<std::uint64_t>()) +
         (e["error"].is_null() ? std::string() : " " + e["error"].get<std::string>());
}

// The events of one transfer as "state done/total[ error]" texts.
inline std::vector<std::string> briefs(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(brief(e));
  return out;
}

inline std::string dump_output(const Output& out) {
  std::string s;
  for (const auto& l : out.lines) s += l + "\n";
  return s + "stderr: " + out.err_text;
}

}  // namespace kwd_invoke::testing
