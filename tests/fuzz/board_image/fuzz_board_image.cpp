// libFuzzer target: the board image's checks, with the input as damage to a board.img that a program then opens and uses.
// SPDX-License-Identifier: MIT
//
// A fresh image of each profile is made once. Each input picks one, damages its header or
// its body (the header's check then made to match, as a careful forger would), and maybe
// cuts the file; BoardImage::Open must refuse it in one line or accept it, and an accepted
// image must then stand up to what a program does through the port backend.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board_registers.h"
#include "board/board_state.h"
#include "board/virtual_board.h"

namespace {

using namespace dispkit::board;

struct PristineBoard {
  std::string dir, image;
  std::vector<unsigned char> state;  // the first sizeof(ImageState) bytes as made
};

std::string g_root;
PristineBoard g_boards[2];

constexpr std::uint16_t kPorts[] = {kSrIndexPort,
                                    kSrDataPort,
                                    kGrIndexPort,
                                    kGrDataPort,
                                    kCrIndexPort,
                                    kCrDataPort,
                                    kSmbusBase + kSmbusStatus,
                                    kSmbusBase + 1,
                                    kSmbusBase + kSmbusControl,
                                    kSmbusBase + kSmbusCommand,
                                    kSmbusBase + kSmbusAddress,
                                    kSmbusBase + kSmbusData0,
                                    kSmbusBase + kSmbusData1,
                                    kSmbusBase + kSmbusBlockData,
                                    kPciAddressPort,
                                    kPciDataPort,
                                    kPciDataPort + 1,
                                    kPciDataPort + 2,
                                    kPciDataPort + 3};

std::uint16_t PickPort(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) return input.ConsumeIntegral<std::uint16_t>();
  return kPorts[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPorts) - 1)];
}

void Restore(const PristineBoard& board) {
  const int fd = open(board.image.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(ImageSize())) != 0 ||
      pwrite(fd, board.state.data(), board.state.size(), 0) != static_cast<ssize_t>(board.state.size())) {
    __builtin_trap();
  }
  close(fd);
}

// What programs do to an open board, as the input says.
void UseBoard(BoardImage& image, FuzzedDataProvider& input) {
  std::vector<unsigned char> buffer;
  for (int op = 0; op < 64 && input.remaining_bytes() > 0; ++op) {
    switch (input.ConsumeIntegralInRange(0, 9)) {
      case 0: {  // a port write of 8, 16 or 32 bits
        const std::uint16_t port = PickPort(input);
        const auto value = input.ConsumeIntegral<std::uint32_t>();
        switch (input.ConsumeIntegralInRange(0, 2)) {
          case 0: image.Out8(port, static_cast<std::uint8_t>(value)); break;
          case 1: image.Out16(port, static_cast<std::uint16_t>(value)); break;
          default: image.Out32(port, value); break;
        }
        break;
      }
      case 1: {  // a port read
        const std::uint16_t port = PickPort(input);
        switch (input.ConsumeIntegralInRange(0, 2)) {
          case 0: image.In8(port); break;
          case 1: image.In16(port); break;
          default: image.In32(port); break;
        }
        break;
      }
      case 2: {  // a bus data read as the platform hands one on
        const auto bus = input.ConsumeIntegral<std::uint32_t>(), slot = input.ConsumeIntegral<std::uint32_t>();
        const auto offset = input.ConsumeIntegral<std::uint32_t>();
        buffer.assign(input.ConsumeIntegralInRange<std::size_t>(0, 4096), 0);
        if (image.BusData(kBusDataPciConfiguration, bus, slot, buffer.data(), offset,
                          static_cast<std::uint32_t>(buffer.size())) > buffer.size()) {
          __builtin_trap();
        }
        break;
      }
      case 3: {  // a driver escape
        const int code = input.ConsumeIntegralInRange(-1, 9);
        std::vector<unsigned char> in =
            input.ConsumeBytes<unsigned char>(input.ConsumeIntegralInRange<std::size_t>(0, 512));
        buffer.assign(input.ConsumeIntegralInRange<std::size_t>(0, 64), 0);
        image.Escape(code, static_cast<int>(in.size()), in.empty() ? nullptr : in.data(),
                     static_cast<int>(buffer.size()), buffer.empty() ? nullptr : buffer.data());
        break;
      }
      case 4: {
        std::uint32_t value = 0;
        std::string error;
        const auto offset = input.ConsumeIntegral<std::uint32_t>();
        if (input.ConsumeBool()) {
          image.SetMmio(offset, input.ConsumeIntegral<std::uint32_t>(), error);
        } else {
          image.GetMmio(offset, value, error);
        }
        break;
      }
      case 5: {  // the mapping a driver makes of the aperture, touched at both ends
        const std::uint64_t base = image.MmioBase();
        const std::uint64_t physical = base + input.ConsumeIntegralInRange<std::uint64_t>(0, 2 * kApertureCapacity);
        const std::uint32_t size = input.ConsumeIntegralInRange<std::uint32_t>(1, 2 * kApertureCapacity);
        void* region = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) __builtin_trap();
        if (image.MapPhysical(region, physical, size)) {
          volatile auto* bytes = static_cast<volatile unsigned char*>(region);
          bytes[0] = static_cast<unsigned char>(bytes[size - 1] + 1);
        }
        munmap(region, size);
        break;
      }
      case 6: {  // the back door: vboard's views
        image.PciFunctions();
        image.DescribeFaults();
        image.LastEscapes();
        image.SmbusLastBlock();
        image.GetSettings();
        image.GetProfile();
        std::uint8_t registers[256];
        image.GetBank(static_cast<Bank>(input.ConsumeIntegralInRange(0, 2)), registers);
        break;
      }
      case 7: {
        std::uint8_t value = 0;
        std::string error;
        const unsigned address = input.ConsumeIntegral<std::uint8_t>(), reg = input.ConsumeIntegral<std::uint16_t>();
        if (input.ConsumeBool()) {
          image.SetSmbusRegister(address, reg, input.ConsumeIntegral<std::uint8_t>(), error);
        } else {
          image.GetSmbusRegister(address, reg, value, error);
        }
        break;
      }
      case 8: {
        const FaultInfo& fault = kFaults[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kFaults) - 1)];
        std::string error;
        image.SetFault(fault.name, input.ConsumeBool(), input.ConsumeIntegral<std::uint8_t>(), error);
        break;
      }
      default: image.Reset(); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char root[] = "/tmp/dispkit-board-fuzz.XXXXXX";
  if (mkdtemp(root) == nullptr) __builtin_trap();
  g_root = root;
  const Profile profiles[2] = {Profile::kFamily0, Profile::kFamily1};
  for (int i = 0; i < 2; ++i) {
    PristineBoard& board = g_boards[i];
    board.dir = g_root + "/" + ProfileName(profiles[i]);
    std::string error;
    if (!InitBoard(board.dir, profiles[i], false, error)) __builtin_trap();
    board.image = board.dir + "/board.img";
    board.state.resize(sizeof(ImageState));
    const int fd = open(board.image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || pread(fd, board.state.data(), board.state.size(), 0) != static_cast<ssize_t>(board.state.size())) {
      __builtin_trap();
    }
    close(fd);
  }
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const PristineBoard& board = g_boards[input.ConsumeBool() ? 1 : 0];
  std::vector<unsigned char> state = board.state;
  auto& header = *reinterpret_cast<ImageHeader*>(state.data());
  const bool damage_header = input.ConsumeBool();
  const bool forge_check = input.ConsumeBool();
  const bool cut = input.ConsumeBool();
  const std::uint64_t cut_size = input.ConsumeIntegralInRange<std::uint64_t>(0, ImageSize() + 4096);
  // Patches: where, then the bytes written there.
  for (int patches = input.ConsumeIntegralInRange(0, 8); patches > 0; --patches) {
    const std::size_t first = damage_header ? 0 : sizeof(ImageHeader);
    const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(first, state.size() - 1);
    const std::vector<unsigned char> bytes =
        input.ConsumeBytes<unsigned char>(input.ConsumeIntegralInRange<std::size_t>(1, 64));
    if (bytes.empty()) break;
    std::memcpy(state.data() + at, bytes.data(), std::min(bytes.size(), state.size() - at));
  }
  if (forge_check) header.check = HeaderCheck(header);

  const int fd = open(board.image.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || pwrite(fd, state.data(), state.size(), 0) != static_cast<ssize_t>(state.size())) __builtin_trap();
  if (cut && ftruncate(fd, static_cast<off_t>(cut_size)) != 0) __builtin_trap();
  close(fd);

  {
    BoardImage image;
    std::string error;
    if (image.Open(board.dir, error)) {
      UseBoard(image, input);
    } else if (error.rfind(board.image, 0) != 0 || error.find('\n') != std::string::npos) {
      __builtin_trap();  // a refusal is one line naming the image
    }
  }
  Restore(board);
  return 0;
}
