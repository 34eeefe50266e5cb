// The board image (create, check, map, lock), the back door and the virtual board's port backend.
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

#include "board/board_state.h"
#include "board/display_controller_model.h"
#include "platform/board_directory.h"
#include "platform/registry_store.h"

namespace dispkit::board {

// ---- Names ----

const char* ProfileName(Profile profile) { return profile == Profile::kFamily0 ? "family0" : "family1"; }

bool ParseProfile(const std::string& name, Profile& profile) {
  if (name == "family0") {
    profile = Profile::kFamily0;
  } else if (name == "family1") {
    profile = Profile::kFamily1;
  } else {
    return false;
  }
  return true;
}

const char* BankName(Bank bank) {
  switch (bank) {
    case Bank::kSr: return "sr";
    case Bank::kCr: return "cr";
    case Bank::kGr: break;
  }
  return "gr";
}

bool ParseBank(const std::string& name, Bank& bank) {
  for (Bank candidate : {Bank::kSr, Bank::kCr, Bank::kGr}) {
    if (name == BankName(candidate)) {
      bank = candidate;
      return true;
    }
  }
  return false;
}

const FaultInfo kFaults[9] = {
    {"serial-data-low", false, "the serial bus data line is held low"},
    {"serial-clock-low", false, "the serial bus clock line is held low"},
    {"tvout-absent", false, "the TV-out encoder does not acknowledge"},
    {"qe4470-absent", false, "the QE4470 does not acknowledge"},
    {"tvout-version", true, "the TV-out encoder reports another version byte"},
    {"smbus-host-absent", false, "the SMBus host's ports read 0xFF"},
    {"smbus-busy-stuck", false, "the SMBus host's busy bit never clears"},
    {"smbus-device-absent", true, "the SMBus device at a 7-bit address does not answer"},
    {"escapes-refused", false, "the display driver refuses escapes 1 and 2"},
};

const FaultInfo* FindFault(const std::string& name) {
  for (const FaultInfo& fault : kFaults) {
    if (name == fault.name) return &fault;
  }
  return nullptr;
}

std::string DefaultBoardDir() { return DefaultBoardDirectory(); }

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
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = "cannot create an image in " + dir + ": " + std::strerror(errno);
    return false;
  }
  const std::uint64_t size = ImageSize();
  void* map = MAP_FAILED;
  // Every block is reserved now: a store into a hole of the mapping on a full disk is a bus error.
  if (const int reserved = posix_fallocate(fd, 0, static_cast<off_t>(size)); reserved != 0) {
    errno = reserved;
  } else {
    map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (map == MAP_FAILED) {
    error = "cannot write " + name + ": " + std::strerror(errno);
    close(fd);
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
  const bool synced = msync(map, size, MS_SYNC) == 0 && fsync(fd) == 0;
  munmap(map, size);
  close(fd);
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
    case SerialBusPhase::kAddressAck:
    case SerialBusPhase::kIgnore:
      break;
    case SerialBusPhase::kWrite:
    case SerialBusPhase::kWriteAck:
    case SerialBusPhase::kRead:
    case SerialBusPhase::kReadAck:
      if (bus.selected == kNoTarget) {
        return refuse("serial bus frame phase without a target", static_cast<unsigned>(bus.phase));
      }
      break;
    default:
      return refuse("serial bus frame phase", static_cast<unsigned>(bus.phase));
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
    error = "cannot create board directory " + dir + ": " + code.message();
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
  if (!force && FileExists(path)) {
    error = path + ": a board image exists already; recreate it with vboard init --force";
    return false;
  }
  bool placed = false;
  if (!PlaceFreshImage(dir, profile, force, placed, error)) return false;
  if (!placed) {
    error = path + ": a board image exists already; recreate it with vboard init --force";
    return false;
  }
  return EnsureRegistry(dir, error);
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
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno) + (errno == ENOENT ? "; create the board with vboard init" : "");
    return false;
  }
  struct stat info;
  ImageHeader header{};
  if (fstat(fd, &info) != 0 || pread(fd, &header, sizeof header, 0) < 0) {
    error = path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!CheckHeader(path, header, static_cast<std::uint64_t>(info.st_size), error)) {
    close(fd);
    return false;
  }
  // An image with holes (an older build's, or a sparse copy) gets its blocks now, while a full
  // disk can still be reported; fallocate leaves the data alone, and a file system without it
  // is taken as it is.
  if (fallocate(fd, 0, 0, static_cast<off_t>(header.image_size)) != 0 && errno == ENOSPC) {
    error = path + ": no space left on its file system for the whole image";
    close(fd);
    return false;
  }
  // Every user holds a shared lock on the file. Whoever finds nobody else
  // holding one may start the mutex afresh: no live process can be inside it,
  // and a lock word left by a process of an earlier boot would otherwise hang.
  const bool alone = flock(fd, LOCK_EX | LOCK_NB) == 0;
  void* map = mmap(nullptr, header.image_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    error = path + ": cannot map: " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!CheckState(path, *static_cast<const ImageState*>(map), error)) {
    munmap(map, header.image_size);
    close(fd);
    return false;
  }
  if (alone) InitRobustMutex(static_cast<ImageState*>(map)->lock);
  flock(fd, LOCK_SH);
  state_ = static_cast<ImageState*>(map);
  mapped_size_ = header.image_size;
  fd_ = fd;
  dir_ = dir;
  path_ = path;
  return true;
}

void BoardImage::Close() {
  if (state_) munmap(state_, mapped_size_);
  if (fd_ >= 0) close(fd_);
  state_ = nullptr;
  mapped_size_ = 0;
  fd_ = -1;
}

namespace {

inline void LockImage(ImageState& state) {
  // A holder that died inside an access leaves at most that one access half done;
  // the models' state is always usable, so the lock is simply taken over.
  if (pthread_mutex_lock(&state.lock) == EOWNERDEAD) pthread_mutex_consistent(&state.lock);
}

inline void UnlockImage(ImageState& state) { pthread_mutex_unlock(&state.lock); }

// Holds the image's lock for one scope.
class Locked {
 public:
  explicit Locked(ImageState& state) : state_(state) { LockImage(state_); }
  explicit Locked(BoardImage& image) : Locked(*image.State()) {}
  ~Locked() { UnlockImage(state_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  ImageState& state_;
};

// A port nobody decodes, or the absent SMBus host's, reads 0xFF whatever the rest of the
// image holds: such reads need no lock. (A program's busy wait on an absent host makes
// tens of millions of them.)
bool ReadsAsUnclaimed(ImageState& state, std::uint16_t port) {
  switch (port) {
    case kSrIndexPort: case kSrDataPort: case kGrIndexPort: case kGrDataPort:
    case kCrIndexPort: case kCrDataPort:
      return false;
    default: break;
  }
  if (port >= kSmbusBase && port < kSmbusBase + kSmbusPortCount) {
    return std::atomic_ref<std::uint8_t>(state.faults.smbus_host_absent).load(std::memory_order_relaxed) != 0;
  }
  return port < kPciDataPort || port > kPciDataPort + 3;
}

std::uint8_t PortRead8(ImageState& state, std::uint16_t port) {
  std::uint8_t value;
  if (DisplayRead8(state, port, value) || SmbusRead8(state, port, value)) return value;
  std::uint32_t wide;
  if (PciRead(state, port, 1, wide)) return static_cast<std::uint8_t>(wide);
  return 0xFF;  // nobody decodes the port
}

void PortWrite8(ImageState& state, std::uint16_t port, std::uint8_t value) {
  if (DisplayWrite8(state, port, value) || SmbusWrite8(state, port, value)) return;
  PciWrite(state, port, 1, value);
}

// A wide access to byte-wide devices reaches them as byte cycles, lowest address first.
std::uint32_t PortReadWide(ImageState& state, std::uint16_t port, int width) {
  std::uint32_t value;
  if (PciRead(state, port, width, value)) return value;
  value = 0;
  for (int i = 0; i < width; ++i) {
    value |= std::uint32_t{PortRead8(state, static_cast<std::uint16_t>(port + i))} << (8 * i);
  }
  return value;
}

void PortWriteWide(ImageState& state, std::uint16_t port, int width, std::uint32_t value) {
  if (PciWrite(state, port, width, value)) return;
  for (int i = 0; i < width; ++i) {
    PortWrite8(state, static_cast<std::uint16_t>(port + i), static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

}  // namespace

void BoardImage::Lock() { LockImage(*state_); }
void BoardImage::Unlock() { UnlockImage(*state_); }

void BoardImage::Reset() {
  Locked locked(*this);
  PowerOnDevices(*state_);
  std::memset(reinterpret_cast<char*>(state_) + state_->header.aperture_offset, 0, state_->header.aperture_capacity);
}

Profile BoardImage::GetProfile() const { return static_cast<Profile>(state_->header.profile); }

std::uint8_t BoardImage::In8(std::uint16_t port) {
  if (ReadsAsUnclaimed(*state_, port)) return 0xFF;
  Locked locked(*this);
  return PortRead8(*state_, port);
}

void BoardImage::Out8(std::uint16_t port, std::uint8_t value) {
  Locked locked(*this);
  PortWrite8(*state_, port, value);
}

std::uint16_t BoardImage::In16(std::uint16_t port) {
  Locked locked(*this);
  return static_cast<std::uint16_t>(PortReadWide(*state_, port, 2));
}

void BoardImage::Out16(std::uint16_t port, std::uint16_t value) {
  Locked locked(*this);
  PortWriteWide(*state_, port, 2, value);
}

std::uint32_t BoardImage::In32(std::uint16_t port) {
  Locked locked(*this);
  return PortReadWide(*state_, port, 4);
}

void BoardImage::Out32(std::uint16_t port, std::uint32_t value) {
  Locked locked(*this);
  PortWriteWide(*state_, port, 4, value);
}

std::uint32_t BoardImage::BusData(std::uint32_t type, std::uint32_t bus, std::uint32_t slot, void* buffer,
                                  std::uint32_t offset, std::uint32_t length) {
  if (type != kBusDataPciConfiguration) return 0;
  Locked locked(*this);
  return PciBusData(*state_, bus, slot, buffer, offset, length);
}

bool BoardImage::MapPhysical(void* dest, std::uint64_t physical, std::uint32_t size) {
  std::uint64_t base;
  std::uint32_t aperture;
  {
    Locked locked(*this);
    base = AperturePhysicalBase(*state_);
    aperture = ApertureSize(*state_);
  }
  const auto address = reinterpret_cast<std::uintptr_t>(dest);
  if (aperture == 0 || size == 0 || physical < base || physical - base + size > aperture ||
      (physical - base) % kPageSize != 0 || address % kPageSize != 0) {
    return false;
  }
  const off_t file_offset = static_cast<off_t>(state_->header.aperture_offset + (physical - base));
  void* map = mmap(dest, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_, file_offset);
  return map == dest;
}

int BoardImage::Escape(int code, int in_size, const void* in, int out_size, void* out) {
  Locked locked(*this);
  EscapeLogState& log = state_->escapes;
  EscapeEntry& entry = log.entries[log.total % kEscapeHistory];
  entry = {};
  entry.code = code;
  if (in && in_size > 0) {
    entry.word_count = std::min<std::uint32_t>(static_cast<std::uint32_t>(in_size) / 4, kEscapeWordsKept);
    std::memcpy(entry.words, in, entry.word_count * 4);
  }
  ++log.total;
  int result = 0;  // the driver knows no other escape
  if (state_->faults.escapes_refused && (code == kEscapeQuery || code == kEscapeRecord)) {
    result = -1;
  } else if (code == kEscapeQuery) {
    if (out && out_size >= 4) {
      std::memcpy(out, &state_->settings.answer_word, 4);
      result = 1;
    } else {
      result = -1;
    }
  } else if (code == kEscapeRecord) {
    result = 1;
  }
  entry.result = result;
  return result;
}

std::uint8_t BoardImage::GetBankRegister(Bank bank, std::uint8_t index) {
  Locked locked(*this);
  return ReadBankRegister(*state_, bank, index);
}

void BoardImage::SetBankRegister(Bank bank, std::uint8_t index, std::uint8_t value) {
  Locked locked(*this);
  WriteBankRegister(*state_, bank, index, value);
}

void BoardImage::GetBank(Bank bank, std::uint8_t (&registers)[256]) {
  Locked locked(*this);
  for (unsigned index = 0; index < 256; ++index) {
    registers[index] = ReadBankRegister(*state_, bank, static_cast<std::uint8_t>(index));
  }
}

namespace {

// The byte behind a device register of the SMBus, or null with a reason.
std::uint8_t* SmbusDeviceRegister(ImageState& state, unsigned address, unsigned reg, std::string& error) {
  char where[64];
  std::snprintf(where, sizeof where, "0x%02x", address);
  switch (address) {
    case kSmbusRegisterFile0:
    case kSmbusRegisterFile1:
      if (reg > 0xFF) {
        error = "SMBus device " + std::string(where) + " has registers 0x00-0xff, not " + std::to_string(reg);
        return nullptr;
      }
      return &state.smbus_devices.files[address == kSmbusRegisterFile0 ? 0 : 1][reg];
    case kSmbusBlockDevice:
      if (reg >= kSmbusBlockSize) {
        error = "SMBus block device 0x60 holds bytes 0x00-0x1f of its last block, not " + std::to_string(reg);
        return nullptr;
      }
      return &state.smbus_devices.last_block[reg];
    default:
      error = "no SMBus device at " + std::string(where) + " (devices: 0x20, 0x21, 0x60)";
      return nullptr;
  }
}

}  // namespace

bool BoardImage::GetSmbusRegister(unsigned address, unsigned reg, std::uint8_t& value, std::string& error) {
  Locked locked(*this);
  const std::uint8_t* byte = SmbusDeviceRegister(*state_, address, reg, error);
  if (byte) value = *byte;
  return byte != nullptr;
}

bool BoardImage::SetSmbusRegister(unsigned address, unsigned reg, std::uint8_t value, std::string& error) {
  Locked locked(*this);
  std::uint8_t* byte = SmbusDeviceRegister(*state_, address, reg, error);
  if (byte) *byte = value;
  return byte != nullptr;
}

std::vector<std::uint8_t> BoardImage::SmbusLastBlock() {
  Locked locked(*this);
  const SmbusDevicesState& device = state_->smbus_devices;
  return {device.last_block, device.last_block + device.last_block_length};
}

std::uint64_t BoardImage::MmioBase() {
  Locked locked(*this);
  return AperturePhysicalBase(*state_);
}

std::uint32_t BoardImage::MmioSize() {
  Locked locked(*this);
  return ApertureSize(*state_);
}

namespace {

bool CheckMmioOffset(std::uint32_t offset, std::uint32_t size, std::string& error) {
  if (size == 0) {
    error = "the board has no graphics device with an MMIO aperture";
    return false;
  }
  if (offset % 4 != 0 || offset > size - 4) {
    char text[96];
    std::snprintf(text, sizeof text, "MMIO offset 0x%x is not a dword in 0x0-0x%x", offset, size - 4);
    error = text;
    return false;
  }
  return true;
}

}  // namespace

bool BoardImage::GetMmio(std::uint32_t offset, std::uint32_t& value, std::string& error) {
  if (!CheckMmioOffset(offset, MmioSize(), error)) return false;
  auto* word = reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(state_) + state_->header.aperture_offset + offset);
  value = std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_relaxed);
  return true;
}

bool BoardImage::SetMmio(std::uint32_t offset, std::uint32_t value, std::string& error) {
  if (!CheckMmioOffset(offset, MmioSize(), error)) return false;
  auto* word = reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(state_) + state_->header.aperture_offset + offset);
  std::atomic_ref<std::uint32_t>(*word).store(value, std::memory_order_relaxed);
  return true;
}

std::vector<PciFunctionInfo> BoardImage::PciFunctions() {
  Locked locked(*this);
  std::vector<PciFunctionInfo> functions(state_->pci.count);
  for (std::uint32_t i = 0; i < state_->pci.count; ++i) {
    const PciFunctionState& function = state_->pci.functions[i];
    functions[i].bus = function.bus;
    functions[i].device = function.device;
    functions[i].function = function.function;
    std::memcpy(functions[i].config, function.config, kPciConfigSize);
  }
  return functions;
}

bool BoardImage::SetPciFunctions(const std::vector<PciFunctionInfo>& functions, std::string& error) {
  if (functions.size() > kMaxPciFunctions) {
    error = "the board holds at most " + std::to_string(kMaxPciFunctions) + " PCI functions, not " +
            std::to_string(functions.size());
    return false;
  }
  std::vector<PciFunctionInfo> sorted = functions;
  const auto key = [](const PciFunctionInfo& f) { return f.bus << 8 | f.device << 3 | f.function; };
  std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const PciFunctionInfo& f = sorted[i];
    char where[32];
    std::snprintf(where, sizeof where, "%02x:%02x.%x", f.bus, f.device, f.function);
    if (f.bus > 0xFF || f.device > 0x1F || f.function > 7) {
      error = "no such PCI address " + std::string(where);
      return false;
    }
    if (i > 0 && key(sorted[i - 1]) == key(f)) {
      error = "PCI function " + std::string(where) + " is given twice";
      return false;
    }
  }
  Locked locked(*this);
  PciState& pci = state_->pci;
  pci.count = static_cast<std::uint32_t>(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    PciFunctionState& function = pci.functions[i];
    function.bus = static_cast<std::uint8_t>(sorted[i].bus);
    function.device = static_cast<std::uint8_t>(sorted[i].device);
    function.function = static_cast<std::uint8_t>(sorted[i].function);
    std::memcpy(function.config, sorted[i].config, kPciConfigSize);
    std::memcpy(function.power_on, sorted[i].config, kPciConfigSize);
    DefaultWriteMask(function.config, function.write_mask);
  }
  SetPciConfigAddress(pci, 0);
  return true;
}

bool BoardImage::SetFault(const std::string& name, bool on, unsigned value, std::string& error) {
  Locked locked(*this);
  FaultState& faults = state_->faults;
  if (name == "smbus-host-absent") {
    // Read without the lock by the short path of port reads.
    std::atomic_ref<std::uint8_t>(faults.smbus_host_absent).store(on, std::memory_order_relaxed);
  } else if (name == "smbus-busy-stuck") {
    faults.smbus_busy_stuck = on;
  } else if (name == "escapes-refused") {
    faults.escapes_refused = on;
  } else if (name == "smbus-device-absent") {
    if (!on) {
      std::memset(faults.smbus_absent, 0, sizeof faults.smbus_absent);
    } else if (value > 0x7F) {
      error = "smbus-device-absent takes a 7-bit address 0x00-0x7f, not " + std::to_string(value);
      return false;
    } else {
      faults.smbus_absent[value] = 1;
    }
  } else {
    return SerialBusSetFault(state_->serial_bus, name, on, value, error);
  }
  return true;
}

std::string BoardImage::DescribeFaults() {
  Locked locked(*this);
  const FaultState& faults = state_->faults;
  const auto line = [](const char* name, bool on) { return std::string(name) + (on ? " on\n" : " off\n"); };
  std::string text = line("smbus-host-absent", faults.smbus_host_absent) +
                     line("smbus-busy-stuck", faults.smbus_busy_stuck);
  std::string absent;
  for (unsigned address = 0; address < 128; ++address) {
    if (!faults.smbus_absent[address]) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02x", address);
    absent += hex;
  }
  text += "smbus-device-absent" + (absent.empty() ? std::string(" off") : absent) + "\n";
  text += line("escapes-refused", faults.escapes_refused);
  std::string serial = SerialBusDescribeFaults(state_->serial_bus);
  if (!serial.empty() && serial.back() != '\n') serial += '\n';
  return serial + text;
}

BoardSettings BoardImage::GetSettings() {
  Locked locked(*this);
  return {state_->settings.answer_word, state_->settings.smbus_busy_reads};
}

void BoardImage::SetAnswerWord(std::uint32_t value) {
  Locked locked(*this);
  state_->settings.answer_word = value;
}

void BoardImage::SetSmbusBusyReads(unsigned reads) {
  Locked locked(*this);
  state_->settings.smbus_busy_reads = reads;
}

std::vector<EscapeRecord> BoardImage::LastEscapes() {
  Locked locked(*this);
  const EscapeLogState& log = state_->escapes;
  const std::uint32_t kept = std::min<std::uint32_t>(log.total, kEscapeHistory);
  std::vector<EscapeRecord> records;
  for (std::uint32_t i = log.total - kept; i < log.total; ++i) {
    const EscapeEntry& entry = log.entries[i % kEscapeHistory];
    records.push_back({entry.code, {entry.words, entry.words + entry.word_count}, entry.result > 0});
  }
  return records;
}

SerialBusState& BoardImage::SerialBus() { return state_->serial_bus; }

// ---- The backend ----

namespace {

BoardImage g_image;
ImageState* g_state = nullptr;  // g_image's, for the byte accesses' short path

// Opens the board, creating a missing one with the default profile (and a line saying so).
bool BackendSetup(const BackendConfig& config, BackendRefusal& refusal) {
  bool created = false;
  if (!EnsureBoard(config.board_dir, created, refusal.reason)) return false;
  if (created && !config.program.empty()) {
    std::fprintf(stderr, "%s: created a new board in %s (profile %s)\n", config.program.c_str(),
                 config.board_dir.c_str(), ProfileName(Profile::kFamily0));
    std::fflush(stderr);
  }
  const bool opened = g_image.Open(config.board_dir, refusal.reason);
  g_state = g_image.State();
  return opened;
}

std::string BackendDescribe(const BackendConfig& config) { return config.board_dir; }

void BackendCleanup() {
  g_image.Close();
  g_state = nullptr;
}

std::uint8_t BackendRead8(std::uint16_t port) {
  if (!g_state || ReadsAsUnclaimed(*g_state, port)) return 0xFF;
  Locked locked(*g_state);
  return PortRead8(*g_state, port);
}

void BackendWrite8(std::uint16_t port, std::uint8_t value) {
  if (!g_state) return;
  Locked locked(*g_state);
  PortWrite8(*g_state, port, value);
}

std::uint32_t BackendRead32(std::uint16_t port) {
  if (!g_state) return 0xFFFFFFFFu;
  Locked locked(*g_state);
  return PortReadWide(*g_state, port, 4);
}

void BackendWrite32(std::uint16_t port, std::uint32_t value) {
  if (!g_state) return;
  Locked locked(*g_state);
  PortWriteWide(*g_state, port, 4, value);
}
std::uint32_t BackendBusData(std::uint32_t type, std::uint32_t bus, std::uint32_t slot, void* buffer,
                             std::uint32_t offset, std::uint32_t length) {
  return g_image.BusData(type, bus, slot, buffer, offset, length);
}
bool BackendMapPhysical(void* dest, std::uint64_t physical, std::uint32_t size) {
  return g_image.MapPhysical(dest, physical, size);
}
int BackendEscape(int code, int in_size, const void* in, int out_size, void* out) {
  return g_image.Escape(code, in_size, in, out_size, out);
}

}  // namespace

const PortBackend kVirtualBoardBackend = {
    "virtual",
    "the virtual board in the --board directory, shared by every program on it (the default)",
    BackendSetup,
    BackendCleanup,
    BackendDescribe,
    BackendRead8,
    BackendWrite8,
    BackendRead32,
    BackendWrite32,
    BackendBusData,
    BackendMapPhysical,
    BackendEscape,
};

BoardImage* BackendImage() { return g_image.IsOpen() ? &g_image : nullptr; }

bool UseVirtualBoard(const std::string& dir, std::string& error) {
  BackendConfig config;
  config.board_dir = dir;
  BackendRefusal refusal;
  if (!kVirtualBoardBackend.setup(config, refusal)) {
    error = refusal.reason;
    return false;
  }
  InstallPortBackend(&kVirtualBoardBackend);
  return true;
}

}  // namespace dispkit::board
