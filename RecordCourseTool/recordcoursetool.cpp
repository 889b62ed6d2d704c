// ClsRecordCourseTool: main window, window moves, the publish and record
// buttons and the hand-off to the desktop client.
#include "RecordCourseTool/recordcoursetool.h"

#include <sys/utsname.h>

#include <QPainter>
#include <QTimer>
#include <cstdio>

#include "RecordCourseTool/desktopclient.h"
#include "RecordCourseTool/makevideownd.h"
#include "RecordCourseTool/mymessagebox.h"
#include "RecordCourseTool/windowdrag.h"
#include "common/logging.h"
#include "common/path_utils.h"

namespace {

// Interval for checking whether the desktop client's process exists, both after a publish click
// and after a review.
constexpr int kClientPollMs = 200;
constexpr int kShowDelayMs = 200;
// After a review the client's process may be seen before it listens.
constexpr int kHandoffDelayMs = 1000;
// Compared with the message's local 8-bit bytes in slot_messageAvailable.
const char kShowClientMessage[] = "show_client";
// Text of the notice shown when slot_CompleteRecord refuses a lesson path.
const char kUnpublishablePathText[] = "课程文件的路径含有分号或换行，无法发布。";

}  // namespace

// The timers are children of the window, so they stop and go away with it; the retry timer is
// single-shot, so each refused attempt arms exactly one more.
ClsRecordCourseTool::ClsRecordCourseTool(QWidget* parent) : QWidget(parent) {
  ui.setupUi(this);
  initWindow();
  show();
  m_publishPollTimer = new QTimer(this);
  m_publishPollTimer->setObjectName(QStringLiteral("publishPollTimer"));
  m_handoffPollTimer = new QTimer(this);
  m_handoffPollTimer->setObjectName(QStringLiteral("handoffPollTimer"));
  connect(m_publishPollTimer, &QTimer::timeout, this, &ClsRecordCourseTool::slot_look_for_timeout);
  connect(m_handoffPollTimer, &QTimer::timeout, this,
          &ClsRecordCourseTool::slot_look_for_timeout2);
  m_sendRetryTimer = new QTimer(this);
  m_sendRetryTimer->setObjectName(QStringLiteral("sendRetryTimer"));
  m_sendRetryTimer->setSingleShot(true);
  connect(m_sendRetryTimer, &QTimer::timeout, this, &ClsRecordCourseTool::trySendPublish);
  ZLOG_DEBUG << "succeed_initWindow!";
}

ClsRecordCourseTool::~ClsRecordCourseTool() = default;

// With WA_DeleteOnClose, closing deletes the window, its timers and any publish still waiting for
// a retry.
void ClsRecordCourseTool::initWindow() {
  m_background.load(QString::fromUtf8(":/Resources/录播课类型背景.png"));
  setWindowFlags(Qt::FramelessWindowHint);
  setMouseTracking(true);
  setWindowOpacity(1.0);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Selvane"));
  setWindowIcon(QIcon(QStringLiteral(":/Resources/logo_tamr_128.png")));
  ui.releasebtn->setVisible(true);
  ui.makevideobtn->setVisible(true);
  connect(ui.minbtn, &QToolButton::clicked, this, &QWidget::showMinimized);
  connect(ui.closebtn, &QToolButton::clicked, this, &ClsRecordCourseTool::slot_onclick_closebtn);
  connect(ui.releasebtn, &QToolButton::clicked, this,
          &ClsRecordCourseTool::slot_onclick_releasebtn);
  connect(ui.makevideobtn, &QToolButton::clicked, this,
          &ClsRecordCourseTool::slot_onclick_makevideobtn);
}

void ClsRecordCourseTool::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, width(), height(), m_background);
}

void ClsRecordCourseTool::mousePressEvent(QMouseEvent* event) { m_drag.press(this, event); }

void ClsRecordCourseTool::mouseMoveEvent(QMouseEvent* event) { m_drag.follow(this, event); }

void ClsRecordCourseTool::mouseReleaseEvent(QMouseEvent*) { m_drag.release(); }

void ClsRecordCourseTool::closeEvent(QCloseEvent* event) { QWidget::closeEvent(event); }

// ToolClose goes out first so a toolbar opened by slot_reminder_start closes too, then the window
// closes and, being delete-on-close, is deleted.
void ClsRecordCourseTool::slot_onclick_closebtn() {
  emit ToolClose();
  close();
}

void ClsRecordCourseTool::slot_onclick_makevideobtn() {
  ZLOG_DEBUG << "slot_onclick_makevideobtn";
  slot_reminder_start();
  hide();
  ZLOG_DEBUG << "slot_onclick_makevideobtn end";
}

void ClsRecordCourseTool::slot_reminder_start() {
  ZLOG_DEBUG << "show makevideownd.";
  // The toolbar has no parent, so it is a separate top-level window; when it closes, its signal
  // closes this window through slot_makevideownd_close.
  auto* toolbar = new ClsMakeVideoWnd(this, nullptr);
  connect(toolbar, &ClsMakeVideoWnd::signal_makevideownd_close, this,
          &ClsRecordCourseTool::slot_makevideownd_close);
  connect(this, &ClsRecordCourseTool::ToolClose, toolbar, &QWidget::close);
  toolbar->show();
}

void ClsRecordCourseTool::slot_makevideownd_close() { slot_onclick_closebtn(); }

// If the client already runs, an empty-path publish is sent and the window closes; otherwise the
// client is started and polled every 200 ms with no limit until slot_look_for_timeout sees it.
void ClsRecordCourseTool::slot_onclick_releasebtn() {
  if (isClientExist()) {
    ZLOG_DEBUG << "isClientExist = true";
    ZLOG_DEBUG << "crreate by zarvik.";
    publishThen("", [this] { slot_onclick_closebtn(); });
    return;
  }
  startDesktopClient();
  m_publishPollTimer->start(kClientPollMs);
}

void ClsRecordCourseTool::slot_look_for_timeout() {
  if (!isClientExist()) return;
  m_publishPollTimer->stop();
  publishThen("", [this] { slot_onclick_closebtn(); });
}

// A null path becomes an empty one; a lesson that is not to be released only closes the window.
void ClsRecordCourseTool::slot_CompleteRecord(const char* filepath, bool isreleaseed) {
  const char* path = filepath != nullptr ? filepath : "";
  ZLOG_DEBUG << "completerecord filepath=" << path << "isreleaseed=" << isreleaseed;
  if (!isreleaseed) {
    slot_onclick_closebtn();
    return;
  }
  if (!desktopclient::IsPublishablePath(path)) {
    // The client would read the rest of the path as other fields.
    ZLOG_ERROR << "publish refused: the lesson path holds ';' or a line break";
    MyMessageBox box(MyMessageBox::TYPE_NOTICE, QString::fromUtf8(kUnpublishablePathText));
    box.exec();
    emit signal_main_close();
    slot_onclick_closebtn();
    return;
  }
  // When the client is not running yet, the path is kept for slot_timeout_to_close, which
  // publishes it kHandoffDelayMs after the poll first sees the process.
  if (isClientExist()) {
    ZLOG_DEBUG << "isClientExist = true";
    ZLOG_DEBUG << "crate by zarvik.";
    publishThen(path, [this] {
      emit signal_main_close();
      slot_onclick_closebtn();
    });
    return;
  }
  startDesktopClient();
  m_handoffPath = path;
  m_handoffPollTimer->start(kClientPollMs);
}

void ClsRecordCourseTool::slot_look_for_timeout2() {
  if (!isClientExist()) return;
  m_handoffPollTimer->stop();
  // With this as context, the single shot is dropped if the window is deleted first.
  QTimer::singleShot(kHandoffDelayMs, this, &ClsRecordCourseTool::slot_timeout_to_close);
}

void ClsRecordCourseTool::slot_timeout_to_close() {
  publishThen(m_handoffPath, [this] {
    ZLOG_NAMED(common::kLogTrace, "ClsRecordCourseTool::slot_timeout_to_close")
        << "SOCKET_MSG_RELEASECOURSE:path=" << m_handoffPath;
    emit signal_main_close();
    slot_onclick_closebtn();
  });
}

// A second call while a retry is pending replaces the path and the follow-up; the earlier
// follow-up is dropped without running.
void ClsRecordCourseTool::publishThen(const std::string& path, std::function<void()> then) {
  m_sendPath = path;
  m_afterSend = std::move(then);
  m_sendDeadline = std::chrono::steady_clock::now() + desktopclient::kConnectRetryTime;
  m_sendAttempts = 0;
  trySendPublish();
}

// One attempt per call: a refusal before the deadline re-arms the retry timer for
// kConnectRetryStep, a refusal after it is logged as a lost message, and any other result goes
// straight to the follow-up.
void ClsRecordCourseTool::trySendPublish() {
  ++m_sendAttempts;
  const desktopclient::SendResult result =
      desktopclient::TrySendPublishMessage(desktopclient::kPublishCode, m_sendPath);
  if (result == desktopclient::SendResult::kRefused) {
    if (std::chrono::steady_clock::now() < m_sendDeadline) {
      m_sendRetryTimer->start(desktopclient::kConnectRetryStep);
      return;
    }
    ZLOG_ERROR << "desktop client not reachable on " << desktopclient::kClientAddress << ':'
               << static_cast<int>(desktopclient::kClientPort) << " after " << m_sendAttempts
               << " attempts; message lost: "
               << desktopclient::FormatPublishMessage(desktopclient::kPublishCode, m_sendPath);
  }
  // The follow-up is moved out and cleared before it runs, so one that closes the window or calls
  // publishThen again cannot run twice.
  std::function<void()> then = std::move(m_afterSend);
  m_afterSend = nullptr;
  if (then) then();
}

void ClsRecordCourseTool::slot_messageAvailable(QString message) {
  if (message.toLocal8Bit() == kShowClientMessage) {
    QTimer::singleShot(kShowDelayMs, this, &ClsRecordCourseTool::showwnd);
  }
}

// A window hidden for recording by slot_onclick_makevideobtn stays hidden when the client asks to
// be shown.
void ClsRecordCourseTool::showwnd() {
  if (!isVisible()) {
    ZLOG_DEBUG << "show_client: the window is hidden and stays so";
    return;
  }
  showNormal();
  // Bring the window to the front without leaving it above everything.
  raise();
  activateWindow();
  repaint();
}

bool ClsRecordCourseTool::isClientExist() { return desktopclient::IsRunning(); }

// A single attempt with no retry; only kSent counts as success.
bool ClsRecordCourseTool::sendMsgToClient(int code, const char* path) {
  return desktopclient::TrySendPublishMessage(code, path != nullptr ? path : "") ==
         desktopclient::SendResult::kSent;
}

// Reads major.minor from the kernel release, so "5.15.0" gives 5 and 15, or 0 and 0 if uname or
// the parse fails; the figures are only logged.
bool ClsRecordCourseTool::isXP() {
  // The kernel's version stands in for the system's; there is no service
  // pack text.
  utsname name{};
  int major = 0;
  int minor = 0;
  if (::uname(&name) == 0) std::sscanf(name.release, "%d.%d", &major, &minor);
  ZLOG_DEBUG << "osversion.dwMajorVersion=" << major << "dwMinorVersion=" << minor
             << "osversion.szCSDVersion=";
  return false;
}

// Since isXP returns false, the client is always started from kClientFileName.
void ClsRecordCourseTool::startDesktopClient() {
  char folder[1024];
  common::GetExeDir(folder, sizeof folder);
  const char* file = isXP() ? desktopclient::kClientXpFileName : desktopclient::kClientFileName;
  ZLOG_DEBUG << "exedir=" << folder << file;
  desktopclient::Start(folder, file);
}
