// devsim-host's side of the remote simulator: the configuration text that carries a device to
// the host, and the requests of a control connection.
#include <gtest/gtest.h>

#include <devsim/device_sim.h>
#include "sim/host/host_session.h"
#include "sim/wire/config_json.h"
#include "sim/wire/control.h"
#include "tests/sim/test_client.h"

namespace {

using devsim::DeviceSimConfig;

// Every field away from its default, texts with the characters JSON escapes.
DeviceSimConfig unusual_config() {
  // A new field needs a value here that differs from its default, or losing it on the way would go
  // unnoticed.
  DeviceSimConfig c;
  c.type = 1;
  c.bind = "127.0.0.7";
  c.rtsp_port = -1;
  c.http_port = 0;
  c.update_port = 12345;
  c.upgrade_port = -1;
  c.rtsp_account = {"r\"oot", "p\\w"};
  c.accounts = {{"a", "b"}, {"tab\there", "line\nbreak"}};
  c.realm = "R";
  c.web_auth = "digest";
  c.web_digest = {"SHA-256", "MD5-sess"};
  c.require_setup_for_set = false;
  c.mac = "00:11:22:33:44:55";
  c.firmware_version = 611;
  c.firmware_version_text = "V9";
  // The values go in by position, so reordering the members would shift these texts without a
  // compile error.
  c.ddns = {1, "custom02", "ddns.example", "id", "pw", 30, "name", "private"};
  c.update = {"no", 4321, "1000"};
  c.key = "0123456789ABCDEF0123456789ABCDEF";
  c.faults = {{devsim::fault::kUpdateResetMidUpload, ""}, {devsim::fault::kUpdateFlood, "7"}};
  c.storage_dir = "/tmp/fw store";
  c.reboot_delay_ms = 5;
  c.firmware_version_after_update = 630;
  c.limits.io_timeout_ms = 1234;
  c.limits.max_update_packet = 5u << 20;
  c.limits.flood_packets = 3;
  return c;
}

TEST(DeviceHost, ConfigurationTextCarriesEveryField) {
  const DeviceSimConfig original = unusual_config();
  DeviceSimConfig parsed;
  std::string err;
  ASSERT_TRUE(devsim::parse_config_json(devsim::config_json(original), parsed, &err)) << err;
  // Comparing the texts covers all that config_json writes: a value the parser drops comes back as
  // its default and changes the second text.
  EXPECT_EQ(devsim::config_json(parsed), devsim::config_json(original));
  // Guards against a writer that gives the same text for any configuration.
  EXPECT_NE(devsim::config_json(DeviceSimConfig{}), devsim::config_json(original));
  // A few read back field by field, so that a field both sides leave out is still seen.
  EXPECT_EQ(parsed.accounts.at(1).password, "line\nbreak");
  EXPECT_EQ(parsed.rtsp_account.user, "r\"oot");
  EXPECT_EQ(parsed.faults, original.faults);
  EXPECT_EQ(parsed.limits.max_update_packet, original.limits.max_update_packet);
  EXPECT_EQ(parsed.ddns.ip_type, "private");
  EXPECT_FALSE(parsed.require_setup_for_set);
}

TEST(DeviceHost, HexRoundTripAndRefusals) {
  // The explicit length keeps the leading zero byte, at which a plain C string would end. The
  // space also ends the \xff escape.
  const std::string bytes("\0\x01\xff zZ", 6);
  EXPECT_EQ(devsim::wire::from_hex(devsim::wire::to_hex(bytes)), bytes);
  // Empty text still gives a visible word, so it can stand in a request whose words are split at
  // spaces.
  EXPECT_EQ(devsim::wire::to_hex(""), "-");
  EXPECT_EQ(devsim::wire::from_hex("-"), "");
  // In turn an odd number of digits, no hex digit at all, and a bad second digit.
  for (const char* bad : {"abc", "zz", "0g"}) EXPECT_FALSE(devsim::wire::from_hex(bad)) << bad;
}

TEST(DeviceHost, SessionStartsWatchesAndStopsADevice) {
  devsim::HostSession session;
  // Three ports are switched off, which leaves the update port as the one to connect to.
  const std::string started = session.handle(R"(start {"ports":{"rtsp":-1,"http":-1,"upgrade":-1}})");
  ASSERT_EQ(started.substr(0, 15), "ok 1 127.0.0.1 ") << started;
  // The final newline is cut off first. Words 0 to 2 are "ok", the device number and the address;
  // the update port is word 5.
  const std::vector<std::string> w = devsim::wire::words(started.substr(0, started.size() - 1));
  ASSERT_EQ(w.size(), 7u);
  ASSERT_EQ(w[5].substr(0, 7), "update=");
  const auto port = static_cast<std::uint16_t>(std::stoi(w[5].substr(7)));
  ASSERT_NE(port, 0);

  // With "-" for the mark and a wait of 0, the reply gives the current mark, the starting point
  // for the later waits.
  std::string mark = session.handle("wait-change 1 - 0");
  ASSERT_EQ(mark.substr(0, 3), "ok ") << mark;
  // Drops "ok " and the newline: "ok 12\n" has six characters, so two are taken from position 3,
  // giving "12".
  mark = mark.substr(3, mark.size() - 4);
  // Nothing has happened since the mark was taken, so the same mark runs into the timeout.
  EXPECT_EQ(session.handle("wait-change 1 " + mark + " 0").substr(0, 8), "timeout ");

  // Something that is not an upload reaches the update port: the journal grows, the wait ends.
  simtest::Client client;
  ASSERT_TRUE(client.connect("127.0.0.1", port));
  ASSERT_TRUE(client.send(std::string("NOT-A-PACKET-HEADER-AT-ALL", 26)));
  // The mark dates from before the send, so the change counts even if the device records it before
  // this request is handled.
  EXPECT_EQ(session.handle("wait-change 1 " + mark + " 10000").substr(0, 3), "ok ");
  const std::string journal = session.handle("journal 1");
  ASSERT_EQ(journal.substr(0, 5), "ok 1\n") << journal;
  // The device judges the 16-byte header alone.
  EXPECT_EQ(journal.substr(5),
            "update 1 " + devsim::wire::to_hex("NOT-A-PACKET-HEA") + " " + devsim::wire::to_hex("bad magic") + "\n");

  // A fault's argument travels as hex, like the texts in the journal.
  EXPECT_EQ(session.handle("fault 1 update-flood " + devsim::wire::to_hex("3")), "ok\n");
  EXPECT_EQ(session.handle("fault 1 no-such-fault").substr(0, 6), "error ");
  EXPECT_EQ(session.handle("state 1"), "ok 1 0 620 -1 -1\n");
  EXPECT_EQ(session.handle("stop 1"), "ok\n");
  // Stopping removes the device, so its number is unknown from here on.
  EXPECT_EQ(session.handle("stop 1"), "error no device 1\n");
  for (const char* bad : {"", "journal", "journal x", "wait-change 1 - -5", "start {", "frobnicate 1"})
    EXPECT_EQ(session.handle(bad).substr(0, 6), "error ") << bad;
  // None of the refused requests may set the flag; only "shutdown" does below.
  EXPECT_FALSE(session.shutdown_asked());
  EXPECT_EQ(session.handle("shutdown"), "ok\n");
  EXPECT_TRUE(session.shutdown_asked());
}

}  // namespace
