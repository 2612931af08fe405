// The library's diagnostics: prefixed messages for the debugger output (DbgMessage) and
// time-stamped trace lines that also go into the log file (DbgTraceLine). The log is set up
// when the library is loaded into a process and closed when it is unloaded.
#pragma once

// Library load and unload: DbgSetup(1, "tarnis:", "tarnis.log") and DbgClose().
void DbgLibraryLoad();
void DbgLibraryUnload();

// Stores the threshold and prefix (when given and not empty) and, when a file name is given,
// opens that file for the trace lines, keeping its content until the first line is written.
void DbgSetup(int threshold, const char* prefix, const char* fileName);
// Closes the log file.
void DbgClose();

// Prefix plus the formatted text (each cut at 1024 characters) to the debugger output, when
// `level` reaches the threshold. Never written to the file. Returns 0.
int DbgMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The formatted text (cut at 1024 characters) to the debugger output as prefix, text, CR LF,
// and to the file with the local time in front. Returns 0.
int DbgTraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One file line "hh:mm:ss.mmm:text \n", written with one write; the first line after a load
// replaces what the file held before. Does nothing without a log file.
void DbgWriteFile(const char* text);
