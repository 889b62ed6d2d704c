// ClsVideoView: the review window the recording toolbar opens on the
// recorded lesson. It ends the review through filesave (the saved copy's
// path and whether to publish it, or an empty path on cancel), which the
// main window receives directly.
#ifndef RECORDCOURSETOOL_VIDEOVIEW_H_
#define RECORDCOURSETOOL_VIDEOVIEW_H_

#include <QString>
#include <QWidget>

class ClsRecordCourseTool;

class ClsVideoView : public QWidget {
  Q_OBJECT

 public:
  // mainwnd: the main window, not owned; videopath: the recorded lesson.
  ClsVideoView(ClsRecordCourseTool* mainwnd, const QString& videopath, QWidget* parent = nullptr);
  ~ClsVideoView() override;

  const QString& videoPath() const { return videopath; }

 signals:
  // filepath lives only during the emission.
  void filesave(const char* filepath, bool bereleaseed);

 public slots:
  void slot_main_close();
  void onclick_cancel();

 private:
  QString videopath;
  ClsRecordCourseTool* mainwnd;
};

#endif  // RECORDCOURSETOOL_VIDEOVIEW_H_
