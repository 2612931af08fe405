// The codes of a start call (IPU1_StartUpdateFile): the code each failing step records, its
// message text, the update log's text for it, and what ge_StartUpdateFile makes of it. The start
// flow records from this table, the result mapping and the messages read it, and the public
// header's list of start results is checked against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include <brevant.h>

namespace brevant {

// What ge_StartUpdateFile returns when a code is the newest one recorded.
enum class StartResult {
  Itself,            // the code itself
  DeviceTypeFailed,  // the code before it when that is a DeviceTypeAnswer, else the code itself
  DeviceTypeAnswer,  // kStartFailed: the code is a result only when DeviceTypeFailed follows it
  Failed,            // kStartFailed: recorded and logged, but never a result
};

struct StartCode {
  int32_t code;
  const char* name;
  const char* message;  // the message format: one %d, which receives the code
  const char* log;      // the log text's format for the start flow's record, or nullptr when the
                        // code has no text of its own (another step's answer, or several places)
  StartResult result;
};

// The message of a code outside the table, and of the table's codes that are never a result.
inline constexpr const char* kStartFailedMessage = "failed[errcode:%d]";

inline constexpr int32_t kStartFailed = -9999;

inline constexpr StartCode kStartCodes[] = {
    {-1, "FileTypeOutOfRange", "Not defined file format[errcode:%d]", "IPU1_StartUpdateFile: file_type:%d",
     StartResult::Itself},
    {-2, "DeviceTypeFailed", "Failed to get the server type information[errcode:%d]",
     "IPU1_StartUpdateFile: url:%s, device_type:%d", StartResult::DeviceTypeFailed},
    // The device type check's own answers (CANTLE_E_UNREACHABLE, CANTLE_E_LOGIN), recorded with
    // the check's log text.
    {-41, "DeviceUnreachable", "Failed to get the server type information(Failed to access to server)[errcode:%d]",
     nullptr, StartResult::DeviceTypeAnswer},
    {-46, "DeviceLoginRefused", "Failed to get the server type information(Invalid ID or password)[errcode:%d]",
     nullptr, StartResult::DeviceTypeAnswer},
    // The type-2 road.
    {-101, "FileTypeNotUpdatable", "Unknown file type[errcode:%d]", "IPU1_StartUpdateFile: file_type:%d",
     StartResult::Itself},
    {-102, "NoUpdateSettings", "Failed to get the setup information of update[errcode:%d]",
     "IPU1_StartUpdateFile: url:%s", StartResult::Itself},
    {-103, "UpdateSettingsIncorrect", "Setup information of update is not correct[errcode:%d]",
     "IPU1_StartUpdateFile: result:%s", StartResult::Itself},
    {-104, "UpdateDisabled", "Update function is disabled[errcode:%d]", "IPU1_StartUpdateFile: buf:%s",
     StartResult::Itself},
    {-105, "NoUpdatePort", "Failed to get the port information of update[errcode:%d]",
     "IPU1_StartUpdateFile: result:%s", StartResult::Itself},
    {-106, "NoMacAddress", "Failed to get the MAC address[errcode:%d]", "IPU1_StartUpdateFile: url:%s",
     StartResult::Itself},
    {-110, "NoFunctionList",
     "Your device is not compatible with current version of Mestral. Try the version of lower than V3.1[errcode:%d]",
     "IPU1_StartUpdateFile: url:%s", StartResult::Itself},
    {-111, "NoUpdateFunction",
     "Your device is not compatible with current version of Mestral. Function 2000 is not supported[errcode:%d]",
     "IPU1_StartUpdateFile: url:%s", StartResult::Itself},
    {-120, "NoUploadConnection", "Failed to access to server[errcode:%d]", "IPU1_StartUpdateFile: result:%s",
     StartResult::Itself},
    {-130, "UploadNotStarted", kStartFailedMessage, "IPU1_StartUpdateFile:", StartResult::Failed},
    // The type-1 road.
    {-201, "FileNotUpgradable", "Not supported file format by server[errcode:%d]", "IPU1_StartUpdateFile: firmver:%d",
     StartResult::Itself},
    {-202, "NoFirmwareVersion", "Failed to get the version information of firmware[errcode:%d]",
     "IPU1_StartUpdateFile: url:%s, id:%s-%s", StartResult::Itself},
    {-203, "FirmwareTooOld", "Failed to get the MAC address[errcode:%d]", "IPU1_StartUpdateFile: firmware_version:%s",
     StartResult::Itself},
    {-206, "NoMacAddressType1", kStartFailedMessage, "IPU1_StartUpdateFile: url:%s", StartResult::Failed},
    // Every other failure: no job list, no place for the job, no memory, no worker thread; each
    // place logs its own text.
    {kStartFailed, "Failed", kStartFailedMessage, nullptr, StartResult::Itself},
};

// The table's row of `code`, or nullptr.
constexpr const StartCode* find_start_code(int32_t code) {
  for (const StartCode& row : kStartCodes)
    if (row.code == code) return &row;
  return nullptr;
}

constexpr bool start_codes_unique() {
  for (std::size_t i = 0; i < std::size(kStartCodes); ++i)
    for (std::size_t j = i + 1; j < std::size(kStartCodes); ++j)
      if (kStartCodes[i].code == kStartCodes[j].code) return false;
  return true;
}
static_assert(start_codes_unique(), "each start code has one row");

// True when the conversions of `format` (%d and %s only) take exactly Args, in order: the start
// flow's records are checked against the table's log texts when they are compiled.
template <typename... Args>
constexpr bool log_takes(const char* format) {
  const char kinds[] = {(std::is_same_v<Args, int>                  ? 'd'
                         : std::is_convertible_v<Args, const char*> ? 's'
                                                                    : '?')...,
                        '\0'};
  std::size_t n = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    if (kinds[n] == '\0' || *p != kinds[n]) return false;
    ++n;
  }
  return kinds[n] == '\0';
}

}  // namespace brevant
