// The register view's window: every grid of a source, the changes lit up and logged, one register's bits to set.
// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>
#include <chrono>
#include <string>
#include <vector>

#include "regview/register_view.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;
class QTimer;

namespace dispkit::view {

// How long a changed register stays lit.
inline constexpr int kHighlightMs = 1500;

class RegisterViewWindow : public QWidget {
 public:
  RegisterViewWindow(RegisterSource& source, const ViewOptions& options);

  // Reads every grid once: changes are lit and logged. False once the source is lost.
  bool Refresh();
  // Selects a register as a click on its cell does.
  void Select(std::size_t grid, unsigned reg);

  // For tests and pictures.
  QTableWidget* Table(std::size_t grid) const { return grids_[grid].table; }
  QCheckBox* BitBox(unsigned bit) const { return bits_[bit]; }
  QLineEdit* ValueEdit() const { return value_edit_; }
  QString LogText() const;
  QString StatusText() const;
  QString NoteText() const;
  bool Lit(std::size_t grid, unsigned reg) const;
  bool Stale() const { return lost_; }
  QTabWidget* Tabs() const { return tabs_; }

 private:
  struct Grid {
    RegisterGrid info;
    QTableWidget* table = nullptr;
    std::vector<int> values;  // kNoValue until read
    std::vector<std::chrono::steady_clock::time_point> lit;
  };

  bool ReadGrid(std::size_t grid, const std::string& now);
  void ShowCell(std::size_t grid, unsigned reg);
  void ShowSelected();
  void WriteSelected(std::uint8_t value);
  void WriteTyped();
  void Lose(const std::string& error);
  void Fade();
  void Log(const std::string& line);

  RegisterSource& source_;
  ViewOptions options_;
  std::vector<Grid> grids_;
  QTabWidget* tabs_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* number_ = nullptr;
  QLabel* note_ = nullptr;
  QCheckBox* bits_[8] = {};
  QLineEdit* value_edit_ = nullptr;
  QPushButton* write_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QTimer* refresh_timer_ = nullptr;
  QTimer* fade_timer_ = nullptr;
  std::size_t selected_grid_ = 0;
  unsigned selected_reg_ = 0;
  bool have_selection_ = false;
  bool lost_ = false;
  std::string last_answer_;  // when the source last answered every read
};

// Runs the view on the running QApplication or on one it makes: the window until it is closed,
// or (options.png) the picture written and done. 0, or 1 with one line in `error`.
int RunViewWindow(RegisterSource& source, const ViewOptions& options, std::string& error);

// Whether RunViewWindow could open now: 0, or 1 with the line in `error`.
int CheckViewWindow(const ViewOptions& options, std::string& error);

}  // namespace dispkit::view
