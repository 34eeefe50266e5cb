// One dialog as a Qt window, its widgets: the template's controls built as widgets, and kept showing the engine's state.
// SPDX-License-Identifier: MIT
#include "platform/window/dialog_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>

#include <cmath>

namespace dispkit {
namespace {

// Not declared in ce.h: no program sets them, but a template may.
constexpr DWORD kSsNoPrefix = 0x80;
constexpr DWORD kSsSunken = 0x1000;

// The window's check boxes and radio buttons show the engine's check state and never change it
// themselves; like the platform's buttons, the whole control rectangle takes the click.
template <typename Base>
class EngineButton : public Base {
 public:
  using Base::Base;

 protected:
  void nextCheckState() override {}
  bool hitButton(const QPoint& pos) const override { return this->rect().contains(pos); }
};

// A group box as the platform draws it: an etched frame from the middle of the title's line,
// the title written over the frame near its left end.
class EngineGroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFontMetrics fm(font());
    const QRect frame = rect().adjusted(0, fm.height() / 2, -2, -2);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame);
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(frame.translated(1, 1));
    if (title().isEmpty()) return;
    const QRect text(fm.averageCharWidth(), 0, fm.horizontalAdvance(title()) + 4, fm.height());
    p.fillRect(text, palette().color(QPalette::Window));
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(text, Qt::AlignCenter, title());
  }
};

// The platform's rounding for dialog units: to the nearest pixel, halves away from zero.
int MulDiv(int value, int numerator, int denominator) {
  return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

// The template font at the screen's resolution, as the platform makes it (height
// -MulDiv(points, dpi, 72)); fontconfig picks the nearest face installed. Without FONT the
// application font stands for the system font.
QFont TemplateFont(const DLGTEMPLATE& tmpl) {
  if (tmpl.font_size == 0) return QGuiApplication::font();
  QFont font(QString::fromWCharArray(tmpl.font_face ? tmpl.font_face : L""));
  font.setStyleHint(QFont::SansSerif);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int dpi = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
  font.setPixelSize(std::max(1, MulDiv(tmpl.font_size, dpi, 72)));
  return font;
}

QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }

// A static's text with its mnemonic marks resolved: "&&" is one "&", a lone "&" only marks the
// next letter (the window draws no underline).
QString StaticText(const DialogControl& c) {
  QString text = ToQString(c.text);
  if (c.style & kSsNoPrefix) return text;
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

Qt::Alignment HorizontalAlignment(DWORD style) {
  switch (style & 0x3) {
    case SS_CENTER: return Qt::AlignHCenter;
    case SS_RIGHT: return Qt::AlignRight;
    default: return Qt::AlignLeft;
  }
}

bool IsRadio(const DialogControl& c) {
  return c.ButtonType() == BS_RADIOBUTTON || c.ButtonType() == BS_AUTORADIOBUTTON;
}

// The edit field of a drop-down combo box: the platform makes it as high as the font needs,
// whatever the template gives (its height is the dropped list's).
int ComboFieldHeight(const QFontMetrics& fm, int template_height) { return std::min(template_height, fm.height() + 8); }

}  // namespace

QString WindowTitle(const std::wstring& caption) { return caption.empty() ? QStringLiteral(" ") : ToQString(caption); }

DialogWindow::DialogWindow(Dialog& dialog, QWidget* owner) : QWidget(owner, Qt::Dialog), dialog_(dialog) { Build(); }

DialogWindow::~DialogWindow() = default;

QRect DialogWindow::MapDialogRect(int x, int y, int cx, int cy) const {
  const int left = MulDiv(x, base_x_, 4);
  const int top = MulDiv(y, base_y_, 8);
  return QRect(left, top, MulDiv(x + cx, base_x_, 4) - left, MulDiv(y + cy, base_y_, 8) - top);
}

void DialogWindow::Build() {
  const DLGTEMPLATE& tmpl = dialog_.tmpl();
  const QFont font = TemplateFont(tmpl);
  setFont(font);
  // Base units as the platform takes them from the dialog font: the average width of the
  // alphabet rounded, and the character height.
  const QFontMetrics fm(font);
  base_x_ = std::max(
      1, (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2);
  base_y_ = std::max(1, fm.height());

  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (tmpl.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  setWindowFlags(flags);
  setWindowTitle(WindowTitle(dialog_.caption()));
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(MapDialogRect(0, 0, tmpl.cx, tmpl.cy).size());

  shown_.resize(dialog_.controls().size());
  for (std::size_t i = 0; i < shown_.size(); ++i) BuildControl(i);
  // Group boxes are frames drawn behind the controls they hold, and take no clicks.
  for (const Shown& s : shown_) {
    if (qobject_cast<QGroupBox*>(s.widget)) s.widget->lower();
  }
  // Tab is the dialog's, not the widgets' own focus chain.
  installEventFilter(this);
}

void DialogWindow::BuildControl(std::size_t index) {
  const DialogControl& c = dialog_.controls()[index];
  Shown& s = shown_[index];
  QRect r = MapDialogRect(c.x, c.y, c.cx, c.cy);
  switch (c.kind) {
    case ControlKind::kStatic: {
      auto* label = new QLabel(this);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(HorizontalAlignment(c.style) | Qt::AlignTop);
      label->setWordWrap(true);
      if (c.ex_style & WS_EX_CLIENTEDGE) {
        label->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
      } else if ((c.ex_style & WS_EX_STATICEDGE) || (c.style & kSsSunken)) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setLineWidth(1);
      } else if (c.style & WS_BORDER) {
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
      }
      if (label->frameStyle() != QFrame::NoFrame) label->setAlignment(HorizontalAlignment(c.style) | Qt::AlignVCenter);
      s.widget = label;
      break;
    }
    case ControlKind::kButton: {
      const DWORD type = c.ButtonType();
      if (type == BS_GROUPBOX) {
        auto* box = new EngineGroupBox(this);
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        s.widget = box;
      } else if (c.IsCheckable()) {
        QAbstractButton* button = IsRadio(c) ? static_cast<QAbstractButton*>(new EngineButton<QRadioButton>(this))
                                             : new EngineButton<QCheckBox>(this);
        button->setCheckable(true);
        button->setAutoExclusive(false);  // the engine keeps the groups, by WS_GROUP
        QObject::connect(button, &QAbstractButton::clicked, this, [this, id = c.id] { ClickControl(id); });
        s.widget = button;
      } else {
        auto* button = new QPushButton(this);
        button->setAutoDefault(false);
        button->setDefault(type == BS_DEFPUSHBUTTON);
        QObject::connect(button, &QAbstractButton::clicked, this, [this, id = c.id] { ClickControl(id); });
        s.widget = button;
      }
      break;
    }
    case ControlKind::kEdit: {
      auto* edit = new QLineEdit(this);
      edit->setFrame((c.style & WS_BORDER) != 0);
      edit->setAlignment((c.style & ES_CENTER)  ? Qt::AlignHCenter
                         : (c.style & ES_RIGHT) ? Qt::AlignRight
                                                : Qt::AlignLeft);
      edit->setReadOnly((c.style & ES_READONLY) != 0);
      edit->setTextMargins(0, 0, 0, 0);
      s.edit = edit;
      s.widget = edit;
      break;
    }
    case ControlKind::kComboBox: {
      auto* combo = new QComboBox(this);
      if (c.HasEditField()) {
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);  // completion would change the text beyond what was typed
        s.edit = combo->lineEdit();
      }
      QObject::connect(combo, &QComboBox::activated, this, [this, id = c.id](int entry) { SelectEntry(id, entry); });
      r.setHeight(ComboFieldHeight(QFontMetrics(font()), r.height()));
      s.widget = combo;
      break;
    }
    case ControlKind::kOther: {
      // A class of the program's own: a plain frame where it stands.
      auto* frame = new QFrame(this);
      frame->setFrameStyle(QFrame::Box | QFrame::Plain);
      s.widget = frame;
      break;
    }
  }
  if (s.edit) {
    s.edit->setContextMenuPolicy(Qt::NoContextMenu);
    s.edit->setDragEnabled(false);
    s.edit->setAcceptDrops(false);
    QObject::connect(s.edit, &QLineEdit::textEdited, this,
                     [this, index](const QString& text) { TextEdited(index, text); });
  }
  if (auto* button = qobject_cast<QAbstractButton*>(s.widget)) button->setText(ToQString(c.text));
  if (auto* box = qobject_cast<QGroupBox*>(s.widget)) box->setTitle(StaticText(c));
  s.widget->setGeometry(r);
  s.widget->setFocusPolicy(c.TakesFocus() ? Qt::ClickFocus : Qt::NoFocus);
  s.widget->setEnabled((c.style & WS_DISABLED) == 0);
  s.widget->setVisible((c.style & WS_VISIBLE) != 0);
  s.widget->installEventFilter(this);
  if (s.edit && s.edit != s.widget) s.edit->installEventFilter(this);
}

QWidget* DialogWindow::ControlWidget(int id) const {
  const auto& controls = dialog_.controls();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (controls[i].id == static_cast<WORD>(id)) return shown_[i].widget;
  }
  return nullptr;
}

void DialogWindow::SyncLater() {
  if (sync_posted_) return;
  sync_posted_ = true;
  QTimer::singleShot(0, this, [this] { Sync(); });
}

void DialogWindow::Sync() {
  if (syncing_) return;
  sync_posted_ = false;
  syncing_ = true;
  for (std::size_t i = 0; i < shown_.size(); ++i) SyncControl(i);
  // Focus moves the engine made (Tab, the first focus) reach the widgets; the widgets' own
  // focus events are ignored while this runs.
  if (dialog_.focus() != shown_focus_) {
    shown_focus_ = dialog_.focus();
    // A move by the keyboard arrives as one: the control draws its focus frame, and an edit
    // reached with Tab has its text selected, as the platform's dialogs do.
    const Qt::FocusReason reason = keyboard_focus_ ? Qt::TabFocusReason : Qt::OtherFocusReason;
    if (shown_focus_ >= 0) shown_[static_cast<std::size_t>(shown_focus_)].widget->setFocus(reason);
  }
  syncing_ = false;
}

void DialogWindow::SyncControl(std::size_t index) {
  const DialogControl& c = dialog_.controls()[index];
  Shown& s = shown_[index];
  const QSignalBlocker block(s.widget);
  if (auto* label = qobject_cast<QLabel*>(s.widget)) {
    const QString text = StaticText(c);
    if (label->text() != text) label->setText(text);
  } else if (auto* box = qobject_cast<QGroupBox*>(s.widget)) {
    const QString text = StaticText(c);
    if (box->title() != text) box->setTitle(text);
  } else if (auto* combo = qobject_cast<QComboBox*>(s.widget)) {
    if (s.items != c.items) {
      combo->clear();
      QStringList items;
      for (const std::wstring& item : c.items) items << ToQString(item);
      combo->addItems(items);
      s.items = c.items;
    }
    if (combo->currentIndex() != c.selection) combo->setCurrentIndex(c.selection);
  } else if (auto* button = qobject_cast<QAbstractButton*>(s.widget)) {
    const QString text = ToQString(c.text);
    if (button->text() != text) button->setText(text);
    if (c.IsCheckable() && button->isChecked() != (c.check == BST_CHECKED)) button->setChecked(c.check == BST_CHECKED);
  }
  if (s.edit) {
    const QSignalBlocker block_edit(s.edit);
    const QString text = ToQString(c.text);
    if (s.edit->text() != text) s.edit->setText(text);
  }
}

}  // namespace dispkit
