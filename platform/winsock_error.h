// Socket error numbers in one numbering for the whole tool set: the Winsock numbers. Every
// socket error is translated here before any decision is taken on it. On Windows the system's
// numbers are these numbers, and every translation is the identity.
#pragma once

namespace platform::wsa {

inline constexpr int kNoError = 0;
inline constexpr int kIoIncomplete = 996;  // WSA_IO_INCOMPLETE: a send that has not completed
inline constexpr int kIoPending = 997;     // WSA_IO_PENDING
inline constexpr int kEINTR = 10004;
inline constexpr int kEBADF = 10009;
inline constexpr int kEACCES = 10013;
inline constexpr int kEFAULT = 10014;
inline constexpr int kEINVAL = 10022;
inline constexpr int kEMFILE = 10024;
inline constexpr int kEWOULDBLOCK = 10035;
inline constexpr int kEINPROGRESS = 10036;
inline constexpr int kEALREADY = 10037;
inline constexpr int kENOTSOCK = 10038;
inline constexpr int kEDESTADDRREQ = 10039;
inline constexpr int kEMSGSIZE = 10040;
inline constexpr int kEPROTOTYPE = 10041;
inline constexpr int kENOPROTOOPT = 10042;
inline constexpr int kEPROTONOSUPPORT = 10043;
inline constexpr int kESOCKTNOSUPPORT = 10044;
inline constexpr int kEOPNOTSUPP = 10045;
inline constexpr int kEPFNOSUPPORT = 10046;
inline constexpr int kEAFNOSUPPORT = 10047;
inline constexpr int kEADDRINUSE = 10048;
inline constexpr int kEADDRNOTAVAIL = 10049;
inline constexpr int kENETDOWN = 10050;
inline constexpr int kENETUNREACH = 10051;
inline constexpr int kENETRESET = 10052;
inline constexpr int kECONNABORTED = 10053;
inline constexpr int kECONNRESET = 10054;
inline constexpr int kENOBUFS = 10055;
inline constexpr int kEISCONN = 10056;
inline constexpr int kENOTCONN = 10057;
inline constexpr int kESHUTDOWN = 10058;
inline constexpr int kETOOMANYREFS = 10059;
inline constexpr int kETIMEDOUT = 10060;
inline constexpr int kECONNREFUSED = 10061;
inline constexpr int kELOOP = 10062;
inline constexpr int kENAMETOOLONG = 10063;
inline constexpr int kEHOSTDOWN = 10064;
inline constexpr int kEHOSTUNREACH = 10065;
inline constexpr int kENOTEMPTY = 10066;
inline constexpr int kEPROCLIM = 10067;
inline constexpr int kEUSERS = 10068;
inline constexpr int kEDQUOT = 10069;
inline constexpr int kESTALE = 10070;
inline constexpr int kEREMOTE = 10071;
inline constexpr int kSYSNOTREADY = 10091;
inline constexpr int kVERNOTSUPPORTED = 10092;
inline constexpr int kNOTINITIALISED = 10093;
inline constexpr int kHOST_NOT_FOUND = 11001;
inline constexpr int kTRY_AGAIN = 11002;
inline constexpr int kNO_RECOVERY = 11003;
inline constexpr int kNO_DATA = 11004;

// Errors the system reports that have no Winsock number come out as this base plus the
// system's own number, so they are never mistaken for a known code.
inline constexpr int kUnmappedBase = 20000;

// The Winsock number for a system error number (errno).
int from_errno(int system_error);
// The Winsock number for a host-name resolution failure (getaddrinfo's EAI_ codes).
int from_resolver_error(int resolver_error);
// The Winsock number for the calling thread's last system error.
int last_error();

}  // namespace platform::wsa
