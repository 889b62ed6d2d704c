// ClsMakeVideoWnd: the recording toolbar's window.
#include "RecordCourseTool/makevideownd.h"

ClsMakeVideoWnd::ClsMakeVideoWnd(ClsRecordCourseTool* owner, QWidget* parent)
    : QWidget(parent), m_owner(owner) {
  setObjectName(QStringLiteral("ClsMakeVideoWnd"));
  setWindowTitle(QStringLiteral("ClsMakeVideoWnd"));
  setStyleSheet(QStringLiteral("#ClsMakeVideoWnd{background-color:rgb(255, 255, 255);}"));
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
  setAttribute(Qt::WA_DeleteOnClose);
  resize(127, 70);
}

ClsMakeVideoWnd::~ClsMakeVideoWnd() = default;
