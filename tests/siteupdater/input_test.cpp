// What the window takes from a person before anything reaches a device: addresses typed or
// pasted, the command line, and the settings file it remembers between runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "siteupdater/command_line.h"
#include "siteupdater/device_address.h"
#include "siteupdater/window_settings.h"

namespace {

using namespace siteupdater;

// An empty optional from device_url_problem means the text is accepted; otherwise it holds a
// reason, matched by a fragment so that the full wording can change.
TEST(DeviceAddress, TakesWhatTheCgiClientReachesAndSaysWhyNot) {
  struct Case {
    std::string text;
    bool ok;
    std::string why;  // a part of the reason
  };
  // The ports sit on both sides of the range: 0 and 65536 are refused, and 80a shows that a number
  // with letters after it is not cut down to 80. The trailing blank is refused too, so text must
  // be trimmed before it gets here.
  const std::vector<Case> cases{
      {"10.1.2.3", true, ""},
      {"cam-7.site.example", true, ""},
      {"10.1.2.3:8080", true, ""},
      {"http://10.1.2.3/", true, ""},
      {"HTTPS://10.1.2.3:443/cgi-bin/x.cgi", true, ""},
      {"http://[fe80::1]:80/", true, ""},
      {"http://10.1.2.3:/", true, ""},  // the scheme's port
      {"", false, "empty"},
      {"ftp://10.1.2.3/", false, "http"},
      {"http://admin:pw@10.1.2.3/", false, "user or password"},
      {"http://10.1.2.3/?x=1", false, "query"},
      {"10.1.2.3 ", false, "blanks"},
      {"10.1.2.3:0", false, "1 to 65535"},
      {"10.1.2.3:65536", false, "1 to 65535"},
      {"10.1.2.3:80a", false, "1 to 65535"},
      {"http://[fe80::1/", false, "IPv6"},
      {"http://[fe80::1]x/", false, "port"},
      {"caf\xc3\xa9.example", false, "host"},
      {"http:///path", false, "host"},
      {std::string(200, 'a'), false, "199 bytes"},
  };
  for (const Case& c : cases) {
    const auto problem = device_url_problem(c.text);
    EXPECT_EQ(!problem, c.ok) << c.text;
    // An accepted row has no reason to read. If a good row is refused, its empty `why` matches
    // anything, so only the check above fails.
    if (problem) {
      EXPECT_NE(problem->find(c.why), std::string::npos) << c.text << ": " << *problem;
    }
  }
}

TEST(DeviceAddress, APastedColumnKeepsItsLinesAndTakesTheFirstCellOfEach) {
  const auto pasted = split_address_column("10.1.2.3\r\n\n  http://10.1.2.4:81/\t42\tcam\nnot an address\n10.1.2.5;x");
  ASSERT_EQ(pasted.size(), 4u);
  EXPECT_EQ(pasted[0].line, 1);
  EXPECT_EQ(pasted[0].url, "10.1.2.3");
  EXPECT_TRUE(pasted[0].problem.empty());
  EXPECT_EQ(pasted[1].line, 3);
  EXPECT_EQ(pasted[1].url, "http://10.1.2.4:81/");
  EXPECT_EQ(pasted[2].line, 4);
  // A line that is no address stays in the result with its problem, so it can be shown by its line
  // number.
  EXPECT_NE(pasted[2].problem, "");
  EXPECT_EQ(pasted[3].url, "10.1.2.5");
  EXPECT_TRUE(split_address_column(" \n\t\n").empty());
}

TEST(Settings, ReadBackAsWrittenAndValuesOutOfBoundsKeepTheirDefaults) {
  WindowSettings s;
  s.site_file = "/home/설치/site.csv";
  s.folder = "/home/설치";
  s.firmware = "/fw/image 2.bin";
  s.site_user = "admin";
  s.one_login = true;
  // Filled by position, so the order of the fields in RunOptions matters here; the first is
  // `parallel`, read back as 8 below.
  s.options = {8, 700, 720, 120, 60};
  EXPECT_EQ(parse_settings(format_settings(s)), s);

  // One way to be wrong per key: too large, zero, not a number, negative and empty, with a byte
  // order mark and mixed line ends around them.
  const WindowSettings bad = parse_settings(
      "\xEF\xBB\xBF; comment\n[General]\r\nParallel=65\r\nJobTimeout=0\nConfirmTimeout=x\nSkipIfVersionAtLeast=-1\n"
      "ConfirmVersion=\n[Other]\nSiteFile=elsewhere\n");
  EXPECT_EQ(bad, WindowSettings{}) << "every value out of its bounds falls back; other sections are not read";

  // Written as it stands, this path would put a line Parallel=1 into the file, and reading it back
  // would give 1 instead of 8.
  WindowSettings line_break = s;
  line_break.site_file = "/tmp/a\nParallel=1";
  EXPECT_EQ(parse_settings(format_settings(line_break)).options.parallel, 8) << "a path cannot add a line";
}

TEST(Settings, OptionsOutOfBoundsAreNamed) {
  EXPECT_FALSE(options_problem(RunOptions{}));
  RunOptions o;
  o.parallel = 0;
  // With no problem reported, value_or gives an empty string, the search finds nothing and the
  // check fails, rather than reading an empty optional.
  EXPECT_NE(options_problem(o).value_or("").find("jobs at once"), std::string::npos);
  // Back to the defaults, so that only one field is out of bounds at a time and the reason must be
  // about that one.
  o = {};
  // One second more than a day of 86400.
  o.job_timeout_s = 86401;
  EXPECT_NE(options_problem(o).value_or("").find("time-out"), std::string::npos);
  o = {};
  o.confirm_version = -1;
  EXPECT_NE(options_problem(o).value_or("").find("confirm"), std::string::npos);
}

TEST(CommandLine, OptionsOverTheRememberedOnesAndUsageErrors) {
  const auto parsed = parse_command_line({"site.csv", "--firmware", "fw.bin", "--parallel", "16", "--confirm-version",
                                          "720", "--update-all", "--exit-when-done", "--report", "r.json"},
                                         "1.0");
  ASSERT_TRUE(parsed.run);
  EXPECT_EQ(parsed.run->site_file, "site.csv");
  EXPECT_EQ(parsed.run->firmware, "fw.bin");
  EXPECT_TRUE(parsed.run->update_all && parsed.run->exit_when_done);
  EXPECT_EQ(parsed.run->report, "r.json");
  RunOptions remembered;
  remembered.job_timeout_s = 77;
  remembered.skip_at_least = 600;
  // apply lays the given options over the remembered ones: 16 and 720 come from the arguments, 77
  // and 600 stay.
  const RunOptions o = parsed.run->apply(remembered);
  EXPECT_EQ(o.parallel, 16);
  EXPECT_EQ(o.confirm_version, 720);
  EXPECT_EQ(o.job_timeout_s, 77) << "not given: the remembered value";
  EXPECT_EQ(o.skip_at_least, 600);

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  // In each row `run` stays empty and the caller gets an exit code and a text, with code 0 for
  // help and version. The password is refused both joined by an equals sign and as a separate
  // argument.
  const std::vector<Case> cases{
      {{"--help"}, 0, "--exit-when-done"},
      {{"--version"}, 0, "siteupdater 1.0"},
      {{"--parallel", "0"}, kExitUsage, "--parallel"},
      {{"--timeout", "86401"}, kExitUsage, "--timeout"},
      {{"site.csv", "--exit-when-done"}, kExitUsage, "--update-all"},
      {{"--update-all"}, kExitUsage, "site file"},
      {{"site.csv", "--password=Hunter2-secret"}, kExitUsage, "never taken as an argument"},
      {{"site.csv", "--pass", "Hunter2-secret"}, kExitUsage, "never taken as an argument"},
      {{"a.csv", "b.csv"}, kExitUsage, "b.csv"},
  };
  for (const Case& c : cases) {
    const auto p = parse_command_line(c.args, "1.0");
    EXPECT_FALSE(p.run) << c.args.front();
    EXPECT_EQ(p.exit_code, c.code) << c.args.front();
    EXPECT_NE(p.output.find(c.says), std::string::npos) << c.args.front() << ": " << p.output;
    EXPECT_EQ(p.output.find("Hunter2-secret"), std::string::npos) << "the password is not repeated";
  }
  // Kept out of the table because its loop names each case by its first argument, which an empty
  // list does not have.
  const auto plain = parse_command_line({}, "1.0");
  ASSERT_TRUE(plain.run) << "no argument: an empty window";
  EXPECT_TRUE(plain.run->site_file.empty());
}

}  // namespace
