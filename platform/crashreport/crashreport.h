// Local crash reporter: the installation record a program fills once at
// start, and the installation. A crash (fatal signal) writes a text report
// (signal and backtrace, never memory contents) into the record's folder;
// nothing is sent anywhere, so the endpoint and transports are kept only as
// given.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum CrashTransport { kCrashTransportHttp = 0, kCrashTransportSmtp = 1, kCrashTransportMapi = 2 };

struct CrashReportInstallInfo {
  uint32_t size;                    // sizeof(CrashReportInstallInfo)
  const char* application_name;     // UTF-8
  const char* application_version;
  const char* email_subject;
  const char* url;                  // report endpoint; never contacted
  int (*crash_callback)(void*);     // kept; reports are written without it
  int priorities[3];                // by CrashTransport
  const char* save_path;            // report folder, created when missing
};

// Report file names in the folder: "crashrpt_<program>-<yyyymmdd>_<hhmmss>.txt".
inline constexpr const char* kCrashReportPattern = "crashrpt_%s-%d_%d.txt";

// 0 when installed; -1 for a record without size or folder, -2 when the
// folder cannot be created, -3 when the handlers cannot be installed.
int InstallCrashReporter(const CrashReportInstallInfo& info);

// The folder of the installed reporter ("" before a successful install).
std::string CrashReportFolder();

}  // namespace platform
