// The register view's window: grids of hex bytes in tabs, a log of the changes, and the selected register's bits.
// SPDX-License-Identifier: MIT
#include "regview/view_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "platform/clock_text.h"
#include "platform/window/destroyed_window.h"
#include "platform/window/window_frontend.h"

namespace dispkit::view {
namespace {

constexpr int kColumns = 16;
constexpr int kGridsInARow = 3;
const QColor kLitColour(255, 196, 0);
const QColor kUnpolledColour(224, 224, 224);

std::string Timestamp() { return LocalTimeText(); }

std::string Hex(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(value));
  return text;
}

QString Binary(int value) { return QStringLiteral("%1").arg(value, 8, 2, QLatin1Char('0')); }

bool ReadOnly(const RegisterGrid& grid, unsigned reg) {
  if (!grid.writable) return true;
  for (const unsigned r : grid.read_only) {
    if (r == reg) return true;
  }
  return false;
}

QTableWidget* MakeTable(const RegisterGrid& grid, const QFont& font) {
  const int columns = static_cast<int>(std::min<unsigned>(kColumns, std::max(1u, grid.count)));
  const int rows = static_cast<int>((grid.count + kColumns - 1) / kColumns);
  auto* table = new QTableWidget(rows, columns);
  table->setFont(font);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setShowGrid(false);
  QStringList columns_text, rows_text;
  for (int c = 0; c < columns; ++c) columns_text << QString::number(c, 16);
  for (int r = 0; r < rows; ++r) {
    rows_text << QStringLiteral("%1").arg(grid.first + static_cast<unsigned>(r) * kColumns, 2, 16, QLatin1Char('0'));
  }
  table->setHorizontalHeaderLabels(columns_text);
  table->setVerticalHeaderLabels(rows_text);
  const QFontMetrics metrics(font);
  const int cell_width = metrics.horizontalAdvance(QStringLiteral("000"));
  const int cell_height = metrics.height() + 2;
  table->horizontalHeader()->setMinimumSectionSize(cell_width);
  table->horizontalHeader()->setDefaultSectionSize(cell_width);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setMinimumSectionSize(cell_height);
  table->verticalHeader()->setDefaultSectionSize(cell_height);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  for (unsigned reg = 0; reg < grid.count; ++reg) {
    auto* item = new QTableWidgetItem(QStringLiteral("--"));
    item->setTextAlignment(Qt::AlignCenter);
    if (!grid.Unpolled(reg).empty()) {
      item->setText(QStringLiteral("??"));
      item->setBackground(kUnpolledColour);
      item->setToolTip(QString::fromStdString(grid.Unpolled(reg)));
    }
    table->setItem(static_cast<int>(reg / kColumns), static_cast<int>(reg % kColumns), item);
  }
  const int width = table->verticalHeader()->sizeHint().width() + columns * cell_width + 2 * table->frameWidth();
  const int height = table->horizontalHeader()->sizeHint().height() + rows * cell_height + 2 * table->frameWidth() + 2;
  table->setFixedSize(width, height);
  return table;
}

}  // namespace

RegisterViewWindow::RegisterViewWindow(RegisterSource& source, const ViewOptions& options)
    : source_(source), options_(options) {
  setWindowTitle(QString::fromStdString(options.program + " view: " + options.title));
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

  status_ = new QLabel;
  refresh_ = new QPushButton(QStringLiteral("Refresh"));
  auto* top = new QHBoxLayout;
  top->addWidget(status_, 1);
  top->addWidget(refresh_);

  tabs_ = new QTabWidget;
  std::vector<std::pair<std::string, QGridLayout*>> pages;
  for (RegisterGrid& info : source.Grids()) {
    QGridLayout* page = nullptr;
    for (auto& [name, layout] : pages) page = name == info.tab ? layout : page;
    if (page == nullptr) {
      auto* holder = new QWidget;
      page = new QGridLayout(holder);
      page->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      auto* scroll = new QScrollArea;
      scroll->setWidget(holder);
      scroll->setWidgetResizable(true);
      tabs_->addTab(scroll, QString::fromStdString(info.tab));
      pages.emplace_back(info.tab, page);
    }
    Grid grid;
    grid.table = MakeTable(info, fixed);
    grid.values.assign(info.count, kNoValue);
    grid.lit.assign(info.count, {});
    const int at = page->count() / 2;
    auto* title = new QLabel(QString::fromStdString(info.title));
    page->addWidget(title, (at / kGridsInARow) * 2, at % kGridsInARow);
    page->addWidget(grid.table, (at / kGridsInARow) * 2 + 1, at % kGridsInARow, Qt::AlignLeft | Qt::AlignTop);
    grid.info = std::move(info);
    const std::size_t index = grids_.size();
    connect(grid.table, &QTableWidget::currentCellChanged, this, [this, index](int row, int column) {
      if (row < 0 || column < 0) return;
      const auto reg = static_cast<unsigned>(row * kColumns + column);
      if (reg < grids_[index].info.count) Select(index, reg);
    });
    grids_.push_back(std::move(grid));
  }

  // The selected register: its name, its bits, its value three ways, a value to write.
  auto* panel = new QVBoxLayout;
  name_ = new QLabel(QStringLiteral("no register selected"));
  QFont bold = name_->font();
  bold.setBold(true);
  name_->setFont(bold);
  panel->addWidget(name_);
  auto* bits = new QGridLayout;
  for (int bit = 7; bit >= 0; --bit) {
    bits_[bit] = new QCheckBox(QStringLiteral("bit %1").arg(bit));
    bits_[bit]->setEnabled(false);
    bits->addWidget(bits_[bit], (7 - bit) / 4, (7 - bit) % 4);
    connect(bits_[bit], &QCheckBox::clicked, this, [this, bit] {
      if (!have_selection_) return;
      const int value = grids_[selected_grid_].values[selected_reg_];
      if (value != kNoValue) WriteSelected(static_cast<std::uint8_t>(value ^ (1 << bit)));
    });
  }
  panel->addLayout(bits);
  number_ = new QLabel;
  number_->setFont(fixed);
  number_->setMinimumHeight(QFontMetrics(fixed).lineSpacing() * 3 + 4);
  panel->addWidget(number_);
  auto* write_row = new QHBoxLayout;
  value_edit_ = new QLineEdit;
  value_edit_->setPlaceholderText(QStringLiteral("value"));
  value_edit_->setEnabled(false);
  write_ = new QPushButton(QStringLiteral("Write"));
  write_->setEnabled(false);
  write_row->addWidget(value_edit_);
  write_row->addWidget(write_);
  panel->addLayout(write_row);
  note_ = new QLabel;
  note_->setWordWrap(true);
  panel->addWidget(note_);
  panel->addStretch(1);
  connect(value_edit_, &QLineEdit::returnPressed, this, [this] { WriteTyped(); });
  connect(write_, &QPushButton::clicked, this, [this] { WriteTyped(); });

  auto* panel_holder = new QWidget;
  panel_holder->setLayout(panel);
  panel_holder->setFixedWidth(QFontMetrics(font()).horizontalAdvance(QStringLiteral("bit 7")) * 4 + 120);
  auto* middle = new QHBoxLayout;
  middle->addWidget(tabs_, 1);
  middle->addWidget(panel_holder);

  log_ = new QPlainTextEdit;
  log_->setReadOnly(true);
  log_->setFont(fixed);
  log_->setMaximumBlockCount(2000);
  log_->setFixedHeight(QFontMetrics(fixed).height() * 6 + 12);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(middle, 1);
  layout->addWidget(new QLabel(QStringLiteral("Changes")));
  layout->addWidget(log_);

  // Each tab is as wide as its widest row of grids.
  int width = 0, height = 0;
  for (int t = 0; t < tabs_->count(); ++t) {
    auto* scroll = static_cast<QScrollArea*>(tabs_->widget(t));
    const QSize size = scroll->widget()->sizeHint();
    width = std::max(width, size.width() + 4);
    height = std::max(height, size.height() + 4);
  }
  tabs_->setMinimumSize(width + 8, std::min(height, 620) + tabs_->tabBar()->sizeHint().height() + 8);

  connect(refresh_, &QPushButton::clicked, this, [this] { Refresh(); });
  refresh_timer_ = new QTimer(this);
  refresh_timer_->setInterval(static_cast<int>(options.interval_ms));
  connect(refresh_timer_, &QTimer::timeout, this, [this] { Refresh(); });
  refresh_timer_->start();
  fade_timer_ = new QTimer(this);
  fade_timer_->setInterval(100);
  connect(fade_timer_, &QTimer::timeout, this, [this] { Fade(); });
}

bool RegisterViewWindow::ReadGrid(std::size_t index, const std::string& now) {
  Grid& grid = grids_[index];
  std::vector<int> values;
  std::string error;
  if (!source_.Read(index, values, error)) {
    Lose(error);
    return false;
  }
  values.resize(grid.info.count, kNoValue);
  const bool first = last_answer_.empty();
  for (unsigned reg = 0; reg < grid.info.count; ++reg) {
    const int before = grid.values[reg];
    if (values[reg] == before) continue;
    grid.values[reg] = values[reg];
    if (!first && before != kNoValue && values[reg] != kNoValue) {
      // As vboard watch prints a change: "20:15:03.250 CR40  0x00 -> 0x33".
      Log(now + " " + source_.Key(index, reg) + "  " + Hex(before) + " -> " + Hex(values[reg]));
      grid.lit[reg] = std::chrono::steady_clock::now();
      fade_timer_->start();
    }
    ShowCell(index, reg);
  }
  return true;
}

bool RegisterViewWindow::Refresh() {
  if (lost_) return false;
  const std::string now = Timestamp();
  for (std::size_t grid = 0; grid < grids_.size(); ++grid) {
    if (!ReadGrid(grid, now)) return false;
  }
  last_answer_ = now;
  status_->setText(QString::fromStdString(options_.title + ": read at " + now + ", every " +
                                          std::to_string(options_.interval_ms) + " ms"));
  if (have_selection_) ShowSelected();
  return true;
}

void RegisterViewWindow::ShowCell(std::size_t index, unsigned reg) {
  const Grid& grid = grids_[index];
  QTableWidgetItem* item = grid.table->item(static_cast<int>(reg / kColumns), static_cast<int>(reg % kColumns));
  if (!grid.info.Unpolled(reg).empty()) return;
  const int value = grid.values[reg];
  item->setText(value == kNoValue ? QStringLiteral("--") : QString::fromStdString(Hex(value).substr(2)));
  const bool lit = Lit(index, reg);
  item->setBackground(lit ? QBrush(kLitColour) : QBrush());
  if (lost_) {
    item->setForeground(QColor(150, 150, 150));
    QFont font = item->font();
    font.setItalic(true);
    item->setFont(font);
  }
}

bool RegisterViewWindow::Lit(std::size_t grid, unsigned reg) const {
  const auto when = grids_[grid].lit[reg];
  return when != std::chrono::steady_clock::time_point{} &&
         std::chrono::steady_clock::now() - when < std::chrono::milliseconds(kHighlightMs);
}

void RegisterViewWindow::Fade() {
  bool any = false;
  for (std::size_t g = 0; g < grids_.size(); ++g) {
    for (unsigned reg = 0; reg < grids_[g].info.count; ++reg) {
      if (grids_[g].lit[reg] == std::chrono::steady_clock::time_point{}) continue;
      if (Lit(g, reg)) {
        any = true;
        continue;
      }
      grids_[g].lit[reg] = {};
      ShowCell(g, reg);
    }
  }
  if (!any) fade_timer_->stop();
}

void RegisterViewWindow::Select(std::size_t grid, unsigned reg) {
  selected_grid_ = grid;
  selected_reg_ = reg;
  have_selection_ = true;
  QTableWidget* table = grids_[grid].table;
  const int row = static_cast<int>(reg / kColumns), column = static_cast<int>(reg % kColumns);
  if (table->currentRow() != row || table->currentColumn() != column) table->setCurrentCell(row, column);
  for (std::size_t g = 0; g < grids_.size(); ++g) {
    if (g != grid) grids_[g].table->clearSelection();
  }
  ShowSelected();
}

void RegisterViewWindow::ShowSelected() {
  const Grid& grid = grids_[selected_grid_];
  const unsigned reg = selected_reg_;
  const int value = grid.values[reg];
  const std::string& unpolled = grid.info.Unpolled(reg);
  const bool can_write = !lost_ && !ReadOnly(grid.info, reg) && unpolled.empty() && value != kNoValue;
  name_->setText(QString::fromStdString(source_.Key(selected_grid_, reg) + "  (" + grid.info.title + ")"));
  for (int bit = 0; bit < 8; ++bit) {
    bits_[bit]->setChecked(value != kNoValue && ((value >> bit) & 1) != 0);
    bits_[bit]->setEnabled(can_write);
  }
  value_edit_->setEnabled(can_write);
  write_->setEnabled(can_write);
  if (value == kNoValue) {
    number_->setText(QStringLiteral("hex --\ndec --\nbin --------"));
  } else {
    number_->setText(
        QStringLiteral("hex %1\ndec %2\nbin %3").arg(QString::fromStdString(Hex(value))).arg(value).arg(Binary(value)));
  }
  std::string note;
  if (!unpolled.empty()) {
    note = "not polled: " + unpolled;
  } else if (lost_) {
    note = "stale: the value of the last answer, at " + last_answer_;
  } else if (ReadOnly(grid.info, reg)) {
    note = "read-only";
  }
  note_->setText(QString::fromStdString(note));
}

void RegisterViewWindow::WriteSelected(std::uint8_t value) {
  std::string error;
  if (!source_.Write(selected_grid_, selected_reg_, value, error)) {
    Log(Timestamp() + " " + source_.Key(selected_grid_, selected_reg_) + " not written: " + error);
  }
  // The read that follows shows what the board took (and over an agent, its answer confirms
  // the write).
  Refresh();
  if (have_selection_) ShowSelected();
}

void RegisterViewWindow::WriteTyped() {
  const std::string text = value_edit_->text().trimmed().toStdString();
  // The kit's one number rule: 0x hexadecimal, a leading 0 octal, otherwise decimal.
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || errno != 0 || value > 0xFF || text[0] == '-' || text[0] == '+') {
    note_->setText(QString::fromStdString("\"" + text + "\" is no byte (0-0xff; 0x hexadecimal, 0 octal)"));
    return;
  }
  value_edit_->clear();
  WriteSelected(static_cast<std::uint8_t>(value));
}

void RegisterViewWindow::Lose(const std::string& error) {
  lost_ = true;
  refresh_timer_->stop();
  refresh_->setEnabled(false);
  const std::string since = last_answer_.empty() ? "no answer at all" : "the last answer, at " + last_answer_;
  status_->setText(QString::fromStdString("stopped: " + error + "; the values shown are stale, from " + since));
  QPalette palette = status_->palette();
  palette.setColor(QPalette::WindowText, QColor(176, 0, 0));
  status_->setPalette(palette);
  Log(Timestamp() + " stopped: " + error);
  for (std::size_t g = 0; g < grids_.size(); ++g) {
    for (unsigned reg = 0; reg < grids_[g].info.count; ++reg) ShowCell(g, reg);
  }
  if (have_selection_) ShowSelected();
}

void RegisterViewWindow::Log(const std::string& line) { log_->appendPlainText(QString::fromStdString(line)); }

QString RegisterViewWindow::LogText() const { return log_->toPlainText(); }
QString RegisterViewWindow::StatusText() const { return status_->text(); }
QString RegisterViewWindow::NoteText() const { return note_->text(); }

namespace {

// Qt's own remarks (the offscreen platform's "does not support propagateSizeHints()", a
// missing XDG_RUNTIME_DIR) are no business of the user's; what goes wrong is said in one line.
void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

int CheckViewWindow(const ViewOptions& options, std::string& error) {
  if (!options.png.empty() || QApplication::instance() != nullptr || DisplayAvailable()) return 0;
  error =
      "no display to open the view on (DISPLAY or WAYLAND_DISPLAY names no server that lets this program in); "
      "--png FILE draws it without one";
  return 1;
}

int RunViewWindow(RegisterSource& source, const ViewOptions& options, std::string& error) {
  const QtMessageHandler previous = qInstallMessageHandler(QuietQt);
  struct Restore {
    QtMessageHandler handler;
    ~Restore() { qInstallMessageHandler(handler); }
  } restore{previous};
  std::unique_ptr<QApplication> own;
  if (QApplication::instance() == nullptr) {
    if (!options.png.empty()) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
      if (!DisplayAvailable()) {
        error =
            "no display to open the view on (DISPLAY or WAYLAND_DISPLAY names no server that lets this program in); "
            "--png FILE draws it without one";
        return 1;
      }
      // A server that goes between that look and Qt's connection: the minimal platform takes
      // over, rather than Qt aborting the program, and the view says so below.
      const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
      qputenv("QT_QPA_PLATFORM", (platform.isEmpty() ? QByteArray("xcb") : platform) + ";minimal");
    }
    static int argc = 1;
    static char name[] = "dispkit-view";
    static char* argv[] = {name, nullptr};
    own = std::make_unique<QApplication>(argc, argv);
    if (options.png.empty() && QGuiApplication::platformName() == QStringLiteral("minimal")) {
      error = "the display went away before the view could open";
      return 1;
    }
  }
  RegisterViewWindow window(source, options);
  window.Refresh();
  if (!options.png.empty()) {
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    QApplication::processEvents();
    if (!window.grab().save(QString::fromStdString(options.png), "PNG")) {
      error = "cannot write " + options.png + " (PNG)";
      return 1;
    }
    return 0;
  }
  // Destroyed from outside, the window is gone for the user as if closed: the view ends.
  DestroyedWindowFilter destroyed([&window](WId id) {
    if (window.internalWinId() == id) QApplication::quit();
  });
  QApplication::instance()->installNativeEventFilter(&destroyed);
  window.show();
  QApplication::exec();
  QApplication::instance()->removeNativeEventFilter(&destroyed);
  return 0;
}

}  // namespace dispkit::view
