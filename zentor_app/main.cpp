// zentor_app: the launcher. Starts the updater when a newer version is
// offered or ready, else the desktop client; exits with 0 either way.
#include <string>

#include "common/logging.h"
#include "common/path_utils.h"
#include "common/text_utils.h"
#include "zentor_app/app_config.h"
#include "zentor_app/desktop_client.h"
#include "zentor_app/update_checks.h"

int main(int argc, char** argv) {
  // Every line is written, whatever the environment asks for.
  common::SetLogLevel(common::kLogTrace);

  const std::string log_folder = std::string(zentor::GetAppDataDir()) + "logfile";
  if (!common::IsExistingDirectory(log_folder.c_str())) common::MakeDirIfMissing(log_folder.c_str());
  const std::string log_folder_utf8 = common::AnsiToUtf8String(log_folder);
  common::LogFile log_file(log_folder_utf8.c_str(), "zentor_app", 0);
  common::SetLogFile(&log_file);

  for (int i = 0; i < argc; ++i) ZLOG_DEBUG << "argc_" << i << "=" << argv[i];

  // When the updater runs, it starts the launcher again once it is done.
  if (!zentor::run_update_checks()) zentor::StartDesktopClient();

  common::SetLogFile(nullptr);
  return 0;
}
