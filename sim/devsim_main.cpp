// devsim: one simulated device on one address, until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <devsim/device_sim.h>

int main(int argc, char** argv) {
  devsim::DeviceSimConfig defaults;
  std::string fault_help = "Fault to switch on, NAME or NAME=VALUE (repeatable). Known faults:";
  for (const auto& f : devsim::known_faults()) {
    fault_help += "\n  " + std::string(f.name) +
                  (f.value ? std::string("=") + (f.value_required ? "" : "[") + "VALUE" +
                                 (f.value_required ? "" : "]") + " (" + f.value + ")"
                           : "") +
                  ": " + f.help;
  }

  CLI::App app{
      "Simulated networked video device: RTSP control port, web server with CGI, update port (type 2)\n"
      "and upgrade port (type 1), with faults on demand. Prints one line per service\n"
      "(\"rtsp ADDR:PORT\", \"http ADDR:PORT\", \"update ADDR:PORT\", \"upgrade ADDR:PORT\") and then \"ready\";\n"
      "SIGINT or SIGTERM stops it.\n\n"
      "Defaults: RTSP login root/qiru, web and update account admin/admin, key\n"
      "KQMTZ947586172839465718293746518, MAC text " +
      defaults.mac +
      ", firmware version 620, type 2, update port enabled with\n"
      "function list \"1000, 2000\". Accounts and the key are changed in the --config file only\n"
      "(keys: type, bind, ports, rtsp_account, accounts, realm, web_auth, web_digest, mac, firmware_version,\n"
      "firmware_version_text, ddns, update, key, faults, storage, reboot_delay_ms,\n"
      "firmware_version_after_update, reboot_after_update_ms, limits);\n"
      "see docs/device-protocols.md."};
  int type = defaults.type;
  std::string bind = defaults.bind;
  int rtsp_port = defaults.rtsp_port, http_port = defaults.http_port, update_port = defaults.update_port,
      upgrade_port = defaults.upgrade_port;
  std::string config_file, storage;
  int reboot_delay = defaults.reboot_delay_ms;
  int version_after_update = 0;
  int reboot_after_update = 0;
  std::vector<std::string> faults;
  app.add_option("--type", type, "Device type, 1 or 2")->check(CLI::IsMember({1, 2}))->capture_default_str();
  app.add_option("--bind", bind, "The only IPv4 address to listen on")->capture_default_str();
  app.add_option("--rtsp-port", rtsp_port, "RTSP control port (0 picks a free port, -1 off)")
      ->check(CLI::Range(-1, 65535))
      ->capture_default_str();
  app.add_option("--http-port", http_port, "Web server port (0 picks a free port, -1 off)")
      ->check(CLI::Range(-1, 65535))
      ->capture_default_str();
  app.add_option("--update-port", update_port, "Update port of type-2 devices (0 picks a free port, -1 off)")
      ->check(CLI::Range(-1, 65535))
      ->capture_default_str();
  app.add_option("--upgrade-port", upgrade_port, "Upgrade port of type-1 devices (0 picks a free port, -1 off)")
      ->check(CLI::Range(-1, 65535))
      ->capture_default_str();
  app.add_option("--config", config_file,
                 "JSON configuration file (accounts, MAC text, firmware version, "
                 "dynamic-DNS state, update settings, key, faults, storage folder)");
  app.add_option("--storage", storage, "Folder in which received firmware files are stored");
  app.add_option("--reboot-delay-ms", reboot_delay, "How long a reboot keeps the device down")
      ->check(CLI::Range(0, 600000))
      ->capture_default_str();
  app.add_option("--firmware-version-after-update", version_after_update,
                 "After a successful update, reboot and come back with this firmware version")
      ->check(CLI::Range(1, 999999999));
  app.add_option("--reboot-after-update-ms", reboot_after_update,
                 "With --firmware-version-after-update: how long the device goes on answering with its old "
                 "version after \"update success\" before it reboots")
      ->check(CLI::Range(0, 600000));
  app.add_option("--fault", faults, fault_help);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);  // prints the help or the error
    return rc == 0 ? 0 : 2;
  }

  devsim::DeviceSimConfig cfg;
  std::string err;
  if (!config_file.empty() && !devsim::load_config_file(config_file, cfg, &err)) {
    std::cerr << "devsim: " << err << "\n";
    return 2;
  }
  // Options given on the command line win over the configuration file.
  if (app.count("--type")) cfg.type = type;
  if (app.count("--bind")) cfg.bind = bind;
  if (app.count("--rtsp-port")) cfg.rtsp_port = rtsp_port;
  if (app.count("--http-port")) cfg.http_port = http_port;
  if (app.count("--update-port")) cfg.update_port = update_port;
  if (app.count("--upgrade-port")) cfg.upgrade_port = upgrade_port;
  if (app.count("--storage")) cfg.storage_dir = storage;
  if (app.count("--reboot-delay-ms")) cfg.reboot_delay_ms = reboot_delay;
  if (app.count("--firmware-version-after-update")) cfg.firmware_version_after_update = version_after_update;
  if (app.count("--reboot-after-update-ms")) cfg.reboot_after_update_ms = reboot_after_update;
  for (const auto& f : faults) {
    if (!devsim::add_fault(cfg, f, &err)) {
      std::cerr << "devsim: " << err << "\n";
      return 2;
    }
  }

  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  devsim::DeviceSim dev(cfg);
  if (!dev.start(&err)) {
    std::cerr << "devsim: " << err << "\n";
    return 1;
  }
  using devsim::Service;
  for (Service s : {Service::Rtsp, Service::Http, Service::Update, Service::Upgrade}) {
    if (dev.port(s) != 0) std::printf("%s %s:%u\n", devsim::service_name(s), dev.address().c_str(), dev.port(s));
  }
  std::printf("ready\n");
  std::fflush(stdout);

  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  dev.stop();
  std::fprintf(stderr, "devsim: stopped (%s)\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
