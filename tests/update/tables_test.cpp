// The fixed tables of the update library: the start codes with their messages, log texts and
// results (and the public header's list of them), device message texts, the start result of a
// trace, the function list check, the URL's host part and the firmware version number.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "update/start_codes.h"
#include "update/update_internal.h"

namespace {

// Needs a size of at least 1, because the result is read up to its first zero byte. The call is
// expected to return 1 whatever the code.
std::string start_message(int32_t code, int32_t size = 1024) {
  // Filled with 'x' rather than zeros, so a missing terminator shows up as trailing x's instead of
  // passing unnoticed.
  std::vector<char> buffer(static_cast<std::size_t>(size), 'x');
  EXPECT_EQ(IPU1_GetMessageFromStartUpdateFileError(code, buffer.data(), size), 1);
  return std::string(buffer.data());
}

// The buffer starts uninitialized, so this relies on device_message writing the terminating zero
// itself.
std::string device_text(int32_t code) {
  char buffer[1024];
  brevant::device_message(code, buffer, sizeof buffer);
  return buffer;
}

// The codes outside the start code table: success, and the default text.
TEST(Messages, AStartResultOutsideTheTable) {
  // A code missing from the table is judged by its sign: positive reads as "success", while zero
  // and negatives give "failed" with the number. The lowest int32_t is spelled as a subtraction
  // because 2147483648 does not fit a 32-bit int literal.
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "failed[errcode:0]"},
      {-7, "failed[errcode:-7]"},
      {-2147483647 - 1, "failed[errcode:-2147483648]"},
      {1, "success"},
      {5, "success"},
  };
  for (const auto& c : cases) {
    // Confirms that the row really takes the default path; a code later added to the table fails
    // here first.
    EXPECT_EQ(brevant::find_start_code(c.code), nullptr) << c.code;
    EXPECT_EQ(start_message(c.code), c.text) << c.code;
  }
}

TEST(Messages, AShortBufferGetsTheBeginningAndATerminator) {
  // The size counts the terminator: 10 leaves nine characters, "Failed to", and 4 leaves "suc".
  EXPECT_EQ(start_message(-46, 10), "Failed to");
  EXPECT_EQ(start_message(1, 4), "suc");
  EXPECT_EQ(start_message(-9999, 1), "");
  char untouched = 'x';
  // With size 0 there is no room even for a terminator, so the buffer must stay as it was. The
  // return is still 1, and also for a null buffer below, so it does not tell a caller that text
  // was written.
  EXPECT_EQ(IPU1_GetMessageFromStartUpdateFileError(-1, &untouched, 0), 1);
  EXPECT_EQ(untouched, 'x');
  EXPECT_EQ(IPU1_GetMessageFromStartUpdateFileError(-1, nullptr, 100), 1);
}

TEST(Messages, EveryDeviceResultHasItsText) {
  // Device results and start codes are separate number ranges that overlap: -1 is an fwserver
  // access failure here but an undefined file format in the start table, and -102 and -103 differ
  // too. The last three rows show the default text, which still carries its own code.
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {-1049, "This kernel do not support the authentication[errcode:-1049]"},
      {-147,
       "This kernel requires the authentication in advance of update. Try to update again after the "
       "authentication.[errcode:-147]"},
      {-103, "Failed to change the Vendor ID of enhanced protect model[errcode:-103]"},
      {-102, "Not allowed to change the Vendor ID into enhanced protect model VID[errcode:-102]"},
      {-62, "Vender ID change is not allowed as this device is enhanced protect model[errcode:-62]"},
      {-59, "The size of dome file is too big[errcode:-59]"},
      {-51, "Failed to get into the dome download mode for update[errcode:-51]"},
      {-40, "This dome firmware is not proper to your device model[errcode:-40]"},
      {-39, "This file format is not supported[errcode:-39]"},
      {-38, "Vendor ID change is not allowed anymore with 10 times trial to change VID[errcode:-38]"},
      {-37, "Failed to create the valid RSA keys[errcode:-37]"},
      {-36, "This is not the valid protect model file for the device[errcode:-36]"},
      {-35, "Decoded data is not valid[errcode:-35]"},
      {-34, "Failed to decode the encrypted data[errcode:-34]"},
      {-33, "This is unknown file format[errcode:-33]"},
      {-32, "This is not the protect model file[errcode:-32]"},
      {-31, "Protect model file was damaged[errcode:-31]"},
      {-29, "Unknown packet transferred to device[errcode:-29]"},
      {-23, "Time-out (at server side) during the data transmission from the client to device[errcode:-23]"},
      {-22, "PyxServer is not terminated[errcode:-22]"},
      {-18, "Time-out (at client side) during the data transmission to the device[errcode:-18]"},
      {-15, "No answer from the device[errcode:-15]"},
      {-14, "Cut off the connection during the data transmission to the device[errcode:-14]"},
      {-13, "Failed to read the file data[errcode:-13]"},
      {-12, "Reboot the device and try this again[errcode:-12]"},
      {-11, "The file is not found[errcode:-11]"},
      {-1, "Failed to access to fwserver[errcode:-1]"},
      {-21, "Failed to update[errcode:-21]"},
      {-5, "Failed to update[errcode:-5]"},
      {0, "Failed to update[errcode:0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_text(c.code), c.text) << c.code;
}

TEST(Messages, TheResultNotificationOfAnUpgrade) {
  UpdateJob job{};
  brevant::copy_text(job.ip, "127.0.0.9");
  // The sign picks the status: results above zero are "ok", zero and below are "fail" with the
  // device text as the comment. Only 1 and 2 have a success comment; 3 leaves it empty but keeps
  // the field.
  const struct {
    int32_t result;
    const char* text;
  } cases[] = {
      {1, "action=firm&status=ok&data=1&comment=update success"},
      {2, "action=firm&status=ok&data=2&comment=update skip"},
      {3, "action=firm&status=ok&data=3&comment="},
      {-33, "action=firm&status=fail&data=-33&comment=This is unknown file format[errcode:-33]"},
      {-5, "action=firm&status=fail&data=-5&comment=Failed to update[errcode:-5]"},
      {0, "action=firm&status=fail&data=0&comment=Failed to update[errcode:0]"},
  };
  for (const auto& c : cases) {
    UpdateNotify notify;
    brevant::build_result_notify(&job, c.result, &notify);
    EXPECT_STREQ(notify.text, c.text);
    EXPECT_STREQ(notify.ip, "127.0.0.9");
    // Port and both values are the same for success and failure; the outcome travels in the text
    // alone.
    EXPECT_EQ(notify.port, 4004);
    EXPECT_EQ(notify.value1, 0);
    EXPECT_EQ(notify.value2, 0);
  }
}

// Records the codes oldest first, so the last element is the newest one, and returns what a start
// call would report for that trace.
int32_t result_of(const std::vector<int32_t>& codes) {
  ErrorTrace trace{};  // no log hook
  brevant::trace_open(&trace, 0);
  // Cleared after trace_open, so that no hook is in place when the codes are added, whatever
  // opening left there.
  trace.log_hook = nullptr;
  for (int32_t code : codes) brevant::TraceAdd(&trace, code, nullptr);
  // Must be read before trace_close ends the trace.
  const int32_t result = ge_StartUpdateFile(&trace);
  brevant::trace_close(&trace);
  return result;
}

TEST(StartResult, TheNewestCodeDecides) {
  // The newest code is returned if it is a start result, otherwise -9999; older codes are not
  // searched, so {-120, -5} gives -9999. The exception is -2: when the entry directly before it is
  // -41 or -46, that more precise code wins. {-46, -2} gives -46, but {-46, -2, -2} gives -2, and
  // -46 alone gives -9999.
  const struct {
    std::vector<int32_t> codes;
    int32_t result;
  } cases[] = {
      {{}, -9999},  // nothing recorded (the upload connection did not open)
      {{-1}, -1},      {{-101}, -101},      {{-102}, -102},     {{-103}, -103},     {{-104}, -104}, {{-105}, -105},
      {{-106}, -106},  {{-3, -110}, -110},  {{-1, -111}, -111}, {{-2, -120}, -120}, {{-201}, -201}, {{-202}, -202},
      {{-203}, -203},  {{-46, -2}, -46},    {{-41, -2}, -41},   {{-9, -2}, -2},     {{-2}, -2},     {{-46, -2, -2}, -2},
      {{-206}, -9999}, {{-4, -130}, -9999}, {{-41}, -9999},     {{-46}, -9999},     {{0}, -9999},   {{-120, -5}, -9999},
  };
  for (const auto& c : cases) {
    std::string name;
    for (int32_t code : c.codes) name += std::to_string(code) + " ";
    EXPECT_EQ(result_of(c.codes), c.result) << name;
  }
  // A null trace is answered like an empty one.
  EXPECT_EQ(ge_StartUpdateFile(nullptr), -9999);
}

// Every code of the start code table with its message, its log text in the start flow (none
// for a code that is another step's answer or that several places record), and the result of a
// start call whose newest recorded code it is; the table holds these codes and no others.
TEST(StartCodes, EveryCodeHasItsMessageLogTextAndResult) {
  // A message does not imply a result of the same number: -130 and -206 have table rows, yet a
  // start call ending on them returns -9999.
  const struct {
    int32_t code;
    const char* message;
    const char* log;
    int32_t result;
  } cases[] = {
      {-1, "Not defined file format[errcode:-1]", "IPU1_StartUpdateFile: file_type:%d", -1},
      {-2, "Failed to get the server type information[errcode:-2]", "IPU1_StartUpdateFile: url:%s, device_type:%d", -2},
      {-41, "Failed to get the server type information(Failed to access to server)[errcode:-41]", nullptr, -9999},
      {-46, "Failed to get the server type information(Invalid ID or password)[errcode:-46]", nullptr, -9999},
      {-101, "Unknown file type[errcode:-101]", "IPU1_StartUpdateFile: file_type:%d", -101},
      {-102, "Failed to get the setup information of update[errcode:-102]", "IPU1_StartUpdateFile: url:%s", -102},
      {-103, "Setup information of update is not correct[errcode:-103]", "IPU1_StartUpdateFile: result:%s", -103},
      {-104, "Update function is disabled[errcode:-104]", "IPU1_StartUpdateFile: buf:%s", -104},
      {-105, "Failed to get the port information of update[errcode:-105]", "IPU1_StartUpdateFile: result:%s", -105},
      {-106, "Failed to get the MAC address[errcode:-106]", "IPU1_StartUpdateFile: url:%s", -106},
      {-110,
       "Your device is not compatible with current version of Mestral. Try the version of lower than "
       "V3.1[errcode:-110]",
       "IPU1_StartUpdateFile: url:%s", -110},
      {-111,
       "Your device is not compatible with current version of Mestral. Function 2000 is not supported[errcode:-111]",
       "IPU1_StartUpdateFile: url:%s", -111},
      {-120, "Failed to access to server[errcode:-120]", "IPU1_StartUpdateFile: result:%s", -120},
      {-130, "failed[errcode:-130]", "IPU1_StartUpdateFile:", -9999},
      {-201, "Not supported file format by server[errcode:-201]", "IPU1_StartUpdateFile: firmver:%d", -201},
      {-202, "Failed to get the version information of firmware[errcode:-202]",
       "IPU1_StartUpdateFile: url:%s, id:%s-%s", -202},
      {-203, "Failed to get the MAC address[errcode:-203]", "IPU1_StartUpdateFile: firmware_version:%s", -203},
      {-206, "failed[errcode:-206]", "IPU1_StartUpdateFile: url:%s", -9999},
      {-9999, "failed[errcode:-9999]", nullptr, -9999},
  };
  // Gathers the codes covered above for the comparison with the whole table, so a row added to
  // kStartCodes without a case here fails the test.
  std::set<int32_t> checked;
  for (const auto& c : cases) {
    checked.insert(c.code);
    EXPECT_EQ(start_message(c.code), c.message) << c.code;
    const brevant::StartCode* row = brevant::find_start_code(c.code);
    // Asserted, not just expected, because the next lines dereference row.
    ASSERT_NE(row, nullptr) << c.code;
    // EXPECT_STREQ treats two null pointers as equal but null and "" as different, so a row
    // without a log text must hold nullptr.
    EXPECT_STREQ(row->log, c.log) << row->name;
    EXPECT_EQ(result_of({c.code}), c.result) << row->name;
  }
  std::set<int32_t> table;
  for (const brevant::StartCode& row : brevant::kStartCodes) table.insert(row.code);
  EXPECT_EQ(table, checked);
}

// The public header's comment on IPU1_StartUpdateFile lists the table's codes, one a line.
TEST(StartCodes, ThePublicHeaderListsExactlyTheTablesCodes) {
  // Reads the header from the source tree at run time, so the tests need that tree in place.
  // DT_SOURCE_DIR has to be a string literal, since it is joined to the path by literal
  // concatenation.
  std::ifstream file(DT_SOURCE_DIR "/update/include/brevant.h", std::ios::binary);
  ASSERT_TRUE(file.is_open());
  const std::string header((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Matches the declaration's exact spelling; changing its macros or spacing in the header means
  // changing this text too.
  const std::size_t declaration = header.find("BREVANT_API int32_t BREVANT_CALL IPU1_StartUpdateFile(");
  ASSERT_NE(declaration, std::string::npos);
  // Takes the nearest block comment opening before the declaration. Another block comment placed
  // between the list and the function would be read instead, and the list would be missed.
  const std::size_t comment = header.rfind("/*", declaration);
  ASSERT_NE(comment, std::string::npos);
  std::istringstream lines(header.substr(comment, declaration - comment));
  // A listed code follows the leading asterisk and is itself followed by two whitespace
  // characters, so " *   -101  text" counts, while a number inside a sentence, followed by one
  // space or a comma, does not.
  const std::regex listed_line(R"(^ \*\s+(-[0-9]+)\s\s)");
  std::multiset<int32_t> listed;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, listed_line)) listed.insert(std::stoi(m[1].str()));
  }
  // Multisets keep repeats, so a code listed twice in the comment but held once in the table is a
  // mismatch.
  std::multiset<int32_t> table;
  for (const brevant::StartCode& row : brevant::kStartCodes) table.insert(row.code);
  EXPECT_EQ(listed, table);
}

TEST(StartResult, TheTraceGrowsPastItsFirstRoom) {
  ErrorTrace trace{};
  brevant::trace_open(&trace, 0);
  trace.log_hook = nullptr;
  // -7 is not a start result, so the -105 returned below can only come from the last entry, added
  // after 250 others.
  for (int i = 0; i < 250; ++i) brevant::TraceAdd(&trace, -7, nullptr);
  brevant::TraceAdd(&trace, -105, nullptr);
  EXPECT_EQ(trace.count, 251);
  // Room must exceed the 251 recorded codes by at least one entry.
  EXPECT_GE(trace.room, 252);
  // The oldest entry must survive the growth.
  EXPECT_EQ(trace.codes[0], -7);
  EXPECT_EQ(ge_StartUpdateFile(&trace), -105);
  brevant::trace_close(&trace);
}

TEST(CheckFunction, OnlyAnExactItemCounts) {
  // Items are split at commas, trimmed of spaces and tabs, and compared as text, not as numbers:
  // "02000" does not match, and "1000;2000" is one item. Empty items are skipped. The answer is 1
  // or -1, both nonzero, so callers must compare the value rather than use it as a condition.
  const struct {
    const char* list;
    int result;
  } cases[] = {
      {"1000, 2000", 1}, {" 1000 ,\t2000\t ", 1}, {"2000", 1},       {"\t2000", 1}, {"1000,,2000,", 1},
      {"02000", -1},     {"2000a", -1},           {"20000", -1},     {"1000", -1},  {"", -1},
      {" , ", -1},       {"2 000", -1},           {"1000;2000", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(brevant::check_function(c.list, "2000"), c.result) << '"' << c.list << '"';
  EXPECT_EQ(brevant::check_function(nullptr, "2000"), -1);
}

TEST(UrlHostPart, PrefixPortAndPathAreRemoved) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://camera.local:8080/cgi-bin/param.cgi", "camera.local"},
      {"https://10.1.2.3/x", "10.1.2.3"},
      {"http://https://inner:81", "inner"},
      {"HTTP://upper", "HTTP"},  // the prefixes are matched case-sensitively
      {"127.0.0.5:8080", "127.0.0.5"},
      {"device/path", "device"},
      {"plainhost", "plainhost"},
      {"http://", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(brevant::url_host_part(c.url), c.host) << c.url;
}

TEST(UrlHostPart, ANameThatResolvesBecomesItsAddress) {
  EXPECT_EQ(brevant::transfer_address("127.0.0.7"), "127.0.0.7");
  // Depends on the machine resolving localhost to the IPv4 loopback address.
  EXPECT_EQ(brevant::transfer_address("localhost"), "127.0.0.1");
  // The .invalid domain is reserved and should not resolve, and a name that fails to resolve is
  // returned unchanged. A resolver that answers unknown names with some address would break this
  // check.
  EXPECT_EQ(brevant::transfer_address("no-such-device.invalid"), "no-such-device.invalid");
  EXPECT_EQ(brevant::transfer_address(""), "");
}

TEST(FirmwareVersion, TheNumberAfterTheFirstEightCharacters) {
  // Eight characters are skipped, then whitespace, an optional sign and digits are read up to the
  // first other character: "V3.50.0-600b7" gives 600. In "V3.50.0--2147483648" the ninth character
  // is the minus sign. Values outside int32_t stop at its limits. Text that is too short or has no
  // digits gives 0, so 0 does not prove that a number was present.
  const struct {
    const char* text;
    int32_t version;
  } cases[] = {
      {"V3.50.0-620", 620},
      {"V3.50.0-599", 599},
      {"V3.50.0-600b7", 600},
      {"V3.50.0- 610", 610},
      {"V3.50.0-", 0},
      {"V3.5", 0},
      {"", 0},
      {"V3.50.0-x620", 0},
      {"V3.50.0-99999999999", 2147483647},
      {"V3.50.0-2147483648", 2147483647},
      {"V3.50.0--2147483648", -2147483647 - 1},
      {"V3.50.0--99999999999", -2147483647 - 1},
      {"V3.50.0-\t+42", 42},
  };
  for (const auto& c : cases) EXPECT_EQ(brevant::firmware_version_number(c.text), c.version) << c.text;
}

// Device text in the update log: ASCII controls and the backslash are escaped, so are the C1
// controls and the line and paragraph separators of UTF-8 text (a reader that follows Unicode's
// line ends, or a terminal that takes 8-bit controls, would act on them), byte by byte; any other
// text passes unchanged, UTF-8 or not.
TEST(LogSafe, ControlsAndLineEndsAreEscapedOtherTextPasses) {
  // Some inputs are joined from two strings because a hex escape swallows every hex digit after
  // it: "\x85b" would be one escape, not a byte and a letter. The neighbours bound the escaped
  // ranges: C2 A0 comes just after the C1 controls, E2 80 A7 and E2 80 AA stand on either side of
  // the two separators.
  const struct {
    std::string device;
    std::string logged;
  } cases[] = {
      {"yes", "yes"},
      {"no\x1b[2J\r\tx\\n\x7f", "no\\x1B[2J\\r\\tx\\\\n\\x7F"},
      // UTF-8 passes; so does text that is not UTF-8 (code page 949).
      {"예 펌웨어 끝", "예 펌웨어 끝"},
      {"\xC7\xD1\xB1\xDB", "\xC7\xD1\xB1\xDB"},
      // U+0085 (next line), U+009B (the 8-bit CSI), both ends of the C1 range, U+2028, U+2029.
      {std::string("a\xC2\x85") + "b", "a\\xC2\\x85b"},
      {std::string("\xC2\x9B") + "2J", "\\xC2\\x9B2J"},
      {"\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
      {std::string("1\xE2\x80\xA8") + "2\xE2\x80\xA9" + "3", "1\\xE2\\x80\\xA82\\xE2\\x80\\xA93"},
      // Their neighbours, and sequences cut short at the end.
      {"\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA", "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA"},
      {"end\xC2", "end\xC2"},
      {"\xE2\x80", "\xE2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(brevant::LogSafe(c.device), c.logged) << c.device;
}

// A text cut to fit a record's field keeps whole UTF-8 characters (1 to 4 bytes); bytes that are
// not UTF-8 are cut where the field ends.
TEST(CopyText, ACutNeverSplitsACharacter) {
  // The field size includes the terminator. Each Hangul character takes 3 bytes, so a field of 7
  // holds two (6 bytes and the zero), while 6 leaves 5 bytes and so only one. The last source is
  // built with an explicit length to keep its embedded zero byte; the copy then reads as "ok".
  const struct {
    std::string source;
    std::size_t field;
    std::string copied;
  } cases[] = {
      {"abcdef", 4, "abc"},
      {"한한한", 8, "한한"},
      {"한한한", 7, "한한"},
      {"한한한", 6, "한"},
      {"ab한", 5, "ab"},
      {"ab한", 6, "ab한"},
      {"éé", 4, "é"},
      {"x\xF0\x9D\x84\x9E", 5, "x"},
      {"x\xF0\x9D\x84\x9E", 6, "x\xF0\x9D\x84\x9E"},
      {"\x80\x80\x80\x80\x80", 3, "\x80\x80"},
      {std::string("ok\0한한", 8), 4, "ok"},
  };
  for (const auto& c : cases) {
    // Exactly the field's size and filled with 'z', so an unterminated copy does not pass for a
    // shorter text.
    std::vector<char> field(c.field, 'z');
    brevant::copy_text(field.data(), field.size(), c.source);
    EXPECT_EQ(std::string(field.data()), c.copied) << c.source << " into " << c.field;
  }
}

}  // namespace
