// The one application object of a Qt test program (the dialog tests, the setup-session secrets
// test): see qt_environment.h.
#include "tests/common/qt_environment.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <memory>

namespace dialog_test {
namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "qt_tests";
    static char* argv[] = {name, nullptr};
    s_app = std::make_unique<setup::CLorimetApp>(argc, argv);
  }
  void TearDown() override { s_app.reset(); }

  static std::unique_ptr<setup::CLorimetApp> s_app;
};

std::unique_ptr<setup::CLorimetApp> QtEnvironment::s_app;

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

setup::CLorimetApp& App() { return *QtEnvironment::s_app; }

MessageRecorder::MessageRecorder() {
  m_previous = setup::SetMessageHook([this](QWidget* owner, const QString& text) {
    m_entries.push_back({owner, text, QGuiApplication::overrideCursor() != nullptr});
  });
}

MessageRecorder::~MessageRecorder() { setup::SetMessageHook(std::move(m_previous)); }

std::vector<QString> MessageRecorder::Texts() const {
  std::vector<QString> texts;
  for (const Entry& e : m_entries) texts.push_back(e.text);
  return texts;
}

}  // namespace dialog_test
