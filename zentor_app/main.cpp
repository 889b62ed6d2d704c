// zentor_app: the launcher. Starts the updater when a newer version is
// offered or ready, else the desktop client; exits with 0 either way.
#include <cstring>

#include "common/logging.h"
#include "common/program_log.h"
#include "common/secret_mask.h"
#include "zentor_app/app_config.h"
#include "zentor_app/desktop_client.h"
#include "zentor_app/interrupted_install.h"
#include "zentor_app/update_checks.h"

int main(int argc, char** argv) {
  // Every line is written, whatever the environment asks for.
  common::SetLogLevel(common::kLogTrace);

  const common::ProgramLog log("zentor_app");

  // Every line passes the masker; a value given as the argument after a
  // secret's option ("--token X") has no name of its own there.
  for (int i = 0; i < argc; ++i) {
    const bool secret = i > 0 && common::IsSecretOption(argv[i - 1]);
    if (secret)
      ZLOG_DEBUG << "argc_" << i << "=" << common::MaskedValue(std::strlen(argv[i]));
    else
      ZLOG_DEBUG << "argc_" << i << "=" << argv[i];
  }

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
