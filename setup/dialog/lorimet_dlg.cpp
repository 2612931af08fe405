#include "setup/dialog/lorimet_dlg.h"

#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVariant>

#include "setup/dialog/dialog_units.h"
#include "setup/dialog/message_box.h"
#include "setup/dialog/program_icon.h"
#include "ui_lorimet_dlg.h"

namespace setup {
namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// An ID the dynamic-DNS service takes: three characters or more, each an ASCII letter, a digit
// or "-".
bool IsValidDdnsId(const QString& id) {
  if (id.size() < 3) return false;
  for (const QChar c : id) {
    const char16_t u = c.unicode();
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
    if (!ok) return false;
  }
  return true;
}

// The channel names the settings file in its messages about the settings.
ChannelSettings WithSettingsFile(const LorimetSettings& settings) {
  ChannelSettings channel = settings.channel;
  channel.file = settings.file.toStdString();
  return channel;
}

}  // namespace

QString NoDdnsDomainMessage(const QString& settingsFile) {
  return QStringLiteral(
             "The DDNS domain is not configured, so no name can be registered. "
             "Set DdnsDomain (the domain of the dynamic-DNS service) in %1 and start Lorimet again.")
      .arg(settingsFile);
}

// The wait cursor for as long as the channel holds the dialog's thread. Nested uses show it once.
class CLorimetDlg::WaitCursor {
 public:
  explicit WaitCursor(CLorimetDlg& dlg) : m_dlg(dlg) {
    if (m_dlg.m_waitDepth++ == 0) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~WaitCursor() {
    if (--m_dlg.m_waitDepth == 0) QGuiApplication::restoreOverrideCursor();
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  CLorimetDlg& m_dlg;
};

CLorimetDlg::CLorimetDlg(const LorimetSettings& settings, ChannelTimeouts timeouts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(std::make_unique<Ui::CLorimetDlg>()),
      m_hIcon(MakeProgramIcon()),
      m_settingsFile(settings.file),
      m_channel(*this, WithSettingsFile(settings), timeouts) {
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

  OnInitDialog();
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

bool CLorimetDlg::OnInitDialog() {
  setWindowIcon(m_hIcon);  // large and small icon; also what the minimised window shows
  m_ui->portEdit->setText(Utf8(kDefaultPort));
  m_ui->okButton->hide();
  return true;
}

QWidget* CLorimetDlg::GetDlgItem(int id) const {
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QVariant value = control->property("controlId");
    if (value.isValid() && value.toInt() == id) return control;
  }
  return nullptr;
}

// ---- messages and the channel's view ----

void CLorimetDlg::Message(const QString& text) {
  // The operator reads the box with the ordinary cursor; the wait cursor comes back after it.
  const bool waiting = m_waitDepth > 0;
  if (waiting) QGuiApplication::restoreOverrideCursor();
  ShowLorimetMessage(this, text);
  if (waiting) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void CLorimetDlg::ShowMessage(std::string_view text) {
  Message(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void CLorimetDlg::ChannelConnected() {
  m_ui->connectButton->setText(Utf8(kCaptionDisconnect));
  m_ui->connectButton->repaint();  // the thread stays busy with the device for a while yet
}

void CLorimetDlg::ShowSettings(const DeviceSettings& settings) {
  if (!settings.registered) {
    m_ui->ddnsIdEdit->setText(QString());
    m_ui->statusLabel->setText(Utf8(kStatusNotRegistered));
    m_ui->registButton->setEnabled(true);
    m_ui->ddnsIdEdit->setEnabled(true);
    m_ui->deleteButton->setEnabled(false);
  } else {
    m_ui->registButton->setEnabled(false);
    m_ui->ddnsIdEdit->setEnabled(false);
    m_ui->deleteButton->setEnabled(true);
    const QString id = QString::fromStdString(settings.ddnsUserId);
    m_ui->ddnsIdEdit->setText(id);
    m_ui->statusLabel->setText(QStringLiteral("http://") + id + u'.' + QString::fromStdString(settings.ddnsAddress));
  }
  m_ui->httpPortEdit->setEnabled(true);
  m_ui->rtspPortEdit->setEnabled(true);
  m_ui->setButton->setEnabled(true);
  if (settings.httpPort) m_ui->httpPortEdit->setText(QString::number(*settings.httpPort));
  if (settings.rtspPort) m_ui->rtspPortEdit->setText(QString::number(*settings.rtspPort));
}

void CLorimetDlg::ChannelClosed() { ShowDisconnected(); }

void CLorimetDlg::ShowDisconnected() {
  m_ui->connectButton->setText(Utf8(kCaptionConnect));
  m_ui->ddnsIdEdit->setText(QString());
  m_ui->statusLabel->setText(QString());
  m_ui->registButton->setEnabled(false);
  m_ui->ddnsIdEdit->setEnabled(false);
  m_ui->deleteButton->setEnabled(false);
  m_ui->httpPortEdit->setText(QString());
  m_ui->rtspPortEdit->setText(QString());
  m_ui->httpPortEdit->setEnabled(false);
  m_ui->rtspPortEdit->setEnabled(false);
  m_ui->setButton->setEnabled(false);
}

// ---- handlers ----

void CLorimetDlg::OnConnect() {
  const QString caption = m_ui->connectButton->text();
  const QString address = m_ui->addressEdit->text();
  const QString port = m_ui->portEdit->text();

  // Checked before either action, so an emptied field also refuses a disconnect.
  if (address.isEmpty() || port.isEmpty()) {
    Message(Utf8(kMsgEnterAddressPort));
    return;
  }
  if (caption != Utf8(kCaptionConnect)) {
    m_channel.CloseChannel();
    ShowDisconnected();
    return;
  }
  const WaitCursor wait(*this);
  // On a failure the controls stay as they were when it happened; the channel has shown it.
  m_channel.OpenChannel(address.toStdString(), port.toStdString());
}

void CLorimetDlg::OnRegist() {
  const QString id = m_ui->ddnsIdEdit->text();
  if (id.isEmpty()) {
    Message(Utf8(kMsgEmptyId));
    return;
  }
  if (!IsValidDdnsId(id)) {
    Message(Utf8(kMsgBadId));
    return;
  }
  if (m_channel.Settings().ddnsDomain.empty()) {
    Message(NoDdnsDomainMessage(m_settingsFile));
    return;
  }
  const WaitCursor wait(*this);
  // A refused command still reads the settings, so the dialog shows what the device holds.
  if (m_channel.SendRegistration(id.toStdString()) != SetOutcome::Failed) m_channel.QuerySettings();
}

void CLorimetDlg::OnDelete() {
  const WaitCursor wait(*this);
  if (m_channel.SendRemoval() != SetOutcome::Failed) m_channel.QuerySettings();
}

void CLorimetDlg::OnSetPorts() {
  const QString http = m_ui->httpPortEdit->text();
  const QString rtsp = m_ui->rtspPortEdit->text();
  if (http.isEmpty()) {
    Message(Utf8(kMsgEnterHttpPort));
    return;
  }
  if (rtsp.size() < 3) {
    Message(Utf8(kMsgShortRtspPort));
    return;
  }
  {
    const WaitCursor wait(*this);
    // Only a port change the device took is followed by the reboot.
    if (m_channel.SendPortChange(http.toStdString(), rtsp.toStdString()) != SetOutcome::Accepted) return;
    if (m_channel.SendReboot() != SetOutcome::Accepted) return;
  }
  Message(Utf8(kMsgSystemReboot));
  // The caption reads "Disconnect": this disconnects while the device restarts.
  OnConnect();
}

void CLorimetDlg::OnCancel() {
  m_channel.CloseChannel();
  QDialog::reject();
}

void CLorimetDlg::OnOK() {}

void CLorimetDlg::accept() { OnOK(); }

void CLorimetDlg::reject() { OnCancel(); }

}  // namespace setup
