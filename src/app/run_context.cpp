#include "app/run.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>

namespace korvane_drive_lib {
namespace {

struct ContextJob {
  std::function<std::expected<kwd_config::AppContext, std::string>()> build;
  std::optional<std::expected<kwd_config::AppContext, std::string>> result;
};

void* context_thread_main(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->result.emplace(job->build());
  } catch (const std::exception& e) {
    job->result.emplace(std::unexpected(std::string(e.what())));
  } catch (...) {
    // Leaves no result: start-up reports the thread's unexpected end.
  }
  return nullptr;
}

}  // namespace

std::expected<kwd_config::AppContext, ContextFailure> create_context_on_thread(
    std::function<std::expected<kwd_config::AppContext, std::string>()> build) {
  ContextJob job{.build = std::move(build), .result = std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return std::unexpected(
        ContextFailure{ContextFailure::Kind::ThreadNotCreated,
                       std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc)});
  }
  pthread_setname_np(thread, "kwd-app-context");
  pthread_join(thread, nullptr);
  if (!job.result) {
    return std::unexpected(ContextFailure{ContextFailure::Kind::NoResult, "threads should not terminate unexpectedly"});
  }
  if (!*job.result) {
    return std::unexpected(
        ContextFailure{ContextFailure::Kind::BuilderFailed,
                       "the generated application context failed during creation: " + job.result->error()});
  }
  return std::move(**job.result);
}

}  // namespace korvane_drive_lib
