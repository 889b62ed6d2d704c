// ClsVideoView: the review window the recording toolbar opens on the
// recorded lesson. Its preview page plays the lesson; its trim page cuts it
// (keep a range, or with "反选" what lies outside it) on worker threads; it
// saves a copy (written on a worker too), or saves and publishes it, and
// ends the review through filesave (the copy's path and whether to publish
// it, or an empty path on cancel), which the main window receives directly.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "RecordCourseTool/videoplayer.h"
#include "common/scoped_hooks.h"
#include "RecordCourseTool/windowdrag.h"
#include "ui_videoview.h"

class ClsRecordCourseTool;

// The free space a lesson needs on its disk: below it, neither the recorder
// starts nor the review window saves (unknown free space lets both go on).
inline constexpr std::uint64_t kMinLessonFreeBytes = 200ull * 1024 * 1024;

// Messages of the trim workers.
inline constexpr unsigned WM_EDIT_ONCE_DONE = 1289;    // the only cut is in editoutfile
inline constexpr unsigned WM_EDIT_FIRST_DONE = 1290;   // the first outer part is in editfile1
inline constexpr unsigned WM_EDIT_SECOND_DONE = 1291;  // the second outer part is in editfile2
inline constexpr unsigned WM_EDIT_JOIN_DONE = 1292;    // the two parts are joined in editoutfile
inline constexpr unsigned WM_SAVE_COPY_DONE = 1293;    // the copy of a save is written

// One cut for a worker: made on the GUI thread, then only read by the worker,
// which posts msgid to the window registered as window when the cut is
// written (wparam 0) or has failed (wparam 1).
struct EditVideoTask {
  intptr_t window = 0;
  unsigned msgid = 0;
  std::string videopath;    // input
  std::string outfilepath;  // output
  std::string cutstart;     // "hh:mm:ss"
  std::string cutlen;       // "hh:mm:ss"
};

// One join for a worker: first followed by second into outfilepath.
struct CombineVideoTask {
  intptr_t window = 0;
  unsigned msgid = 0;
  std::string first;
  std::string second;
  std::string outfilepath;
};

// The workers' entries; stop ends the work early (the window is closing).
int EditVideoThreadProc(const EditVideoTask* task, const std::atomic<bool>* stop);
int CombineVideoThreadProc(const CombineVideoTask* task, const std::atomic<bool>* stop);

// Duration of an MP4 file in whole seconds, logged; -1 when unreadable.
int MP4GetTimeDuration(const char* path);

class ClsVideoView : public QWidget {
  Q_OBJECT

 public:
  // mainwnd: the main window, not owned; videopath: the recorded lesson.
  ClsVideoView(ClsRecordCourseTool* mainwnd, const QString& videopath, QWidget* parent = nullptr);
  ~ClsVideoView() override;

  const QString& videoPath() const { return videopath; }
  int videoLength() const { return videolen; }
  int startTime() const { return starttime; }
  int endTime() const { return endtime; }
  bool isInverted() const { return isinvert; }
  VideoPlayer* previewPlayer() const { return player; }
  VideoPlayer* trimPlayer() const { return player_edit; }
  VideoOutput* previewOutput() const { return output; }
  VideoOutput* trimOutput() const { return output_edit; }

  // Outside figures and work of a save, replaceable by tests
  // (HooksForTesting).
  struct Hooks {
    // Free bytes on the file system of a folder; nullopt when it cannot be
    // asked.
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeSpace;
    // Writes the copy of a save on the worker: true when to holds all of
    // from; stop, when set, asks it to give up.
    std::function<bool(const std::string& from, const std::string& to,
                       const std::atomic<bool>* stop)>
        copy;
  };
  // Tests: while one lives, review windows use its hooks (the real ones,
  // changed through it); when it ends, the previous hooks come back.
  class HooksForTesting : public common::ScopedHooks<Hooks> {
   public:
    HooksForTesting();
  };

 signals:
  // filepath lives only during the emission.
  void filesave(const char* filepath, bool bereleaseed);

 public slots:
  void slot_main_close();
  void mediaStateChanged(VideoPlayer::MediaStatus state);
  void positionChanged(qint64 position);
  void durationChanged(qint64 duration);
  void setPosition(int ms);
  void setTimeLable(int ms);
  void onclick_playbtn();
  void onclick_saveandrelease();
  void onclick_save();
  void onclick_cancel();
  void onclick_videoedit();
  void onclick_saveeditvideo();
  void onclick_maxbtn();
  void onclick_restorebtn();
  void slot_checkstatechanged(int state);
  void pauseplay();
  void repeatChanged(int repeat);
  void currentrepeatChanged(int repeat);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void customEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void initWindow();
  void resetPreview();
  // Save dialog and checks shared by both ways of saving: the chosen name
  // with its suffix, or nullopt when the user gave none or a check refused
  // it (a box has then said why).
  std::optional<std::string> chooseSaveName(const char* logText);
  bool checkDiskFreeSpace(const std::string& path);
  // Copies the current video to dest on the worker; filesave follows the
  // copy's result (copyDone). A copy onto the lesson itself is refused with
  // a box.
  void writeCopy(const std::string& dest, bool publish);
  void copyDone(bool failed);
  void setSaveBusy(bool busy);

  // Trim page.
  void moveLeftHandle(const QPoint& point);
  void moveRightHandle(const QPoint& point);
  int hitTestHandle(const QPoint& point, bool left) const;
  void updateSelection();
  void calcSelectionTimes();
  void showSelectionTimes();
  void showSelectedLength();
  void showDuration();
  void setEditVideoView(int seconds);
  void resetEditView();
  void setEditBusy(bool busy);
  void layoutEditPage();
  void editComplete();
  void editFailed();
  void startCut(unsigned msgid, const std::string& output, int start, int length);
  void startWorker(std::function<void()> work);
  void handleMessage(unsigned message, bool failed);

  Ui_ClsVideoView ui;
  int starttime = 0;
  int endtime = 0;
  std::string editoutfile;
  std::string editfile1;
  std::string editfile2;
  bool ismousepress = false;
  QString videopath;
  ClsRecordCourseTool* mainwnd;
  bool isclosing = false;
  VideoOutput* output = nullptr;
  VideoPlayer* player = nullptr;
  VideoOutput* output_edit = nullptr;
  VideoPlayer* player_edit = nullptr;
  QPixmap bgpixmap;
  bool ismaxsize = false;
  bool isleftpress = false;
  bool isrightpress = false;
  int videolen = 0;
  bool isinvert = false;
  std::string savepath;      // the copy under way
  bool savepublish = false;  // and whether it is to be published
  bool isclosed = false;     // closed: worker results are dropped

  WindowDrag m_drag;
  intptr_t m_windowId = 0;          // this window in the worker message registry
  std::thread m_worker;             // the cut, join or copy under way, at most one
  std::atomic<bool> m_stop{false};  // asks the worker to give up
};
