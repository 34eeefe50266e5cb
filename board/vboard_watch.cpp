// vboard: the registers as they change: watch.
// SPDX-License-Identifier: MIT
#include "platform/clock_text.h"
#include "vboard.h"

namespace vboard {

// One register that watch looks at: its snapshot key and how to read it.
struct WatchedRegister {
  std::string key;
  std::function<std::string()> read;
};

constexpr const char* kWatchSpecs = "sr|cr|gr INDEX, smbus ADDR REG, i2c tvout|qe4470 REG or mmio OFFSET";

std::vector<WatchedRegister> ParseWatchSpecs(const std::vector<std::string>& words, BoardImage& image) {
  std::vector<WatchedRegister> watched;
  std::string error;
  for (std::size_t at = 0; at < words.size();) {
    const std::string& kind = words[at];
    const auto need = [&](std::size_t count) {
      if (at + count >= words.size()) {
        Refuse(kExitBadInput, "watch " + kind + " needs " + std::to_string(count) + " more word" +
                                  (count == 1 ? "" : "s") + " (" + kWatchSpecs + ")");
      }
    };
    Bank bank;
    if (ParseBank(kind, bank)) {
      need(1);
      const auto index = static_cast<std::uint8_t>(ParseNumber(words[at + 1], 0xFF, "index"));
      watched.push_back(
          {BankRegisterKey(bank, index), [&image, bank, index] { return Hex8(image.GetBankRegister(bank, index)); }});
      at += 2;
    } else if (kind == "smbus") {
      need(2);
      const auto address = static_cast<unsigned>(ParseNumber(words[at + 1], 0x7F, "7-bit address"));
      const auto reg = static_cast<unsigned>(ParseNumber(words[at + 2], 0xFF, "register"));
      std::uint8_t value = 0;
      if (!image.GetSmbusRegister(address, reg, value, error)) Refuse(kExitBadInput, error);
      watched.push_back({SmbusRegisterKey(address, reg), [&image, address, reg] {
                           std::uint8_t now = 0;
                           std::string ignored;
                           image.GetSmbusRegister(address, reg, now, ignored);
                           return Hex8(now);
                         }});
      at += 3;
    } else if (kind == "i2c") {
      need(2);
      const SerialDevice device = ParseSerialDeviceArg(words[at + 1]);
      const auto reg = static_cast<unsigned>(ParseNumber(words[at + 2], 0xFF, "register"));
      std::uint8_t value = 0;
      if (!image.WithSerialBus([&](SerialBusState& bus) { return SerialBusGet(bus, device, reg, value, error); })) {
        Refuse(kExitBadInput, error);
      }
      watched.push_back({SerialRegisterKey(device, reg), [&image, device, reg] {
                           std::uint8_t now = 0;
                           std::string ignored;
                           image.WithSerialBus(
                               [&](SerialBusState& bus) { return SerialBusGet(bus, device, reg, now, ignored); });
                           return Hex8(now);
                         }});
      at += 3;
    } else if (kind == "mmio") {
      need(1);
      const auto offset = static_cast<std::uint32_t>(ParseNumber(words[at + 1], 0xFFFFFFFF, "offset"));
      std::uint32_t value = 0;
      if (!image.GetMmio(offset, value, error)) Refuse(kExitBadInput, error);
      watched.push_back({MmioKey(offset), [&image, offset] {
                           std::uint32_t now = 0;
                           std::string ignored;
                           image.GetMmio(offset, now, ignored);
                           return Hex32(now);
                         }});
      at += 2;
    } else {
      Refuse(kExitBadInput, "watch: unknown register kind \"" + kind + "\" (" + kWatchSpecs + ")");
    }
  }
  return watched;
}

// "20:15:03.250": local time to the millisecond.
std::string Timestamp() { return dispkit::LocalTimeText(); }

int CommandWatch(const VboardOptions& options) {
  if (options.args.empty())
    Refuse(kExitBadInput, std::string("usage: vboard watch [--interval MS] SPEC... (") + kWatchSpecs + ")");
  const auto interval = ParseNumber(options.interval, 3600000, "interval");
  if (interval == 0) Refuse(kExitBadInput, "interval 0: give the milliseconds between two looks, 1 or more");
  BoardImage image;
  OpenBoard(options, image);
  std::vector<WatchedRegister> watched = ParseWatchSpecs(options.args, image);

  // The signals that end the watch are taken as they come, between two looks: no handler, no busy loop.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

  std::vector<std::string> values;
  const std::string start = Timestamp();
  for (const WatchedRegister& entry : watched) {
    values.push_back(entry.read());
    if (options.json) {
      PrintJson(JsonLine().Text("time", start).Text("key", entry.key).Text("value", values.back()));
    } else {
      std::cout << start << " " << entry.key << " " << values.back() << "\n";
    }
  }
  const timespec pause{static_cast<time_t>(interval / 1000), static_cast<long>(interval % 1000) * 1000000};
  for (;;) {
    std::cout.flush();
    // A reader that went away, or a full disk, ends the watch: nobody sees it any more.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return kExitFailure;
    const int signal = sigtimedwait(&stop_signals, nullptr, &pause);
    if (signal > 0) return 0;
    const std::string now = Timestamp();
    for (std::size_t i = 0; i < watched.size(); ++i) {
      std::string value = watched[i].read();
      if (value == values[i]) continue;
      if (options.json) {
        PrintJson(
            JsonLine().Text("time", now).Text("key", watched[i].key).Text("before", values[i]).Text("after", value));
      } else {
        std::cout << now << " " << FormatChange({watched[i].key, values[i], value}) << "\n";
      }
      values[i] = std::move(value);
    }
  }
}

}  // namespace vboard
