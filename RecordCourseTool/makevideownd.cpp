// ClsMakeVideoWnd: the toolbar's window, its recording states, the window
// list, and the recording road: segments, the finish, joining and the
// review window.
#include "RecordCourseTool/makevideownd.h"

#include <QGuiApplication>
#include <QListWidgetItem>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "RecordCourseTool/cameras.h"
#include "RecordCourseTool/mymessagebox.h"
#include "RecordCourseTool/videoview.h"
#include "RecordCourseTool/windowmessage.h"
#include "common/data_folders.h"
#include "common/logging.h"
#include "common/time_utils.h"
#include "platform/capture/capture.h"
#include "platform/capture/probe.h"
#include "platform/desktopwindows/desktopwindows.h"
#include "platform/files/files.h"
#include "platform/mp4join/mp4join.h"

namespace {

constexpr int kCompactHeight = 70;
constexpr int kExpandedHeight = 210;
constexpr int kTopmostMs = 150;
constexpr int kPlayLockMs = 1000;
constexpr int kFrameRate = 25;
// A progress notice moves the progress line by at least this much.
constexpr int kProgressStep = 5;
// A joined file may differ from its parts' summed length by this much.
constexpr double kJoinedLengthSlack = 0.5;
// A message the join thread posts to the toolbar.
constexpr int kJoinsDoneMessage = 0x0401;

const char* const kClientWindowTitles[] = {
    "Tovira",   "登录",     "添加教学信息", "编辑资料",   "发布微课", "发布课堂实录",
    "修改密码", "绑定手机", "查找",         "群系统消息", "加好友",
};

const char kDiskFullText[] = "磁盘剩余空间不足。";
const char kNoMicrophoneText[] = "未检测到麦克风，请插入麦克风后重试。";
const char kCancelText[] = "您确定要取消录制吗？";
const char kStartFailedText[] = "视频录制启动失败，请检查屏幕和麦克风后重试。";
const char kSegmentEmptyText[] = "有一段录制的视频为空，已略过。";
const char kAllEmptyText[] = "录制的视频为空，没有可以保存的视频。";
const char kJoinFailedText[] = "视频合并失败，录制的视频片段保存在：\n%1";
const char kTimeoutText[] = "视频处理超时，录制的视频片段保存在：\n%1";

// Process-wide: one toolbar records per process.
struct ProcessState {
  std::vector<platform::DesktopWindow> windowList;
  bool finishPending = true;  // the finish runs once
  int segmentCounter = 1;     // number of the next resumed segment
  int lastProgress = 0;       // last percent shown from a progress notice
};
ProcessState g;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The capture notices, posted to the toolbar by its id.
void PostCaptureNotice(intptr_t target, int message, int64_t lparam) {
  PostWindowMessage(target, message, 0, lparam);
}

// The primary screen in device pixels, and the bit rate for it.
VideoCaptureParams ScreenVideoParams() {
  VideoCaptureParams video{};
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize size = screen->geometry().size() * screen->devicePixelRatio();
    video.width = size.width();
    video.height = size.height();
  }
  video.bitrate = ClsMakeVideoWnd::bitRateFor(video.width, video.height);
  video.frameRate = kFrameRate;
  return video;
}

void ReadScreenSize(VideoCaptureParams* video) {
  const VideoCaptureParams now = ScreenVideoParams();
  video->width = now.width;
  video->height = now.height;
}

void OpenReviewWindow(ClsRecordCourseTool* owner, const QString& path) {
  auto* view = new ClsVideoView(owner, path, nullptr);
  view->show();
}

}  // namespace

struct ClsMakeVideoWnd::JoinResult {
  std::string base;                  // the base path the joined names come from
  std::vector<std::string> inputs;   // the segments to join, in order
  std::vector<std::string> outputs;  // joined file i is outputs[i - 1]
  std::vector<std::string> tempFiles;
  double seconds = 0;  // the inputs' summed length
  platform::Status status = platform::Status::Error("not joined");
};

namespace {

ClsMakeVideoWnd::Hooks& TheHooks() {
  static ClsMakeVideoWnd::Hooks hooks;
  return hooks;
}

}  // namespace

const ClsMakeVideoWnd::Hooks& ClsMakeVideoWnd::hooks() { return TheHooks(); }

ClsMakeVideoWnd::HooksForTesting::HooksForTesting() : ScopedHooks(TheHooks(), Hooks()) {
  g = ProcessState();
}

ClsMakeVideoWnd::HooksForTesting::~HooksForTesting() { g = ProcessState(); }

int ClsMakeVideoWnd::bitRateFor(int width, int height) {
  if (width == 1920 && height == 1080) return 1400;
  if (width == 1280 && height == 720) return 1000;
  return 1200;
}

bool ClsMakeVideoWnd::isClientWindowTitle(const std::string& title) {
  for (const char* client : kClientWindowTitles) {
    if (title == client) return true;
  }
  return false;
}

ClsMakeVideoWnd::ClsMakeVideoWnd(ClsRecordCourseTool* owner, QWidget* parent)
    : QWidget(parent), m_owner(owner), m_join(std::make_unique<JoinResult>()) {
  ui.setupUi(this);
  initvideotemppath();
  initWindow();
  moveToCenter();
  m_messageId = RegisterMessageWindow(this);
  SetCaptureNoticeProc(&PostCaptureNotice, m_messageId);
  capture::SetDumpFolder(std::string(common::GetDataDir()) + "CrashRpt/");
}

ClsMakeVideoWnd::~ClsMakeVideoWnd() {
  SetCaptureNoticeProc(nullptr, 0);
  UnregisterMessageWindow(m_messageId);
  // A join still running (the recording was cancelled while finishing)
  // ends on its own; its files stay.
  if (m_joinThread.joinable()) m_joinThread.join();
}

// ---- Window ----

void ClsMakeVideoWnd::initWindow() {
  setMouseTracking(true);
  // Topmost: kept above the other windows by the window manager, and raised
  // again by the topmost timer.
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  // While the main window is hidden the toolbar is what keeps the program
  // running: a tool window does not count for Qt's end on the last window,
  // and a box answered meanwhile would end the program.
  setAttribute(Qt::WA_QuitOnClose);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose);
  // The white background of the style sheet is painted.
  setAttribute(Qt::WA_StyledBackground);

  connect(ui.toolbar_list, &QToolButton::clicked, this, &ClsMakeVideoWnd::onclick_listbtn);
  connect(ui.toolbar_ok, &QToolButton::clicked, this, &ClsMakeVideoWnd::onclick_okbtn);
  connect(ui.toolbar_pause, &QToolButton::clicked, this, &ClsMakeVideoWnd::onclick_pausebtn);
  connect(ui.toolbar_play, &QToolButton::clicked, this, &ClsMakeVideoWnd::onclick_playbtn);
  connect(ui.closebtn2, &QToolButton::clicked, this, &ClsMakeVideoWnd::onclick_closebtn2);
  connect(ui.listWidget, &QListWidget::itemClicked, this, &ClsMakeVideoWnd::itemclicked);

  ui.toolbar_pause->hide();
  ui.warninglabel->hide();
  ui.progress->hide();
  ui.closebtn2->hide();
  ui.toolbar_ok->setEnabled(false);

  m_topmostTimer = new QTimer(this);
  m_topmostTimer->setObjectName(QStringLiteral("topmostTimer"));
  connect(m_topmostTimer, &QTimer::timeout, this, &ClsMakeVideoWnd::ontimersettopmost);
  m_topmostTimer->start(kTopmostMs);

  m_listExpanded = false;
  resize(127, kCompactHeight);
  ui.mainwidget->resize(125, 60);
  constexpr int kShift = 68;
  ui.closebtn2->move(ui.closebtn2->x() - kShift, ui.closebtn2->y());
  ui.toolbar_ok->move(ui.toolbar_ok->x() - kShift, ui.toolbar_ok->y());
  for (QWidget* w : {static_cast<QWidget*>(ui.listWidget), static_cast<QWidget*>(ui.warninglabel),
                     static_cast<QWidget*>(ui.progress)}) {
    w->resize(w->width() - kShift, w->height());
  }

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    connect(screen, &QScreen::geometryChanged, this, &ClsMakeVideoWnd::slot_displaychanged);
  }
}

void ClsMakeVideoWnd::moveToCenter() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  move((available.right() - width()) / 2, (available.bottom() - height()) / 2);
}

void ClsMakeVideoWnd::setCompactHeight(bool compact) {
  const int height = compact ? kCompactHeight : kExpandedHeight;
  setFixedHeight(height);
  ui.mainwidget->setFixedHeight(height);
}

void ClsMakeVideoWnd::showRecordingButtons() {
  ui.toolbar_ok->setEnabled(true);
  ui.toolbar_pause->show();
  ui.toolbar_play->hide();
}

// While a box of the toolbar is up, the box is kept on top in its place.
void ClsMakeVideoWnd::ontimersettopmost() {
  if (m_box != nullptr) {
    m_box->raise();
  } else {
    raise();
  }
}

void ClsMakeVideoWnd::slot_hideplaybtn() { ui.toolbar_play->setEnabled(true); }

void ClsMakeVideoWnd::slot_displaychanged(const QRect& geometry) {
  if (m_state == STATUS_RECORDING) move(geometry.width() - width(), 0);
}

void ClsMakeVideoWnd::mousePressEvent(QMouseEvent* event) { m_drag.press(this, event); }

void ClsMakeVideoWnd::mouseMoveEvent(QMouseEvent* event) { m_drag.follow(this, event); }

void ClsMakeVideoWnd::mouseReleaseEvent(QMouseEvent*) { m_drag.release(); }

void ClsMakeVideoWnd::enterEvent(QEvent* event) {
  ui.closebtn2->show();
  QWidget::enterEvent(event);
}

void ClsMakeVideoWnd::leaveEvent(QEvent* event) {
  ui.closebtn2->hide();
  QWidget::leaveEvent(event);
}

void ClsMakeVideoWnd::showNotice(const QString& text, bool besideToolbar) {
  MyMessageBox box(MyMessageBox::TYPE_NOTICE, text);
  if (besideToolbar) box.move(x() - 170, y() + 70);
  runBox(box);
}

// Every box of the toolbar runs here: modal, above the toolbar (which keeps
// itself on top of the other windows) from its first showing to its end.
int ClsMakeVideoWnd::runBox(MyMessageBox& box) {
  MyMessageBox* const outer = std::exchange(m_box, &box);
  QTimer::singleShot(0, &box, [&box] { box.raise(); });
  const int result = box.exec();
  m_box = outer;
  return result;
}

// ---- Buttons ----

bool ClsMakeVideoWnd::checkDiskFreeSpace(const std::string& folder) {
  const std::optional<uint64_t> free =
      hooks().freeSpace ? hooks().freeSpace(folder) : platform::FreeDiskSpace(folder);
  // Unknown free space lets the recording start.
  return !free || *free >= kMinLessonFreeBytes;
}

int ClsMakeVideoWnd::getAudioCaptureCount() { return CCameraDS::audioInputCount(); }

void ClsMakeVideoWnd::onclick_playbtn() {
  ZLOG_DEBUG << "onclick_playbtn";
  if (!checkDiskFreeSpace(FolderOf(m_videoPath))) {
    showNotice(Text(kDiskFullText), false);
    return;
  }
  if (getAudioCaptureCount() <= 0) {
    showNotice(Text(kNoMicrophoneText), true);
    return;
  }
  ui.toolbar_play->setEnabled(false);
  QTimer::singleShot(kPlayLockMs, this, &ClsMakeVideoWnd::slot_hideplaybtn);
  if (m_listExpanded) onclick_listbtn();
  m_state = STATUS_RECORDING;
  if (m_started) {
    startRecord();
  } else {
    slideToCornerAndStart();
  }
}

void ClsMakeVideoWnd::slideToCornerAndStart() {
  if (height() > kCompactHeight) {
    setCompactHeight(true);
    ui.toolbar_list->setStyleSheet(QStringLiteral(
        "#toolbar_list{border:0px;border-image: url(:/Resources/toolbar_list.png);}"));
  }
  QRect target = geometry();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    target.moveTo(screen->availableGeometry().right() - width(), 0);
  }
  auto* slide = new QPropertyAnimation(this, "geometry", this);
  slide->setDuration(hooks().slideMs);
  slide->setStartValue(geometry());
  slide->setEndValue(target);
  slide->start(QAbstractAnimation::DeleteWhenStopped);
  QTimer::singleShot(hooks().slideMs, this, &ClsMakeVideoWnd::startRecord);
}

void ClsMakeVideoWnd::onclick_pausebtn() {
  if (m_listExpanded) onclick_listbtn();
  m_state = STATUS_PAUSED;
  ui.toolbar_pause->hide();
  ui.toolbar_play->show();
  ZLOG_DEBUG << "StopLocalCapture";
  StopLocalCapture();
}

void ClsMakeVideoWnd::onclick_okbtn() {
  ZLOG_DEBUG << "onclick_okbtn()";
  if (!g.finishPending) {
    ZLOG_DEBUG << "not first.";
    return;
  }
  ZLOG_DEBUG << "onclick_okbtn first.";
  beginFinish();
}

void ClsMakeVideoWnd::onclick_closebtn2() {
  ZLOG_DEBUG << "onclick_closebtn2";
  if (m_state == STATUS_IDLE) {
    ZLOG_DEBUG << "confirm stop record.";
    emit signal_makevideownd_close();
    return;
  }
  int result = 0;
  if (m_state == STATUS_RECORDING) {
    ZLOG_DEBUG << "status_ing.";
    MyMessageBox box(MyMessageBox::TYPE_CONFIRM_HIDE, Text(kCancelText));
    box.move(x() - 300, y() + width() + 10);
    result = runBox(box);
  } else {
    MyMessageBox box(MyMessageBox::TYPE_CONFIRM_CLOSE, Text(kCancelText));
    box.move(x() - 200, y() + width() + 30);
    result = runBox(box);
  }
  if (result != MyMessageBox::RESULT_AGREED) {
    if (m_state == STATUS_RECORDING) ZLOG_DEBUG << "not confirm stop record.";
    return;
  }
  ZLOG_DEBUG << "confirm stop record.";
  if (!isVistaOrLater()) SetAccelerationLevel(m_savedAccelerationLevel);
  emit signal_makevideownd_close();
}

// ---- Window list ----

void ClsMakeVideoWnd::onclick_listbtn() {
  if (height() > kCompactHeight) {
    setCompactHeight(true);
    ui.toolbar_list->setStyleSheet(QStringLiteral(
        "#toolbar_list{border:0px;border-image: url(:/Resources/toolbar_list.png);}"));
    m_listExpanded = false;
    return;
  }
  ui.toolbar_list->setStyleSheet(QStringLiteral(
      "#toolbar_list{border:0px;border-image: url(:/Resources/toolbar_list1.png);}"));
  setCompactHeight(false);
  fillWindowList();
  m_listExpanded = true;
}

void ClsMakeVideoWnd::enumTopWindows() { g.windowList = platform::ListDesktopWindows(); }

void ClsMakeVideoWnd::fillWindowList() {
  enumTopWindows();
  ui.listWidget->clear();
  for (size_t i = 0; i < g.windowList.size(); ++i) {
    const QString title = QString::fromUtf8(g.windowList[i].title.c_str());
    auto* item = new QListWidgetItem(title, ui.listWidget);
    item->setToolTip(title);
    item->setData(Qt::UserRole, static_cast<int>(i));
  }
}

void ClsMakeVideoWnd::itemclicked(QListWidgetItem* item) {
  if (item == nullptr) return;
  const int index = item->data(Qt::UserRole).toInt();
  if (index < 0 || static_cast<size_t>(index) >= g.windowList.size()) return;
  const platform::DesktopWindow& entry = g.windowList[static_cast<size_t>(index)];
  if (isClientWindowTitle(entry.title)) {
    ZLOG_DEBUG << "file list click tovira.";
    platform::ShowDesktopWindow(entry.window, platform::DesktopWindowShow::kNormal);
  } else {
    platform::ShowDesktopWindow(entry.window, platform::DesktopWindowShow::kMaximized);
  }
  raise();
}

// ---- Recording ----

void ClsMakeVideoWnd::initvideotemppath() {
  char path[4096];
  std::snprintf(path, sizeof path, "%s%d%d.mp4", common::GetDataDir(), common::TodayAsYmd(),
                common::NowAsHms());
  m_videoPath = path;
  m_segments.push_back(m_videoPath);
  m_segmentIds.push_back(0);
  ZLOG_DEBUG << "video temp path=" << m_videoPath;
}

int ClsMakeVideoWnd::SetAccelerationLevel(int) {
  // There is no display driver setting to change here.
  return 0;
}

void ClsMakeVideoWnd::startRecord() {
  ZLOG_DEBUG << "startRecord()";
  showRecordingButtons();
  std::vector<char> info(kCaptureDeviceInfoBufferSize, '\0');
  const AudioCaptureParams audio{48000, 16, 2};
  VideoCaptureParams video{};
  const bool resume = m_started;
  platform::StatusOr<int64_t> started = platform::Status::Error("not started");
  std::string path;
  if (resume) {
    path = m_videoPath + "_" + std::to_string(g.segmentCounter) + ".mp4";
    m_segments.push_back(path);
    m_segmentIds.push_back(0);
    ++g.segmentCounter;
    GetAudioCaptureInfo(info.data());
    GetVideoCaptureInfo(info.data());
    video = ScreenVideoParams();
    ReadScreenSize(&video);
    started = capture::StartCapture(path.c_str(), &audio, &video);
    ZLOG_DEBUG << "restart local capture.videopath=" << path;
  } else {
    ZLOG_DEBUG << "isn't restart record.";
    if (!isVistaOrLater()) {
      m_savedAccelerationLevel = SetAccelerationLevel(0);
      ZLOG_DEBUG << "SetAccelerationLevel:in-3 out-" << m_savedAccelerationLevel;
    }
    ZLOG_DEBUG << "IsWin7 success";
    GetAudioCaptureInfo(info.data());
    GetVideoCaptureInfo(info.data());
    video = ScreenVideoParams();
    m_displayModeChanged = ChangeDisplayModeForRecord() == 1;
    ReadScreenSize(&video);
    path = m_videoPath;
    started = capture::StartCapture(path.c_str(), &audio, &video);
    ZLOG_DEBUG << "start local capture.videopath=" << path;
  }
  m_started = true;
  if (!started.ok()) {
    failStart(m_segments.size() - 1, started.status().message());
    return;
  }
  m_segmentIds.back() = *started;
}

// The segment at index recorded nothing: say so and drop it; when it was
// the last one, go back to where its play came from.
void ClsMakeVideoWnd::failStart(size_t index, const std::string& why) {
  ZLOG_ERROR << "the capture did not start: " << why;
  const bool last = index + 1 == m_segments.size();
  m_segments.erase(m_segments.begin() + static_cast<std::ptrdiff_t>(index));
  m_segmentIds.erase(m_segmentIds.begin() + static_cast<std::ptrdiff_t>(index));
  if (last) {
    const bool resume = !m_segments.empty();
    if (!resume) {
      // The next play is a first start again, on the base path.
      m_segments.push_back(m_videoPath);
      m_segmentIds.push_back(0);
    }
    m_started = resume;
    m_state = resume ? STATUS_PAUSED : STATUS_IDLE;
    ui.toolbar_pause->hide();
    ui.toolbar_play->show();
    ui.toolbar_ok->setEnabled(resume);
  }
  showNotice(Text(kStartFailedText), false);
}

std::optional<size_t> ClsMakeVideoWnd::segmentIndexOf(int64_t id) const {
  const auto at = std::find(m_segmentIds.begin(), m_segmentIds.end(), id);
  if (id == 0 || at == m_segmentIds.end()) return std::nullopt;
  return static_cast<size_t>(at - m_segmentIds.begin());
}

// A segment of the list that ended on its own, is complete (its notice is
// posted then) and was not acted on yet.
std::optional<size_t> ClsMakeVideoWnd::takeSegmentEndedOnItsOwn(
    capture::SegmentStatistics* stats) {
  for (size_t i = 0; i < m_segmentIds.size(); ++i) {
    const int64_t id = m_segmentIds[i];
    if (id == 0 || std::count(m_endsSeen.begin(), m_endsSeen.end(), id) > 0) continue;
    const std::optional<capture::SegmentStatistics> s = capture::SegmentStatisticsOf(id);
    if (!s || !s->endedOnItsOwn || !s->complete) continue;
    m_endsSeen.push_back(id);
    *stats = *s;
    return i;
  }
  return std::nullopt;
}

// The finish: stop, then wait for the capture to complete every segment.
void ClsMakeVideoWnd::beginFinish() {
  g.finishPending = false;
  m_state = STATUS_FINISHING;
  m_topmostTimer->stop();
  ui.warninglabel->raise();
  ui.warninglabel->show();
  ui.progress->raise();
  ui.progress->show();
  setCompactHeight(false);
  ui.toolbar_list->setEnabled(false);
  ui.toolbar_pause->setEnabled(false);
  ui.toolbar_play->setEnabled(false);

  StopLocalCapture();
  if (m_displayModeChanged) ReSetDisplayModeForRecord();
  QTimer::singleShot(hooks().finishDelayMs, this, &ClsMakeVideoWnd::stopABRecord);
  if (!isVistaOrLater()) SetAccelerationLevel(m_savedAccelerationLevel);
}

void ClsMakeVideoWnd::stopABRecord() {
  ZLOG_DEBUG << "stopABRecord";
  // From here on only the capture's progress notices move the line.
  ui.progress->setValue(10);
  // Polled from a timer, so the window stays alive while the capture
  // completes; a capture that stops making progress ends the wait.
  m_progressTimer = new QTimer(this);
  m_progressTimer->setObjectName(QStringLiteral("progressTimer"));
  connect(m_progressTimer, &QTimer::timeout, this, &ClsMakeVideoWnd::pollProgress);
  m_lastPolledProgress = -1;
  m_progressChangedAtMs = NowMs();
  m_progressTimer->start(hooks().progressPollMs);
  pollProgress();
}

void ClsMakeVideoWnd::pollProgress() {
  if (m_state != STATUS_FINISHING || !m_progressTimer->isActive()) return;
  constexpr const char* kName = "ClsMakeVideoWnd::stopABRecord";
  ZLOG_NAMED(common::kLogDebug, kName) << "GetProgress";
  const int progress = hooks().progress ? hooks().progress() : GetProgress();
  ZLOG_NAMED(common::kLogDebug, kName) << "progress = " << progress;
  const int64_t now = NowMs();
  if (progress != m_lastPolledProgress) {
    m_lastPolledProgress = progress;
    m_progressChangedAtMs = now;
  }
  if (progress >= 100) {
    m_progressTimer->stop();
    QTimer::singleShot(hooks().settleMs, this, &ClsMakeVideoWnd::joinSegments);
    return;
  }
  if (now - m_progressChangedAtMs >= hooks().progressStallMs) {
    m_progressTimer->stop();
    ZLOG_ERROR << "the capture made no progress for " << hooks().progressStallMs
               << " ms; the segments are kept";
    failFinish(Text(kTimeoutText).arg(QString::fromUtf8(FolderOf(m_videoPath).c_str())));
  }
}

// Checks the segments and joins those that hold a recording.
void ClsMakeVideoWnd::joinSegments() {
  JoinResult& join = *m_join;
  join = JoinResult();
  join.base = m_videoPath;
  size_t empty = 0;
  for (const std::string& segment : m_segments) {
    const std::optional<capture::RecordingInfo> info = capture::ProbeRecording(segment);
    if (info && info->hasVideo && info->seconds > 0) {
      join.inputs.push_back(segment);
      join.seconds += info->seconds;
    } else {
      ZLOG_ERROR << "the segment " << segment << " holds no recording";
      ++empty;
    }
  }
  if (join.inputs.empty()) {
    failFinish(Text(kAllEmptyText));
    return;
  }
  if (empty > 0) showNotice(Text(kSegmentEmptyText), false);
  if (join.inputs.size() == 1) {
    m_videoPath = join.inputs.front();
    savevideofinished();
    return;
  }

  // The joins run on a thread of their own, so the window stays alive.
  const intptr_t id = m_messageId;
  JoinResult* result = m_join.get();
  m_joinThread = std::thread([result, id] {
    constexpr const char* kName = "ClsMakeVideoWnd::stopABRecord";
    result->status = platform::Status::Ok();
    for (size_t i = 1; i < result->inputs.size() && result->status.ok(); ++i) {
      const std::string output = result->base + "_buffer_" + std::to_string(i) + ".mp4";
      const std::string& first = i == 1 ? result->inputs[0] : result->outputs.back();
      const std::string& second = result->inputs[i];
      ZLOG_NAMED(common::kLogDebug, kName) << (i == 1 ? "combine 1" : "combine 2");
      result->status = platform::JoinMp4_2(first.c_str(), second.c_str(), output.c_str());
      result->tempFiles.push_back(first + ".ts");
      result->tempFiles.push_back(second + ".ts");
      result->outputs.push_back(output);
      ZLOG_NAMED(common::kLogDebug, kName) << (i == 1 ? "combine 1 end" : "combine 2 end");
    }
    PostWindowMessage(id, kJoinsDoneMessage, 0, 0);
  });
}

void ClsMakeVideoWnd::onJoinsDone() {
  if (m_joinThread.joinable()) m_joinThread.join();
  JoinResult& join = *m_join;
  const std::string joined = join.outputs.empty() ? std::string() : join.outputs.back();
  // The joined file stands for the segments only when it holds all of them.
  const std::optional<capture::RecordingInfo> info =
      join.status.ok() ? capture::ProbeRecording(joined) : std::nullopt;
  if (!info || std::abs(info->seconds - join.seconds) > kJoinedLengthSlack) {
    ZLOG_ERROR << "joining the segments failed: "
               << (join.status.ok() ? "the joined file " + joined + " does not hold them all"
                                    : join.status.message());
    failFinish(Text(kJoinFailedText).arg(QString::fromUtf8(FolderOf(m_videoPath).c_str())));
    return;
  }
  m_videoPath = joined;
  m_tempFiles = join.tempFiles;
  savevideofinished();
  for (const std::string& file : m_tempFiles) {
    ZLOG_NAMED(common::kLogDebug, "ClsMakeVideoWnd::stopABRecord") << "delete temp file = " << file;
    platform::RemoveFile(file);
  }
}

void ClsMakeVideoWnd::failFinish(const QString& text) {
  showNotice(text, false);
  emit signal_makevideownd_close();
}

void ClsMakeVideoWnd::savevideofinished() {
  ZLOG_DEBUG << "savevideofinished";
  const QString path = QString::fromLocal8Bit(m_videoPath.c_str());
  if (hooks().openReview) {
    hooks().openReview(m_owner, path);
  } else {
    OpenReviewWindow(m_owner, path);
  }
  ZLOG_DEBUG << "create videoview end.";
  QTimer::singleShot(hooks().closeDelayMs, this, [this] {
    close();
    ZLOG_NAMED(common::kLogDebug, "ClsMakeVideoWnd::savevideofinished") << "close makevideownd.";
  });
}

void ClsMakeVideoWnd::customEvent(QEvent* event) {
  if (event->type() != WindowMessageEvent::kType) return;
  const auto* message = static_cast<WindowMessageEvent*>(event);
  constexpr const char* kName = "ClsMakeVideoWnd::nativeEvent";
  switch (message->message) {
    case kNoticeRecordSaved: {
      ZLOG_NAMED(common::kLogDebug, kName) << "nativeEvent WM_RECORD_NOTICE.";
      capture::SegmentStatistics ended;
      const std::optional<size_t> index = takeSegmentEndedOnItsOwn(&ended);
      if (index) {
        ZLOG_ERROR << "the recording ended on its own: " << ended.failure.message();
        // A part before the last one: the recording has gone on since.
        if (*index + 1 != m_segments.size() || !g.finishPending) break;
        if (ended.diskFull) {
          // The part holds what was recorded up to then; the recording
          // goes on as after a pause.
          if (m_state == STATUS_RECORDING) onclick_pausebtn();
          showNotice(Text(kDiskFullText), false);
          break;
        }
      }
      // The capture ended on its own: finish with every segment recorded
      // so far.
      if (g.finishPending) beginFinish();
      break;
    }
    case kNoticeRecordNotStarted: {
      // The segment named could not open its microphone: it recorded
      // nothing and left no file. A finish that began meanwhile goes on
      // without it.
      const std::optional<capture::SegmentStatistics> stats =
          capture::SegmentStatisticsOf(message->lparam);
      const std::string why = stats ? stats->failure.message() : std::string();
      const std::optional<size_t> index = segmentIndexOf(message->lparam);
      if (m_state == STATUS_FINISHING || !index) {
        ZLOG_ERROR << "a segment did not start: " << why;
        break;
      }
      failStart(*index, why);
      break;
    }
    case kNoticeRecordProgress: {
      const int64_t value = message->lparam;
      if (value - g.lastProgress >= kProgressStep) {
        ui.progress->setValue(static_cast<int>(std::clamp<int64_t>(value, 0, 100)));
        g.lastProgress = static_cast<int>(value);
        ZLOG_NAMED(common::kLogDebug, kName) << "nativeEvent WM_RECORD_PROGRESS value=" << value;
      }
      break;
    }
    case kJoinsDoneMessage:
      onJoinsDone();
      break;
    default:
      break;
  }
}
