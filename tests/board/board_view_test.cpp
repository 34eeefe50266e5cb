// The register view on a virtual board: changes made by other processes lit and logged, gestures that reach the board.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>

#include "../platform/window_test_support.h"
#include "board/board_state.h"
#include "board/board_view.h"
#include "board_test_support.h"
#include "regview/view_window.h"

namespace dispkit::board::testing {
namespace {

using ::testing::HasSubstr;
using view::RegisterViewWindow;

// The board as vboard view shows it, in a window on the offscreen platform, refreshed every 20 ms.
class BoardViewTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    std::string error;
    source = MakeBoardViewSource(*image, {}, error);
    ASSERT_NE(source, nullptr) << error;
    Open(*source);
  }
  void Open(view::RegisterSource& shown) {
    view::ViewOptions options;
    options.program = "vboard";
    options.title = "board " + board_dir;
    options.interval_ms = 20;
    window = std::make_unique<RegisterViewWindow>(shown, options);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(window->Refresh());
  }

  // The grid whose title starts with `title` ("CR", "device 0x21").
  std::size_t Grid(const std::string& title) {
    const std::vector<view::RegisterGrid> grids = source->Grids();
    for (std::size_t i = 0; i < grids.size(); ++i) {
      if (grids[i].title.starts_with(title)) return i;
    }
    ADD_FAILURE() << "no grid " << title;
    return 0;
  }
  std::string Cell(std::size_t grid, unsigned reg) {
    return window->Table(grid)->item(static_cast<int>(reg / 16), static_cast<int>(reg % 16))->text().toStdString();
  }
  void ClickBit(unsigned bit) {
    QCheckBox* box = window->BitBox(bit);
    ASSERT_TRUE(box->isEnabled()) << "bit " << bit;
    QTest::mouseClick(box, Qt::LeftButton, {}, window_test::ClickPoint(box));
  }
  void TypeValue(const char* text) {
    window->ValueEdit()->setFocus();
    QTest::keyClicks(window->ValueEdit(), text);
    QTest::keyClick(window->ValueEdit(), Qt::Key_Return);
  }

  std::unique_ptr<view::RegisterSource> source;
  std::unique_ptr<RegisterViewWindow> window;
};

// What another process changes on the board lights up within the refresh time (a bounded
// wait, kept generous for a loaded machine) and is logged as vboard watch prints it.
TEST_F(BoardViewTest, ChangesByAnotherProcessLightUpAndAreLogged) {
  struct Case {
    const char* vboard;  // the change, made by a vboard process
    const char* grid;
    unsigned reg;
    const char* logged;
    const char* cell;
  };
  const Case cases[] = {
      {"set cr 0x40 0x33", "CR", 0x40, "CR40  0x00 -> 0x33", "33"},
      {"set gr 0xff 1", "GR", 0xFF, "GRFF  0x00 -> 0x01", "01"},
      {"smbus set 0x21 0x10 0x5a", "device 0x21", 0x10, "smbus:21:10  0x00 -> 0x5a", "5a"},
      {"i2c set tvout 0x09 0x41", "tvout", 0x09, "tvout:09  0x00 -> 0x41", "41"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Vboard(c.vboard).exit_code, 0) << c.vboard;
    const std::size_t grid = Grid(c.grid);
    QTRY_VERIFY_WITH_TIMEOUT(window->Lit(grid, c.reg), 10000);
    EXPECT_EQ(Cell(grid, c.reg), c.cell) << c.vboard;
    EXPECT_THAT(window->LogText().toStdString(), HasSubstr(c.logged)) << c.vboard;
  }
  // The light goes out again; the value stays.
  QTRY_VERIFY_WITH_TIMEOUT(!window->Lit(Grid("CR"), 0x40), 10000);
  EXPECT_EQ(Cell(Grid("CR"), 0x40), "33");
}

// A click on a bit box and a typed value write the register as vboard set does; a value that
// is no byte is refused and changes nothing.
TEST_F(BoardViewTest, BitClicksAndTypedValuesReachTheBoard) {
  image->SetBankRegister(Bank::kCr, 0x40, 0x01);
  ASSERT_TRUE(window->Refresh());
  window->Select(Grid("CR"), 0x40);
  EXPECT_TRUE(window->BitBox(0)->isChecked());
  ClickBit(3);
  EXPECT_EQ(image->GetBankRegister(Bank::kCr, 0x40), 0x09);
  EXPECT_TRUE(window->BitBox(3)->isChecked());
  ClickBit(0);
  EXPECT_EQ(image->GetBankRegister(Bank::kCr, 0x40), 0x08);
  EXPECT_EQ(Vboard("get cr 0x40").out, "0x08\n") << "another process sees the write";

  window->Select(Grid("device 0x21"), 0x10);
  TypeValue("0x5a");
  std::uint8_t value = 0;
  std::string error;
  ASSERT_TRUE(image->GetSmbusRegister(0x21, 0x10, value, error)) << error;
  EXPECT_EQ(value, 0x5a);
  for (const char* refused : {"0x100", "08", "-1", "five"}) {
    window->ValueEdit()->clear();
    TypeValue(refused);
    EXPECT_THAT(window->NoteText().toStdString(), HasSubstr("is no byte")) << refused;
    ASSERT_TRUE(image->GetSmbusRegister(0x21, 0x10, value, error));
    EXPECT_EQ(value, 0x5a) << refused;
  }

  window->Select(Grid("tvout"), 0x09);
  ClickBit(7);
  EXPECT_EQ(Vboard("i2c get tvout 0x09").out, "0x80\n");
}

// Registers whose read changes the board are never read: the cell says "??" and, selected,
// the reason; nothing can be set there. Read-only registers take no gesture either.
TEST_F(BoardViewTest, RegistersWithReadSideEffectsAreLeftAlone) {
  // A transaction under way, part way through its block: a status read would shorten its
  // busy time, a control or block data read would move the block index.
  image->Lock();
  image->State()->smbus.busy_reads_left = 3;
  image->State()->smbus.status = kSmbusStatusBusy;
  image->State()->smbus.block_index = 5;
  image->Unlock();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(window->Refresh());
  EXPECT_EQ(image->State()->smbus.busy_reads_left, 3u);
  EXPECT_EQ(image->State()->smbus.block_index, 5);

  struct Case {
    const char* grid;
    unsigned reg;
    const char* note;
  };
  const Case cases[] = {
      {"CR", 0xA0, "not polled: CR A0 is the serial bus's lines"},
      {"host", kSmbusStatus, "not polled: a status read counts down"},
      {"host", kSmbusControl, "not polled: a read of the control register resets the block data index"},
      {"host", kSmbusBlockData, "not polled: each block data read"},
      {"tvout", 0x25, "read-only"},
      {"00:00.0", 0x00, "read-only"},
  };
  for (const Case& c : cases) {
    window->Select(Grid(c.grid), c.reg);
    EXPECT_THAT(window->NoteText().toStdString(), HasSubstr(c.note)) << c.grid << " " << c.reg;
    for (unsigned bit = 0; bit < 8; ++bit) EXPECT_FALSE(window->BitBox(bit)->isEnabled()) << c.grid << " " << c.reg;
    EXPECT_FALSE(window->ValueEdit()->isEnabled());
  }
  EXPECT_EQ(Cell(Grid("CR"), 0xA0), "??");
  EXPECT_EQ(Cell(Grid("host"), kSmbusCommand), "00") << "the host's plain registers are read";
}

// A source that answers until told to fail, as an agent whose session is cut.
class CutSource : public view::RegisterSource {
 public:
  explicit CutSource(view::RegisterSource& inner) : inner_(inner) {}
  std::vector<view::RegisterGrid> Grids() override { return inner_.Grids(); }
  bool Read(std::size_t grid, std::vector<int>& values, std::string& error) override {
    if (cut) {
      error = "the session was cut";
      return false;
    }
    return inner_.Read(grid, values, error);
  }
  bool Write(std::size_t grid, unsigned reg, std::uint8_t value, std::string& error) override {
    return inner_.Write(grid, reg, value, error);
  }
  std::string Key(std::size_t grid, unsigned reg) override { return inner_.Key(grid, reg); }
  bool cut = false;

 private:
  view::RegisterSource& inner_;
};

// Once the source is lost the window says so, stops refreshing and marks every value as
// stale, from the last answer; nothing can be written.
TEST_F(BoardViewTest, ALostSourceStopsTheRefreshAndMarksItsValuesStale) {
  CutSource cut(*source);
  window.reset();
  Open(cut);
  window->Select(Grid("CR"), 0x40);
  cut.cut = true;
  image->SetBankRegister(Bank::kCr, 0x40, 0x77);
  EXPECT_FALSE(window->Refresh());
  EXPECT_TRUE(window->Stale());
  EXPECT_THAT(window->StatusText().toStdString(),
              HasSubstr("stopped: the session was cut; the values shown are stale"));
  EXPECT_THAT(window->NoteText().toStdString(), HasSubstr("stale: the value of the last answer"));
  EXPECT_EQ(Cell(Grid("CR"), 0x40), "00") << "the last answer is shown, marked";
  EXPECT_TRUE(window->Table(Grid("CR"))->item(4, 0)->font().italic());
  EXPECT_FALSE(window->BitBox(0)->isEnabled());
  cut.cut = false;
  EXPECT_FALSE(window->Refresh()) << "a lost session is not taken up again";
}

// The picture of the docs: a change lit, a register selected. DISPKIT_IMAGE_DIR=docs/images
// refreshes docs/images/vboard-view.png.
TEST_F(BoardViewTest, Picture) {
  window.reset();
  image->SetBankRegister(Bank::kSr, 0x05, 0x21);
  image->SetBankRegister(Bank::kCr, 0x11, 0x20);
  Open(*source);
  ASSERT_EQ(Vboard("set cr 0x40 0x33").exit_code, 0);
  ASSERT_EQ(Vboard("set sr 0x05 0x29").exit_code, 0);
  QTRY_VERIFY_WITH_TIMEOUT(window->Lit(Grid("SR"), 0x05) && window->Lit(Grid("CR"), 0x40), 10000);
  window->Select(Grid("CR"), 0x40);
  QApplication::processEvents();
  const QByteArray dir = qgetenv("DISPKIT_IMAGE_DIR");
  const std::string out = dir.isEmpty() ? temp.path() : dir.toStdString();
  EXPECT_TRUE(window->grab().save(QString::fromStdString(out + "/vboard-view.png")));
}

// vboard view as a process: --png draws the window without a display and loads Qt only then;
// what it cannot do is one line.
TEST_F(BoardTest, VboardViewDrawsAPictureOrRefusesInOneLine) {
  const std::string png = temp.path() + "/view.png";
  const VboardRun run =
      RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + std::string(DISPKIT_BIN_DIR) +
                 "/vboard --board '" + board_dir + "' view --png '" + png + "' cr smbus");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadWholeFile(png).substr(0, 8), "\x89PNG\r\n\x1a\n");

  struct Case {
    const char* words;
    int exit_code;
    const char* line;
  };
  const Case cases[] = {
      {"view frob", 2, "vboard: view: \"frob\" names no group of registers (sr, cr, gr, smbus, i2c or pci)\n"},
      {"view --png ''", 2, "vboard: --png needs a file name, not an empty one\n"},
      {"view --interval 0", 2, "vboard: interval 0: give the milliseconds between two looks, 1 or more\n"},
      {"view --png /nonexistent/dir/v.png", 1, "vboard: cannot write /nonexistent/dir/v.png (PNG)\n"},
  };
  for (const Case& c : cases) {
    const VboardRun refused = Vboard(c.words);
    EXPECT_EQ(refused.exit_code, c.exit_code) << c.words;
    EXPECT_EQ(refused.err, c.line) << c.words;
  }
  // Without a display a user could see, the window cannot open, and says so.
  const VboardRun headless = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen " +
                                        std::string(DISPKIT_BIN_DIR) + "/vboard --board '" + board_dir + "' view");
  EXPECT_EQ(headless.exit_code, 1);
  EXPECT_THAT(headless.err, ::testing::StartsWith("vboard: no display to open the view on"));
  EXPECT_EQ(std::count(headless.err.begin(), headless.err.end(), '\n'), 1) << headless.err;
}

}  // namespace
}  // namespace dispkit::board::testing
