// Checks one docs page: runs its console examples on a fresh board and reports every one whose output differs.
// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>

#include "console_examples.h"
#include "tests/support/files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: docs_page_check PAGE.md NAME\n");
    return 2;
  }
  const std::string markdown = dispkit::test_support::ReadWholeFile(argv[1]);
  if (markdown.empty()) {
    std::fprintf(stderr, "docs_page_check: cannot read %s\n", argv[1]);
    return 2;
  }
  dispkit::docs::PageRunSettings settings;
  settings.bin_dir = DISPKIT_BIN_DIR;
  const auto problems = dispkit::docs::CheckConsolePage(argv[2], markdown, settings);
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  if (!problems.empty()) {
    std::fprintf(stderr, "%zu example(s) of %s differ from what the programs print\n", problems.size(), argv[2]);
    return 1;
  }
  std::printf("%s: every console example prints what the page shows\n", argv[2]);
  return 0;
}
