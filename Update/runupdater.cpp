// Start-up of the updater: log file, single instance, arguments, window.
#include "Update/runupdater.h"

#include <QObject>
#include <QStringList>
#include <string>

#include "RecordCourseTool/singleapplication.h"
#include "Update/ready_set_install.h"
#include "Update/update.h"
#include "common/data_folders.h"
#include "common/logging.h"
#include "common/process_utils.h"
#include "novaq/novaq.h"

const char* GetAppDataDir() { return common::GetDataDir(common::kDataDirName); }

bool CreateSingleInstanceMutex() {
  return common::AcquireInstanceMutex(kUpdateMutexName) != common::InstanceMutex::kHeldElsewhere;
}

int RunUpdater(int argc, char** argv) {
  const bool first_by_lock = CreateSingleInstanceMutex();
  SingleApplication app(argc, argv, QString::fromLatin1(kUpdateSignalKey), !first_by_lock);
  if (!first_by_lock || app.isRunning()) return 0;
  // An install a kill interrupted is completed before anything else.
  update_flow::CompleteInterruptedInstall();

  QStringList list;
  for (int i = 1; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);

  // The window deletes itself when closed, which ends the updater.
  auto* window = new Update();
  QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  window->setUpdateType(list);
  app.exec();
  // However the window went, no installer download outlives the updater.
  UpdateStopDownload(0);
  common::ReleaseInstanceMutex();
  return 0;
}
