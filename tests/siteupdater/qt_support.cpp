// The application object of the Qt window's tests, on the offscreen platform: see qt_support.h.
#include "tests/siteupdater/qt_support.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <memory>

namespace siteupdater_test {
namespace {

std::unique_ptr<QApplication> s_app;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "siteupdater_tests";
    static char* argv[] = {name, nullptr};
    s_app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { s_app.reset(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

QApplication& App() { return *s_app; }

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const QDeadlineTimer deadline(bound.count());
  while (!done()) {
    if (deadline.hasExpired()) return false;
    // Waits for the next event (a queued delivery, a timer) rather than spinning.
    QEventLoop loop;
    QTimer::singleShot(std::min<qint64>(deadline.remainingTime(), 50), &loop, &QEventLoop::quit);
    loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  }
  return true;
}

}  // namespace siteupdater_test
