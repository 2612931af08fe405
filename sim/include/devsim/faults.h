// The faults a simulated device can be given. Each is one constant below: its name (as a
// configuration file, devsim's --fault option and devsim-host's requests write it), whether it
// takes a value, and what it does. Code names a fault by its constant (fault::kRtspRefuseLogin),
// so a misspelt fault does not compile; a name read at run time is looked up with find_fault.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace devsim {

// A Fault owns no text: for the constants below, name, value and help refer to string literals
// that live as long as the program, so copies are cheap and can be returned by value. One built
// from a temporary string would be left dangling. Comparison looks at the name alone, so two
// constants given the same name would count as one fault even if their other members differ.
struct Fault {
  std::string_view name;
  const char* value;  // nullptr when it takes none; else what the value means
  // Matters only when value is set. Three forms occur below: no value (nullptr, false), an
  // optional value as in kRtspGetOmit (text, false), and a needed one as in kHttpUpdatePort (text,
  // true).
  bool value_required;
  const char* help;

  // A fault is its name.
  friend constexpr bool operator==(const Fault& a, const Fault& b) { return a.name == b.name; }
  // Uses the same key as ==, so two faults are equal exactly when neither is less than the other.
  // An ordered container keyed by Fault therefore holds one entry per name.
  friend constexpr bool operator<(const Fault& a, const Fault& b) { return a.name < b.name; }
};

namespace fault {

// inline gives the program a single object for each constant, however many sources include this
// header. A new constant also needs its entry in known_faults, which is a separate list.
inline constexpr Fault kRtspRefuseLogin{"rtsp-refuse-login", nullptr, false,
                                        "every DESCRIBE answer is refused with 401"};
inline constexpr Fault kRtspNoAnswer{"rtsp-no-answer", nullptr, false, "accept and read requests, never answer"};
// The opposite of kRtspRefuseLogin: DESCRIBE succeeds at once, so the client gets no challenge to
// answer.
inline constexpr Fault kRtspNoChallenge{"rtsp-no-challenge", nullptr, false,
                                        "answer DESCRIBE with 200 without asking for a login"};
inline constexpr Fault kRtspNoEventTrack{"rtsp-no-event-track", nullptr, false,
                                         "the DESCRIBE reply has no \"EVENT-ZEP\" track"};
// The default exists only as words in this text. No member carries http_port as data, so the code
// that applies the fault has to supply it, and the two must change together. The same holds for
// the other defaults named below.
inline constexpr Fault kRtspGetOmit{
    "rtsp-get-omit", "keys, comma-separated (default http_port)", false,
    "GET replies leave out these keys (enable, address, user_id, http_port, rtsp_port, mac, ...)"};
// TCP keeps no message borders, so a client that takes one receive for a whole reply stumbles
// here, while one that reads on until the reply is complete does not.
inline constexpr Fault kRtspSplitReply{"rtsp-split-reply", nullptr, false,
                                       "each reply goes out in two sends with a pause between"};
inline constexpr Fault kHttpRefuseLogin{"http-refuse-login", nullptr, false, "every CGI request gets 401"};
inline constexpr Fault kHttpNoAnswer{"http-no-answer", nullptr, false, "accept CGI requests, never answer"};
inline constexpr Fault kHttpUpdatePort{"http-update-port", "port number", true, "Server.Update.port reports this port"};
inline constexpr Fault kHttpOmit{"http-omit", "parameter name", true, "the device does not have this parameter"};
// The count runs per query, not per device: with 2, a query gets 503 twice and its third request
// is answered, while a different query still starts with two 503s of its own.
inline constexpr Fault kHttpBusyFirst{"http-busy-first", "request count", true,
                                      "the first N requests of each query are answered 503, later ones as usual"};
inline constexpr Fault kUpdateRefuseLogin{"update-refuse-login", nullptr, false, "refuse every upload token"};
inline constexpr Fault kUpdateNoAnswer{"update-no-answer", nullptr, false, "read the upload, never answer"};
inline constexpr Fault kUpdateResetMidUpload{"update-reset-mid-upload", nullptr, false,
                                             "reset the connection after half the upload"};
// A close, unlike the reset above: the client is meant to find the stream ending inside a packet.
inline constexpr Fault kUpdateCloseMidPacket{"update-close-mid-packet", nullptr, false,
                                             "close in the middle of the first reply packet"};
inline constexpr Fault kUpdateBadMagic{"update-bad-magic", nullptr, false, "reply packets carry a wrong magic"};
inline constexpr Fault kUpdateSplitHeader{"update-split-header", nullptr, false,
                                          "each reply header goes out in two sends"};
inline constexpr Fault kUpdateManyPieces{"update-many-pieces", nullptr, false,
                                         "each reply payload goes out in small pieces with pauses"};
inline constexpr Fault kUpdateFlood{"update-flood", "packet count (default 25)", false,
                                    "many progress replies before the result"};
inline constexpr Fault kUpdateAbsurdLength{"update-absurd-length", "length text (default 99999999)", false,
                                           "the first reply header declares this length"};
inline constexpr Fault kUpdatePaddedLength{"update-padded-length", nullptr, false,
                                           "reply headers pad the length digits with blanks instead of NULs"};
// Differs from kUpdateAbsurdLength in the silence that follows: a client that believes the length
// gets neither data nor an end of stream, so its own timeout has to end the wait.
inline constexpr Fault kUpdateHugeLengthSilent{
    "update-huge-length-silent", "length text (default 99999999)", false,
    "the first reply is a header declaring this length, then nothing while the connection stays open"};
inline constexpr Fault kUpdateSlowRead{"update-slow-read", nullptr, false,
                                       "read the upload slowly (back-pressure on the sender)"};
inline constexpr Fault kUpdateReadPause{
    "update-read-pause", "milliseconds", true,
    "stop reading the upload for this long after its first 64 KiB (a device erasing its flash)"};
// The client sees the end of the stream while its own sending still works, so no failed send tells
// it that an answer will not come.
inline constexpr Fault kUpdateHalfClose{
    "update-half-close", nullptr, false,
    "shut the sending side after the upload's header, read the whole upload, never answer"};
inline constexpr Fault kUpdateResult{"update-result", "result number", true, "the final reply reports this result"};
inline constexpr Fault kUpgradeRefuseLogin{"upgrade-refuse-login", nullptr, false,
                                           "refuse every credential digest (-147)"};
inline constexpr Fault kUpgradeNoAnswer{"upgrade-no-answer", nullptr, false, "read the request, never answer"};
inline constexpr Fault kUpgradeResetMidUpload{"upgrade-reset-mid-upload", nullptr, false,
                                              "reset the connection after half the file"};
inline constexpr Fault kUpgradeCloseMidPacket{"upgrade-close-mid-packet", nullptr, false,
                                              "close in the middle of the first record"};
inline constexpr Fault kUpgradeSlowRead{"upgrade-slow-read", nullptr, false,
                                        "read the file slowly (back-pressure on the sender)"};
// The value is signed, so whatever reads it has to accept a minus sign as well as 0.
inline constexpr Fault kUpgradeResult{"upgrade-result", "device result code", true,
                                      "end with this device result (1, 2, or 0 or less such as -31, -33, -36)"};
inline constexpr Fault kFlashKeepsOldVersion{
    "flash-keeps-old-version", nullptr, false,
    "after a successful update the device reboots into its old firmware version "
    "(with firmware_version_after_update)"};

}  // namespace fault

// Every fault above, in that order.
const std::vector<Fault>& known_faults();

// The fault of that name, or nothing.
std::optional<Fault> find_fault(std::string_view name);

}  // namespace devsim
