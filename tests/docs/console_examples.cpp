// The docs' console examples: reading them out of a page, and running a page's examples in one shell on a fresh board.
// SPDX-License-Identifier: MIT
#include "console_examples.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace dispkit::docs {
namespace {

// Ends every example's output in the shell's stream, with the command's exit status. The
// record separator keeps it apart from anything a program prints.
constexpr std::string_view kEndMark = "\036dispkit-example-end ";
constexpr std::string_view kPrintEndMark = "printf '\\036dispkit-example-end %d\\036' \"$?\"\n";

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::size_t LeadingSpaces(const std::string& line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// The fence that opens a block (``` or ~~~, three or more), or empty.
std::string FenceOf(const std::string& line) {
  const std::size_t start = LeadingSpaces(line);
  if (start >= line.size() || (line[start] != '`' && line[start] != '~')) return {};
  std::size_t end = start;
  while (end < line.size() && line[end] == line[start]) ++end;
  return end - start >= 3 ? line.substr(start, end - start) : std::string();
}

bool ClosesFence(const std::string& line, const std::string& fence) {
  const std::size_t start = LeadingSpaces(line);
  if (line.compare(start, fence.size(), fence) != 0) return false;
  for (std::size_t i = start + fence.size(); i < line.size(); ++i) {
    if (line[i] != ' ' && line[i] != '\t' && line[i] != fence[0]) return false;
  }
  return true;
}

bool IsCommandLine(const std::string& text) { return text == "$" || text.rfind("$ ", 0) == 0; }
bool IsPromptTwoLine(const std::string& text) { return text == ">" || text.rfind("> ", 0) == 0; }
bool Continues(const std::string& text) { return !text.empty() && text.back() == '\\'; }

std::string Indented(const std::string& text) {
  std::string out;
  for (const std::string& line : SplitLines(text)) out += "    " + line + "\n";
  if (!text.empty() && text.back() != '\n') out += "    (no newline at the end)\n";
  if (text.empty()) out += "    (nothing)\n";
  return out;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The page's environment: the caller's, less everything that would pick another board, home,
// key, display or language, with the temporary home and the programs first on PATH.
std::vector<std::string> PageEnvironment(const std::string& home, const std::string& bin_dir) {
  std::vector<std::string> env;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.rfind("PATH=", 0) == 0) {
      path = std::string(entry.substr(5));
      continue;
    }
    bool dropped = false;
    for (std::string_view prefix :
         {"DISPKIT_", "CETLSTUB_", "XDG_", "HOME=", "PWD=", "OLDPWD=", "DISPLAY=", "WAYLAND_DISPLAY=",
          "QT_QPA_PLATFORM=", "LANG=", "LC_", "LANGUAGE=", "TZ=", "BASH_ENV=", "ENV=", "CDPATH="})
      dropped = dropped || entry.rfind(prefix, 0) == 0;
    if (!dropped) env.emplace_back(entry);
  }
  env.push_back("PATH=" + bin_dir + ":" + path);
  env.push_back("HOME=" + home);
  env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
  env.push_back("XDG_STATE_HOME=" + home + "/.local/state");
  // The default board's own place, so a page may also name it as ~/.local/state/dispkit/board.
  env.push_back("DISPKIT_BOARD=" + home + "/.local/state/dispkit/board");
  env.push_back("LC_ALL=C.UTF-8");
  env.push_back("TZ=UTC");
  return env;
}

struct ShellRun {
  std::string output;
  int status = 0;  // the shell's: exit code, or 128 + signal
  bool timed_out = false;
};

// Runs bash on SCRIPT in its own process group; whatever the page left running in the
// background is ended with it.
ShellRun RunShell(const std::string& script, std::vector<std::string> env, int timeout_seconds) {
  ShellRun run;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run.status = -1;
    run.output = std::string("no pipe: ") + std::strerror(errno);
    return run;
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bash = "/bin/bash", no_profile = "--noprofile", no_rc = "--norc", script_arg = script;
  char* argv[] = {bash.data(), no_profile.data(), no_rc.data(), script_arg.data(), nullptr};

  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    run.status = -1;
    run.output = std::string("no fork: ") + std::strerror(errno);
    return run;
  }
  setpgid(pid, pid);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool shell_done = false, eof = false;
  int status = 0;
  auto grace_end = std::chrono::steady_clock::time_point::max();
  while (!eof) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      run.timed_out = !shell_done;
      break;
    }
    // Once the shell has ended, background programs still holding the pipe get a moment.
    if (shell_done && now >= grace_end) break;
    pollfd fd{pipe_fds[0], POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n > 0) run.output.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0) eof = true;
    }
    if (!shell_done && waitpid(pid, &status, WNOHANG) == pid) {
      shell_done = true;
      grace_end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    }
  }
  kill(-pid, SIGKILL);
  if (!shell_done) waitpid(pid, &status, 0);
  close(pipe_fds[0]);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

struct ExampleOutput {
  std::string text;
  int status = 0;
};

// The outputs, one per end mark; whatever follows the last mark is `rest`.
std::vector<ExampleOutput> SplitAtEndMarks(const std::string& output, std::string& rest) {
  std::vector<ExampleOutput> outputs;
  std::size_t from = 0;
  for (std::size_t at = output.find(kEndMark); at != std::string::npos; at = output.find(kEndMark, from)) {
    const std::size_t digits = at + kEndMark.size();
    const std::size_t close = output.find('\036', digits);
    if (close == std::string::npos) break;
    outputs.push_back({output.substr(from, at - from), std::atoi(output.substr(digits, close - digits).c_str())});
    from = close + 1;
  }
  rest = output.substr(from);
  return outputs;
}

}  // namespace

ConsolePage ParseConsoleBlocks(const std::string& markdown) {
  ConsolePage page;
  const std::vector<std::string> lines = SplitLines(markdown);
  std::string fence;
  bool console = false, continuing = false;
  bool in_command = false;  // the last line was a command or its continuation: no output yet
  std::size_t indent = 0;
  int opened_at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (fence.empty()) {
      fence = FenceOf(line);
      if (fence.empty()) continue;
      indent = LeadingSpaces(line);
      std::istringstream info(line.substr(indent + fence.size()));
      std::string word;
      info >> word;
      console = word == "console";
      continuing = in_command = false;
      opened_at = number;
      continue;
    }
    if (ClosesFence(line, fence)) {
      if (console && continuing)
        page.errors.push_back(std::to_string(number) + ": the block ends inside a command continued with '\\'");
      fence.clear();
      continue;
    }
    if (!console) continue;
    const bool after_command = in_command;
    in_command = false;
    // A block inside a list item is indented with its fence; its lines lose that indent.
    const std::string text = line.substr(std::min(indent, LeadingSpaces(line)));
    if (continuing) {
      page.examples.back().command += "\n" + text;
      continuing = Continues(text);
      in_command = true;
    } else if (after_command && IsPromptTwoLine(text)) {
      // The shell's second prompt: a here-document or a quote carried on to the next line.
      page.examples.back().command += "\n" + (text.size() > 2 ? text.substr(2) : std::string());
      in_command = true;
    } else if (IsCommandLine(text)) {
      ConsoleExample example;
      example.line = number;
      example.command = text.size() > 2 ? text.substr(2) : std::string();
      page.examples.push_back(example);
      continuing = Continues(text);
      in_command = true;
    } else if (page.examples.empty() || page.examples.back().line < opened_at) {
      page.errors.push_back(std::to_string(number) + ": output before the block's first '$ ' command");
    } else {
      page.examples.back().expected += text + "\n";
    }
  }
  if (!fence.empty()) page.errors.push_back(std::to_string(opened_at) + ": the block opened here is never closed");
  return page;
}

std::vector<std::string> CheckConsolePage(const std::string& page_name, const std::string& markdown,
                                          const PageRunSettings& settings) {
  std::vector<std::string> problems;
  const ConsolePage page = ParseConsoleBlocks(markdown);
  for (const std::string& error : page.errors) problems.push_back(page_name + ":" + error);
  if (!problems.empty() || page.examples.empty()) return problems;

  test_support::TempDir temp("dispkit-docs");
  if (temp.path().empty()) return {page_name + ": no temporary directory"};
  const std::string home = temp.path() + "/home", work = temp.path() + "/work";
  const std::string script_path = temp.path() + "/examples.sh";
  {
    std::ofstream script(script_path);
    // A fresh board with the default profile, made before the first example so that no
    // example starts with the line that says a board was created.
    using test_support::ShellQuoted;
    script << "mkdir -p " << ShellQuoted(home) << " " << ShellQuoted(work) << " && cd " << ShellQuoted(work)
           << " || exit 1\n"
           << "vboard init >/dev/null\n"
           << kPrintEndMark;
    for (const ConsoleExample& example : page.examples) script << example.command << "\n" << kPrintEndMark;
  }
  const ShellRun run = RunShell(script_path, PageEnvironment(home, settings.bin_dir), settings.timeout_seconds);

  std::string rest;
  std::vector<ExampleOutput> outputs = SplitAtEndMarks(run.output, rest);
  for (ExampleOutput& output : outputs) ReplaceAll(output.text, home, "~");
  ReplaceAll(rest, home, "~");
  if (outputs.empty() || outputs.front().status != 0)
    return {page_name + ": the fresh board could not be made (vboard init):\n" +
            Indented(outputs.empty() ? rest : outputs.front().text)};

  for (std::size_t i = 0; i < page.examples.size(); ++i) {
    const ConsoleExample& example = page.examples[i];
    const std::string where = page_name + ":" + std::to_string(example.line) + ": $ " + example.command + "\n";
    if (i + 1 >= outputs.size()) {
      problems.push_back(where +
                         (run.timed_out
                              ? "did not finish within " + std::to_string(settings.timeout_seconds) +
                                    " s (the page's time); its output so far:\n"
                              : "ended the shell (status " + std::to_string(run.status) + "); its output:\n") +
                         Indented(rest));
      break;
    }
    const ExampleOutput& output = outputs[i + 1];
    if (output.text != example.expected)
      problems.push_back(where + "expected:\n" + Indented(example.expected) + "got (exit status " +
                         std::to_string(output.status) + "):\n" + Indented(output.text));
  }
  return problems;
}

}  // namespace dispkit::docs
