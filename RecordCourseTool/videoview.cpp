// ClsVideoView: the review window.
#include "RecordCourseTool/videoview.h"

#include "RecordCourseTool/recordcoursetool.h"
#include "common/logging.h"

ClsVideoView::ClsVideoView(ClsRecordCourseTool* mainwnd, const QString& videopath,
                           QWidget* parent)
    : QWidget(parent), videopath(videopath), mainwnd(mainwnd) {
  setObjectName(QStringLiteral("ClsVideoView"));
  setWindowFlags(Qt::FramelessWindowHint);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8("预览"));
  resize(499, 438);
  if (mainwnd != nullptr) {
    connect(this, &ClsVideoView::filesave, mainwnd, &ClsRecordCourseTool::slot_CompleteRecord,
            Qt::DirectConnection);
    connect(mainwnd, &ClsRecordCourseTool::signal_main_close, this,
            &ClsVideoView::slot_main_close);
  }
  ZLOG_DEBUG << "file view path=" << videopath.toLocal8Bit().constData();
}

ClsVideoView::~ClsVideoView() = default;

void ClsVideoView::slot_main_close() { close(); }

void ClsVideoView::onclick_cancel() {
  ZLOG_DEBUG << "onclick_cancel.";
  emit filesave("", false);
  ZLOG_DEBUG << "onclick_cancel end.";
  close();
}
