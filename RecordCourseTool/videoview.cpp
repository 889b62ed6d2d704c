// ClsVideoView: the review window's preview page, saving and publishing,
// and its trim page with the cut and join workers.
#include "RecordCourseTool/videoview.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "RecordCourseTool/mymessagebox.h"
#include "RecordCourseTool/netstate.h"
#include "RecordCourseTool/recordcoursetool.h"
#include "RecordCourseTool/windowmessage.h"
#include "common/data_folders.h"
#include "common/logging.h"
#include "platform/crash/crash.h"
#include "platform/files/files.h"
#include "platform/folders/folders.h"
#include "platform/videoedit/videoedit.h"

namespace {

// Texts of the notice boxes, kept as UTF-8 and turned into QString by ShowBox with
// QString::fromUtf8.
const char kNoNetworkText[] = "网络连接错误，请检查您的网络。";
const char kNoSpaceText[] = "磁盘剩余空间不足。";
const char kBadSelectionText[] = "时间选择有误，请重新选择!";
// A cut or join that wrote nothing usable.
const char kEditFailedText[] = "视频处理失败，请重试。";
// A copy that could not be written, or onto the lesson itself.
const char kSaveFailedText[] = "保存失败，请重新选择保存位置。";
const char kBusyText[] = "视频处理中...";
const char kSaveText[] = "保存";

// How long the trim page's player runs before pauseplay pauses it, so that a first picture is on
// screen.
constexpr int kPausePlayDelayMs = 200;
// Size of the restored window; onclick_restorebtn centres it on the primary screen's available
// area.
constexpr int kRestoreWidth = 500;
constexpr int kRestoreHeight = 440;
// The time label travels under the slider.
constexpr int kTimeLabelY = 360;
// Pixels over which the time label moves: at position 0 its x is 28, at the slider's maximum 428;
// with a maximum of 60000 ms, a position of 30000 gives 0.5 * 400 + 28 = 228.
constexpr float kTimeLabelTrack = 400.0f;
constexpr int kTimeLabelX0 = 28;

// The copy hook used outside tests: platform::CopyVideo with the stop flag, logging the status
// message on failure and returning whether the status is ok.
bool RealCopy(const std::string& from, const std::string& to, const std::atomic<bool>* stop) {
  const platform::Status status = platform::CopyVideo(from.c_str(), to.c_str(), stop);
  if (!status.ok()) ZLOG_ERROR << "copy failed: " << status.message();
  return status.ok();
}

ClsVideoView::Hooks RealHooks() { return {platform::FreeDiskSpace, RealCopy}; }

// One Hooks set for the process, built from RealHooks on first use; HooksForTesting passes this
// same object to ScopedHooks.
ClsVideoView::Hooks& TheHooks() {
  static ClsVideoView::Hooks hooks = RealHooks();
  return hooks;
}

// Seconds as "%.2d:%.2d:%.2d" of the clock time 00:00:00 plus them.
std::string TimeText(int seconds) {
  const int day = 24 * 3600;
  // The count wraps into one day, negative values onto the day before: -5 gives 86395, shown as
  // 23:59:55, and 90000 gives 3600, shown as 01:00:00.
  int s = seconds % day;
  if (s < 0) s += day;
  char text[50];
  // %.2d pads each field to at least two digits, so 65 seconds gives 00:01:05.
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", s / 3600, s % 3600 / 60, s % 60);
  return text;
}

// The horizontal centre of a widget in its parent's coordinates; the handle positions and the
// selection times are all measured from it.
int CentreOf(const QWidget* w) { return w->x() + w->width() / 2; }

void ShowBox(const char* text) {
  // Modal: the caller goes on only after the box is dismissed.
  MyMessageBox box(MyMessageBox::TYPE_NOTICE, QString::fromUtf8(text));
  box.exec();
}

// Every path handed to the platform calls, to SameFile and to the log goes through this local
// 8-bit form.
std::string Local8(const QString& text) { return text.toLocal8Bit().toStdString(); }

// The folder whose free space is asked for: "/a/b.mp4" gives "/a", "/b.mp4" gives "/", and a bare
// "b.mp4" gives ".".
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Device and inode are compared, so two spellings of one file or a link to it still match; when
// either stat fails, for instance because the destination does not exist yet, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Runs a worker's job inside the crash guard; a job that throws counts as
// failed.
void RunJob(const char* name, intptr_t window, unsigned msgid, const std::function<bool()>& job) {
  bool ok = false;
  // A job that RunGuarded reports as not finished counts as failed even if it had already set ok.
  if (!platform::RunGuarded(name, common::GetDebugLogsDir(), [&] { ok = job(); })) ok = false;
  // Posted whatever the outcome, with wparam 0 for success and 1 for failure; customEvent turns a
  // nonzero wparam into the failed flag of handleMessage.
  PostWindowMessage(window, static_cast<int>(msgid), ok ? 0 : 1, 0);
}

}  // namespace

int EditVideoThreadProc(const EditVideoTask* task, const std::atomic<bool>* stop) {
  // A null task posts nothing; the return value is 0 on every path.
  if (task == nullptr) return 0;
  RunJob("videoedit", task->window, task->msgid, [&] {
    // cutstart and cutlen are "HH:MM:SS" texts made by TimeText in startCut.
    const platform::Status status =
        platform::EditVideo(task->videopath.c_str(), task->cutstart.c_str(), task->cutlen.c_str(),
                            task->outfilepath.c_str(), stop);
    if (!status.ok()) ZLOG_ERROR << "cut failed: " << status.message();
    return status.ok();
  });
  return 0;
}

int CombineVideoThreadProc(const CombineVideoTask* task, const std::atomic<bool>* stop) {
  if (task == nullptr) return 0;
  RunJob("combinevideo", task->window, task->msgid, [&] {
    // Joins first and then second into outfilepath; a raised stop flag is passed on to the join.
    const platform::Status status = platform::combineVideo(
        task->first.c_str(), task->second.c_str(), task->outfilepath.c_str(), stop);
    if (!status.ok()) ZLOG_ERROR << "join failed: " << status.message();
    return status.ok();
  });
  return 0;
}

int MP4GetTimeDuration(const char* path) {
  // The result is used as whole seconds throughout this file; editComplete takes 0 or less as a
  // video without a usable duration.
  const int seconds = platform::getDuiation(path);
  ZLOG_DEBUG << "MP4GetTimeDuration=" << seconds;
  return seconds;
}

ClsVideoView::HooksForTesting::HooksForTesting() : ScopedHooks(TheHooks(), RealHooks()) {}

ClsVideoView::ClsVideoView(ClsRecordCourseTool* mainwnd, const QString& videopath, QWidget* parent)
    : QWidget(parent), videopath(videopath), mainwnd(mainwnd) {
  ui.setupUi(this);
  // Registered before any worker can start, so every result a worker posts has a window id to go
  // to.
  m_windowId = RegisterMessageWindow(this);
  initWindow();
  resetPreview();
  videolen = MP4GetTimeDuration(Local8(videopath).c_str());
  ZLOG_DEBUG << "file view path=" << Local8(videopath);
}

// The id is dropped first, then the stop flag is raised and the worker joined: the thread holds a
// pointer to m_stop and must end before that member goes.
ClsVideoView::~ClsVideoView() {
  UnregisterMessageWindow(m_windowId);
  m_stop.store(true);
  if (m_worker.joinable()) m_worker.join();
}

void ClsVideoView::initWindow() {
  setMouseTracking(true);
  // Frameless, kept above other windows once (no timer keeps it there).
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowOpacity(1.0);
  setObjectName(QStringLiteral("ClsVideoView"));
  setWindowTitle(QString::fromUtf8("预览"));
  setWindowIcon(QIcon(QStringLiteral(":/Resources/logo_tamr_128.png")));
  setStyleSheet(QStringLiteral("#ClsVideoView{border-image:url(:/Resources/bj.png)}"));
  bgpixmap.load(QStringLiteral(":/Resources/bj.png"));

  QWidget* view = ui.viewwidget;
  // The play button sits in the middle of the preview area.
  ui.playbtn->move(view->x() + (view->width() - ui.playbtn->width()) / 2,
                   view->y() + (view->height() - ui.playbtn->height()) / 2);

  // Two players: this one serves the preview page, player_edit the trim page, each drawing into
  // its own VideoOutput that a layout stretches over its view widget.
  player = new VideoPlayer(this);
  player->setObjectName(QStringLiteral("player"));
  auto* layout = new QVBoxLayout(ui.viewwidget);
  output = new VideoOutput(ui.viewwidget);
  output->setObjectName(QStringLiteral("output"));
  player->setRenderer(output);
  layout->addWidget(output);

  player_edit = new VideoPlayer(this);
  player_edit->setObjectName(QStringLiteral("player_edit"));
  auto* layoutEdit = new QVBoxLayout(ui.viewwidget_videoedit);
  output_edit = new VideoOutput(ui.viewwidget_videoedit);
  output_edit->setObjectName(QStringLiteral("output_edit"));
  player_edit->setRenderer(output_edit);
  layoutEdit->addWidget(output_edit);

  // Transparent buttons on the bottom bar: the Windows style leaves their
  // ground to the bar, as the style sheets mean; Fusion would fill it black.
  if (QStyle* flat = QStyleFactory::create(QStringLiteral("Windows"))) {
    // Parented to the window, so the style is deleted with it.
    flat->setParent(this);
    for (QWidget* w :
         {static_cast<QWidget*>(ui.saveandreleasebtn), static_cast<QWidget*>(ui.savebtn),
          static_cast<QWidget*>(ui.cancelbtn), static_cast<QWidget*>(ui.videoedit)}) {
      w->setStyle(flat);
    }
  }

  ui.playbtn->raise();
  // The trim page's save button lies on its bottom band, the selection bar
  // on the track picture and the handles above both; creation order alone
  // would bury the first two.
  ui.savebtn_videoedit->raise();
  ui.silderbackground2->raise();
  ui.silderbackground2_left->raise();
  ui.silderbackground2_right->raise();
  ui.silder_left->raise();
  ui.silder_right->raise();

  // sliderMoved fires only when the user drags, so the values that positionChanged sets on the
  // slider never seek the player back.
  connect(ui.horizontalSlider, &QSlider::sliderMoved, this, &ClsVideoView::setPosition);
  connect(player, &VideoPlayer::mediaStatusChanged, this, &ClsVideoView::mediaStateChanged);
  connect(player, &VideoPlayer::positionChanged, this, &ClsVideoView::positionChanged);
  connect(player, &VideoPlayer::durationChanged, this, &ClsVideoView::durationChanged);
  connect(player, &VideoPlayer::currentRepeatChanged, this, &ClsVideoView::currentrepeatChanged);
  connect(player, &VideoPlayer::repeatChanged, this, &ClsVideoView::repeatChanged);
  connect(ui.playbtn, &QPushButton::clicked, this, &ClsVideoView::onclick_playbtn);
  connect(ui.saveandreleasebtn, &QToolButton::clicked, this, &ClsVideoView::onclick_saveandrelease);
  connect(ui.savebtn, &QToolButton::clicked, this, &ClsVideoView::onclick_save);
  connect(ui.cancelbtn, &QToolButton::clicked, this, &ClsVideoView::onclick_cancel);
  if (mainwnd != nullptr) {
    // Direct, because filesave carries a const char* into a string that lives only for the emit; a
    // queued call would read it after it is gone.
    connect(this, &ClsVideoView::filesave, mainwnd, &ClsRecordCourseTool::slot_CompleteRecord,
            Qt::DirectConnection);
    // The main window's close closes this window too.
    connect(mainwnd, &ClsRecordCourseTool::signal_main_close, this, &ClsVideoView::slot_main_close);
  }
  connect(ui.closebtn, &QToolButton::clicked, this, &ClsVideoView::onclick_cancel);
  connect(ui.closebtn_videoedit, &QToolButton::clicked, this, &ClsVideoView::onclick_cancel);
  connect(ui.videoedit, &QToolButton::clicked, this, &ClsVideoView::onclick_videoedit);
  connect(ui.savebtn_videoedit, &QToolButton::clicked, this, &ClsVideoView::onclick_saveeditvideo);
  connect(ui.restorbtn, &QToolButton::clicked, this, &ClsVideoView::onclick_restorebtn);
  connect(ui.maxsizebtn, &QToolButton::clicked, this, &ClsVideoView::onclick_maxbtn);
  connect(ui.checkBox, &QCheckBox::stateChanged, this, &ClsVideoView::slot_checkstatechanged);

  ui.framewidget->show();
  ui.videoeditwidget->hide();
  // The filter follows presses and releases on both handles and the slider, setting the flags that
  // mouseMoveEvent reads.
  ui.silder_left->installEventFilter(this);
  ui.silder_right->installEventFilter(this);
  ui.horizontalSlider->installEventFilter(this);
  ui.silderbackground2->hide();
  ui.silderbackground2_left->hide();
  ui.silderbackground2_right->hide();
  ui.restorbtn->hide();
  // Enabled only once playback starts in onclick_playbtn, and disabled again at the end of the
  // media.
  ui.horizontalSlider->setEnabled(false);
}

void ClsVideoView::resetPreview() {
  ui.playbtn->show();
  ui.horizontalSlider->setValue(0);
  // This range holds until the player reports its duration, which durationChanged then puts in its
  // place.
  ui.horizontalSlider->setRange(0, videolen);
  setTimeLable(0);
}

// ---- Preview ----

void ClsVideoView::onclick_playbtn() {
  ui.playbtn->hide();
  // setFile skips a file that is already open; after a trim videopath names the new file, which is
  // opened then.
  player->setFile(videopath);
  player->play();
  ui.horizontalSlider->setEnabled(true);
}

void ClsVideoView::durationChanged(qint64 duration) {
  ZLOG_DEBUG << "durationChanged=" << duration;
  ui.horizontalSlider->setRange(0, static_cast<int>(duration));
}

void ClsVideoView::positionChanged(qint64 position) {
  ZLOG_DEBUG << "positionChanged=" << position << "videolen=" << videolen;
  ui.horizontalSlider->setValue(static_cast<int>(position));
  setTimeLable(static_cast<int>(position));
}

void ClsVideoView::mediaStateChanged(VideoPlayer::MediaStatus state) {
  ZLOG_DEBUG << "mediaStateChanged=" << static_cast<int>(state);
  // After a cancel the closing window is left as it is; otherwise the end of the media restores
  // the look it had before playing.
  if (isclosing || state != VideoPlayer::EndOfMedia) return;
  setTimeLable(0);
  ui.playbtn->show();
  ui.horizontalSlider->setSliderPosition(0);
  ui.horizontalSlider->setEnabled(false);
}

void ClsVideoView::repeatChanged(int repeat) { ZLOG_DEBUG << "repeate changed=" << repeat; }

void ClsVideoView::currentrepeatChanged(int repeat) {
  ZLOG_DEBUG << "current repeate changed=" << repeat;
}

void ClsVideoView::setPosition(int ms) {
  ZLOG_DEBUG << "setpostion=" << ms;
  const int seconds = ms / 1000;
  // videolen is in whole seconds: with 60, a drag to 58000 ms seeks there, while 59500 ms (59
  // seconds, only one short) takes the ending branch below; a drag to 0 seeks to 1000 ms.
  if (videolen - seconds > 1) {
    qint64 target = ms;
    if (target <= 0) target = 1000;
    if (target > static_cast<qint64>(videolen) * 1000)
      target = static_cast<qint64>(videolen) * 1000;
    player->setPosition(target);
    setTimeLable(static_cast<int>(target));
    return;
  }
  // Within the last second: the preview ends instead of seeking there.
  setTimeLable(0);
  ui.playbtn->show();
  player->stop();
  ui.horizontalSlider->setSliderPosition(0);
  ui.horizontalSlider->setEnabled(false);
}

void ClsVideoView::setTimeLable(int ms) {
  // Rounded to the nearest second: 1499 ms shows 00:00:01 and 1500 ms shows 00:00:02.
  const int seconds = static_cast<int>(ms / 1000.0 + 0.5);
  auto part = [](int n) {
    return n > 9 ? QString::number(n) : QStringLiteral("0") + QString::number(n);
  };
  ui.label_time->setText(
      QStringLiteral("%1:%2:%3")
          .arg(part(seconds / 3600), part(seconds % 3600 / 60), part(seconds % 60)));
  // Before any duration is known the slider has no length: the label stays
  // at the start.
  const int maximum = ui.horizontalSlider->maximum();
  const int x = maximum > 0 ? static_cast<int>(static_cast<float>(ms) /
                                                   static_cast<float>(maximum) * kTimeLabelTrack +
                                               kTimeLabelX0)
                            : kTimeLabelX0;
  ui.label_time->move(x, kTimeLabelY);
}

// ---- Saving ----

bool ClsVideoView::checkDiskFreeSpace(const std::string& path) {
  const std::optional<std::uint64_t> free = TheHooks().freeSpace(ParentFolder(path));
  // A free space the hook cannot tell (nullopt) lets the save go on; only a known shortfall under
  // kMinLessonFreeBytes refuses it.
  return !free || *free >= kMinLessonFreeBytes;
}

std::optional<std::string> ClsVideoView::chooseSaveName(const char* logText) {
  // The dialog starts in the desktop folder, else the Documents folder, else the current folder
  // when the chosen one does not exist.
  QString folder = QString::fromStdString(platform::DesktopDir());
  if (folder.isEmpty()) folder = QString::fromLocal8Bit(common::GetDocumentsDir());
  if (!QDir(folder).exists()) folder = QDir::currentPath();

  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QStringLiteral("*.mp4"));
  dialog.setDirectory(folder);
  dialog.setDefaultSuffix(QStringLiteral("mp4"));
  // A cancelled dialog, or one that selected nothing, writes nothing and shows no box.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  QString name = dialog.selectedFiles().first();
  if (name.isEmpty()) return std::nullopt;
  // The free space is checked before the suffix is added; both names lie in the same folder.
  if (!checkDiskFreeSpace(Local8(name))) {
    ShowBox(kNoSpaceText);
    return std::nullopt;
  }
  // A name typed without any suffix gets ".mp4": "lesson" becomes "lesson.mp4".
  if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".mp4");
  ZLOG_DEBUG << logText << Local8(name);
  return Local8(name);
}

void ClsVideoView::writeCopy(const std::string& dest, bool publish) {
  const std::string source = Local8(videopath);
  // The lesson itself is never the copy: saving onto it would leave the
  // user nothing else, and a failed write would lose it.
  if (SameFile(source, dest)) {
    ZLOG_ERROR << "copy failed: " << source << " -> " << dest;
    ShowBox(kSaveFailedText);
    return;
  }
  // Kept for copyDone, because the worker reports only success or failure.
  savepath = dest;
  savepublish = publish;
  // Both save buttons and the trim button stay disabled until copyDone, so no second copy or trim
  // starts alongside.
  setSaveBusy(true);
  // The window id, both paths and the copy hook are captured by value, so a later hook swap or a
  // new videopath does not touch a running copy; m_stop outlives the thread since the destructor
  // joins it.
  startWorker([window = m_windowId, source, dest, copy = TheHooks().copy, stop = &m_stop] {
    RunJob("copyvideo", window, WM_SAVE_COPY_DONE, [&] { return copy(source, dest, stop); });
  });
}

void ClsVideoView::copyDone(bool failed) {
  setSaveBusy(false);
  if (failed) {
    ZLOG_ERROR << "copy failed: " << Local8(videopath) << " -> " << savepath;
    ShowBox(kSaveFailedText);
    return;
  }
  // Local copies keep the pointer handed out by the emit valid during the whole direct call.
  const std::string dest = savepath;
  const bool publish = savepublish;
  emit filesave(dest.c_str(), publish);
  // Publishing: the window stays until the main window has handed the copy
  // over.
  if (!publish) close();
}

void ClsVideoView::setSaveBusy(bool busy) {
  for (QWidget* w : {static_cast<QWidget*>(ui.saveandreleasebtn), static_cast<QWidget*>(ui.savebtn),
                     static_cast<QWidget*>(ui.videoedit)}) {
    w->setEnabled(!busy);
  }
}

void ClsVideoView::onclick_save() {
  const std::optional<std::string> dest = chooseSaveName("only save path=");
  if (dest) writeCopy(*dest, false);
}

void ClsVideoView::onclick_saveandrelease() {
  // Publishing needs the network, so it is checked before the dialog opens.
  if (!netstate::IsConnected()) {
    ShowBox(kNoNetworkText);
    return;
  }
  const std::optional<std::string> dest = chooseSaveName("saveandrelease path=");
  if (dest) writeCopy(*dest, true);
}

void ClsVideoView::onclick_cancel() {
  ZLOG_DEBUG << "onclick_cancel.";
  // Set first, so that stopping the players below does not run the end-of-media handling on the
  // closing window.
  isclosing = true;
  if (player->isPlaying() || player->isPaused()) player->stop();
  if (player_edit->isPlaying() || player_edit->isPaused()) player_edit->stop();
  // An empty path with publish false goes to the main window's slot before the window closes.
  emit filesave("", false);
  ZLOG_DEBUG << "onclick_cancel end.";
  close();
}

void ClsVideoView::slot_main_close() { close(); }

// ---- Window ----

void ClsVideoView::mousePressEvent(QMouseEvent* event) {
  raise();
  if (event->button() == Qt::LeftButton) ismousepress = true;
  // Only a left press on a window that is not maximised starts m_drag.
  if (ismousepress && !ismaxsize) m_drag.press(this, event);
}

void ClsVideoView::mouseReleaseEvent(QMouseEvent*) {
  ismousepress = false;
  m_drag.release();
}

void ClsVideoView::mouseMoveEvent(QMouseEvent* event) {
  // While m_drag is following, each move goes to it; otherwise a held button with a trim handle
  // pressed moves that handle to the pointer, in window coordinates.
  if (m_drag.dragging()) {
    m_drag.follow(this, event);
    return;
  }
  if (!ismousepress) return;
  const QPoint point = event->globalPos() - pos();
  if (isleftpress) {
    moveLeftHandle(point);
  } else if (isrightpress) {
    moveRightHandle(point);
  }
}

void ClsVideoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The background is always drawn at 420 by 360, whatever the window's size.
  painter.drawPixmap(QRect(0, 0, 420, 360), bgpixmap);
}

bool ClsVideoView::eventFilter(QObject* watched, QEvent* event) {
  const bool handle = watched == ui.silder_left || watched == ui.silder_right;
  if (event->type() == QEvent::MouseButtonPress) {
    if (watched == ui.silder_left) isleftpress = true;
    if (watched == ui.silder_right) isrightpress = true;
    if (handle || watched == ui.horizontalSlider) ismousepress = true;
  } else if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == ui.silder_left) {
      isleftpress = false;
      // Releasing a handle shows the picture at the selection's new start, and below at its new
      // end.
      setEditVideoView(starttime);
    } else if (watched == ui.silder_right) {
      isrightpress = false;
      setEditVideoView(endtime);
    }
    if (handle || watched == ui.horizontalSlider) ismousepress = false;
  }
  // The base result is returned, so the watched widgets still get every event.
  return QWidget::eventFilter(watched, event);
}

// ---- Trim page ----

void ClsVideoView::onclick_videoedit() {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate date = now.date();
  const QTime time = now.time();
  char stamp[100];
  // The time stamp in front of the buffer names keeps each trim's files apart from those of
  // earlier trims in the data folder.
  std::snprintf(stamp, sizeof stamp, "%d%d%d%d%d%d%d_", date.year(), date.month(), date.day(),
                time.hour(), time.minute(), time.second(), time.msec());
  const std::string base = std::string(common::GetDataDir(common::kDataDirName)) + stamp;
  // editoutfile takes the result of every trim; editfile1 and editfile2 hold the two pieces of an
  // inverted trim before they are joined into it.
  editoutfile = base + "videoedit_buffer.mp4";
  editfile1 = base + "videoedit_buffer1.mp4";
  editfile2 = base + "videoedit_buffer2.mp4";

  starttime = 0;
  endtime = 0;
  isinvert = false;
  // The preview is stopped, so only the trim page's player runs.
  if (player->isPlaying() || player->isPaused()) player->stop();

  ui.framewidget->hide();
  ui.videoeditwidget->show();
  ui.videoeditwidget->raise();

  // The length is read from the file again, since an earlier trim may have replaced videopath.
  videolen = MP4GetTimeDuration(Local8(videopath).c_str());
  endtime = videolen;
  showDuration();

  // A moment of playing, then paused: the first picture stands still.
  player_edit->setFile(videopath);
  player_edit->play();
  // Bound to this window, so the pause is dropped when the window is gone first.
  QTimer::singleShot(kPausePlayDelayMs, this, &ClsVideoView::pauseplay);
  ui.silderbackground2->show();
}

void ClsVideoView::pauseplay() { player_edit->pause(true); }

// -1 means before the handle's allowed range, 0 inside it, 1 beyond it; the left handle ranges
// from the track's start to the right handle's centre, the right one from the left handle's centre
// to the track's end.
int ClsVideoView::hitTestHandle(const QPoint& point, bool left) const {
  const int x0 = ui.silderbackground->x();
  const int x1 = x0 + ui.silderbackground->width();
  if (left) {
    if (point.x() < x0) return -1;
    return point.x() >= CentreOf(ui.silder_right) ? 1 : 0;
  }
  if (point.x() <= CentreOf(ui.silder_left)) return -1;
  return point.x() > x1 ? 1 : 0;
}

void ClsVideoView::moveLeftHandle(const QPoint& point) {
  QPushButton* handle = ui.silder_left;
  const int w = handle->width();
  int x = 0;
  switch (hitTestHandle(point, true)) {
    case -1:
      // Clamped with its centre on the track's start.
      x = ui.silderbackground->x() - w / 2;
      break;
    case 0:
      // The handle's right edge follows the pointer.
      x = point.x() - w;
      break;
    default:
      // Stopped one pixel left of the right handle.
      x = ui.silder_right->x() - w - 1;
      break;
  }
  handle->move(x, handle->y());
  updateSelection();
}

void ClsVideoView::moveRightHandle(const QPoint& point) {
  QPushButton* handle = ui.silder_right;
  const int w = handle->width();
  int x = 0;
  switch (hitTestHandle(point, false)) {
    case -1:
      // Stopped one pixel right of the left handle.
      x = ui.silder_left->x() + ui.silder_left->width() + 1;
      break;
    case 0:
      // The handle's left edge follows the pointer.
      x = point.x();
      break;
    default:
      // Clamped with its centre on the track's end.
      x = ui.silderbackground->x() + ui.silderbackground->width() - w / 2;
      break;
  }
  handle->move(x, handle->y());
  updateSelection();
}

void ClsVideoView::updateSelection() {
  const int x0 = ui.silderbackground->x();
  const int x1 = x0 + ui.silderbackground->width();
  const int cl = CentreOf(ui.silder_left);
  const int cr = CentreOf(ui.silder_right);
  const int gap = cr - cl;
  // Normal mode shows one bar between the handle centres; inverted mode shows two bars, from the
  // track's start to the left centre and from the right centre to the track's end.
  if (!isinvert) {
    ui.silderbackground2->move(cl, ui.silderbackground2->y());
    ui.silderbackground2->setFixedWidth(std::max(gap, 0));
  } else {
    ui.silderbackground2_left->resize(cl - x0, ui.silderbackground2_left->height());
    ui.silderbackground2_right->resize(x1 - cr, ui.silderbackground2_right->height());
    ui.silderbackground2_right->move(cr, ui.silderbackground2_right->y());
  }
  // Times change only while the handles are apart; crossed or touching handles leave the last
  // times in place.
  if (gap > 0) {
    calcSelectionTimes();
    showSelectionTimes();
    showSelectedLength();
  }
}

void ClsVideoView::calcSelectionTimes() {
  const int x0 = ui.silderbackground->x();
  const double track = ui.silderbackground->width();
  const int cl = CentreOf(ui.silder_left);
  const int cr = CentreOf(ui.silder_right);
  // Linear in the centres: with videolen 120, x0 20 and a track of 400, a left centre at 120 gives
  // 30 seconds and a right centre at 320 gives 90.
  starttime = static_cast<int>(std::trunc(videolen * (cl - x0) / track));
  if (starttime < 0) starttime = 1;
  endtime = static_cast<int>(std::trunc(videolen * (cr - x0) / track));
  if (endtime > videolen) endtime = videolen;
}

void ClsVideoView::showSelectionTimes() {
  ui.edit_videotime_start->setText(QString::fromStdString(TimeText(starttime)));
  ui.edit_videotime_end->setText(QString::fromStdString(TimeText(endtime)));
}

void ClsVideoView::showSelectedLength() {
  // Inverted mode keeps what lies outside the handles: with 120, 20 and 90 the normal length is 70
  // and the inverted one 120 + 20 - 90 = 50.
  const int kept = isinvert ? videolen + starttime - endtime : endtime - starttime;
  ui.select_time_show->setText(QString::fromStdString(TimeText(kept)));
}

void ClsVideoView::showDuration() {
  const QString text = QString::fromStdString(TimeText(videolen));
  ui.videotime_end->setText(text);
  // The end field also starts at the full length when the trim page opens.
  ui.edit_videotime_end->setText(text);
}

void ClsVideoView::setEditVideoView(int seconds) {
  ZLOG_DEBUG << "seteditvideoview time=" << seconds;
  if (seconds > videolen) seconds = videolen;
  if (seconds < 0) seconds = 1;
  // Pausing after the seek keeps the shown picture still at that second.
  player_edit->setPosition(static_cast<qint64>(seconds) * 1000);
  player_edit->pause(true);
}

void ClsVideoView::slot_checkstatechanged(int state) {
  // A partially checked state leaves the mode as it is, but the bars and times are still redrawn
  // below.
  if (state == Qt::Checked) {
    isinvert = true;
    ui.silderbackground2_left->show();
    ui.silderbackground2_right->show();
    ui.silderbackground2->hide();
  } else if (state == Qt::Unchecked) {
    isinvert = false;
    ui.silderbackground2_left->hide();
    ui.silderbackground2_right->hide();
    ui.silderbackground2->show();
  }
  updateSelection();
}

void ClsVideoView::onclick_saveeditvideo() {
  if (player->isPlaying() || player->isPaused()) player->stop();
  if (player_edit->isPlaying() || player_edit->isPaused()) player_edit->stop();
  const int s = starttime;
  const int e = endtime;
  const int d = videolen;
  // Normal mode is one cut: with 30, 90 and 120 it keeps from 00:00:30 for 00:01:00 into
  // editoutfile.
  if (!isinvert) {
    if (e - s <= 0) {
      ShowBox(kBadSelectionText);
      return;
    }
    ZLOG_DEBUG << "videoedit_edit_once";
    startCut(WM_EDIT_ONCE_DONE, editoutfile, s, e - s);
    return;
  }
  // Both handles inside the video: a first cut of 0..s, then on its message a second cut of e..d,
  // then a join of the two; each step starts from handleMessage when the previous one reports.
  if (s != 0 && e != d) {
    ZLOG_DEBUG << "videoedit_edit_firsttime";
    startCut(WM_EDIT_FIRST_DONE, editfile1, 0, s);
    return;
  }
  ZLOG_DEBUG << "invert but only select one.";
  // With one handle at an edge, a single cut keeps the part on the other side; with both at the
  // edges nothing would be left, which is refused.
  if (s == 0 && e != d) {
    startCut(WM_EDIT_ONCE_DONE, editoutfile, e, d - e);
  } else if (s != 0 && e == d) {
    startCut(WM_EDIT_ONCE_DONE, editoutfile, 0, s);
  } else {
    ShowBox(kBadSelectionText);
  }
}

void ClsVideoView::startCut(unsigned msgid, const std::string& output, int start, int length) {
  EditVideoTask task;
  task.window = m_windowId;
  task.msgid = msgid;
  task.videopath = Local8(videopath);
  task.outfilepath = output;
  // Start and length go to the cut as "HH:MM:SS" texts.
  task.cutstart = TimeText(start);
  task.cutlen = TimeText(length);
  // The second of two cuts goes on from the first: busy already, and
  // logged by the message that starts it.
  if (msgid != WM_EDIT_SECOND_DONE) {
    setEditBusy(true);
    ZLOG_DEBUG << (msgid == WM_EDIT_FIRST_DONE ? "videoedit_edit_firsttime:videopath="
                                               : "videoedit_edit_once:videopath=")
               << task.videopath << "outfilepath=" << task.outfilepath
               << "starttime=" << task.cutstart << "endtime=" << task.cutlen;
  }
  // The task is copied into the closure, so the worker owns its strings.
  startWorker([task, stop = &m_stop] { EditVideoThreadProc(&task, stop); });
}

void ClsVideoView::startWorker(std::function<void()> work) {
  // The previous worker has posted its message, its last act.
  if (m_worker.joinable()) m_worker.join();
  // Assigning to a std::thread that is still joinable would end the program, which is why the join
  // above comes first.
  m_worker = std::thread(std::move(work));
}

void ClsVideoView::closeEvent(QCloseEvent* event) {
  // A cut, join or copy under way gives up; a result that still comes is
  // dropped.
  isclosed = true;
  // The copy, cut and join functions all read this flag as their stop request.
  m_stop.store(true);
  QWidget::closeEvent(event);
}

void ClsVideoView::customEvent(QEvent* event) {
  // Results that arrive after closeEvent are dropped.
  if (event->type() != WindowMessageEvent::kType || isclosed) return;
  const auto* message = static_cast<WindowMessageEvent*>(event);
  handleMessage(static_cast<unsigned>(message->message), message->wparam != 0);
}

void ClsVideoView::handleMessage(unsigned message, bool failed) {
  switch (message) {
    case WM_EDIT_ONCE_DONE:
      ZLOG_DEBUG << "videoedit:edit once complete";
      failed ? editFailed() : editComplete();
      break;
    case WM_EDIT_FIRST_DONE: {
      ZLOG_DEBUG << "videoedit:edit first time complete";
      if (failed) {
        editFailed();
        break;
      }
      ZLOG_DEBUG << "videoedit:edit second time.filepath:" << Local8(videopath)
                 << "outputfile:" << editfile2;
      // With 30, 90 and 120: the first cut put 0..30 into editfile1, this one puts 90 for 30
      // seconds into editfile2, and the join gives 60 seconds.
      startCut(WM_EDIT_SECOND_DONE, editfile2, endtime, videolen - endtime);
      break;
    }
    case WM_EDIT_SECOND_DONE: {
      ZLOG_DEBUG << "videoeidt:edit second time complete";
      if (failed) {
        editFailed();
        break;
      }
      CombineVideoTask task{m_windowId, WM_EDIT_JOIN_DONE, editfile1, editfile2, editoutfile};
      ZLOG_DEBUG << "videoedit:combinevideo.inputfile1=" << editfile1 << "inputfile2=" << editfile2
                 << "outputfile=" << editoutfile;
      // handleMessage runs on the window's thread after the second cut posted its message, so
      // startWorker joins that finished thread before the join starts.
      startWorker([task, stop = &m_stop] { CombineVideoThreadProc(&task, stop); });
      break;
    }
    case WM_EDIT_JOIN_DONE:
      ZLOG_DEBUG << "videoedit:combinevideo complete";
      failed ? editFailed() : editComplete();
      break;
    case WM_SAVE_COPY_DONE:
      copyDone(failed);
      break;
    default:
      break;
  }
}

void ClsVideoView::editComplete() {
  ZLOG_DEBUG << "videoedit:editComplete()";
  // A result without a duration is no lesson: the current video stays.
  const int length = MP4GetTimeDuration(editoutfile.c_str());
  if (length <= 0) {
    editFailed();
    return;
  }
  setEditBusy(false);
  // The trimmed file becomes the lesson for preview, saving and further trims; the file it came
  // from is not touched here.
  videopath = QString::fromLocal8Bit(editoutfile.c_str());
  videolen = length;
  resetPreview();
  ui.framewidget->show();
  ui.framewidget->raise();
  ui.videoeditwidget->hide();
  // Back to the restored size; its layout pass also puts the trim handles back at the ends.
  onclick_restorebtn();
}

void ClsVideoView::editFailed() {
  ZLOG_ERROR << "videoedit: no usable result, the current video stays " << Local8(videopath);
  setEditBusy(false);
  ShowBox(kEditFailedText);
}

void ClsVideoView::setEditBusy(bool busy) {
  for (QWidget* w :
       {static_cast<QWidget*>(ui.restorbtn), static_cast<QWidget*>(ui.maxsizebtn),
        static_cast<QWidget*>(ui.silder_left), static_cast<QWidget*>(ui.silder_right),
        static_cast<QWidget*>(ui.checkBox), static_cast<QWidget*>(ui.closebtn_videoedit),
        static_cast<QWidget*>(ui.savebtn_videoedit)}) {
    w->setEnabled(!busy);
  }
  // The save button's text tells the user that a trim is under way.
  ui.savebtn_videoedit->setText(QString::fromUtf8(busy ? kBusyText : kSaveText));
}

void ClsVideoView::resetEditView() {
  endtime = videolen;
  starttime = 0;
  // x 0 lies before the track and x 2000 beyond it, so each handle clamps at its end of the track,
  // and each move also recomputes the times.
  moveLeftHandle(QPoint(0, 10));
  moveRightHandle(QPoint(2000, 10));
  ui.silderbackground2->show();
  ui.silderbackground2_left->hide();
  ui.silderbackground2_right->hide();
  // stateChanged fires only when the box was checked, and then switches the bars back to normal
  // mode.
  ui.checkBox->setChecked(false);
}

void ClsVideoView::onclick_maxbtn() {
  ismaxsize = true;
  const QRect available = QApplication::primaryScreen()->availableGeometry();
  // The size is taken from the available area's right and bottom coordinates, with the window
  // moved to its origin below.
  const QSize size(available.right(), available.bottom());
  resize(size);
  ui.mainwidget->resize(size);
  ui.videoeditwidget->resize(size);
  move(0, 0);
  ui.maxsizebtn->hide();
  ui.restorbtn->show();
  layoutEditPage();
}

void ClsVideoView::onclick_restorebtn() {
  ismaxsize = false;
  const QRect available = QApplication::primaryScreen()->availableGeometry();
  resize(kRestoreWidth, kRestoreHeight);
  // Centred in the available area at the restored size.
  move((available.right() - width()) / 2, (available.bottom() - height()) / 2);
  ui.mainwidget->resize(size());
  ui.videoeditwidget->resize(size());
  ui.maxsizebtn->show();
  ui.restorbtn->hide();
  layoutEditPage();
}

void ClsVideoView::layoutEditPage() {
  const int ww = width();
  const int wh = height();
  auto moveY = [](QWidget* w, int y) { w->move(w->x(), y); };

  ui.closebtn_videoedit->move(ww - ui.closebtn_videoedit->width(), 0);
  ui.restorbtn->move(ui.closebtn_videoedit->x() - ui.restorbtn->width(), 0);
  ui.maxsizebtn->move(ui.closebtn_videoedit->x() - ui.maxsizebtn->width(), 0);

  QWidget* view = ui.viewwidget_videoedit;
  // The view is 80 pixels narrower and 220 shorter than the window; b, its bottom, is where the
  // timeline rows below are placed at fixed offsets.
  view->resize(ww - 80, wh - 220);
  const int b = view->y() + view->height();

  ui.label_5->resize(ww, ui.label_5->height());
  ui.label_5->move(0, wh - ui.label_5->height());
  ui.savebtn_videoedit->move((ww - ui.savebtn_videoedit->width()) / 2,
                             wh - ui.savebtn_videoedit->height() - 10);

  moveY(ui.videotime_start, b + 8);
  moveY(ui.silderbackground2, b + 31);
  moveY(ui.silderbackground, b + 31);
  moveY(ui.silder_left, b + 40);
  moveY(ui.edit_videotime_start, b + 42);
  moveY(ui.label, b + 67);
  moveY(ui.select_time_show, b + 67);

  // The selection bar and the track are as wide as the view.
  ui.silderbackground2->setFixedWidth(view->width());
  ui.silderbackground->resize(view->width(), ui.silderbackground->height());
  const int x0 = ui.silderbackground->x();
  const int x1 = x0 + ui.silderbackground->width();
  const int trackY = ui.silderbackground->y();

  ui.videotime_end->move(ww - 93, b + 8);
  ui.silder_right->move(x1 - 6, b + 40);
  ui.edit_videotime_end->move(ww - 103, b + 42);

  const int leftWidth = ui.silderbackground_left->width();
  ui.silderbackground_left->move(x0, trackY);
  ui.silderbackground_center->move(x0 + leftWidth, trackY);
  // The middle piece fills the track between the two end caps, both taken to be as wide as the
  // left one.
  ui.silderbackground_center->resize(x1 - x0 - 2 * leftWidth, ui.silderbackground_center->height());
  ui.silderbackground_right->move(
      ui.silderbackground_center->x() + ui.silderbackground_center->width(), trackY);

  ui.checkBox->move(ww - 95, ui.silderbackground2->y() + 42);
  ui.silderbackground2_left->move(x0, b + 31);
  ui.silderbackground2_right->move(CentreOf(ui.silder_right), b + 31);

  // The handles go back to the track's ends for its new width, which clears any selection.
  resetEditView();
  update();
}
