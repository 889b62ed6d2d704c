// Update: the updater's only window. It drives the flow of update_flow.h: the
// small update (copy the ready files, write the version, start the launcher)
// with the window hidden, and the big update (download the installer with a
// progress bar, then start it).
#pragma once

#include <QEvent>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <string>

#include "ui_update.h"

// A novaq download event carried to the window's thread.
class CMyCustomEvent : public QEvent {
 public:
  // The event type: registered with Qt on first use under 7777, or under
  // another free number should 7777 be registered already, so no other
  // event type can share it.
  static constexpr int kTypeNumber = 7777;
  static QEvent::Type Type();
  static constexpr int kMsgSize = 256;

  // text is kept only for event 99 (at most 255 bytes); others carry "".
  CMyCustomEvent(const char* text, int32_t event_number, int32_t a, int32_t b);

  char msg[kMsgSize];
  int32_t event_number;  // novaq's UpdateEventCode
  int32_t a;             // expected size
  int32_t b;             // bytes so far
};

// novaq's installer callback: runs on novaq's download thread and only posts
// a CMyCustomEvent to the current window (dropped when there is none).
void UpdateDownloadCallback(int32_t event, int32_t a, int32_t b, const char* text);

class Update : public QWidget {
  Q_OBJECT

 public:
  enum UpdateType { kNone = 0, kLittle = 1, kBig = 2 };

  explicit Update(QWidget* parent = nullptr);
  ~Update() override;

  // Chooses and starts the update the arguments name; ends the updater when
  // they name none.
  void setUpdateType(const QStringList& list);
  void startUpdateLittle(const QString& version);
  void startUpdateBig(const QString& url, const QString& size);
  // Documents folder's data folder + "update/tovira_setup.exe"; the folder
  // is created when missing.
  static std::string getSetupFilePath();
  // [version] version= in config/ver.ini beside the program; false when the
  // version is no dotted version or the file cannot be written.
  static bool writeLocalVersion(const QString& version);
  // novaq's database of the ready file set.
  static std::string updateDatabasePath();
  // Digits joined by single dots, such as 2.3.9.
  static bool isDottedVersion(const QString& version);
  void updateSucceed();

  int updateType() const { return update_type; }
  bool isDone() const { return done; }
  int taskId() const { return task_id; }
  const QString& statusText() const { return status_text; }
  QProgressBar* progressBar() const { return ui.progressBar; }
  QToolButton* closeButton() const { return ui.close_btn; }

 public slots:
  void onclick_close();
  void slot_timer();

 protected:
  void customEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Ends the updater from wherever the flow stands, also before the event
  // loop runs.
  void endUpdater();
  // An installer that cannot be verified is not run: the file goes and the
  // window shows the download's error.
  void refuseInstaller(const char* why);
  // Held to the digest the launcher passed on; refused when it does not match.
  bool installerVerified();

  Ui::UpdateClass ui;
  bool done = false;
  QPoint drag_offset;
  QString status_text;
  int update_type = kNone;
  int task_id = 0;
  int64_t setup_size = 0;   // expected installer size, bytes
  std::string setup_url;    // the installer's URL, as given
  std::string setup_digest; // the installer's digest, as given; empty when none came
  int last_percent = 0;     // last value the bar was set to
  bool closing = false;     // the user closed the window: events are dropped
};
