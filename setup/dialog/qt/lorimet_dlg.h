// The setup program's dialog: address and control port of one device, connect/disconnect, the
// device's HTTP and RTSP ports (changing them reboots the device) and its dynamic-DNS name.
//
// The layout comes from lorimet_dlg.ui, whose coordinates are dialog units (206 x 262 for the
// whole dialog); the constructor turns them into pixels from the dialog font's base units.
// Every control carries its template id in the "controlId" property; GetDlgItem() finds it.
//
// The handlers, texts and states are CLorimetDlgCore's; this dialog is its Qt view: it forwards
// the clicks, reads and changes its controls by template id and shows the messages. All
// exchanges block the dialog's thread; a wait cursor shows meanwhile.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <memory>
#include <string>
#include <string_view>

#include "setup/dialog/dialog_core.h"
#include "setup/dialog/qt/lorimet_settings.h"

namespace Ui {
class CLorimetDlg;
}

namespace setup {

// The message shown when a registration is asked for while DdnsDomain is not configured.
inline QString NoDdnsDomainMessage(const QString& settingsFile) {
  return QString::fromStdString(NoDdnsDomainMessage(settingsFile.toStdString()));
}

class CLorimetDlg : public QDialog, private CDialogView {
  Q_OBJECT

 public:
  // The template font, and the family used when the first one is not installed.
  static constexpr const char* kFontFamily = "MS Sans Serif";
  static constexpr const char* kFallbackFontFamily = "NanumGothic";
  static constexpr int kFontPointSize = 10;
  static constexpr int kWidthUnits = 206;
  static constexpr int kHeightUnits = 262;

  explicit CLorimetDlg(const LorimetSettings& settings, ChannelTimeouts timeouts = {}, QWidget* parent = nullptr);
  ~CLorimetDlg() override;

  // The control with this template id, or null.
  QWidget* GetDlgItem(int id) const;
  // The channel, for a look at its state.
  const CControlChannel& Channel() const { return m_core.Channel(); }
  const QIcon& Icon() const { return m_hIcon; }

 public slots:
  void OnConnect();
  void OnRegist();
  void OnDelete();
  void OnSetPorts();
  // Closes the connection and ends the dialog (Close, Escape, the close box).
  void OnCancel();
  // The OK command (Enter while an edit has the focus): does nothing.
  void OnOK();

  void accept() override;
  void reject() override;

 private:
  void ApplyTemplateFont();
  void MapDialogUnits();

  // CDialogView
  std::string ItemText(int id) const override;
  void SetItemText(int id, std::string_view text) override;
  void EnableItem(int id, bool enabled) override;
  void ShowItem(int id, bool shown) override;
  void UpdateItemNow(int id) override;
  void ShowMessage(std::string_view text) override;
  void SetWaitCursor(bool on) override;
  void EndDialog() override;

  std::unique_ptr<Ui::CLorimetDlg> m_ui;
  QIcon m_hIcon;
  CLorimetDlgCore m_core;
};

}  // namespace setup
