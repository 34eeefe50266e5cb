// The board image file: its layout, creation, checks, opening and mapping.
// SPDX-License-Identifier: MIT
#include "board/virtual_board.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "board/board_state.h"
#include "board/image_guard.h"
#include "platform/quoted_text.h"
#include "platform/unique_fd.h"
#include "platform/registry_store.h"

namespace dispkit::board {

// ---- Layout ----

std::uint32_t HeaderCheck(const ImageHeader& header) {
  // FNV-1a over every field before the check itself.
  std::uint32_t hash = 2166136261u;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&header);
  for (std::size_t i = 0; i < offsetof(ImageHeader, check); ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

std::uint32_t ApertureOffset() {
  return static_cast<std::uint32_t>((sizeof(ImageState) + kPageSize - 1) / kPageSize * kPageSize);
}

std::uint64_t ImageSize() { return std::uint64_t{ApertureOffset()} + kApertureCapacity; }

void PowerOnDevices(ImageState& state) {
  state.display = {};
  SmbusPowerOn(state);
  SerialBusPowerOn(state.serial_bus);
  SetPciConfigAddress(state.pci, 0);
  for (std::uint32_t i = 0; i < state.pci.count; ++i) {
    PciFunctionState& function = state.pci.functions[i];
    std::memcpy(function.config, function.power_on, kPciConfigSize);
  }
  state.faults = {};
  std::atomic_ref<std::uint8_t>(state.faults.smbus_host_absent).store(0, std::memory_order_relaxed);
  state.escapes = {};
}

namespace {

std::string ImagePathOf(const std::string& dir) { return dir + "/board.img"; }
std::string RefusalTail() { return "; recreate it with vboard init --force"; }

void InitRobustMutex(pthread_mutex_t& mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// Writes a complete power-on image of `profile` into a new temporary file in `dir`.
bool WriteFreshImage(const std::string& dir, Profile profile, std::string& temp_path, std::string& error) {
  std::string name = dir + "/.board.img.XXXXXX";
  const UniqueFd fd(mkstemp(name.data()));
  if (!fd) {
    error = "cannot create an image in " + dispkit::QuotedPath(dir) + ": " + std::strerror(errno);
    return false;
  }
  const std::uint64_t size = ImageSize();
  void* map = MAP_FAILED;
  // Every block is reserved now: a store into a hole of the mapping on a full disk is a bus error.
  if (const int reserved = posix_fallocate(fd.Get(), 0, static_cast<off_t>(size)); reserved != 0) {
    errno = reserved;
  } else {
    map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  }
  if (map == MAP_FAILED) {
    error = "cannot write " + name + ": " + std::strerror(errno);
    unlink(name.c_str());
    return false;
  }
  auto& state = *static_cast<ImageState*>(map);
  ImageHeader& header = state.header;
  std::memcpy(header.magic, kImageMagic, sizeof header.magic);
  header.layout_version = kLayoutVersion;
  header.state_size = sizeof(ImageState);
  header.image_size = size;
  header.aperture_offset = ApertureOffset();
  header.aperture_capacity = kApertureCapacity;
  header.profile = static_cast<std::uint32_t>(profile);
  header.check = HeaderCheck(header);
  InitRobustMutex(state.lock);
  BuildProfileTopology(state.pci, profile);
  state.settings.answer_word = kDefaultAnswerWord;
  state.settings.smbus_busy_reads = kDefaultSmbusBusyReads;
  PowerOnDevices(state);
  const bool synced = msync(map, size, MS_SYNC) == 0 && fsync(fd.Get()) == 0;
  munmap(map, size);
  if (!synced) {
    error = "cannot write " + name + ": " + std::strerror(errno);
    unlink(name.c_str());
    return false;
  }
  temp_path = name;
  return true;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Checks a header read from `path` whose file is `file_size` bytes long.
bool CheckHeader(const std::string& path, const ImageHeader& header, std::uint64_t file_size, std::string& error) {
  if (file_size < sizeof(ImageHeader)) {
    error = path + ": truncated board image (" + std::to_string(file_size) + " bytes)" + RefusalTail();
    return false;
  }
  if (std::memcmp(header.magic, kImageMagic, sizeof header.magic) != 0) {
    error = path + ": not a board image" + RefusalTail();
    return false;
  }
  if (header.check != HeaderCheck(header)) {
    error = path + ": damaged board image header" + RefusalTail();
    return false;
  }
  if (header.layout_version != kLayoutVersion || header.state_size != sizeof(ImageState) ||
      header.aperture_offset != ApertureOffset() || header.aperture_capacity != kApertureCapacity ||
      header.image_size != ImageSize()) {
    error = path + ": board image of layout version " + std::to_string(header.layout_version) + " (size " +
            std::to_string(header.state_size) + "), this build uses version " + std::to_string(kLayoutVersion) +
            " (size " + std::to_string(sizeof(ImageState)) + ")" + RefusalTail();
    return false;
  }
  if (file_size != header.image_size) {
    error = path + ": truncated board image (" + std::to_string(file_size) + " of " +
            std::to_string(header.image_size) + " bytes)" + RefusalTail();
    return false;
  }
  if (header.profile > static_cast<std::uint32_t>(Profile::kFamily1)) {
    error = path + ": damaged board image (profile " + std::to_string(header.profile) + ")" + RefusalTail();
    return false;
  }
  return true;
}

// The counts and indexes of the image that its models use to index their own arrays. A sound
// header over a damaged body must be refused here: the models trust these without a check.
bool CheckState(const std::string& path, const ImageState& state, std::string& error) {
  const auto refuse = [&](const std::string& what, unsigned long long value) {
    error = path + ": damaged board image (" + what + " " + std::to_string(value) + ")" + RefusalTail();
    return false;
  };
  if (state.pci.count > kMaxPciFunctions) return refuse("PCI function count", state.pci.count);
  if (state.smbus.block_index >= kSmbusBlockSize) return refuse("SMBus block index", state.smbus.block_index);
  if (state.smbus_devices.last_block_length > kSmbusBlockSize) {
    return refuse("SMBus block length", state.smbus_devices.last_block_length);
  }
  for (const EscapeEntry& entry : state.escapes.entries) {
    if (entry.word_count > kEscapeWordsKept) return refuse("escape word count", entry.word_count);
  }
  const SerialBusState& bus = state.serial_bus;
  if (bus.selected != kNoTarget && bus.selected >= kSerialDeviceCount) {
    return refuse("serial bus target", bus.selected);
  }
  // Past the address byte every phase but kIgnore sends bytes to or from the selected target.
  switch (bus.phase) {
    case SerialBusPhase::kIdle:
    case SerialBusPhase::kAddress:
    case SerialBusPhase::kIgnore: break;
    case SerialBusPhase::kAddressAck:
      // The model acknowledges an address only for a target it selected; the next clock goes
      // on to that target.
      if (bus.acked && bus.selected == kNoTarget) {
        return refuse("serial bus acknowledge without a target", static_cast<unsigned>(bus.phase));
      }
      break;
    case SerialBusPhase::kWrite:
    case SerialBusPhase::kWriteAck:
    case SerialBusPhase::kRead:
    case SerialBusPhase::kReadAck:
      if (bus.selected == kNoTarget) {
        return refuse("serial bus frame phase without a target", static_cast<unsigned>(bus.phase));
      }
      break;
    default: return refuse("serial bus frame phase", static_cast<unsigned>(bus.phase));
  }
  const unsigned register_counts[kSerialDeviceCount] = {kTvOutRegisterCount, kQe4470RegisterCount};
  for (int target = 0; target < kSerialDeviceCount; ++target) {
    if (bus.targets[target].pointer >= register_counts[target]) {
      return refuse("serial bus register pointer", bus.targets[target].pointer);
    }
  }
  if (std::memchr(bus.capture.path, 0, sizeof bus.capture.path) == nullptr) {
    return refuse("capture path of length", sizeof bus.capture.path);
  }
  return true;
}

bool EnsureRegistry(const std::string& dir, std::string& error) {
  const std::string registry = dir + "/registry.reg";
  if (FileExists(registry)) return true;
  if (RegistryCreateDefault(registry, false, error)) return true;
  // Two programs starting on a new board at once: the other one's file is as good as ours.
  return FileExists(registry);
}

bool MakeBoardDir(const std::string& dir, std::string& error) {
  if (dir.empty()) {
    error = "the board directory is an empty name";
    return false;
  }
  std::error_code code;
  std::filesystem::create_directories(dir, code);
  if (code) {
    error = "cannot create board directory " + dispkit::QuotedPath(dir) + ": " + code.message();
    return false;
  }
  return true;
}

// Puts a fresh image at dir/board.img: over an old one when `replace`, else only
// when there is none (two processes creating one board at once end with one image).
bool PlaceFreshImage(const std::string& dir, Profile profile, bool replace, bool& placed, std::string& error) {
  std::string temp;
  if (!WriteFreshImage(dir, profile, temp, error)) return false;
  const std::string path = ImagePathOf(dir);
  placed = true;
  int rc;
  if (replace) {
    rc = rename(temp.c_str(), path.c_str());
  } else {
    rc = link(temp.c_str(), path.c_str());
    if (rc != 0 && errno == EEXIST) {
      placed = false;
      rc = 0;
    }
    unlink(temp.c_str());
  }
  if (rc != 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool InitBoard(const std::string& dir, Profile profile, bool force, std::string& error) {
  if (!MakeBoardDir(dir, error)) return false;
  const std::string path = ImagePathOf(dir);
  // The hint repeats the profile asked for: without it the forced init would make family0.
  const std::string exists = path + ": a board image exists already; recreate it with vboard init --force" +
                             (profile == Profile::kFamily0 ? "" : std::string(" --profile ") + ProfileName(profile));
  if (!force && FileExists(path)) {
    error = exists;
    return false;
  }
  bool placed = false;
  if (!PlaceFreshImage(dir, profile, force, placed, error)) return false;
  if (!placed) {
    error = exists;
    return false;
  }
  return EnsureRegistry(dir, error);
}

std::string BoardCreatedLine(const std::string& program, const std::string& dir) {
  return program + ": created a new board in " + dir + " (profile " + ProfileName(Profile::kFamily0) + ")";
}

bool EnsureBoard(const std::string& dir, bool& created, std::string& error) {
  created = false;
  // An empty name would put the board at the root directory.
  if (dir.empty() || !FileExists(ImagePathOf(dir))) {
    if (!MakeBoardDir(dir, error)) return false;
    if (!PlaceFreshImage(dir, Profile::kFamily0, false, created, error)) return false;
  }
  BoardImage probe;
  if (!probe.Open(dir, error)) return false;
  return EnsureRegistry(dir, error);
}

// ---- BoardImage ----

BoardImage::~BoardImage() { Close(); }

bool BoardImage::Open(const std::string& dir, std::string& error) {
  Close();
  const std::string path = ImagePathOf(dir);
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) {
    error = path + ": " + std::strerror(errno) + (errno == ENOENT ? "; create the board with vboard init" : "");
    return false;
  }
  struct stat info;
  ImageHeader header{};
  if (fstat(fd.Get(), &info) != 0 || pread(fd.Get(), &header, sizeof header, 0) < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!CheckHeader(path, header, static_cast<std::uint64_t>(info.st_size), error)) {
    return false;
  }
  // An image with holes (an older build's, or a sparse copy) gets its blocks now, while a full
  // disk can still be reported; fallocate leaves the data alone, and a file system without it
  // is taken as it is.
  if (fallocate(fd.Get(), 0, 0, static_cast<off_t>(header.image_size)) != 0 && errno == ENOSPC) {
    error = path + ": no space left on its file system for the whole image";
    return false;
  }
  // Every user holds a shared lock on the file. Whoever finds nobody else
  // holding one may start the mutex afresh: no live process can be inside it,
  // and a lock word left by a process of an earlier boot would otherwise hang.
  const bool alone = flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
  void* map = mmap(nullptr, header.image_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  if (map == MAP_FAILED) {
    error = path + ": cannot map: " + std::strerror(errno);
    return false;
  }
  if (!CheckState(path, *static_cast<const ImageState*>(map), error)) {
    munmap(map, header.image_size);
    return false;
  }
  if (alone) InitRobustMutex(static_cast<ImageState*>(map)->lock);
  flock(fd.Get(), LOCK_SH);
  GuardImageMapping(this, map, header.image_size, path);
  state_ = static_cast<ImageState*>(map);
  mapped_size_ = header.image_size;
  fd_ = std::move(fd);
  dir_ = dir;
  path_ = path;
  return true;
}

void BoardImage::Close() {
  UnguardImageMappings(this);
  if (state_) munmap(state_, mapped_size_);
  fd_.Reset();
  state_ = nullptr;
  mapped_size_ = 0;
}

}  // namespace dispkit::board
