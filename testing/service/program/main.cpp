// kwd-test-service: the local test service as a program, for page tests, manual runs and benchmarks.
#include "kwd_test_service/service.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: kwd-test-service [--port N] [--demo] [--data DIR [--keep]] [--no-update-offer] "
               "[--object-base URL]\n");
}

}  // namespace

int main(int argc, char** argv) {
  kwd_test_service::Options options;
  bool no_update_offer = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--demo") {
      options.demo = true;
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) {
        usage();
        return 2;
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--data" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (arg == "--keep") {
      // The store outlives the program in --data's folder (store.json).
      options.keep_store = true;
    } else if (arg == "--no-update-offer") {
      no_update_offer = true;
    } else if (arg == "--object-base" && i + 1 < argc) {
      // Pre-signed URLs then name a plain file server that serves and stores --data's folder.
      options.object_base = argv[++i];
      if (options.data_dir.empty() || options.object_base.rfind("http://", 0) != 0) {
        std::fprintf(stderr, "--object-base needs an http:// URL and, before it, --data\n");
        return 2;
      }
    } else {
      usage();
      return 2;
    }
  }

  // Wait for SIGINT/SIGTERM on this thread; the server runs on its own threads.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  if (options.keep_store && options.data_dir.empty()) {
    std::fprintf(stderr, "--keep needs --data DIR\n");
    return 2;
  }
  auto svc = kwd_test_service::TestService::start(options);
  // The manifest then names the app's own version: no update is offered.
  if (no_update_offer) svc->set_update_offer({.available = false});
  std::printf("listening %s\n", svc->base_url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  return 0;
}
