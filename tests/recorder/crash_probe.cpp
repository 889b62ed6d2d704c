// Installs the local crash reporter with the report folder argv[1] and the
// recorder's record, then crashes with SIGSEGV.
#include <csignal>
#include <cstdio>

#include "platform/crashreport/crashreport.h"

namespace {
int CrashCallback(void*) { return 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::CrashReportInstallInfo info{};
  info.size = sizeof info;
  info.application_name = "错误报告";
  info.application_version = "1.0.0";
  info.email_subject = "错误报告 v.1.0.0";
  info.url = "http://localhost/crashrpt.php";
  info.crash_callback = CrashCallback;
  info.priorities[platform::kCrashTransportHttp] = 3;
  info.priorities[platform::kCrashTransportSmtp] = 2;
  info.priorities[platform::kCrashTransportMapi] = 1;
  info.save_path = argv[1];
  const int result = platform::InstallCrashReporter(info);
  std::printf("install=%d\n", result);
  std::fflush(stdout);
  if (result != 0) return 3;
  std::raise(SIGSEGV);
  return 0;
}
