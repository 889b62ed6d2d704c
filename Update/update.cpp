// Update: window construction, painting and dragging, and the update flow.
#include "Update/update.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "Update/runupdater.h"
#include "common/data_folders.h"
#include "common/logging.h"
#include "common/update_texts.h"
#include "novaq/novaq.h"
#include "novaq/update_folders.h"
#include "platform/filecopy/filecopy.h"
#include "platform/files/files.h"
#include "platform/folders/folders.h"
#include "platform/ini/ini.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace {

constexpr int kFinishDelayMs = 1000;
constexpr const char* kSetupFileName = "tovira_setup.exe";
constexpr const char* kLauncherName = "zentor_app";

// The window the download callback posts to. Set by the newest window,
// cleared when it goes or when the user closes it; the callback posts only
// while holding the lock, so a post never reaches a destroyed window.
std::mutex g_target_lock;
Update* g_target = nullptr;

void SetTarget(Update* window) {
  std::lock_guard<std::mutex> guard(g_target_lock);
  g_target = window;
}

void ClearTarget(Update* window) {
  std::lock_guard<std::mutex> guard(g_target_lock);
  if (g_target == window) g_target = nullptr;
}

// novaq's file list: novaq offers no way to release it, so it stays held
// here for the life of the process.
const UpdateFileRecord* volatile g_file_list = nullptr;

// The size argument, by the installer offer's rule the launcher applied.
bool ParseSize(const QString& text, int64_t* size) {
  const std::string digits = text.toStdString();
  if (!common::IsInstallerSize(digits)) return false;
  *size = platform::ParseLeadingInt64(digits);
  return true;
}

}  // namespace

QEvent::Type CMyCustomEvent::Type() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

CMyCustomEvent::CMyCustomEvent(const char* text, int32_t event_number, int32_t a, int32_t b)
    : QEvent(Type()), event_number(event_number), a(a), b(b) {
  msg[0] = '\0';
  if (event_number == UPDATE_EVENT_FAILED && text != nullptr) platform::CopyBounded(msg, text);
}

void UpdateDownloadCallback(int32_t event, int32_t a, int32_t b, const char* text) {
  auto* posted = new CMyCustomEvent(text, event, a, b);
  std::lock_guard<std::mutex> guard(g_target_lock);
  if (g_target == nullptr) {
    delete posted;
    return;
  }
  QCoreApplication::postEvent(g_target, posted, Qt::NormalEventPriority);
}

Update::Update(QWidget* parent) : QWidget(parent) {
  initUpdateResources();
  ui.setupUi(this);
  SetTarget(this);
  setWindowFlags(Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8("Tovira软件更新"));
  setWindowIcon(QIcon(QStringLiteral(":/Update/Resources/003.png")));
  connect(ui.close_btn, &QToolButton::clicked, this, &Update::onclick_close);
  ui.progressBar->hide();
  ZLOG_NAMED(common::kLogTrace, "Update::Update") << "update.exe start.";
}

Update::~Update() { ClearTarget(this); }

void Update::endUpdater() { QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection); }

void Update::setUpdateType(const QStringList& list) {
  constexpr const char* kTag = "Update::setUpdateType";
  if (list.isEmpty()) {
    ZLOG_NAMED(common::kLogTrace, kTag) << "cmdlist empty.";
    endUpdater();
    return;
  }
  const QString& verb = list.at(0);
  if (verb == QLatin1String("update_little_version")) {
    if (list.size() < 2) {
      ZLOG_NAMED(common::kLogTrace, kTag) << "cmdlist size < 2.";
      endUpdater();
      return;
    }
    const QString& version = list.at(1);
    ZLOG_NAMED(common::kLogTrace, kTag) << "update little version=" << version.toLocal8Bit().constData();
    // The version goes into ver.ini as it stands: only a dotted version is
    // taken, so nothing else can ever be recorded as installed.
    if (!isDottedVersion(version)) {
      ZLOG_NAMED(common::kLogTrace, kTag) << "version is no dotted version.";
      endUpdater();
      return;
    }
    update_type = kLittle;
    hide();
    startUpdateLittle(version);
    return;
  }
  if (verb == QLatin1String("update_big_version")) {
    if (list.size() < 3) {
      ZLOG_NAMED(common::kLogTrace, kTag) << "cmdlist size < 3";
      endUpdater();
      return;
    }
    const QString& url = list.at(1);
    const QString& size = list.at(2);
    ZLOG_NAMED(common::kLogTrace, kTag) << "update big url=" << url.toLocal8Bit().constData()
                                        << "， filesize=" << size.toLocal8Bit().constData();
    update_type = kBig;
    show();
    startUpdateBig(url, size);
    return;
  }
  ZLOG_NAMED(common::kLogTrace, kTag) << "unknown command " << verb.toLocal8Bit().constData();
  endUpdater();
}

void Update::startUpdateLittle(const QString& version) {
  constexpr const char* kTag = "Update::startUpdateLittle";
  int32_t count = 0;
  const UpdateFileRecord* records = UpdateGetFileList(&count);
  g_file_list = records;
  // Both sides speak the 8-bit code page: the records' texts go on unchanged.
  std::vector<std::string> items;
  for (int32_t i = 0; records != nullptr && i < count; ++i) {
    const UpdateFileRecord& r = records[i];
    std::string item(r.local_path, strnlen(r.local_path, sizeof r.local_path));
    item += '*';
    item.append(r.dest, strnlen(r.dest, sizeof r.dest));
    item += '*';
    item += r.need_regist != 0 ? "true" : "false";
    items.push_back(std::move(item));
  }
  bool failed = false;
  if (!items.empty()) {
    for (const std::string& item : items) ZLOG_NAMED(common::kLogTrace, kTag) << item;
    char out[platform::kStartCopyOutSize] = {};
    const int result = platform::StartCopy(&items, out);
    ZLOG_NAMED(common::kLogTrace, kTag) << "startcopy result=" << result << ' ' << out;
    if (result == platform::kStartCopyFailed) {
      failed = true;
      QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromUtf8("软件更新出错，请重新下载安装。"),
                      QMessageBox::Ok);
      box.exec();
    }
  }
  if (!failed) {
    done = true;
    writeLocalVersion(version);
  }
  QTimer::singleShot(kFinishDelayMs, this, &Update::slot_timer);
}

bool Update::isDottedVersion(const QString& version) {
  return common::IsDottedVersion(version.toStdString(), sizeof(UpdateFileRecord{}.ver) - 1);
}

bool Update::writeLocalVersion(const QString& version) {
  if (!isDottedVersion(version)) return false;
  const std::string path = platform::ProgramDir() + "config/ver.ini";
  return platform::WriteProfileString("version", "version", version.toStdString(), path);
}

std::string Update::getSetupFilePath() {
  const std::string folder = std::string(common::GetDataDir()) + "update";
  if (!platform::IsDirectory(folder)) platform::MakeDir(folder);
  return folder + "/" + kSetupFileName;
}

std::string Update::updateDatabasePath() { return novaq::UpdateDatabasePath(); }

void Update::startUpdateBig(const QString& url, const QString& size) {
  const std::string path = getSetupFilePath();
  if (!ParseSize(size, &setup_size)) {
    // Without a size of its own the download could not be held to one.
    ZLOG_TRACE << "filesize is no positive number.";
    endUpdater();
    return;
  }
  task_id = UpdateDownloadSetupFile(url.toLocal8Bit().constData(), path.c_str(), setup_size,
                                    &UpdateDownloadCallback);
  ZLOG_TRACE << "taskid=" << task_id;
  ui.progressBar->show();
}

void Update::customEvent(QEvent* event) {
  if (event->type() != CMyCustomEvent::Type() || closing) return;
  constexpr const char* kTag = "Update::customEvent";
  const auto* e = static_cast<const CMyCustomEvent*>(event);
  switch (e->event_number) {
    case UPDATE_EVENT_FILE_START:
      ZLOG_NAMED(common::kLogTrace, kTag) << "connevent:evetntype=" << UPDATE_EVENT_FILE_START;
      status_text = QString::fromUtf8("更新下载中，请勿关闭该窗口。");
      ui.progressBar->show();
      ui.progressBar->setValue(0);
      break;
    case UPDATE_EVENT_PROGRESS: {
      ZLOG_NAMED(common::kLogTrace, kTag) << "connevent:evetntype=" << UPDATE_EVENT_PROGRESS;
      status_text = QString::fromUtf8("更新下载中，请勿关闭该窗口。");
      // No expected size, no share of it.
      if (e->a <= 0) break;
      const double share = static_cast<double>(e->b) / static_cast<double>(e->a) * 100.0;
      const int percent = static_cast<int>(std::clamp(share, 0.0, 100.0));
      if (percent - last_percent >= 1 && percent > 5) {
        ui.progressBar->setValue(percent);
        last_percent = percent;
      }
      break;
    }
    case UPDATE_EVENT_READY:
      ZLOG_NAMED(common::kLogTrace, kTag) << "connevent:evetntype=" << UPDATE_EVENT_READY;
      done = true;
      updateSucceed();
      close();
      return;
    case UPDATE_EVENT_FAILED:
      ZLOG_NAMED(common::kLogTrace, kTag) << "connevent:evetntype=" << UPDATE_EVENT_FAILED;
      status_text = QString::fromUtf8("更新过程出错,重新运行客户端进行更新!");
      ui.progressBar->hide();
      repaint();
      QMessageBox::about(nullptr, QStringLiteral("Error"), QString::fromLocal8Bit(e->msg));
      break;
    default:
      return;
  }
  repaint();
}

void Update::updateSucceed() {
  if (!done) return;
  const std::string database = updateDatabasePath();
  if (!database.empty()) platform::RemoveFile(database);
  if (update_type == kBig) {
    startInstaller();
  } else if (update_type == kLittle) {
    startLauncher();
  }
}

// The installer is run only when novaq reported it whole: it has exactly the
// size the launcher was told. It is started as a program of its own, without
// a shell, and only its owner may run it.
void Update::startInstaller() {
  constexpr const char* kTag = "Update::updateSucceed";
  ZLOG_NAMED(common::kLogTrace, kTag) << "closeevent start setup";
  const std::string path = getSetupFilePath();
  const auto size = platform::FileSize(path);
  if (!size || static_cast<int64_t>(*size) != setup_size) {
    ZLOG_NAMED(common::kLogTrace, kTag) << "start setup failed.returnvalue:" << 0 << " size "
                                        << (size ? static_cast<long long>(*size) : -1LL) << " expected "
                                        << static_cast<long long>(setup_size);
    return;
  }
  if (chmod(path.c_str(), 0700) != 0 || !platform::SpawnDetached(path)) {
    ZLOG_NAMED(common::kLogTrace, kTag) << "start setup failed.returnvalue:" << 0;
  }
}

void Update::startLauncher() {
  constexpr const char* kTag = "Update::updateSucceed";
  ZLOG_NAMED(common::kLogTrace, kTag) << "closeevent start client";
  const std::string path = platform::ProgramDir() + kLauncherName;
  if (!platform::SpawnDetached(path)) {
    ZLOG_NAMED(common::kLogTrace, kTag) << "start client failed.returnvalue:" << 0;
  }
}

void Update::slot_timer() {
  updateSucceed();
  close();
}

void Update::onclick_close() {
  ZLOG_NAMED(common::kLogTrace, "Update::onclick_close") << "onclick close.";
  // Events still coming from the stopped download have nobody to inform.
  closing = true;
  ClearTarget(this);
  if (task_id != 0 && !done) UpdateStopDownload(task_id);
  close();
}

void Update::closeEvent(QCloseEvent* event) {
  ZLOG_NAMED(common::kLogTrace, "Update::closeEvent") << "closevent";
  QWidget::closeEvent(event);
}

void Update::mousePressEvent(QMouseEvent* event) { drag_offset = event->globalPos() - pos(); }

void Update::mouseMoveEvent(QMouseEvent* event) { move(event->globalPos() - drag_offset); }

void Update::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, QPixmap(QStringLiteral(":/Update/Resources/UpdateUI.png")));
  QFont font = this->font();
  font.setBold(true);
  painter.setFont(font);
  if (ui.progressBar->isVisible()) {
    painter.drawText(70, 80, status_text);
  } else {
    painter.drawText(140 - status_text.size(), height() / 2, status_text);
  }
}
