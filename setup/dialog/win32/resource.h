// Resource ids of the native setup dialog. The control ids are those of LorimetControl
// (setup/dialog/dialog_core.h), repeated as plain numbers for the resource compiler only, so that
// they never replace the names of that enumeration in the program.
#pragma once

#define IDD_LORIMET_DIALOG 102       // dialog template
#define IDS_SOCKETS_INIT_FAILED 103  // "Windows sockets initialization failed."
#define IDR_MAINFRAME 128            // program icon

#ifdef RC_INVOKED
#  define IDC_ADDRESS 1000
#  define IDC_PORT 1001
#  define IDC_CONNECT 1002
#  define IDC_DDNS_ID 1003
#  define IDC_REGIST 1005
#  define IDC_DELETE 1006
#  define IDC_STATUS 1007
#  define IDC_HTTP_PORT 1008
#  define IDC_RTSP_PORT 1009
#  define IDC_SET_PORTS 1010

#  ifndef IDC_STATIC
#    define IDC_STATIC (-1)
#  endif
#endif
