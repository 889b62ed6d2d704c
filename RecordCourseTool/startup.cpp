// Start-up steps of Selvane and the application body.
#include "RecordCourseTool/startup.h"

#include <QObject>
#include <cstring>
#include <memory>
#include <string>

#include "RecordCourseTool/recordcoursetool.h"
#include "RecordCourseTool/singleapplication.h"
#include "common/data_folders.h"
#include "common/logging.h"
#include "common/process_utils.h"
#include "platform/crashreport/crashreport.h"

namespace {

// Handed to the crash reporter as its callback; it ignores its argument and returns 1 for every
// crash.
int CrashCallback(void*) { return 1; }

}  // namespace

const char* getDataFolderPath() { return common::GetDataDir(common::kDataDirName); }

bool createSingleInstanceMutex() {
  // Only kHeldElsewhere counts as another instance; any other result, including a lock that could
  // not be had at all, lets this process go on as the first.
  return common::AcquireInstanceMutex(kSingleInstanceName) != common::InstanceMutex::kHeldElsewhere;
}

void installCrashReport() {
  // Static, so the pointer handed over as save_path below stays valid after this function returns;
  // it is built once, on the first call.
  static const std::string reportFolder = std::string(getDataFolderPath()) + "CrashRpt/";
  platform::CrashReportInstallInfo info{};
  // The structure carries its own size, set before any other field.
  info.size = sizeof info;
  info.application_name = "错误报告";
  info.application_version = "1.0.0";
  info.email_subject = "错误报告 v.1.0.0";
  info.url = "http://localhost/crashrpt.php";
  info.crash_callback = CrashCallback;
  info.priorities[platform::kCrashTransportHttp] = 3;
  info.priorities[platform::kCrashTransportSmtp] = 2;
  info.priorities[platform::kCrashTransportMapi] = 1;
  info.save_path = reportFolder.c_str();
  platform::InstallCrashReporter(info);
}

int runApplication(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::strstr(argv[i], kRecordCourseKeyword) != nullptr) {
      // The one kind of recording this program makes; nothing to switch.
    }
  }
  // Taken before the application exists: a false result makes SingleApplication attach to the
  // block only, without touching the key's lock.
  const bool firstByLock = createSingleInstanceMutex();
  auto app = std::make_unique<SingleApplication>(argc, argv, QString::fromLatin1(kSignalKey),
                                                 !firstByLock);
  // Either test can find a running instance, the mutex or the block check inside
  // SingleApplication; the message asks that instance to show its window, and this process ends.
  if (!firstByLock || app->isRunning()) {
    app->sendMessage(QStringLiteral("show_client"));
    return 0;
  }
  // The window deletes itself when closed.
  auto* window = new ClsRecordCourseTool();
  QObject::connect(app.get(), &SingleApplication::messageAvailable, window,
                   &ClsRecordCourseTool::slot_messageAvailable);
  app->exec();
  // Released only after the event loop ends, so a start at any time during the run finds the mutex
  // held.
  common::ReleaseInstanceMutex();
  return 0;
}
