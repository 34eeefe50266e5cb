// Locking and atomic replacement of the registry file, shared by every program on a board.
//
// The lock lives in a separate file (registry.reg.lock) because the registry file
// itself is replaced by rename on every write: a lock on the old inode would not
// exclude a process that opens the new one.
#include "reg_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/ce.h"

namespace dispkit::registry {
namespace {

// Larger than any registry an engineer writes by hand; refuses to slurp a wrong file.
constexpr off_t kMaxFileSize = 16 << 20;

// Each fault is reported once per process, however many calls meet it.
void Diagnose(const std::string& line) {
  static std::string last;
  if (line == last) return;
  last = line;
  std::fprintf(stderr, "dispkit: %s\n", line.c_str());
  std::fflush(stderr);
}

std::string Reason(int error) { return std::strerror(error); }

long WriteErrorCode(int error) {
  return (error == EACCES || error == EPERM || error == EROFS) ? ERROR_ACCESS_DENIED : kErrorWriteFault;
}

// flock on the lock file beside `path`, released by the destructor (or by the
// kernel when the process dies, so a killed writer never wedges the registry).
class FileLock {
 public:
  FileLock(const std::string& path, bool exclusive) {
    const std::string lock_path = path + ".lock";
    fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A reader in a directory it cannot write may still read; no writer can replace
    // the file there without the same rights, so an unlocked read is safe enough.
    if (fd_ < 0 && !exclusive) fd_ = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      ok_ = !exclusive && (error_ == EACCES || error_ == EROFS || error_ == ENOENT);
      if (!ok_) Diagnose("registry " + path + ": cannot open lock file " + lock_path + ": " + Reason(error_));
      return;
    }
    while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      Diagnose("registry " + path + ": cannot lock " + lock_path + ": " + Reason(error_));
      return;
    }
    ok_ = true;
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool ok() const { return ok_; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  bool ok_ = false;
};

// The file's bytes; `exists` false for a missing file. Returns 0 or an error code.
long ReadText(const std::string& path, std::string& text, bool& exists, mode_t& mode) {
  text.clear();
  exists = false;
  mode = 0644;
  // Non-blocking, so that a FIFO in the file's place is refused below instead of waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return ERROR_SUCCESS;
    Diagnose("registry " + path + ": cannot read: " + Reason(errno));
    return ERROR_ACCESS_DENIED;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    Diagnose("registry " + path + ": not a regular file");
    return ERROR_ACCESS_DENIED;
  }
  if (info.st_size > kMaxFileSize) {
    close(fd);
    Diagnose("registry " + path + ": larger than 16 MiB, not a registry file (registry calls fail until it is fixed)");
    return ERROR_BADDB;
  }
  exists = true;
  mode = info.st_mode & 07777;
  char buffer[8192];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      Diagnose("registry " + path + ": cannot read: " + Reason(error));
      return ERROR_ACCESS_DENIED;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return ERROR_SUCCESS;
}

long ParseText(const std::string& path, const std::string& text, Document& document) {
  if (const auto failure = document.Parse(text)) {
    Diagnose("registry " + path + ":" + std::to_string(failure->line) + ": " + failure->reason +
             " (registry calls fail until the file is fixed)");
    return ERROR_BADDB;
  }
  return ERROR_SUCCESS;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

// Replaces `path` with `text` so that a crash at any moment leaves the old or the new
// file, whole. Runs under the exclusive lock, so one temporary name is enough; a
// temporary left by a killed writer is simply overwritten by the next one.
long ReplaceFile(const std::string& path, const std::string& text, mode_t mode, std::string& error) {
  const std::string temporary = path + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    const int code = errno;
    error = "cannot create " + temporary + ": " + Reason(code);
    return WriteErrorCode(code);
  }
  if (fchmod(fd, mode) != 0 || !WriteAll(fd, text) || fsync(fd) != 0) {
    const int code = errno;
    close(fd);
    unlink(temporary.c_str());
    error = "cannot write " + temporary + ": " + Reason(code);
    return WriteErrorCode(code);
  }
  close(fd);
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    unlink(temporary.c_str());
    error = "cannot rename " + temporary + " to " + path + ": " + Reason(code);
    return WriteErrorCode(code);
  }
  // The rename is durable only once the directory entry is on disk.
  const int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return ERROR_SUCCESS;
}

}  // namespace

long ReadRegistryFile(const std::string& path, Document& document) {
  document = Document();
  if (path.empty()) return ERROR_SUCCESS;  // no board registry set: an empty registry
  FileLock lock(path, /*exclusive=*/false);
  if (!lock.ok()) return ERROR_ACCESS_DENIED;
  std::string text;
  bool exists = false;
  mode_t mode = 0;
  if (const long result = ReadText(path, text, exists, mode); result != ERROR_SUCCESS) return result;
  if (!exists) return ERROR_SUCCESS;
  return ParseText(path, text, document);
}

long UpdateRegistryFile(const std::string& path, const std::function<long(Document&)>& edit) {
  if (path.empty()) {
    Diagnose("registry: no registry file to write (the launcher uses the board's registry.reg)");
    return ERROR_ACCESS_DENIED;
  }
  FileLock lock(path, /*exclusive=*/true);
  if (!lock.ok()) return WriteErrorCode(lock.error());
  std::string text;
  bool exists = false;
  mode_t mode = 0;
  if (const long result = ReadText(path, text, exists, mode); result != ERROR_SUCCESS) return result;
  Document document;
  if (exists) {
    if (const long result = ParseText(path, text, document); result != ERROR_SUCCESS) return result;
  }
  if (const long result = edit(document); result != ERROR_SUCCESS) return result;
  const std::string updated = document.Serialize();
  if (exists && updated == text) return ERROR_SUCCESS;
  std::string error;
  const long result = ReplaceFile(path, updated, mode, error);
  if (result != ERROR_SUCCESS) Diagnose("registry " + path + ": " + error);
  return result;
}

bool WriteRegistryFile(const std::string& path, const std::string& text, bool overwrite, std::string& error) {
  FileLock lock(path, /*exclusive=*/true);
  if (!lock.ok()) {
    error = "cannot lock " + path + ".lock: " + Reason(lock.error());
    return false;
  }
  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && !overwrite) {
    error = path + ": exists";
    return false;
  }
  return ReplaceFile(path, text, exists ? (info.st_mode & 07777) : 0644, error) == ERROR_SUCCESS;
}

}  // namespace dispkit::registry
