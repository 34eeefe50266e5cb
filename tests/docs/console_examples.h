// The docs' runnable examples: ```console blocks of `$ COMMAND` lines, each followed by the output it prints, run and compared.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace dispkit::docs {

// One `$ ` line (with any `\`-continued lines) and the lines after it up to the next command
// or the end of its block.
struct ConsoleExample {
  int line = 0;          // of the `$ ` line, from 1
  std::string command;   // without the `$ `; continued lines joined with their newlines
  std::string expected;  // every output line followed by a newline; empty when none
};

struct ConsolePage {
  std::vector<ConsoleExample> examples;  // in page order, across all its console blocks
  std::vector<std::string> errors;       // "LINE: what is wrong" for a block that cannot be read
};

// Reads every fenced block whose info string is `console`; other blocks are prose.
ConsolePage ParseConsoleBlocks(const std::string& markdown);

struct PageRunSettings {
  std::string bin_dir;        // put first on PATH: the programs the page calls
  int timeout_seconds = 120;  // for the whole page
};

// Runs a page's examples in order in one bash, on a fresh board and a home of their own,
// and returns one message per example whose output differs (empty when all match).
// `page_name` opens every message (page:line).
std::vector<std::string> CheckConsolePage(const std::string& page_name, const std::string& markdown,
                                          const PageRunSettings& settings);

}  // namespace dispkit::docs
