// Small driver for timing the content hash and the folder walker from a script:
//   hash_walk_cli hash FILE [LEVEL]          prints the digest (LEVEL: portable, sse4.1, avx2, avx512)
//   hash_walk_cli hash-one-thread FILE       the same, read and hashed on the calling thread only
//   hash_walk_cli scan DIR                   prints "size mtime" per file, as find -printf would
//   hash_walk_cli make-tree DIR FOLDERS N    creates FOLDERS folders of N small files each
//   hash_walk_cli levels                     lists the SIMD levels this processor supports
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kwd_client_core/backup.hpp"
#include "kwd_client_core/hash.hpp"

namespace {

namespace hash = kwd_client_core::hash;

int usage() {
  std::fputs(
      "usage: hash_walk_cli hash FILE [LEVEL] | hash-one-thread FILE | scan DIR | make-tree DIR FOLDERS FILES"
      " | levels\n",
      stderr);
  return 2;
}

int run_hash(const char* file, const char* level_name, const hash::HashPlan& plan = {}) {
  if (level_name != nullptr) {
    bool found = false;
    for (const hash::SimdLevel level : hash::supported_simd_levels()) {
      if (hash::simd_level_name(level) == level_name) found = hash::force_simd_level(level);
    }
    if (!found) {
      std::fprintf(stderr, "level %s not available\n", level_name);
      return 2;
    }
  }
  const auto digest = hash::hash_file(file, plan);
  if (!digest) {
    std::fprintf(stderr, "%s: %s\n", file, digest.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", digest->c_str());
  return 0;
}

int run_scan(const char* dir) {
  std::string text;
  const auto entries = kwd_client_core::backup::scan_folder(dir).files;
  text.reserve(entries.size() * 24);
  for (const auto& e : entries) {
    text += std::to_string(e.size);
    text += ' ';
    text += std::to_string(e.mtime);
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int run_make_tree(const char* dir, long folders, long files) {
  if (::mkdir(dir, 0755) != 0 && errno != EEXIST) return 1;
  const int root = ::open(dir, O_RDONLY | O_DIRECTORY);
  if (root < 0) return 1;
  for (long d = 0; d < folders; ++d) {
    const std::string folder = "folder-" + std::to_string(d);
    if (::mkdirat(root, folder.c_str(), 0755) != 0) return 1;
    const int fd = ::openat(root, folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return 1;
    for (long f = 0; f < files; ++f) {
      const std::string name = "file-" + std::to_string(f) + ".dat";
      const int out = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) return 1;
      const std::string body(static_cast<std::size_t>(f % 7), 'x');
      if (::write(out, body.data(), body.size()) != static_cast<ssize_t>(body.size())) return 1;
      ::close(out);
    }
    ::close(fd);
  }
  ::close(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "hash-one-thread") {
    return run_hash(argv[2], nullptr, hash::HashPlan{.threads = 1});
  }
  if (argc == 2 && std::string_view(argv[1]) == "levels") {
    for (const hash::SimdLevel level : hash::supported_simd_levels()) {
      std::printf("%s ", std::string(hash::simd_level_name(level)).c_str());
    }
    std::printf("(active: %s)\n", std::string(hash::simd_level_name(hash::simd_level())).c_str());
    return 0;
  }
  if (argc < 3) return usage();
  const std::string_view command = argv[1];
  if (command == "hash") return run_hash(argv[2], argc > 3 ? argv[3] : nullptr);
  if (command == "scan") return run_scan(argv[2]);
  if (command == "make-tree" && argc == 5) {
    return run_make_tree(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  }
  return usage();
}
