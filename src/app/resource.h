// Resource numbers of the program: the menu bar, the icon, the two dialogs and every command
// number of the menu. Shared by talvo.rc (through windres's C preprocessor) and the Win32
// layer, so it holds plain #defines only.
#pragma once

#define IDR_MAIN_MENU 101
#define IDI_TALVO 102
#define IDD_STATUS 103
#define IDD_ABOUT 104
// The program's own help: the window and its text (the README's guide, made by the build).
#define IDD_HELP 105
#define IDR_HELP_TEXT 106

// PORT: COM1..COM16. An item's position in its popup is the value of its setting.
#define CMD_PORT_FIRST 40001
#define CMD_PORT_LAST 40016
// BAUD: 110..115200, the rate table in order.
#define CMD_BAUD_FIRST 40017
#define CMD_BAUD_LAST 40030
// DATA: data bits at positions 0..3, parity at 5..9, stop bits at 11..12.
#define CMD_DATA_BITS_FIRST 40031
#define CMD_DATA_BITS_LAST 40034
#define CMD_PARITY_FIRST 40035
#define CMD_PARITY_LAST 40039
#define CMD_STOP_BITS_FIRST 40040
#define CMD_STOP_BITS_LAST 40041
// CONTROL: the modem lines.
#define CMD_DTR 40042
#define CMD_RTS 40043
// FILES.
#define CMD_SAVE_CONFIGURATION 40044
#define CMD_RECORD 40054
#define CMD_EXIT 40055
#define CMD_LOAD_CONFIGURATION 40056
// DISPLAY: HEX, ASCII, SYMBOL, PRINTER.
#define CMD_DISPLAY_FIRST 40045
#define CMD_DISPLAY_LAST 40048
// Commands of the menu bar itself.
#define CMD_STATUS 40051
#define CMD_STRINGS 40052
#define CMD_RESPONSES 40053
// HELP.
#define CMD_HELP 40057
#define CMD_ABOUT 40058

// Controls of the STATUS dialog (103).
#define IDC_RECEIVED 1000
#define IDC_TRANSMITTED 1001
#define IDC_ERRORS 1002
#define IDC_STOP_ON_ERROR 1003
#define IDC_RELEASE_WHEN_MINIMIZED 1004
#define IDC_CLEAR 1005
#define IDC_CRLF_EXECUTE 1006

// The text of the help window (105).
#define IDC_HELP_TEXT 1010

// Positions of the popups on the menu bar.
#define MENU_FILES 0
#define MENU_PORT 1
#define MENU_BAUD 2
#define MENU_DATA 3
#define MENU_CONTROL 4
#define MENU_DISPLAY 5
#define MENU_HELP 9
// Where the groups of the DATA popup start.
#define DATA_PARITY_POSITION 5
#define DATA_STOP_BITS_POSITION 11
