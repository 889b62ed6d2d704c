// ClsMakeVideoWnd: the recording toolbar. A small frameless window that
// stays above the others: start, pause, resume and finish a recording of the
// screen and the microphone, cancel it, and bring another desktop window
// forward from its list. Each start or resume records one segment file
// through the capture layer; the finish waits until every segment is
// complete, joins them on a worker thread and opens the review window.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RecordCourseTool/windowdrag.h"
#include "common/scoped_hooks.h"
#include "ui_makevideownd.h"

class ClsRecordCourseTool;
class MyMessageBox;
class QListWidgetItem;
class QTimer;
namespace capture {
struct SegmentStatistics;
}

// Recording states.
enum { STATUS_IDLE = 1, STATUS_RECORDING = 2, STATUS_PAUSED = 3, STATUS_FINISHING = 4 };

class ClsMakeVideoWnd : public QWidget {
  Q_OBJECT

 public:
  // owner: the main window, kept for the review window; parent: none.
  ClsMakeVideoWnd(ClsRecordCourseTool* owner, QWidget* parent = nullptr);
  ~ClsMakeVideoWnd() override;

  ClsRecordCourseTool* owner() const { return m_owner; }
  int state() const { return m_state; }
  const std::string& videoPath() const { return m_videoPath; }
  const std::vector<std::string>& segments() const { return m_segments; }

  // Timings and outside figures, replaceable by tests (HooksForTesting).
  struct Hooks {
    int slideMs = 1000;            // slide to the corner before the first start
    int finishDelayMs = 1000;      // from the finish to the progress wait
    int progressPollMs = 100;      // progress wait: one look per interval
    int progressStallMs = 120000;  // no progress for this long ends the wait
    int settleMs = 500;            // after the progress reached 100
    int closeDelayMs = 200;        // from the review window to the close
    // Free bytes on the file system of a folder (nullopt: unknown).
    std::function<std::optional<uint64_t>(const std::string& folder)> freeSpace;
    // The capture layer's progress.
    std::function<int()> progress;
    // Opens the review window on the recorded lesson.
    std::function<void(ClsRecordCourseTool* owner, const QString& path)> openReview;
  };
  // Tests: while one lives, toolbars use its hooks (the defaults, changed
  // through it) in a process that has not recorded (the once-per-process
  // finish, the segment and progress counters); when it ends, the previous
  // hooks come back and the process again has not recorded.
  class HooksForTesting : public common::ScopedHooks<Hooks> {
   public:
    HooksForTesting();
    ~HooksForTesting();
  };

  // Bring-forward targets of the desktop client's own windows.
  static bool isClientWindowTitle(const std::string& title);
  // The capture's bit rate for a screen of that size in pixels.
  static int bitRateFor(int width, int height);

 signals:
  void signal_makevideownd_close();

 public slots:
  void onclick_listbtn();
  void onclick_okbtn();
  void onclick_pausebtn();
  void onclick_playbtn();
  void onclick_closebtn2();
  void startRecord();
  void savevideofinished();
  void itemclicked(QListWidgetItem* item);
  void ontimersettopmost();
  void stopABRecord();
  void slot_hideplaybtn();
  // The primary screen's geometry changed (a new resolution).
  void slot_displaychanged(const QRect& geometry);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void customEvent(QEvent* event) override;

 private:
  struct JoinResult;

  static const Hooks& hooks();

  void initvideotemppath();
  void initWindow();
  void moveToCenter();
  void setCompactHeight(bool compact);
  void enumTopWindows();
  void fillWindowList();
  bool checkDiskFreeSpace(const std::string& folder);
  int getAudioCaptureCount();
  void slideToCornerAndStart();
  int SetAccelerationLevel(int level);
  bool isVistaOrLater() const { return true; }
  void showRecordingButtons();
  // The segment at index did not start (why): it leaves the list; the last
  // one takes the toolbar back to idle or paused.
  void failStart(size_t index, const std::string& why);
  // Index of the segment with this capture number.
  std::optional<size_t> segmentIndexOf(int64_t id) const;
  std::optional<size_t> takeSegmentEndedOnItsOwn(capture::SegmentStatistics* stats);

  // The finish, after the capture stopped.
  void beginFinish();
  void pollProgress();
  void joinSegments();
  void onJoinsDone();
  void failFinish(const QString& text);
  void showNotice(const QString& text, bool besideToolbar);
  // Runs the box modally above the toolbar; its result.
  int runBox(MyMessageBox& box);

  Ui_ClsMakeVideoWnd ui;
  WindowDrag m_drag;
  ClsRecordCourseTool* m_owner;
  bool m_started = false;
  int m_state = STATUS_IDLE;
  int m_savedAccelerationLevel = 0;
  std::string m_videoPath;
  bool m_listExpanded = false;
  QTimer* m_topmostTimer = nullptr;
  MyMessageBox* m_box = nullptr;  // the box up now, run by runBox
  std::vector<std::string> m_segments;
  std::vector<int64_t> m_segmentIds;  // the capture's numbers of m_segments; 0: not started
  std::vector<int64_t> m_endsSeen;    // segments whose end on their own was acted on
  std::vector<std::string> m_tempFiles;
  bool m_displayModeChanged = false;

  intptr_t m_messageId = 0;  // this window's id for posted messages
  QTimer* m_progressTimer = nullptr;
  int m_lastPolledProgress = -1;
  int64_t m_progressChangedAtMs = 0;  // monotonic time of the last change
  std::thread m_joinThread;
  std::unique_ptr<JoinResult> m_join;  // written by the join thread
};
