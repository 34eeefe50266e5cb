// The benchmarks' whole-process runs: a program started as a user starts it, timed to its exit.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace dispkit::bench {

// Runs the program to its end, its standard output and error discarded; the exit code, or -1.
inline int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The run's wall time in seconds, or a negative number when it did not end with exit code 0.
inline double TimeProgram(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const int exit_code = RunProgram(args);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return exit_code == 0 ? elapsed.count() : -1.0;
}

// The middle of the times: one run slowed by the rest of a busy machine does not move it.
inline double Median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace dispkit::bench
