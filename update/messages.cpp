// Readable texts for the results of a start call (from the start code table) and for the results
// of an upgrade.
#include <cstdio>

#include "update/start_codes.h"
#include "update/update_internal.h"

namespace brevant {
namespace {

// Each format must hold exactly one %d and no other conversion, because write_message passes
// snprintf a single int. A literal percent sign would have to be doubled.
struct Message {
  int32_t code;
  const char* format;  // one %d, which receives the code
};

// Searched from the top by format_for, so the ascending order is only for the reader, and of two
// rows with the same code the first would win. Codes in the gaps get the default: -30 gives
// "Failed to update[errcode:-30]".
constexpr Message kDeviceMessages[] = {
    {-1049, "This kernel do not support the authentication[errcode:%d]"},
    {-147,
     "This kernel requires the authentication in advance of update. Try to update again after the "
     "authentication.[errcode:%d]"},
    {-103, "Failed to change the Vendor ID of enhanced protect model[errcode:%d]"},
    {-102, "Not allowed to change the Vendor ID into enhanced protect model VID[errcode:%d]"},
    {-62, "Vender ID change is not allowed as this device is enhanced protect model[errcode:%d]"},
    {-59, "The size of dome file is too big[errcode:%d]"},
    {-51, "Failed to get into the dome download mode for update[errcode:%d]"},
    {-40, "This dome firmware is not proper to your device model[errcode:%d]"},
    {-39, "This file format is not supported[errcode:%d]"},
    {-38, "Vendor ID change is not allowed anymore with 10 times trial to change VID[errcode:%d]"},
    {-37, "Failed to create the valid RSA keys[errcode:%d]"},
    {-36, "This is not the valid protect model file for the device[errcode:%d]"},
    {-35, "Decoded data is not valid[errcode:%d]"},
    {-34, "Failed to decode the encrypted data[errcode:%d]"},
    {-33, "This is unknown file format[errcode:%d]"},
    {-32, "This is not the protect model file[errcode:%d]"},
    {-31, "Protect model file was damaged[errcode:%d]"},
    {-29, "Unknown packet transferred to device[errcode:%d]"},
    {-23, "Time-out (at server side) during the data transmission from the client to device[errcode:%d]"},
    {-22, "PyxServer is not terminated[errcode:%d]"},
    {-18, "Time-out (at client side) during the data transmission to the device[errcode:%d]"},
    {-15, "No answer from the device[errcode:%d]"},
    {-14, "Cut off the connection during the data transmission to the device[errcode:%d]"},
    {-13, "Failed to read the file data[errcode:%d]"},
    {-12, "Reboot the device and try this again[errcode:%d]"},
    {-11, "The file is not found[errcode:%d]"},
    {-1, "Failed to access to fwserver[errcode:%d]"},
};
constexpr const char* kDeviceDefault = "Failed to update[errcode:%d]";

// N is deduced from the array, so a table can grow without a separate count. The result points to
// a string that is still a format, not finished text.
template <std::size_t N>
const char* format_for(const Message (&table)[N], int32_t code, const char* fallback) {
  for (const Message& m : table)
    if (m.code == code) return m.format;
  return fallback;
}

// Formats with the code, cut at the buffer's size and always terminated.
void write_message(const char* format, int32_t code, char* buffer, std::size_t size) {
  // A size of 0 leaves no room even for the terminator.
  if (buffer == nullptr || size == 0) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The size includes the terminating NUL: with 8 bytes and code -15 the buffer receives "No answ"
  // and the NUL.
  std::snprintf(buffer, size, format, static_cast<int>(code));
#pragma GCC diagnostic pop
}

}  // namespace

void device_message(int32_t code, char* buffer, std::size_t size) {
  write_message(format_for(kDeviceMessages, code, kDeviceDefault), code, buffer, size);
}

}  // namespace brevant

extern "C" BREVANT_API int32_t BREVANT_CALL IPU1_GetMessageFromStartUpdateFileError(int32_t errcode, char* buffer,
                                                                                    int32_t size) {
  using namespace brevant;
  // Tested while size is still signed; a negative size converted to size_t would become a huge
  // length.
  if (buffer == nullptr || size <= 0) return 1;
  const std::size_t room = static_cast<std::size_t>(size);
  buffer[0] = '\0';
  // Only positive codes count as success. Zero goes on to the table lookup like the negative
  // codes.
  if (errcode > 0) {
    copy_text(buffer, room, "success");
    return 1;
  }
  const StartCode* row = find_start_code(errcode);
  // A code without a row falls back to the general failure text. Either text is used as a format
  // that receives errcode, so the one-%d rule applies to the start code table too.
  write_message(row != nullptr ? row->message : kStartFailedMessage, errcode, buffer, room);
  return 1;
}
