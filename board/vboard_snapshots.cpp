// vboard: the board state as text: snapshot, restore and diff.
// SPDX-License-Identifier: MIT
#include "vboard.h"

namespace vboard {

int CommandSnapshot(const VboardOptions& options) {
  NeedArgs(options, 1, "snapshot FILE");
  const std::string& file = options.args[0];
  if (file.empty()) Refuse(kExitBadInput, "the snapshot file is an empty name");
  BoardImage image;
  OpenBoard(options, image);
  WriteTextFile(file, FormatSnapshot(TakeSnapshot(image)));
  return 0;
}

int CommandRestore(const VboardOptions& options) {
  NeedArgs(options, 1, "restore FILE");
  const Snapshot snapshot = ReadSnapshotFile(options.args[0]);
  BoardImage image;
  OpenBoard(options, image);
  std::string error;
  if (!RestoreSnapshot(image, snapshot, options.args[0], error)) Refuse(kExitBadInput, error);
  return 0;
}

int CommandDiff(const VboardOptions& options) {
  if (options.args.size() != 1 && options.args.size() != 2) Refuse(kExitBadInput, "usage: vboard diff FILE [FILE2]");
  const Snapshot before = ReadSnapshotFile(options.args[0]);
  Snapshot after;
  if (options.args.size() == 2) {
    after = ReadSnapshotFile(options.args[1]);
  } else {
    BoardImage image;
    OpenBoard(options, image);
    after = TakeSnapshot(image);
  }
  const std::vector<SnapshotChange> changes = CompareSnapshots(before, after);
  for (const SnapshotChange& change : changes) {
    if (options.json) {
      PrintJson(JsonLine().Text("key", change.key).Text("before", change.before).Text("after", change.after));
    } else {
      std::cout << FormatChange(change) << "\n";
    }
  }
  // As diff: 1 when the two differ.
  return changes.empty() ? 0 : 1;
}

}  // namespace vboard
