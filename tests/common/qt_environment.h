// The one application object of a Qt test program: the setup program's own CLorimetApp,
// created before the first test and destroyed after the last, on the offscreen platform.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <ostream>
#include <vector>

#include "setup/dialog/qt/lorimet_app.h"
#include "setup/dialog/qt/message_box.h"

// Readable QString, QSize and QRect values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << " x " << s.height(); }
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height();
}

namespace dialog_test {

setup::CLorimetApp& App();

// Records every message instead of showing a modal box, while it lives.
class MessageRecorder {
 public:
  struct Entry {
    QWidget* owner;
    QString text;
    bool waitCursor;  // the wait cursor was showing while the message was
  };
  MessageRecorder();
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  std::vector<QString> Texts() const;
  const std::vector<Entry>& Entries() const { return m_entries; }
  void Clear() { m_entries.clear(); }

 private:
  std::vector<Entry> m_entries;
  setup::MessageHook m_previous;
};

}  // namespace dialog_test
