// The setup program's dialog: address and control port of one device, connect/disconnect, the
// device's HTTP and RTSP ports (changing them reboots the device) and its dynamic-DNS name.
//
// The constructor builds the controls from the description of template 102 (dialog_template.h):
// one Qt widget per control, in tab order, placed by turning its dialog units into pixels from
// the dialog font's base units. Every control carries its template id in the "controlId"
// property; GetDlgItem() finds it.
//
// The handlers, texts and states are CLorimetDlgCore's; this dialog is its Qt view: it forwards
// the clicks, reads and changes its controls by template id and shows the messages. All
// exchanges block the dialog's thread; a wait cursor shows meanwhile.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <string>
#include <string_view>

#include "setup/dialog/dialog_core.h"

namespace setup {

class CLorimetDlg : public QDialog, public CDialogView {
  Q_OBJECT

 public:
  // The family used when the template's font is not installed.
  static constexpr const char* kFallbackFontFamily = "NanumGothic";

  // `settings.file` names the settings file in the messages about the settings.
  explicit CLorimetDlg(const ChannelSettings& settings, ChannelTimeouts timeouts = {}, QWidget* parent = nullptr);
  ~CLorimetDlg() override;

  // The control with this template id, or null.
  QWidget* GetDlgItem(int id) const;
  // The channel, for a look at its state.
  const CControlChannel& Channel() const { return m_core.Channel(); }
  const QIcon& Icon() const { return m_hIcon; }

  // CDialogView: the controls by template id, the messages, the wait cursor, the end.
  std::string ItemText(int id) const override;
  void SetItemText(int id, std::string_view text) override;
  void EnableItem(int id, bool enabled) override;
  void ShowItem(int id, bool shown) override;
  void UpdateItemNow(int id) override;
  void ShowMessage(std::string_view text) override;
  void SetWaitCursor(bool on) override;
  void EndDialog() override;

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
  void CreateControls();
  // A click on the button with this template id.
  void OnCommand(int id);

  QIcon m_hIcon;
  CLorimetDlgCore m_core;
};

}  // namespace setup
