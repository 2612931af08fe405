/*
 * Shows the setup dialog with Qt widgets and leaves its behaviour to m_core. The constructor
 * builds one widget for each template row, tags it with the row's id and then lets the core set
 * the starting state, so the controls must exist before that call. A click goes through
 * OnCommand() to a handler that forwards to the core. The view functions work the other way: they
 * take a control id, find the widget with GetDlgItem() and read or change it.
 */
#include "setup/dialog/qt/lorimet_dlg.h"

#include <QAbstractButton>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVariant>

#include "setup/dialog/qt/dialog_units.h"
#include "setup/dialog/qt/message_box.h"
#include "setup/dialog/qt/program_icon.h"

namespace setup {
namespace {

// Passes the length along, so the text need not end in a null character.
QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

Qt::Alignment LabelAlignment(unsigned styles) {
  const Qt::Alignment across = (styles & kTextCentred) ? Qt::AlignHCenter : Qt::AlignLeft;
  return across | ((styles & kTextCentredVertically) ? Qt::AlignVCenter : Qt::AlignTop);
}

// One widget of the template's kind, with its caption and styles.
QWidget* MakeControl(const TemplateControl& c, QWidget* parent) {
  // The parent owns each widget made here and deletes it with the dialog.
  switch (c.kind) {
    case ControlKind::PushButton: return new QPushButton(Utf8(c.caption), parent);
    case ControlKind::Edit: {
      auto* edit = new QLineEdit(Utf8(c.caption), parent);
      edit->setFrame((c.styles & kBordered) != 0);
      // A QLineEdit always scrolls its text sideways; centred text is centred both ways.
      if (c.styles & kTextCentred) edit->setAlignment(Qt::AlignCenter);
      return edit;
    }
    case ControlKind::GroupBox: {
      // A group box only frames its controls: it lies beneath them and takes no clicks.
      auto* group = new QGroupBox(Utf8(c.caption), parent);
      group->setAttribute(Qt::WA_TransparentForMouseEvents);
      return group;
    }
    case ControlKind::Label: {
      auto* label = new QLabel(Utf8(c.caption), parent);
      label->setAlignment(LabelAlignment(c.styles));
      if (c.styles & kSunkenEdge) {
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
      }
      return label;
    }
  }
  // Reached only by a value outside the four kinds.
  return nullptr;
}

}  // namespace

CLorimetDlg::CLorimetDlg(const ChannelSettings& settings, ChannelTimeouts timeouts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_hIcon(MakeProgramIcon()),
      m_core(*this, settings, timeouts) {
  setWindowTitle(Utf8(LorimetTemplate().title));
  // Must come before CreateControls(), which measures this font to turn dialog units into pixels.
  ApplyTemplateFont();
  CreateControls();
  setWindowIcon(m_hIcon);  // large and small icon; also what the minimised window shows
  m_core.OnInitDialog();
}

CLorimetDlg::~CLorimetDlg() = default;

void CLorimetDlg::ApplyTemplateFont() {
  QFont font;
  font.setFamilies({QString::fromLatin1(LorimetTemplate().fontFace), QString::fromLatin1(kFallbackFontFamily)});
  font.setPointSize(LorimetTemplate().fontPointSize);
  setFont(font);
}

void CLorimetDlg::CreateControls() {
  // Made in the template's order, which is the tab order; the dialog units become pixels once.
  const DialogBaseUnits units = DialogBaseUnits::FromFont(font());
  for (const TemplateControl& c : LorimetTemplate().controls) {
    QWidget* control = MakeControl(c, this);
    control->setProperty("controlId", c.id);
    // With base units of 6 by 13, the Close button's {78, 239, 50, 16} becomes {117, 388, 75, 26}.
    control->setGeometry(units.ToPixels(QRect(c.place.x, c.place.y, c.place.width, c.place.height)));
    control->setEnabled(c.enabled);
    // Widgets made later lie on top anyway; this puts the frame beneath those made before it, such
    // as the address edit.
    if (c.kind == ControlKind::GroupBox) control->lower();
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      // The dialog's OK command is what Enter in an edit gives.
      if (c.id == IDC_OK) button->setDefault(true);
      // The lambda outlives the loop, so it takes its own copy of the id.
      const int id = c.id;
      connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    }
  }
  setFixedSize(units.ToPixels(QSize(LorimetTemplate().width, LorimetTemplate().height)));
}

void CLorimetDlg::OnCommand(int id) {
  switch (id) {
    case IDC_OK: OnOK(); break;
    case IDC_CANCEL: OnCancel(); break;
    case IDC_CONNECT: OnConnect(); break;
    case IDC_REGIST: OnRegist(); break;
    case IDC_DELETE: OnDelete(); break;
    case IDC_SET_PORTS: OnSetPorts(); break;
    default: break;
  }
}

QWidget* CLorimetDlg::GetDlgItem(int id) const {
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QVariant value = control->property("controlId");
    // Without the isValid() test, a child that has no "controlId" would count as id 0.
    if (value.isValid() && value.toInt() == id) return control;
  }
  return nullptr;
}

// ---- the core's view ----

std::string CLorimetDlg::ItemText(int id) const {
  // An unknown id gives null here, and qobject_cast passes null through, so the result is an empty
  // string.
  QWidget* item = GetDlgItem(id);
  if (auto* edit = qobject_cast<QLineEdit*>(item)) return edit->text().toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(item)) return button->text().toStdString();
  if (auto* label = qobject_cast<QLabel*>(item)) return label->text().toStdString();
  return {};
}

void CLorimetDlg::SetItemText(int id, std::string_view text) {
  QWidget* item = GetDlgItem(id);
  if (auto* edit = qobject_cast<QLineEdit*>(item)) edit->setText(Utf8(text));
  else if (auto* button = qobject_cast<QAbstractButton*>(item)) button->setText(Utf8(text));
  else if (auto* label = qobject_cast<QLabel*>(item)) label->setText(Utf8(text));
}

void CLorimetDlg::EnableItem(int id, bool enabled) {
  if (QWidget* item = GetDlgItem(id)) item->setEnabled(enabled);
}

void CLorimetDlg::ShowItem(int id, bool shown) {
  if (QWidget* item = GetDlgItem(id)) item->setVisible(shown);
}

void CLorimetDlg::UpdateItemNow(int id) {
  // repaint() draws at once, where update() would wait for the event loop, which cannot run while
  // a handler holds the thread.
  if (QWidget* item = GetDlgItem(id)) item->repaint();
}

void CLorimetDlg::ShowMessage(std::string_view text) { ShowLorimetMessage(this, Utf8(text)); }

// Qt keeps override cursors on a stack, so each call with true needs one with false to bring the
// ordinary cursor back.
void CLorimetDlg::SetWaitCursor(bool on) {
  if (on) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else QGuiApplication::restoreOverrideCursor();
}

// Names the base class on purpose: this class's reject() would lead back to OnCancel() and into
// the core again.
void CLorimetDlg::EndDialog() { QDialog::reject(); }

// ---- handlers: the core's ----

void CLorimetDlg::OnConnect() { m_core.OnConnect(); }
void CLorimetDlg::OnRegist() { m_core.OnRegist(); }
void CLorimetDlg::OnDelete() { m_core.OnDelete(); }
void CLorimetDlg::OnSetPorts() { m_core.OnSetPorts(); }
void CLorimetDlg::OnCancel() { m_core.OnCancel(); }
void CLorimetDlg::OnOK() { m_core.OnOK(); }

// QDialog::accept() is not called, so accepting the dialog does not close it from here.
void CLorimetDlg::accept() { OnOK(); }

// QDialog sends Escape and the close box here, so they take the same path through the core as the
// Close button; the closing itself is left to EndDialog().
void CLorimetDlg::reject() { OnCancel(); }

}  // namespace setup
