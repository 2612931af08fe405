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
#include "ui_lorimet_dlg.h"

namespace setup {
namespace {

QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The channel names the settings file in its messages about the settings.
ChannelSettings WithSettingsFile(const LorimetSettings& settings) {
  ChannelSettings channel = settings.channel;
  channel.file = settings.file.toStdString();
  return channel;
}

}  // namespace

CLorimetDlg::CLorimetDlg(const LorimetSettings& settings, ChannelTimeouts timeouts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(std::make_unique<Ui::CLorimetDlg>()),
      m_hIcon(MakeProgramIcon()),
      m_core(*this, WithSettingsFile(settings), timeouts) {
  m_ui->setupUi(this);
  setWindowTitle(Utf8(kDialogTitle));
  ApplyTemplateFont();
  MapDialogUnits();

  // Group boxes only frame their controls: they lie beneath them and take no clicks.
  for (QGroupBox* group : findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
    group->lower();
    group->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  connect(m_ui->closeButton, &QPushButton::clicked, this, &CLorimetDlg::OnCancel);
  connect(m_ui->connectButton, &QPushButton::clicked, this, &CLorimetDlg::OnConnect);
  connect(m_ui->registButton, &QPushButton::clicked, this, &CLorimetDlg::OnRegist);
  connect(m_ui->deleteButton, &QPushButton::clicked, this, &CLorimetDlg::OnDelete);
  connect(m_ui->setButton, &QPushButton::clicked, this, &CLorimetDlg::OnSetPorts);
  connect(m_ui->okButton, &QPushButton::clicked, this, &CLorimetDlg::OnOK);

  setWindowIcon(m_hIcon);  // large and small icon; also what the minimised window shows
  m_core.OnInitDialog();
}

CLorimetDlg::~CLorimetDlg() = default;

void CLorimetDlg::ApplyTemplateFont() {
  QFont font;
  font.setFamilies({QString::fromLatin1(kFontFamily), QString::fromLatin1(kFallbackFontFamily)});
  font.setPointSize(kFontPointSize);
  setFont(font);
}

void CLorimetDlg::MapDialogUnits() {
  // The .ui file holds the template's dialog units; turn them into pixels once.
  const DialogBaseUnits units = DialogBaseUnits::FromFont(font());
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    control->setGeometry(units.ToPixels(control->geometry()));
  setFixedSize(units.ToPixels(QSize(kWidthUnits, kHeightUnits)));
}

QWidget* CLorimetDlg::GetDlgItem(int id) const {
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QVariant value = control->property("controlId");
    if (value.isValid() && value.toInt() == id) return control;
  }
  return nullptr;
}

// ---- the core's view ----

std::string CLorimetDlg::ItemText(int id) const {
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
  if (QWidget* item = GetDlgItem(id)) item->repaint();
}

void CLorimetDlg::ShowMessage(std::string_view text) { ShowLorimetMessage(this, Utf8(text)); }

void CLorimetDlg::SetWaitCursor(bool on) {
  if (on) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else QGuiApplication::restoreOverrideCursor();
}

void CLorimetDlg::EndDialog() { QDialog::reject(); }

// ---- handlers: the core's ----

void CLorimetDlg::OnConnect() { m_core.OnConnect(); }
void CLorimetDlg::OnRegist() { m_core.OnRegist(); }
void CLorimetDlg::OnDelete() { m_core.OnDelete(); }
void CLorimetDlg::OnSetPorts() { m_core.OnSetPorts(); }
void CLorimetDlg::OnCancel() { m_core.OnCancel(); }
void CLorimetDlg::OnOK() { m_core.OnOK(); }

void CLorimetDlg::accept() { OnOK(); }

void CLorimetDlg::reject() { OnCancel(); }

}  // namespace setup
