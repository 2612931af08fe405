// The one application object of a Qt test program: the setup program's own CLorimetApp,
// created before the first test and destroyed after the last, on the offscreen platform.
#pragma once

#include <QString>
#include <QWidget>
#include <ostream>
#include <vector>

#include "lorimet_app.h"
#include "message_box.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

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
