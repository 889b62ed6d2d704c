// Installs the local crash reporter with the report folder argv[1], then
// crashes with SIGSEGV. The record carries only what the layer reads.
#include <csignal>
#include <cstdio>

#include "platform/crashreport/crashreport.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::CrashReportInstallInfo info{};
  info.size = sizeof info;
  info.save_path = argv[1];
  const int result = platform::InstallCrashReporter(info);
  std::printf("install=%d\n", result);
  std::fflush(stdout);
  if (result != 0) return 3;
  std::raise(SIGSEGV);
  return 0;
}
