// ClsRecordCourseTool: the recorder's main window and the owner of the
// program's end, with the hand-off of a lesson to the desktop client.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

#include "RecordCourseTool/windowdrag.h"
#include "ui_recordcoursetool.h"

class QTimer;

class ClsRecordCourseTool : public QWidget {
  Q_OBJECT

 public:
  explicit ClsRecordCourseTool(QWidget* parent = nullptr);
  ~ClsRecordCourseTool() override;

  // True when a process of the desktop client runs.
  static bool isClientExist();
  // Sends the publish message "<code>;<path>;" to the desktop client once;
  // true when every byte was handed to the connection. Failures are logged.
  static bool sendMsgToClient(int code, const char* path);
  // Always false: the old system the client has a build of its own for.
  static bool isXP();
  // Starts the desktop client from the recorder's folder.
  static void startDesktopClient();

 signals:
  void ToolClose();
  void signal_main_close();

 public slots:
  void slot_onclick_closebtn();
  void slot_onclick_releasebtn();
  void slot_onclick_makevideobtn();
  void slot_reminder_start();
  void slot_makevideownd_close();
  void showwnd();
  void slot_look_for_timeout();
  void slot_look_for_timeout2();
  void slot_timeout_to_close();
  void slot_CompleteRecord(const char* filepath, bool isreleaseed);
  void slot_messageAvailable(QString message);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void initWindow();
  // Sends the publish message, then runs then. A client that does not
  // listen yet is tried again from a timer for a while, so the window lives
  // on meanwhile.
  void publishThen(const std::string& path, std::function<void()> then);
  void trySendPublish();

  Ui_ClsRecordCourseTool ui;
  WindowDrag m_drag;
  QPixmap m_background;
  QTimer* m_publishPollTimer = nullptr;  // 200 ms client poll after publish
  QTimer* m_handoffPollTimer = nullptr;  // 200 ms client poll after a review
  // Lesson path for the delayed message, whole: a cut path would name
  // another file.
  std::string m_handoffPath;
  // The publish message waiting for the client to listen.
  QTimer* m_sendRetryTimer = nullptr;
  std::string m_sendPath;
  std::function<void()> m_afterSend;
  std::chrono::steady_clock::time_point m_sendDeadline;
  int m_sendAttempts = 0;
};
