// Resource ids of the site updater's Win32 view: the main window's template, its menu and
// accelerators, the program icon, and the commands and controls they name. Shared by the
// resource script and the program, so a command's number is written once.
#pragma once

#define IDR_SITEUPDATER 128  // program icon
#define IDD_SITE_WINDOW 200  // the main window's template
#define IDR_SITE_MENU 201    // its menu
#define IDR_SITE_ACCELERATORS 202
#define IDD_PASSWORD 203     // a device's password, asked for when its turn comes
#define IDD_DEVICE_ADD 204   // add devices: a column of addresses, the user, the password source
#define IDD_DEVICE_EDIT 205  // edit one device
#define IDD_LOGIN 206        // one login for every device, or each device's own source
#define IDD_FIND 207         // find devices in a range of addresses
#define IDD_OPTIONS 208      // the options of a run

// Controls of the main window, in tab order.
#define IDC_FIRMWARE_TITLE 1000
#define IDC_FIRMWARE_TEXT 1001
#define IDC_FIRMWARE_CHOOSE 1002
#define IDC_LOGIN_TITLE 1003
#define IDC_LOGIN_TEXT 1004
#define IDC_LOGIN_CHANGE 1005
#define IDC_OPTIONS_TITLE 1006
#define IDC_OPTIONS_TEXT 1007
#define IDC_OPTIONS_SET 1008
#define IDC_SITE_TABLE 1009
#define IDC_DEVICE_LOG 1010
#define IDC_STATUS_BAR 1011

// Controls of the password dialog.
#define IDC_PASSWORD_LABEL 1100
#define IDC_PASSWORD_FIELD 1101
#define IDC_PASSWORD_ALL 1102

// Controls of the checked dialogs: the reason OK is closed, under the fields.
#define IDC_PROBLEM 1200
#define IDC_DEVICE_ADDRESSES 1201  // a column of addresses (add) or one address (edit)
#define IDC_DEVICE_USER 1202
#define IDC_DEVICE_SOURCE_KIND 1203
#define IDC_DEVICE_SOURCE_NAME 1204
#define IDC_LOGIN_EACH 1210
#define IDC_LOGIN_ONE 1211
#define IDC_LOGIN_USER 1212
#define IDC_LOGIN_PASSWORD 1213
#define IDC_FIND_RANGE 1220
#define IDC_FIND_PORT 1221
#define IDC_FIND_PORT_SPIN 1222
#define IDC_FIND_USER 1223
#define IDC_FIND_PASSWORD 1224
#define IDC_FIND_PARALLEL 1225
#define IDC_FIND_PARALLEL_SPIN 1226
#define IDC_FIND_CONNECT 1227
#define IDC_FIND_CONNECT_SPIN 1228
#define IDC_OPTIONS_PARALLEL 1230
#define IDC_OPTIONS_PARALLEL_SPIN 1231
#define IDC_OPTIONS_SKIP 1232
#define IDC_OPTIONS_SKIP_AT 1233
#define IDC_OPTIONS_CONFIRM 1234
#define IDC_OPTIONS_CONFIRM_VERSION 1235
#define IDC_OPTIONS_CONFIRM_TIMEOUT 1236
#define IDC_OPTIONS_CONFIRM_TIMEOUT_SPIN 1237
#define IDC_OPTIONS_JOB_TIMEOUT 1238
#define IDC_OPTIONS_JOB_TIMEOUT_SPIN 1239

// Commands: the menu's entries and their accelerators.
#define IDM_OPEN 40001
#define IDM_SAVE 40002
#define IDM_SAVE_AS 40003
#define IDM_SAVE_REPORT 40004
#define IDM_QUIT 40005
#define IDM_ADD 40010
#define IDM_EDIT 40011
#define IDM_REMOVE 40012
#define IDM_PASTE 40013
#define IDM_FIND 40014
#define IDM_SELECT_ALL 40015
#define IDM_LOGIN 40020
#define IDM_FIRMWARE 40021
#define IDM_OPTIONS 40022
#define IDM_CHECK 40023
#define IDM_UPDATE_SELECTED 40024
#define IDM_UPDATE_ALL 40025
#define IDM_STOP 40026
#define IDM_FOCUS_TABLE 40030
#define IDM_FOCUS_LOG 40031
// "Sort by" a column: IDM_SORT_FIRST + the column's number (nine columns).
#define IDM_SORT_FIRST 40040

#ifndef IDC_STATIC
#  define IDC_STATIC (-1)
#endif
