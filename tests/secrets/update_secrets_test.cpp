// Full updates on both roads through libbrevant.so with distinctive passwords and credential
// key, and the failures on the way that are logged with the user's id: nothing the run writes
// holds a password, the credential key, the upload token or the upgrade digest, neither in the
// clear nor in a simple encoding. Looked at: the update log, "tarnis.log", the debugger output
// (DT_DEBUG_OUTPUT, set for this program), every notification and the process's own output.
// The credential key is set through its setting (TARNIS_AUTHEN_KEY) for both ends.
#include <cstdlib>
#include <cstring>

#include "tests/common/e2e_support.h"
#include "tests/common/scoped_env.h"
#include "tests/secrets/secret_scan.h"

namespace {

using namespace e2e;
using devsim::DeviceSimConfig;
using devsim::Service;

constexpr const char* kUserId = "setter";
constexpr const char* kSecretPassword = "Zq7#Velvet-Otter!42";  // the device's password
constexpr const char* kWrongPassword = "Heron~Wrong$Pw-93";     // refused by the web server
constexpr const char* kDebugFile = "debug-output.txt";          // DT_DEBUG_OUTPUT, see CMakeLists.txt

// The upload token as it went on the wire: the request text's "authen=" value, up to the zero
// byte that ends the text (after the 16-byte frame header).
std::string sent_token(const devsim::DeviceSim& sim) {
  for (const auto& e : sim.journal(Service::Update)) {
    const std::size_t at = e.bytes.find("authen=");
    if (at == std::string::npos) continue;
    const std::size_t end = e.bytes.find('\0', at);
    return e.bytes.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
  }
  return {};
}

// The credential digest as it went to the upgrade port (bytes 12 to 27 of the request).
std::string sent_digest(const devsim::DeviceSim& sim) {
  for (const auto& e : sim.journal(Service::Upgrade))
    if (e.bytes.size() >= 28) return e.bytes.substr(12, 16);
  return {};
}

class UpdateSecrets : public Fixture {
 protected:
  void SetUp() override {
    std::remove(kDebugFile);
    Fixture::SetUp();
    IPU1_InitLog(100, log_.string().c_str());  // every line the log has
  }

  std::unique_ptr<devsim::DeviceSim> device(int type, int n, const char* web_auth) {
    DeviceSimConfig cfg = device_config(type, "127.0.15." + std::to_string(n));
    cfg.accounts = {{kUserId, kSecretPassword}};
    cfg.web_auth = web_auth;
    cfg.key = key_;
    if (type == 1 && upgrade_port_ != 0) cfg.upgrade_port = upgrade_port_;
    auto sim = start_device(cfg);
    if (sim && type == 1 && upgrade_port_ == 0) {
      upgrade_port_ = sim->port(Service::Upgrade);
      use_upgrade_port(*sim);
    }
    return sim;
  }

  // Starts a job, waits for its end when it started, and releases it. Returns the start result.
  int32_t run(const devsim::DeviceSim& sim, const char* password, const std::string& file) {
    UpdateJob* job = nullptr;
    const std::size_t earlier = Host::get().count();  // the job may reuse a freed job's address
    const int32_t result = IPU1_StartUpdateFile(&job, url_of(sim).c_str(), kUserId, password, file.c_str(), 1, 0, 0, 0);
    if (result == 1) {
      EXPECT_TRUE(Host::get().wait_end(job, 30s, earlier)) << sim.address();
    }
    IPU1_CleanupUpdateFile(job);
    return result;
  }

  const std::string key_ = "Vq81-Lantern-Key-ZX04-Mirth-5527";
  // The credential key setting: set when the test is made, before SetUp() starts the library and
  // its threads, and put back after TearDown() has stopped them.
  const ScopedEnv key_setting_{"TARNIS_AUTHEN_KEY", key_};
#ifdef _WIN32
  // Elsewhere the test's CTest entry sets it; on Windows that entry's one variable names the
  // simulator host, so it is set here, before SetUp() starts the library.
  const ScopedEnv debug_setting_{"DT_DEBUG_OUTPUT", std::string("file:") + kDebugFile};
#endif
  int upgrade_port_ = 0;
};

TEST_F(UpdateSecrets, NothingWrittenOnEitherRoadHoldsAPasswordKeyTokenOrDigest) {
  std::vector<std::string> tokens, digests;
  secrets::OutputCapture output("captured-output.txt");
  {
    // Type 2 (upload client): a full update, a refused token, a file that cannot be read, and
    // a wrong password that the web server refuses before anything else happens.
    auto ok2 = device(2, 1, "digest");
    auto refused2 = device(2, 2, "digest");
    auto missing2 = device(2, 3, "basic");
    auto wrong_web = device(2, 6, "basic");
    // Type 1 (upgrade library): a full update and a refused digest.
    auto ok1 = device(1, 4, "basic");
    auto refused1 = device(1, 5, "digest");
    ASSERT_TRUE(ok2 && refused2 && missing2 && wrong_web && ok1 && refused1);
    refused2->set_fault(devsim::fault::kUpdateRefuseLogin);
    refused1->set_fault(devsim::fault::kUpgradeRefuseLogin);

    EXPECT_EQ(run(*ok2, kSecretPassword, firmware_.string()), 1);
    EXPECT_EQ(run(*refused2, kSecretPassword, firmware_.string()), 1);
    EXPECT_EQ(run(*missing2, kSecretPassword, (dir_ / "no-such-file.bin").string()), -9999);
    EXPECT_LT(run(*wrong_web, kWrongPassword, firmware_.string()), 0);
    EXPECT_EQ(run(*ok1, kSecretPassword, firmware_.string()), 1);
    EXPECT_EQ(run(*refused1, kSecretPassword, firmware_.string()), 1);
    EXPECT_FALSE(wrong_web->journal(Service::Http).empty());

    EXPECT_EQ(ok2->firmware().size(), 1u);
    EXPECT_EQ(ok1->firmware().size(), 1u);
    for (const auto* sim : {ok2.get(), refused2.get()}) tokens.push_back(sent_token(*sim));
    for (const auto* sim : {ok1.get(), refused1.get()}) digests.push_back(sent_digest(*sim));
  }
  const std::string program_output = output.stop();

  std::vector<secrets::Form> forms;
  for (const char* pw : {kSecretPassword, kWrongPassword}) {
    for (auto& f : secrets::forms_of(std::string("password ") + pw, pw)) forms.push_back(f);
    // A basic login carries "id:password" in base64.
    for (auto& f : secrets::forms_of(std::string("basic login with ") + pw, std::string(kUserId) + ":" + pw))
      if (f.how == "base64") forms.push_back(f);
  }
  for (auto& f : secrets::forms_of("credential key", key_)) forms.push_back(f);
  for (auto& f : secrets::forms_of("credential key (its AES part)", key_.substr(0, 16))) forms.push_back(f);
  for (const std::string& t : tokens) {
    ASSERT_GE(t.size(), 16u) << "the token was sent";
    forms.push_back({"upload token", "as sent", t});
  }
  for (const std::string& d : digests) {
    ASSERT_EQ(d.size(), 16u) << "the digest was sent";
    for (auto& f : secrets::forms_of("upgrade digest", d))
      if (f.how != "clear") forms.push_back(f);
  }

  std::string notifications;
  for (const Seen& s : Host::get().all()) notifications += s.ip + " " + std::to_string(s.port) + " " + s.text + "\n";
  const std::string update_log = read_file(log_);
  // The library opened "tarnis.log" when it was loaded; its first line replaced the old content.
  const std::string tarnis_log = read_file("tarnis.log");
  const std::string debug_output = read_file(kDebugFile);
  // Everything was gathered: each place got something from this run.
  EXPECT_NE(update_log.find("id:setter-***"), std::string::npos) << update_log;
  EXPECT_NE(tarnis_log.find("m_Connect"), std::string::npos) << tarnis_log;
  EXPECT_FALSE(debug_output.empty());
  EXPECT_NE(notifications.find("action=firm&status=ok"), std::string::npos) << notifications;
  EXPECT_NE(notifications.find("action=firm&status=fail"), std::string::npos) << notifications;

  std::vector<std::string> found;
  for (const auto& [where, text] : std::vector<std::pair<std::string, std::string>>{{"update log", update_log},
                                                                                    {"tarnis.log", tarnis_log},
                                                                                    {"debugger output", debug_output},
                                                                                    {"notifications", notifications},
                                                                                    {"program output", program_output}})
    for (auto& line : secrets::findings(where, text, forms)) found.push_back(line);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
  std::remove(kDebugFile);
}

}  // namespace
