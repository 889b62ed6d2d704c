// zentor_app: the launcher. Starts the updater when a newer version is
// offered or ready, else the desktop client; exits with 0 either way.
#include <string>
#include <vector>

#include "common/logging.h"
#include "common/program_log.h"
#include "zentor_app/app_config.h"
#include "zentor_app/arguments.h"
#include "zentor_app/desktop_client.h"
#include "zentor_app/interrupted_install.h"
#include "zentor_app/update_checks.h"

int main(int argc, char** argv) {
  // Every line is written, whatever the environment asks for.
  common::SetLogLevel(common::kLogTrace);

  const common::ProgramLog log("zentor_app");

  // Every value of a secret is registered before the first line is written.
  const std::vector<std::string> arguments = zentor::ArgumentsForLog(argc, argv);
  for (size_t i = 0; i < arguments.size(); ++i) ZLOG_DEBUG << "argc_" << i << "=" << arguments[i];

  const bool complete = zentor::CompleteInterruptedInstall();
  // When the updater runs, it starts the launcher again once it is done.
  if (zentor::run_update_checks()) return 0;
  // Nothing starts from a half-installed program folder but the updater,
  // which puts it right or tells the user.
  if (complete) {
    zentor::StartDesktopClient();
  } else {
    zentor::RepairInterruptedInstall();
  }
  return 0;
}
