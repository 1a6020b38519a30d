// The runner's own conventions: one answer line per call with the call's line number, malformed
// lines answered, unknown names answered with the not-found text, background events awaited.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "fixture.hpp"

extern char** environ;

namespace kwd_invoke::testing {
namespace {

using Runner = ServiceFixture;

TEST_F(Runner, AnswersEveryCallUnderItsLineNumber) {
  const std::string input =
      "{\"cmd\":\"vdrive_available\"}\n"
      "\n"
      "not json\n"
      "{\"args\":{}}\n"
      "{\"cmd\":\"Vdrive_available\",\"args\":{}}\n"
      "{\"cmd\":\"free_drive_letters\",\"args\":{\"extra\":[1,2]}}\n"
      "{\"cmd\":\"unmount_drive\",\"args\":{}}";  // last line without a newline
  auto out = run_text(input, options());
  ASSERT_EQ(out.exit_code, 0) << dump_output(out);
  ASSERT_EQ(out.lines.size(), 6u) << dump_output(out);  // the blank line gets no answer
  EXPECT_EQ(out.lines[0], R"({"id":1,"ok":false})");
  EXPECT_TRUE(out.answer(3).value().contains("err"));
  EXPECT_TRUE(out.answer(4).value().contains("err"));
  EXPECT_EQ(out.answer(5).value()["err"], "Command Vdrive_available not found");
  EXPECT_EQ(out.answer(6).value()["ok"], Json::array());
  auto last = out.answer(7).value();
  ASSERT_TRUE(last.contains("err"));
  EXPECT_NE(last["err"].get<std::string>().find("`letter`"), std::string::npos);
  // Sync answers come in the order of the calls.
  for (long id : {1, 3, 4, 5, 6, 7}) EXPECT_GE(out.answer_index(id), 0) << id;
  EXPECT_LT(out.answer_index(1), out.answer_index(3));
  EXPECT_LT(out.answer_index(6), out.answer_index(7));
}

TEST_F(Runner, EmptyInputExitsAtOnce) {
  auto out = run_text("", options());
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_TRUE(out.lines.empty());
}

TEST_F(Runner, WaitsForBackgroundTransfersWhenAsked) {
  const std::string id = svc->add_file(TOKEN, "", "w.bin", "waited for");
  const auto dest = tmp.path() / "w.bin";
  svc->inject({.method = "GET",
               .path = "/obj/",
               .match = ts::PathMatch::Prefix,
               .action = ts::fault::Delay{std::chrono::milliseconds(300)}});
  auto out =
      run({call("download_to", {{"token", TOKEN}, {"fileId", id}, {"destPath", dest.string()}})}, options(60'000));
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.lines.front(), R"({"id":1,"ok":null})");
  EXPECT_EQ(briefs(xfer_events(out, "dn:" + id)).back(), "done 1/1") << dump_output(out);
  EXPECT_EQ(read_file(dest), "waited for");
}

// Driven a call at a time, the runner prints each answer, and each final event of a transfer that
// a command only started, while it waits for the next line: nobody has to end its input to see
// them. Progress lines come before the final event of their transfer.
TEST_F(Runner, AnswersAndFinalEventsGoOutWhileItWaitsForTheNextLine) {
  const auto path = local("big.bin", pattern_bytes(3'500'000));
  Session runner(options());
  const auto answer_to = [](long line) { return [line](const Json& l) { return l.value("id", 0L) == line; }; };
  const auto final_event_of = [](const std::string& id) {
    return [id](const Json& l) {
      return l.value("event", "") == "xfer-progress" && l["payload"]["id"] == id && l["payload"]["state"] != "running";
    };
  };
  const long upload =
      runner.send(call("upload_paths", {{"token", TOKEN}, {"paths", {path.string()}}, {"folderId", nullptr}}));
  ASSERT_TRUE(runner.next_where(answer_to(upload)));
  auto uploaded = runner.next_where(final_event_of("up:" + path.string()));
  ASSERT_TRUE(uploaded) << "the final event of the upload";
  EXPECT_EQ((*uploaded)["payload"]["state"], "done");
  std::vector<std::string> progress;
  for (const Json& l : runner.lines)
    if (l.value("event", "") == "xfer-progress" && l["payload"]["id"] == "up:" + path.string())
      progress.push_back(l["payload"]["state"].get<std::string>() + " " +
                         std::to_string(l["payload"]["done"].get<std::uint64_t>()));
  // The last chunk sent, then the (size, size) after the confirmation, then the final event.
  EXPECT_EQ(progress, (std::vector<std::string>{"running 0", "running 1048576", "running 2097152", "running 3145728",
                                                "running 3500000", "running 3500000", "done 3500000"}));

  const auto files = svc->files(TOKEN);
  ASSERT_EQ(files.size(), 1u);
  const auto dest = tmp.path() / "down.bin";
  const long download =
      runner.send(call("download_sync", {{"token", TOKEN}, {"fileId", files[0].id}, {"destPath", dest.string()}}));
  auto answered = runner.next_where(answer_to(download));
  ASSERT_TRUE(answered) << "the answer of an async command";
  EXPECT_EQ((*answered)["ok"], nullptr);
  EXPECT_EQ(read_file(dest), read_file(path));
  const long exists = runner.send(call("path_exists", {{"path", dest.string()}}));
  auto found = runner.next_where(answer_to(exists));
  ASSERT_TRUE(found) << "the answer of a sync command";
  EXPECT_EQ((*found)["ok"], true);
}

// A call starts at once even while earlier ones run: each waits for the service on a thread of its
// own, and the runner keeps taking lines.
TEST_F(Runner, NoCallWaitsForAnEarlierOneToEnd) {
  const std::string slow = svc->add_file(TOKEN, "", "slow.bin", "slow");
  const std::string quick = svc->add_file(TOKEN, "", "quick.bin", "quick");
  svc->inject({.method = "GET",
               .path = "/api/storage/files/" + slow + "/download-url",
               .action = ts::fault::Delay{std::chrono::milliseconds(5'000)}});
  Session runner(options());
  const auto answer_to = [](long line) { return [line](const Json& l) { return l.value("id", 0L) == line; }; };
  const auto download = [&](const std::string& id) {
    return call("download_sync", {{"token", TOKEN}, {"fileId", id}, {"destPath", (tmp.path() / id).string()}});
  };
  const long held = runner.send(download(slow));
  const long later = runner.send(download(quick));
  const long sync = runner.send(call("path_exists", {{"path", tmp.path().string()}}));
  const long last = runner.send(download(quick));
  for (long line : {later, sync, last}) ASSERT_TRUE(runner.next_where(answer_to(line))) << line;
  for (const Json& l : runner.lines) EXPECT_NE(l.value("id", 0L), held) << "answered before the later calls";
  EXPECT_TRUE(runner.next_where(answer_to(held)));
}

// Two lines that arrive in one read, the first a call that waits for a service that does not answer:
// the second is taken at once by another thread, never left in the buffer while the threads still
// waiting sleep on an input that brings nothing more (were it a cancel of the first, the runner would
// hang). Both threads wait for input before the pair comes, so that either may take it.
TEST_F(Runner, ALineReadTogetherWithALongCallIsTakenAtOnce) {
  const std::string held = svc->add_file(TOKEN, "", "held.bin", "held");
  const std::string quick = svc->add_file(TOKEN, "", "quick.bin", "quick");
  const auto answer_to = [](long line) { return [line](const Json& l) { return l.value("id", 0L) == line; }; };
  const auto download = [&](const std::string& id) {
    return call("download_sync", {{"token", TOKEN}, {"fileId", id}, {"destPath", (tmp.path() / id).string()}});
  };
  struct Case {
    std::string name;
    Json second;
  };
  const std::vector<Case> cases = {
      {"an async call", download(quick)},
      {"a sync call", call("path_exists", {{"path", tmp.path().string()}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc->inject({.method = "GET",
                 .path = "/api/storage/files/" + held + "/download-url",
                 .action = ts::fault::Delay{std::chrono::milliseconds(6'000)}});
    Session runner(options());
    // An async call that fails at once: its thread comes back to the input beside the one it started.
    const long warm_up = runner.send(call("download_sync", {}));
    ASSERT_TRUE(runner.next_where(answer_to(warm_up)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long first = runner.send_together({download(held), c.second});
    EXPECT_TRUE(runner.next_where(answer_to(first + 1), std::chrono::seconds(3)))
        << "the second line waited for the first call";
    EXPECT_TRUE(runner.next_where(answer_to(first)));
  }
}

// The runner tears down its router and app only after every thread it started has left them, also a
// thread handed to the pool that starts after the last call is answered, and a loop job that has
// answered and not yet finished. (Under the sanitizers a use after free ends the run with a report.)
TEST_F(Runner, TearsDownOnlyAfterEveryThreadItStartedHasLeft) {
  const std::vector<std::pair<std::string, int>> inputs = {
      {"{\"cmd\":\"download_sync\",\"args\":{}}\n", 100},             // async, fails at once
      {"{\"cmd\":\"path_exists\",\"args\":{\"path\":\"/\"}}\n", 30},  // answered on the loop
  };
  for (const auto& [input, runs] : inputs) {
    for (int run = 0; run < runs; ++run) {
      auto out = run_text(input, options());
      ASSERT_EQ(out.exit_code, 0) << input << " run " << run << "\n" << dump_output(out);
      ASSERT_EQ(out.lines.size(), 1u) << dump_output(out);
      ASSERT_EQ(out.err_text.find("Sanitizer"), std::string::npos) << out.err_text;
    }
  }
}

// Calls from a file rather than a pipe (a file cannot be waited on): all read, all answered.
TEST_F(Runner, TakesItsCallsFromAFileToo) {
  const auto calls = tmp.path() / "calls.jsonl";
  write_file(calls, "{\"cmd\":\"vdrive_available\"}\n\n{\"cmd\":\"path_exists\",\"args\":{\"path\":\"/\"}}");
  const auto printed = tmp.path() / "out.jsonl";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, calls.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env;
  for (const auto& [name, value] : options().env) env.push_back(name + "=" + value);
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);  // the first of a name counts
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = runner_path();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(printed), "{\"id\":1,\"ok\":false}\n{\"id\":3,\"ok\":true}\n");
}

}  // namespace
}  // namespace kwd_invoke::testing
