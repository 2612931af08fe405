// The start of one update: the job, the device's answers over CGI, and the road taken.
#include <cstdio>
#include <cstring>
#include <vector>

#include <cantle.h>
#include "crypto/crypto.h"
#include "platform/host_resolver.h"
#include "text/text.h"
#include "update/start_codes.h"
#include "update/update_internal.h"
#include "update/upload_link.h"

namespace brevant {
namespace {

// Starts one device update: the exported call fills a job from its arguments, registers it and
// runs start, which finds the device type and MAC address over CGI and then takes the type-1 or
// type-2 road. A step answers 1 when the update is under way and 0 when it failed. The reason for
// a failure travels in the ErrorTrace, not in the return value, and ge_StartUpdateFile turns it
// into the result. The newest code decides there, so a lower layer's own code has to be recorded
// before the step's code.
constexpr int kAttempts = 3;
constexpr int32_t kUpgradePort = 4004;
constexpr int32_t kConnectSeconds = 5;
constexpr const char* kFunction = "2000";
constexpr int32_t kAnswerSize = 2048;
constexpr int32_t kKeywordSize = 1024;

// Records the failure of a step with its code's log text from the start code table; the
// arguments are checked against the text's conversions when this is compiled.
template <int32_t Code, typename... Args>
void record(ErrorTrace* trace, Args... args) {
  // Code is a template parameter, so the row is found while compiling; a code without a row or log
  // text, or arguments of the wrong kind, stops the build.
  constexpr std::size_t index = start_code_index(Code);
  static_assert(index < std::size(kStartCodes) && kStartCodes[index].log != nullptr,
                "a start code with a log text of its own");
  static_assert(log_takes<Args...>(kStartCodes[index].log), "the arguments that the log text takes");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  TraceAdd(trace, Code, kStartCodes[index].log, args...);
#pragma GCC diagnostic pop
}

// Only a result above 0 ends the loop early, and there is no pause between attempts. Answers of 0,
// -46, -41 return -41, the last one; the earlier two are dropped unrecorded.
template <typename Query>
int32_t try_three_times(Query query) {
  int32_t result = 0;
  for (int i = 0; i < kAttempts; ++i) {
    result = query();
    if (result > 0) break;
  }
  return result;
}

// The type-2 road: update settings, connection and upload. 1 when the upload is under way.
int32_t start_type2(ErrorTrace* trace, UpdateJob* job, JobList& list) {
  const char* url = job->url;
  char answer[kAnswerSize] = {};
  int32_t result = try_three_times(
      [&] { return CGI1_GetParamKwcOne(url, job->id, job->password, "Server.Update.function", answer, kAnswerSize); });
  if (result <= 0) {
    TraceAdd(trace, result, "CGI1_GetParamKwcOne: url:%s", url);
    record<-110>(trace, url);
    return 0;
  }
  // The trace ends in -1, -111 here. Swapping the two records would make -1, the file type range
  // code, the call's result.
  if (const int offered = check_function(answer, kFunction); offered != 1) {
    TraceAdd(trace, offered, "check_function: result:%s", LogSafe(answer).c_str());
    record<-111>(trace, url);
    return 0;
  }
  // start lets file types 1 to 3 through, but this road continues with type 1 alone, so 2 and 3
  // end in -101.
  if (job->file_type != 1) {
    record<-101>(trace, job->file_type);
    return 0;
  }
  // The buffer still holds the function list, which must not be taken for settings.
  std::memset(answer, 0, sizeof answer);
  result = try_three_times([&] {
    return CGI1_GetParamKwc(url, job->id, job->password, "action=list&group=Server.Update.*", answer, kAnswerSize);
  });
  if (result <= 0) {
    record<-102>(trace, url);
    return 0;
  }
  char value[kKeywordSize] = {};
  if (CGI1_GetKeyword(answer, "Server.Update.enable", value, kKeywordSize) <= 0) {
    record<-103>(trace, LogSafe(answer).c_str());
    return 0;
  }
  // The comparison is exact: "Yes" or an empty value counts as disabled.
  if (std::strcmp(value, "yes") != 0) {
    record<-104>(trace, LogSafe(value).c_str());
    return 0;
  }
  std::memset(value, 0, sizeof value);
  if (CGI1_GetKeyword(answer, "Server.Update.port", value, kKeywordSize) <= 0) {
    record<-105>(trace, LogSafe(answer).c_str());
    return 0;
  }
  // start stored the ip with port 0; the port from the device's settings has to be in place before
  // the connection is opened.
  list.set_address(job, field_text(job->ip), text::leading_number<int32_t>(value));
  result = upload::open(job);
  if (result != 0) {
    // Nothing recorded: the call's result is the one for an empty trace.
    TraceLog(trace, 1, "tarnis_Open: result:%d", result);
    return 0;
  }
  result = upload::connect(job, kConnectSeconds);
  if (result != 0) {
    TraceAdd(trace, result, "tarnis_Connect: ip:%s-%d", job->ip, job->port);
    record<-120>(trace, LogSafe(answer).c_str());
    return 0;
  }
  result = upload::upload(job);
  if (result != 0) {
    TraceAdd(trace, result, "tarnis_Upload: file:%s, id:%s-%s", job->file, job->id, "***");
    // The table marks -130 as Failed, so the host receives -9999 and the code itself shows up only
    // in the log.
    record<-130>(trace);
    return 0;
  }
  return 1;
}

// The type-1 road: firmware version and the upgrade worker. 1 when the worker runs.
int32_t start_type1(ErrorTrace* trace, UpdateJob* job, JobList& list) {
  list.set_address(job, field_text(job->ip), kUpgradePort);
  char value[kAnswerSize] = {};
  if (CGI1_GetParamOne(job->url, job->id, job->password, "Properties.Firmware.Version", value, kAnswerSize) <= 0) {
    record<-202>(trace, job->url, job->id, "***");
    return 0;
  }
  // A text too short to hold a number gives 0 and is refused with -203 like any version below 600.
  const int32_t version = firmware_version_number(value);
  if (version < 600) {
    record<-203>(trace, LogSafe(value).c_str());
    return 0;
  }
  // Versions 600 to 619 start the worker with empty login texts; from 620 on it gets the job's id
  // and password.
  const bool with_login = version >= 620;
  const int result = StartUpgradeWorker(job, with_login ? job->id : "", with_login ? job->password : "");
  if (result == -1) {
    record<-201>(trace, version);
    return 0;
  }
  if (result != 1) {
    TraceAdd(trace, kStartFailed, "StartUpgradeWorker: thread not started, firmver:%d", version);
    return 0;
  }
  return 1;
}

int32_t start(ErrorTrace* trace, UpdateJob* job) {
  // The local shared_ptr keeps the list alive until the start returns, even if the library's
  // current list is replaced meanwhile.
  const std::shared_ptr<JobList> list = job_list();
  if (!list) {
    TraceAdd(trace, kStartFailed, "IPU1_StartUpdateFile: the library is not initialised");
    return 0;
  }
  // The job is listed before any check, so a refused start leaves it in the list as well.
  list->add(job);
  if (job->file_type < 1 || job->file_type > 3) {
    record<-1>(trace, job->file_type);
    return 0;
  }
  const char* url = job->url;
  const int32_t type = try_three_times([&] { return CGI1_CheckDeviceType(url, job->id, job->password); });
  if (type <= 0) {
    // With an answer of -46 the trace holds -46, -2 and the host gets -46; with 0 it holds 0, -2
    // and the host gets -2.
    TraceAdd(trace, type, "CGI1_CheckDeviceType: error:%d", type);
    record<-2>(trace, url, type);
    return 0;
  }
  // Every positive answer other than 1 is treated as type 2.
  job->device_type = type == 1 ? 1 : 2;

  char mac[kAnswerSize] = {};
  if (job->device_type == 1) {
    if (try_three_times([&] {
          return CGI1_GetParamOne(url, job->id, job->password, "Network.eth0.MACAddress", mac, kAnswerSize);
        }) <= 0) {
      // -206 is reported to the host as -9999, whereas the type-2 counterpart -106 is returned as
      // itself.
      record<-206>(trace, url);
      return 0;
    }
  } else if (try_three_times([&] {
               return CGI1_GetParamKwcOne(url, job->id, job->password, "Network.eth0.mac", mac, kAnswerSize);
             }) <= 0) {
    record<-106>(trace, url);
    return 0;
  }
  copy_text(job->mac, mac);
  // Both roads reuse this ip and replace the port 0. JobList::find compares the ip byte for byte,
  // so the form stored here is the one a lookup has to use.
  list->set_address(job, transfer_address(url_host_part(url)), 0);

  return job->device_type == 2 ? start_type2(trace, job, *list) : start_type1(trace, job, *list);
}

}  // namespace

int check_function(const char* list, const char* wanted) {
  if (list == nullptr || wanted == nullptr) return -1;
  std::string_view rest(list);
  while (true) {
    // Without a further comma, substr takes the whole remainder, so the last item is compared too.
    // Items must match whole: "1000, 2000" offers "2000", "12000" does not.
    const std::size_t comma = rest.find(',');
    if (text::trim(rest.substr(0, comma)) == wanted) return 1;
    if (comma == std::string_view::npos) return -1;
    rest.remove_prefix(comma + 1);
  }
}

std::string url_host_part(std::string_view url) {
  if (url.substr(0, 7) == "http://") url.remove_prefix(7);
  if (url.substr(0, 8) == "https://") url.remove_prefix(8);
  return std::string(url.substr(0, url.find_first_of(":/")));
}

std::string transfer_address(std::string_view host) {
  if (auto address = platform::resolve_ipv4(host)) return *address;
  return std::string(host);
}

int32_t firmware_version_number(std::string_view value) {
  // Skips eight characters: "abcdefgh620" gives 620.
  return value.size() <= 8 ? 0 : text::leading_number<int32_t>(value.substr(8));
}

std::array<unsigned char, 16> CredentialDigest(std::string_view id, std::string_view password, std::string_view mac) {
  std::string joined;
  // Reserving the full length keeps the appends from moving the text and leaving a partial copy in
  // a freed block.
  joined.reserve(id.size() + password.size());
  joined.append(id).append(password);
  const crypto::Md5Digest inner = crypto::md5(crypto::bytes(joined));
  // The inner digest goes in as its 16 raw bytes, not as hex text.
  std::string outer(inner.begin(), inner.end());
  outer.append(mac);
  const crypto::Md5Digest digest = crypto::md5(crypto::bytes(outer));
  // The joined credentials do not outlive the digest.
  std::fill(joined.begin(), joined.end(), '\0');
  std::array<unsigned char, 16> out{};
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

}  // namespace brevant

using namespace brevant;

extern "C" BREVANT_API int32_t BREVANT_CALL IPU1_StartUpdateFile(UpdateJob** job_out, const char* url, const char* id,
                                                                 const char* password, const char* file,
                                                                 int32_t file_type, int32_t upgrade_option,
                                                                 int32_t user_value1, int32_t user_value2) {
  ErrorTrace trace{};
  trace_open(&trace, log_level());
  int32_t result = 0;
  try {
    if (job_out == nullptr) {
      TraceAdd(&trace, kStartFailed, "IPU1_StartUpdateFile: no place for the job");
    } else {
      auto* job = new UpdateJob{};
      copy_text(job->url, url);
      copy_text(job->id, id);
      copy_text(job->password, password);
      job->file_type = file_type;
      copy_text(job->file, file);
      job->upgrade_option = upgrade_option;
      job->user_value1 = user_value1;
      job->user_value2 = user_value2;
      *job_out = job;
      // The host already has the pointer, so it must release the job even when the start fails.
      // Registration has to come before job_hold, which looks the job up.
      hold_job(job);
      // The start call uses the job: a release from inside a notification during it (a refused
      // connection ends the job while tarnis_Connect waits) is completed when it returns.
      const JobHoldPtr hold = job_hold(job);
      enter_job(hold);
      try {
        result = start(&trace, job);
      } catch (...) {
        // Both ways out must end the use begun by enter_job, or a release asked for meanwhile
        // would never complete. The job may be freed by this call and is not touched afterwards.
        leave_job(hold);
        throw;
      }
      leave_job(hold);
    }
  } catch (...) {
    // No exception crosses the C boundary. Being the newest code, -9999 overrides whatever was
    // recorded before the throw.
    TraceAdd(&trace, kStartFailed, "IPU1_StartUpdateFile: out of memory");
    result = 0;
  }
  // The mapping reads the recorded codes, so it must run before trace_close frees them.
  if (result != 1) result = ge_StartUpdateFile(&trace);
  trace_close(&trace);
  return result;
}

extern "C" BREVANT_API void BREVANT_CALL IPU1_CleanupUpdateFile(UpdateJob* job) {
  if (job != nullptr) release_job(job);
}
