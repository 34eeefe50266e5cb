// Locking, reading and atomic replacement of the registry file, shared by every program on a board.
// SPDX-License-Identifier: MIT
//
// The lock is a flock on the directory that holds the file. The file itself cannot carry
// it: every write replaces it by rename, and a lock on the old inode would not exclude a
// process that opens the new one. Nor can a lock file beside it: it can be deleted while a
// writer holds it (an engineer tidying the board directory), the next writer then locks a
// fresh one and two read-modify-writes overlap, losing a value. The directory cannot be
// removed from under a writer while the registry file is in it.
//
// The parsed file is kept between calls and used again while one stat shows the same file.
// The modification time alone cannot show it: `touch -r`, `cp -p` and `rsync -t` put it back
// after changing the bytes, and inode numbers come back at once (the file replaced a moment
// ago frees the one the next file gets). The change time can: the kernel sets it to its own
// clock on every write, truncation, time change and rename, and no call sets it back. It
// still ties when a change comes within the same tick of the file system's clock as the stat
// that saw the time before (a jiffy, or a whole second on some file systems), so a file
// changed that recently is read again at each call, and kept only when its bytes hash the same,
// until its change time lies further back than any tick.
#include "reg_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/ce.h"
#include "platform/unique_fd.h"

namespace dispkit::registry {
namespace {

// Larger than any registry an engineer writes by hand; refuses to slurp a wrong file.
constexpr off_t kMaxFileSize = 16 << 20;

// Each fault is reported once per process, however many calls meet it.
void Diagnose(const std::string& line) {
  static std::string last;
  if (line == last) return;
  last = line;
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
  std::fflush(stderr);
}

std::string Reason(int error) { return std::strerror(error); }

long WriteErrorCode(int error) {
  return (error == EACCES || error == EPERM || error == EROFS) ? ERROR_ACCESS_DENIED : kErrorWriteFault;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

long long Nanoseconds(const timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
         SameTime(a.st_ctim, b.st_ctim);
}

std::size_t Digest(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

// flock on the directory of `path`, released by the destructor (or by the kernel when the
// process dies, so a killed writer never wedges the registry).
class DirectoryLock {
 public:
  DirectoryLock(const std::string& path, bool exclusive) {
    const std::string directory = DirectoryOf(path);
    fd_.Reset(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_) {
      error_ = errno;
      // A reader in a directory it may not list may still read; no writer can replace
      // the file there without more rights than it has, so an unlocked read is safe enough.
      // Where there is no directory there is no file: an empty registry.
      ok_ = !exclusive && (error_ == EACCES || error_ == ENOENT);
      if (!ok_)
        Diagnose("registry " + path + ": cannot open its directory " + directory + " to lock it: " + Reason(error_));
      return;
    }
    while (flock(fd_.Get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      Diagnose("registry " + path + ": cannot lock its directory " + directory + ": " + Reason(error_));
      return;
    }
    ok_ = true;
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool ok() const { return ok_; }
  int error() const { return error_; }
  int fd() const { return fd_.Get(); }

 private:
  UniqueFd fd_;
  int error_ = 0;
  bool ok_ = false;
};

// The file as last read or written by this process.
struct Snapshot {
  std::string path;  // empty: nothing kept
  bool exists = false;
  struct stat identity {};      // of the file the document was read from or written to
  timespec known_at{};          // the file held the bytes of `digest` from this moment at the latest
  std::size_t digest = 0;       // of the file's bytes
  long status = ERROR_SUCCESS;  // the parse's result
  Document document;
};

// Never destroyed: taking a large parsed file apart at exit would only delay the exit.
Snapshot& g_snapshot = *new Snapshot;

void Forget() { g_snapshot = Snapshot(); }

bool Kept(const std::string& path) { return g_snapshot.path == path && g_snapshot.exists; }

// The file's bytes and what it was when they were read. Returns 0 or an error code.
long ReadText(const std::string& path, std::string& text, struct stat& info) {
  // Non-blocking, so that a FIFO put in the file's place since the stat is refused, not waited on.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    Diagnose("registry " + path + ": cannot read: " + Reason(errno));
    return ERROR_ACCESS_DENIED;
  }
  if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    Diagnose("registry " + path + ": not a regular file");
    return ERROR_ACCESS_DENIED;
  }
  text.clear();
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      Diagnose("registry " + path + ": cannot read: " + Reason(error));
      return ERROR_ACCESS_DENIED;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return ERROR_SUCCESS;
}

// Makes g_snapshot the current content of `path`; runs under the lock. Returns 0 or an error code.
long Load(const std::string& path) {
  const timespec now = Now();
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      Diagnose("registry " + path + ": cannot read: " + Reason(errno));
      return ERROR_ACCESS_DENIED;
    }
    if (g_snapshot.path != path || g_snapshot.exists) {
      Forget();
      g_snapshot.path = path;
    }
    return ERROR_SUCCESS;  // a missing file is an empty registry
  }
  if (!S_ISREG(info.st_mode)) {
    Diagnose("registry " + path + ": not a regular file");
    return ERROR_ACCESS_DENIED;
  }
  if (info.st_size > kMaxFileSize) {
    Diagnose("registry " + path + ": larger than 16 MiB, not a registry file (registry calls fail until it is fixed)");
    return ERROR_BADDB;
  }
  if (Kept(path) && StatShowsSameBytes(g_snapshot.identity, g_snapshot.known_at, info)) return g_snapshot.status;

  std::string text;
  if (const long result = ReadText(path, text, info); result != ERROR_SUCCESS) {
    Forget();
    return result;
  }
  const std::size_t digest = Digest(text);
  if (Kept(path) && g_snapshot.identity.st_size == info.st_size && g_snapshot.digest == digest) {
    // Changed only in its times, or not at all within a tick: the parse holds, and this read vouches for it.
    g_snapshot.identity = info;
    g_snapshot.known_at = now;
    return g_snapshot.status;
  }
  Forget();
  g_snapshot.path = path;
  g_snapshot.exists = true;
  g_snapshot.identity = info;
  g_snapshot.known_at = now;
  g_snapshot.digest = digest;
  if (const auto failure = g_snapshot.document.Parse(std::move(text))) {
    Diagnose("registry " + path + ":" + std::to_string(failure->line) + ": " + failure->reason +
             " (registry calls fail until the file is fixed)");
    g_snapshot.status = ERROR_BADDB;
  }
  return g_snapshot.status;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// A modification time after `previous` (and not before now), so that an editor or a tool
// that goes by modification times never takes the new file for the one it replaces.
timespec StampAfter(const timespec& previous) {
  const timespec now = Now();
  if (Nanoseconds(now) > Nanoseconds(previous)) return now;
  timespec stamp = previous;
  if (++stamp.tv_nsec == 1'000'000'000) {
    stamp.tv_nsec = 0;
    ++stamp.tv_sec;
  }
  return stamp;
}

struct Replacement {
  struct stat written {};  // the new file, after the rename
  bool known = false;      // `written` could be had
};

// Replaces `path` with `text` so that a crash at any moment leaves the old or the new
// file, whole. Runs under the exclusive lock (held on `directory`), so one temporary name
// is enough; a temporary left by a killed writer is simply overwritten by the next one.
long ReplaceFile(const std::string& path, int directory, const std::string& text, mode_t mode, const timespec& stamp,
                 Replacement& replacement, std::string& error) {
  const std::string temporary = path + ".new";
  UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) {
    const int code = errno;
    error = "cannot create " + temporary + ": " + Reason(code);
    return WriteErrorCode(code);
  }
  const timespec times[2] = {{0, UTIME_OMIT}, stamp};
  if (fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), text) || futimens(fd.Get(), times) != 0 ||
      fsync(fd.Get()) != 0) {
    const int code = errno;
    fd.Reset();
    unlink(temporary.c_str());
    error = "cannot write " + temporary + ": " + Reason(code);
    return WriteErrorCode(code);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    fd.Reset();
    unlink(temporary.c_str());
    error = "cannot rename " + temporary + " to " + path + ": " + Reason(code);
    return WriteErrorCode(code);
  }
  // After the rename, which sets the change time again.
  replacement.known = fstat(fd.Get(), &replacement.written) == 0;
  // The rename is durable only once the directory entry is on disk.
  fsync(directory);
  return ERROR_SUCCESS;
}

}  // namespace

bool StatShowsSameBytes(const struct stat& kept, const timespec& known_at, const struct stat& current) {
  if (!SameFile(kept, current)) return false;
  const long long settle = current.st_ctim.tv_nsec == 0 ? kSettleWholeSecondsNs : kSettleNs;
  return Nanoseconds(known_at) - Nanoseconds(current.st_ctim) >= settle;
}

long ReadRegistryFile(const std::string& path, Document*& document) {
  static Document empty;
  document = &empty;
  if (path.empty()) return ERROR_SUCCESS;  // no board registry set: an empty registry
  DirectoryLock lock(path, /*exclusive=*/false);
  if (!lock.ok()) return ERROR_ACCESS_DENIED;
  const long result = Load(path);
  if (result == ERROR_SUCCESS) document = &g_snapshot.document;
  return result;
}

long UpdateRegistryFile(const std::string& path, const std::function<long(Document&)>& edit) {
  if (path.empty()) {
    Diagnose("registry: no registry file to write (the launcher uses the board's registry.reg)");
    return ERROR_ACCESS_DENIED;
  }
  DirectoryLock lock(path, /*exclusive=*/true);
  if (!lock.ok()) return WriteErrorCode(lock.error());
  if (const long result = Load(path); result != ERROR_SUCCESS) return result;
  Document& document = g_snapshot.document;
  document.ClearModified();
  const long result = edit(document);
  if (!document.Modified()) return result;
  if (result != ERROR_SUCCESS) {
    Forget();  // changed but not stored: the kept document is no longer the file
    return result;
  }
  const bool existed = g_snapshot.exists;
  const mode_t mode = existed ? (g_snapshot.identity.st_mode & 07777) : 0644;
  const timespec stamp = StampAfter(existed ? g_snapshot.identity.st_mtim : timespec{});
  Replacement replacement;
  std::string error;
  // Before the rename: the next call finds the change time no older than this, and checks the
  // bytes, which another process may have changed within the rename's tick.
  const timespec now = Now();
  const std::string text = document.Serialize();
  if (const long written = ReplaceFile(path, lock.fd(), text, mode, stamp, replacement, error);
      written != ERROR_SUCCESS) {
    Diagnose("registry " + path + ": " + error);
    Forget();
    return written;
  }
  if (!replacement.known) {
    Forget();
    return ERROR_SUCCESS;
  }
  g_snapshot.exists = true;
  g_snapshot.identity = replacement.written;
  g_snapshot.known_at = now;
  g_snapshot.digest = Digest(text);
  return ERROR_SUCCESS;
}

bool WriteRegistryFile(const std::string& path, const std::string& text, bool overwrite, std::string& error) {
  DirectoryLock lock(path, /*exclusive=*/true);
  if (!lock.ok()) {
    error = "cannot lock the directory of " + path + ": " + Reason(lock.error());
    return false;
  }
  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && !overwrite) {
    error = path + ": exists";
    return false;
  }
  Forget();  // the next read parses what is written here
  Replacement replacement;
  return ReplaceFile(path, lock.fd(), text, exists ? (info.st_mode & 07777) : 0644,
                     StampAfter(exists ? info.st_mtim : timespec{}), replacement, error) == ERROR_SUCCESS;
}

}  // namespace dispkit::registry
