// Runs a program on a fresh pseudo-terminal and types one answer once its question shows.
// SPDX-License-Identifier: MIT
//
// usage: vm_pty_answer ANSWER QUESTION-TEXT PROGRAM [ARGS...]
// Everything the program writes to the terminal is copied to standard output; the exit code
// is the program's (128 + the signal when one ended it), 125 when no terminal could be had.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vm_pty_answer ANSWER QUESTION-TEXT PROGRAM [ARGS...]\n");
    return 125;
  }
  const std::string answer = std::string(argv[1]) + "\n";
  const std::string question = argv[2];
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "vm_pty_answer: no pseudo-terminal: %s\n", std::strerror(errno));
    return 125;
  }
  const char* slave_name = ptsname(master);
  const pid_t child = fork();
  if (child < 0) return 125;
  if (child == 0) {
    setsid();
    const int slave = open(slave_name, O_RDWR);
    if (slave < 0) _exit(125);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    execv(argv[3], argv + 3);
    _exit(126);
  }
  std::string seen;
  bool answered = false;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    // A program that neither asks nor ends is not waited for without bound.
    if (poll(&ready, 1, 120000) <= 0) {
      std::fprintf(stderr, "vm_pty_answer: no output for 120 s; stopping the program\n");
      kill(child, SIGKILL);
      break;
    }
    char chunk[512];
    const ssize_t got = read(master, chunk, sizeof chunk);
    if (got <= 0) break;  // EIO once the program and its terminal are gone
    (void)!write(1, chunk, static_cast<std::size_t>(got));
    seen.append(chunk, static_cast<std::size_t>(got));
    if (!answered && seen.find(question) != std::string::npos) {
      answered = true;
      (void)!write(master, answer.data(), answer.size());
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
