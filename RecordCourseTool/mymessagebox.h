// The recorder's own modal message box: frameless, always on top, a drawn
// background, a word-wrapped text and one or two buttons chosen by its type.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

#include "RecordCourseTool/windowdrag.h"

class QLabel;

class MyMessageBox : public QDialog {
  Q_OBJECT

 public:
  // Box types.
  enum { TYPE_NOTICE = 1, TYPE_CONFIRM_CLOSE = 3, TYPE_CONFIRM_HIDE = 4 };
  // Result codes returned by exec(). Hiding the box (type 4's cancel and
  // close) and Escape end exec() with 0.
  enum { RESULT_CONFIRMED = 10, RESULT_AGREED = 11, RESULT_REFUSED = 12 };

  MyMessageBox(int type, const QString& text, QWidget* parent = nullptr);
  ~MyMessageBox() override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private slots:
  void slot_click_confirmbtn();
  void slot_click_agreebtn();
  void slot_click_notagreebtn();
  void slot_click_notagreebtn_noclose();

 private:
  void buildContents();

  int m_type;
  WindowDrag m_drag;
  QString m_text;
  QPixmap m_background;
  QLabel* m_textLabel = nullptr;
};
