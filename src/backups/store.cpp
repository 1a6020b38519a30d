#include "backups/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"

namespace korvane_drive_lib::backups {

namespace fs = std::filesystem;

fs::path store_path() {
  fs::path folder = ".";
  if (auto dir = platform::config_dir()) folder = *dir;
  std::error_code ec;
  fs::create_directories(folder, ec);  // an existing folder or a failure are both fine here
  return folder / "backups.json";
}

namespace {

enum class ReadOutcome { Missing, Read, Failed };

ReadOutcome read_file(const fs::path& path, std::string& out, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  err = errno;
  if (fd < 0) return err == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return ReadOutcome::Failed;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::Read;
}

std::uint64_t unix_now() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

void move_aside(const fs::path& path, const std::string& why) {
  fs::path aside = path;
  aside += ".bad-" + std::to_string(unix_now());
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) {
    std::fprintf(stderr, "[backups] %s is unreadable (%s) and could not be moved aside: %s\n", path.c_str(),
                 why.c_str(), ec.message().c_str());
    return;
  }
  std::fprintf(stderr, "[backups] %s is unreadable (%s); kept it as %s and started with no backups\n", path.c_str(),
               why.c_str(), aside.c_str());
}

}  // namespace

Store load_store() {
  fs::path path = store_path();
  std::string text;
  int err = 0;
  switch (read_file(path, text, err)) {
    case ReadOutcome::Missing:
      return {};
    case ReadOutcome::Failed:
      move_aside(path, std::strerror(err));
      return {};
    case ReadOutcome::Read:
      break;
  }
  auto store = parse_store(text);
  if (!store) {
    move_aside(path, store.error());
    return {};
  }
  return std::move(*store);
}

std::expected<void, std::string> save_store(const Store& store) {
  // Streamed: with a large index the text runs to megabytes, and need not be held whole.
  return platform::write_file_atomic_streamed(
      store_path(), [&](const platform::ByteSink& sink) { write_pretty_json(store, sink); }, 0644);
}

}  // namespace korvane_drive_lib::backups
