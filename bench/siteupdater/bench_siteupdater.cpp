// The site updater's window under load, on Qt's offscreen platform (run by bench/siteupdater/
// run.sh). Three measures, one a call:
//
//   bench_siteupdater open SITE.csv
//       opens the site file in the window until its table is drawn: "open_ms N", "rows N"
//   bench_siteupdater scan RANGE USER
//       finds the devices of RANGE (password in $BENCH_PW): "scan_ms N", "rows N"
//   bench_siteupdater run SITE.csv FIRMWARE PARALLEL
//       updates every device of the site while a probe times each turn of the GUI thread's event
//       loop: "run_ms N", "stall_max_ms N", "stall_p99_ms N", "turn_cpu_max_ms N" (the GUI thread's
//       own processor time in its busiest turn), "turns N", "tally TEXT", "exit N"
//
// Not a test; never built by default.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/siteupdater/event_loop_probe.h"
#include "siteupdater/qt/prompts.h"
#include "siteupdater/qt/site_window.h"

namespace {

using siteupdater::SiteWindow;

// The web port of every device of bench_site_devices.
constexpr int kWebPort = 8080;

// Nobody is there: messages go to the error output, questions are answered no.
class Unattended : public siteupdater::Prompts {
 public:
  void Message(QWidget*, siteupdater::MessageKind, const QString& text) override {
    std::fprintf(stderr, "message: %s\n", text.toStdString().c_str());
  }
  bool Ask(QWidget*, const QString&) override { return false; }
  std::optional<siteupdater::PasswordAnswer> Password(QWidget*, const QString&) override { return std::nullopt; }
  bool Run(QDialog&) override { return false; }
};

// Runs the event loop until `done`, at most `seconds`.
bool Wait(const std::function<bool()>& done, int seconds) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > seconds * 1000) return false;
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  }
  return true;
}

int Open(SiteWindow& window, const std::string& site) {
  QElapsedTimer clock;
  clock.start();
  siteupdater::CommandLine line;
  line.site_file = site;
  window.Start(line);
  window.Table()->repaint();  // the rows drawn, not only read
  QApplication::processEvents();
  std::printf("open_ms %.1f\nrows %d\n", static_cast<double>(clock.nsecsElapsed()) / 1e6, window.Core().RowCount());
  return window.Core().RowCount() > 0 ? 0 : 1;
}

int Scan(SiteWindow& window, const std::string& range, const std::string& user) {
  const char* password = std::getenv("BENCH_PW");
  QElapsedTimer clock;
  clock.start();
  window.Core().FindDevices(range, kWebPort, user, siteupdater::Secret(password ? password : ""), 64, 500);
  const bool ended = Wait([&] { return !window.Core().Busy(); }, 120);
  std::printf("scan_ms %.1f\nrows %d\n", static_cast<double>(clock.nsecsElapsed()) / 1e6, window.Core().RowCount());
  return ended ? 0 : 1;
}

int Run(SiteWindow& window, const std::string& site, const std::string& firmware, int parallel) {
  int exit_code = -1;
  QObject::connect(&window, &SiteWindow::ExitRequested, [&](int code) { exit_code = code; });
  siteupdater::CommandLine line;
  line.site_file = site;
  line.firmware = firmware;
  line.parallel = parallel;
  line.update_all = true;
  line.exit_when_done = true;
  siteupdater_bench::EventLoopProbe probe;
  QElapsedTimer clock;
  probe.Start();
  clock.start();
  window.Start(line);
  const bool ended = Wait([&] { return exit_code >= 0; }, 600);
  probe.Stop();
  std::printf("run_ms %.1f\nstall_max_ms %.1f\nstall_p99_ms %.1f\nturn_cpu_max_ms %.1f\nturns %zu\ntally %s\nexit %d\n",
              static_cast<double>(clock.nsecsElapsed()) / 1e6, probe.Longest(), probe.Percentile99(),
              probe.LongestCpu(), probe.Turns(), window.Core().StatusText().c_str(), exit_code);
  return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  QTemporaryDir settings;
  SiteWindow window(settings.filePath(QStringLiteral("settings.ini")), std::make_shared<Unattended>());
  window.show();
  QApplication::processEvents();
  if (args.size() == 3 && args[1] == QStringLiteral("open")) return Open(window, args[2].toStdString());
  if (args.size() == 4 && args[1] == QStringLiteral("scan"))
    return Scan(window, args[2].toStdString(), args[3].toStdString());
  if (args.size() == 5 && args[1] == QStringLiteral("run"))
    return Run(window, args[2].toStdString(), args[3].toStdString(), args[4].toInt());
  std::fprintf(stderr, "usage: bench_siteupdater open SITE.csv | scan RANGE USER | run SITE.csv FIRMWARE PARALLEL\n");
  return 2;
}
