// ClsMakeVideoWnd: the recording toolbar the main window opens. This is its
// frame: the window with its name and title, owned by the main window, and
// the close signal the main window listens to; the recording itself is added
// on top of it.
#ifndef RECORDCOURSETOOL_MAKEVIDEOWND_H_
#define RECORDCOURSETOOL_MAKEVIDEOWND_H_

#include <QWidget>

class ClsRecordCourseTool;

class ClsMakeVideoWnd : public QWidget {
  Q_OBJECT

 public:
  // owner: the main window, kept for the review window; parent: none.
  ClsMakeVideoWnd(ClsRecordCourseTool* owner, QWidget* parent = nullptr);
  ~ClsMakeVideoWnd() override;

  ClsRecordCourseTool* owner() const { return m_owner; }

 signals:
  void signal_makevideownd_close();

 private:
  ClsRecordCourseTool* m_owner;
};

#endif  // RECORDCOURSETOOL_MAKEVIDEOWND_H_
