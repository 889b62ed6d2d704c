// Update: window construction, painting and dragging; the update flow it
// drives lies in update_flow.
#include "Update/update.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <optional>
#include <vector>

#include "Update/runupdater.h"
#include "Update/update_flow.h"
#include "common/logging.h"
#include "novaq/novaq.h"
#include "platform/files/files.h"
#include "platform/sync/mutex.h"
#include "platform/text/text.h"

namespace {

// Wait between the small update's copy and slot_timer, which starts the launcher when done is set
// and then closes the window.
constexpr int kFinishDelayMs = 1000;

// The window the download callback posts to. Set by the newest window,
// cleared when it goes or when the user closes it; the callback posts only
// while holding the lock, so a post never reaches a destroyed window.
platform::Mutex g_target_lock;
Update* g_target GUARDED_BY(g_target_lock) = nullptr;

// Replaces any earlier target without a check, so the newest window receives the events.
void SetTarget(Update* window) {
  platform::MutexLock hold(g_target_lock);
  g_target = window;
}

void ClearTarget(Update* window) {
  platform::MutexLock hold(g_target_lock);
  // Cleared only when this window is still the target, so an older window's destructor cannot
  // unset a newer one.
  if (g_target == window) g_target = nullptr;
}

}  // namespace

QEvent::Type CMyCustomEvent::Type() {
  // A function-local static, so registration runs once even when the first call comes from novaq's
  // thread.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType(kTypeNumber));
  return type;
}

CMyCustomEvent::CMyCustomEvent(const char* text, int32_t event_number, int32_t a, int32_t b)
    : QEvent(Type()), event_number(event_number), a(a), b(b) {
  msg[0] = '\0';
  // Only failure events keep their text, cut to fit msg; every other event carries "".
  if (event_number == UPDATE_EVENT_FAILED && text != nullptr) platform::CopyBounded(msg, text);
}

void UpdateDownloadCallback(int32_t event, int32_t a, int32_t b, const char* text) {
  // Built before the lock is taken; with no target it is deleted here, because Qt takes ownership
  // only of an event that is posted.
  auto* posted = new CMyCustomEvent(text, event, a, b);
  platform::MutexLock hold(g_target_lock);
  if (g_target == nullptr) {
    delete posted;
    return;
  }
  // postEvent may be called from any thread; the event reaches customEvent later, on the window's
  // thread.
  QCoreApplication::postEvent(g_target, posted, Qt::NormalEventPriority);
}

Update::Update(QWidget* parent) : QWidget(parent) {
  initUpdateResources();
  ui.setupUi(this);
  // Registered before setUpdateType can start a download, so no early event is dropped.
  SetTarget(this);
  setWindowFlags(Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  // close() then deletes the window, and the destroyed signal connected in RunUpdater quits the
  // application.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8("Tovira软件更新"));
  setWindowIcon(QIcon(QStringLiteral(":/Update/Resources/003.png")));
  connect(ui.close_btn, &QToolButton::clicked, this, &Update::onclick_close);
  ui.progressBar->hide();
  ZLOG_NAMED(common::kLogTrace, "Update::Update") << "update.exe start.";
}

// Taken under the lock, so a callback on novaq's thread either posted before this point or drops
// its event.
Update::~Update() { ClearTarget(this); }

// Queued, so close runs once the event loop is running, also when called from setUpdateType before
// app.exec().
void Update::endUpdater() { QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection); }

void Update::setUpdateType(const QStringList& list) {
  constexpr const char* kTag = "Update::setUpdateType";
  std::vector<std::string> args;
  for (const QString& arg : list) args.push_back(arg.toStdString());
  const update_flow::Request request = update_flow::ParseRequest(args);
  if (request.kind == update_flow::kLittle) {
    ZLOG_NAMED(common::kLogTrace, kTag) << "update little version=" << request.version;
    update_type = kLittle;
    hide();
    startUpdateLittle(QString::fromStdString(request.version));
    return;
  }
  if (request.kind == update_flow::kBig) {
    ZLOG_NAMED(common::kLogTrace, kTag) << "update big url=" << request.url
                                        << "， filesize=" << request.size;
    update_type = kBig;
    // Kept before startUpdateBig, which refuses the download when this is no digest.
    setup_digest = request.digest;
    show();
    startUpdateBig(QString::fromStdString(request.url), QString::fromStdString(request.size));
    return;
  }
  // Neither kind: the refusal is logged and the updater ends.
  ZLOG_NAMED(common::kLogTrace, kTag) << request.refusal;
  endUpdater();
}

void Update::startUpdateLittle(const QString& version) {
  const update_flow::CopyOutcome copy = update_flow::InstallReadyFiles(version.toStdString());
  // Either way the timer fires; after a failure done stays false, so updateSucceed starts nothing
  // and the window only closes.
  if (copy.failed) {
    QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromUtf8("软件更新出错，请重新下载安装。"),
                    QMessageBox::Ok);
    box.exec();
  } else {
    done = true;
    writeLocalVersion(version);
  }
  QTimer::singleShot(kFinishDelayMs, this, &Update::slot_timer);
}

bool Update::isDottedVersion(const QString& version) {
  return update_flow::IsDottedVersion(version.toStdString());
}

bool Update::writeLocalVersion(const QString& version) {
  return update_flow::WriteLocalVersion(version.toStdString());
}

std::string Update::getSetupFilePath() { return update_flow::SetupFilePath(); }

std::string Update::updateDatabasePath() { return update_flow::DatabasePath(); }

void Update::startUpdateBig(const QString& url, const QString& size) {
  const std::string path = getSetupFilePath();
  // "0" gives 0, an unknown size.
  if (!update_flow::ParseInstallerSize(size.toStdString(), &setup_size)) {
    // Without a size of its own the download could not be held to one.
    ZLOG_TRACE << "filesize is no positive number.";
    endUpdater();
    return;
  }
  setup_url = url.toLocal8Bit().toStdString();
  // Checked before any download, so a missing or malformed digest fetches nothing.
  if (!update_flow::IsInstallerDigest(setup_digest)) {
    refuseInstaller("no installer digest, nothing downloaded.");
    return;
  }
  // task_id is kept so onclick_close can stop this download.
  task_id = UpdateDownloadSetupFile(setup_url.c_str(), path.c_str(), setup_size, &UpdateDownloadCallback);
  ZLOG_TRACE << "taskid=" << task_id;
  ui.progressBar->show();
}

void Update::customEvent(QEvent* event) {
  // Foreign event types and every event after the user closed the window are ignored.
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
      // With a=2000 and b=150 the share is 7.5, so 7 is set when last_percent is 0; b=100 gives 5,
      // which is not above 5, and the bar stays.
      if (const std::optional<int> percent = update_flow::NextPercent(e->a, e->b, last_percent)) {
        ui.progressBar->setValue(*percent);
        last_percent = *percent;
      }
      break;
    }
    case UPDATE_EVENT_READY:
      ZLOG_NAMED(common::kLogTrace, kTag) << "connevent:evetntype=" << UPDATE_EVENT_READY;
      // On a mismatch refuseInstaller has posted a failure event; the break repaints and the
      // window stays open.
      if (!installerVerified()) break;
      // done must be set first, because updateSucceed does nothing without it.
      done = true;
      updateSucceed();
      close();
      return;
    case UPDATE_EVENT_FAILED:
      ZLOG_NAMED(common::kLogTrace, kTag) << "connevent:evetntype=" << UPDATE_EVENT_FAILED;
      status_text = QString::fromUtf8("更新过程出错,重新运行客户端进行更新!");
      ui.progressBar->hide();
      repaint();
      // Blocks in a nested event loop until dismissed; msg holds the failure text, or the URL when
      // refuseInstaller posted it.
      QMessageBox::about(nullptr, QStringLiteral("Error"), QString::fromLocal8Bit(e->msg));
      break;
    default:
      // Unknown event numbers return without a repaint.
      return;
  }
  repaint();
}

void Update::refuseInstaller(const char* why) {
  // Removed before the line that says so is written.
  platform::RemoveFile(getSetupFilePath());
  ZLOG_NAMED(common::kLogTrace, "Update::refuseInstaller") << why;
  // The refusal takes the path of a failed download: error text, message box,
  // bar hidden, the window waiting for the user.
  QCoreApplication::postEvent(this, new CMyCustomEvent(setup_url.c_str(), UPDATE_EVENT_FAILED, 0, 0));
}

bool Update::installerVerified() {
  // Also false for a digest that is none, so such an installer is never run.
  if (update_flow::InstallerMatchesDigest(getSetupFilePath(), setup_digest)) return true;
  refuseInstaller("installer digest does not match, removed.");
  return false;
}

void Update::updateSucceed() {
  if (!done) return;
  // update_type uses the same numbers as update_flow::Kind (0, 1, 2), so the cast keeps the kind.
  update_flow::FinishUpdate(static_cast<update_flow::Kind>(update_type), setup_size);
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
  // Stops only a download that was started and has not finished; the target is already cleared, so
  // late events are dropped.
  if (task_id != 0 && !done) UpdateStopDownload(task_id);
  close();
}

void Update::closeEvent(QCloseEvent* event) {
  ZLOG_NAMED(common::kLogTrace, "Update::closeEvent") << "closevent";
  QWidget::closeEvent(event);
}

// Press at global (500,300) with the window at (400,250) stores (100,50); a move to (600,320) puts
// the window at (500,270).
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
    // Without the bar the x moves one pixel left per character from 140: ten characters start at
    // 130, vertically centred.
    painter.drawText(140 - status_text.size(), height() / 2, status_text);
  }
}
