// regagent's entry point: the kit's launcher, which runs WinMain on the chosen board.
// SPDX-License-Identifier: MIT
#include "launch/board_program.h"

namespace {

// The transport library reads the board's name from its environment, as its other settings.
constexpr dispkit::SettingOption kSettings[] = {
    {"--name", "NAME",
     "The board's name in the handshake, which picks the desk's key file DIR/NAME.key (letters, digits, -, _, .; "
     "default: $CETLSTUB_NAME, else the host name)",
     "CETLSTUB_NAME"},
};

}  // namespace

int main(int argc, char** argv) {
  return dispkit::LaunchBoardProgram(
      argc, argv,
      {"regagent", "remote register agent: serves regdesk's register reads and writes", false, nullptr,
       "CETLSTUB_PEER    the desk's address (default 127.0.0.1:5101)\n"
       "CETLSTUB_KEY     the key file (default ${XDG_CONFIG_HOME:-$HOME/.config}/dispkit/transport.key)\n"
       "CETLSTUB_NAME    the board's name (--name; default the host name)\n"
       "CETLSTUB_TIMEOUT seconds for reaching the desk and for a record once begun (default 10)\n"
       "DISPKIT_LIBDIR   where the transport library is looked for first",
       kSettings});
}
