// MyMessageBox: the recorder's modal message box.
#include "RecordCourseTool/mymessagebox.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "RecordCourseTool/windowdrag.h"

namespace {

// Each style sheet picks its button by object name, so the names set in buildContents and
// makeButton must match these selectors or the images do not apply; hover shows the same image as
// the resting state and only pressed changes it.
const char kCloseStyle[] =
    "#closebtn{border-image: url(:/Resources/叉选12.png);}"
    "#closebtn:hover{border-image: url(:/Resources/叉选12.png);}"
    "#closebtn:pressed{border-image: url(:/Resources/叉选_点击.png);}";
const char kConfirmStyle[] =
    "#confirmbtn{color:white;font-weight:bold;font-size:14px;border:0px;"
    "border-image: url(:/Resources/按键13.png);}"
    "#confirmbtn:hover{border-image: url(:/Resources/按键13.png);}"
    "#confirmbtn:pressed{border-image: url(:/Resources/按键_点选13.png);}";
const char kAgreeStyle[] =
    "#agreebtn{color:white;font-weight:bold;font-size:14px;border:0px;"
    "border-image: url(:/Resources/确定new.png);}"
    "#agreebtn:hover{border-image: url(:/Resources/确定new.png);}"
    "#agreebtn:pressed{border-image: url(:/Resources/确定-摁下new.png);}";
const char kNotAgreeStyle[] =
    "#notagreebtn{color:white;font-weight:bold;font-size:14px;border:0px;"
    "border-image: url(:/Resources/取消new.png);}"
    "#notagreebtn:hover{border-image: url(:/Resources/取消new.png);}"
    "#notagreebtn:pressed{border-image: url(:/Resources/取消-摁下new.png);}";
// The scroll area and the label are transparent so the background that paintEvent draws shows
// through behind the text.
const char kAreaStyle[] = "#areaWidget{border:0px;background:transparent}";
const char kLabelStyle[] = "font-size:16px;background:transparent";
// Applied only to the area's vertical scroll bar, the only one the area can show since the
// horizontal one is turned off.
const char kScrollBarStyle[] =
    "areaWidget {background: url(:/Resources/listview/images/list-bg.png);border: none;}"
    "QScrollBar {background:transparent; width: 15px;}"
    "QScrollBar:vertical {background:transparent;width: 15px; padding-left:4px; "
    "padding-right:4px; padding-top:10px; padding-bottom:10px;}"
    "QScrollBar::handle:vertical {background:#A0A0A0;min-height: 10px;border-radius:3px;"
    "margin-top:-2px; margin-bottom:-2px;}"
    "QScrollBar::down-arrow:vertical {margin:1px 2px 0 2px; "
    "background: url(:/Resources/滚动条箭头-向下.png);}"
    "QScrollBar::down-arrow:vertical:hover {border-image: url(:/Resources/滚动条箭头-向下-hover.png);}"
    "QScrollBar::add-line:vertical {background:transparent;height: 8px; }"
    "QScrollBar::up-arrow:vertical {margin:0px 2px 1px 2px; "
    "background: url(:/Resources/滚动条箭头-向上.png);}"
    "QScrollBar::up-arrow:vertical:hover {background: url(:/Resources/滚动条箭头-向上-hover.png);}"
    "QScrollBar::sub-line:vertical {background:transparent;height: 8px;}"
    "QScrollBar::sub-page:vertical {background:#E4E4E4;border-radius:3px;}"
    "QScrollBar::add-page:vertical {background:#E4E4E4;border-radius:3px;}";

// Button row: all buttons are 34 pixels high at y = 180.
constexpr int kButtonY = 180;
constexpr int kButtonHeight = 34;
// A text shorter than this is centred both ways; longer ones wrap from the left.
constexpr int kCentredTextLimit = 20;

// Buttons are children of the box, so Qt deletes them with it; each sits at an absolute x in the
// one button row, and the caller connects its clicked signal.
QToolButton* makeButton(QWidget* box, const char* name, const char* style,
                        const QString& text, int x, int width) {
  auto* button = new QToolButton(box);
  button->setObjectName(QString::fromLatin1(name));
  button->setStyleSheet(QString::fromUtf8(style));
  button->setText(text);
  button->setGeometry(x, kButtonY, width, kButtonHeight);
  return button;
}

}  // namespace

// The box takes the size of its background image, and every child position below is a fixed pixel
// offset inside that size, so buildContents must run after the resize.
MyMessageBox::MyMessageBox(int type, const QString& text, QWidget* parent)
    : QDialog(parent), m_type(type), m_text(text) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(QString::fromUtf8("提示"));
  setWindowIcon(QIcon(QStringLiteral(":/Resources/003.png")));
  m_background.load(QString::fromUtf8(":/Resources/背景.png"));
  resize(m_background.width(), m_background.height());
  buildContents();
}

MyMessageBox::~MyMessageBox() = default;

void MyMessageBox::buildContents() {
  // What the close button does depends on the type: for a notice it ends exec with
  // RESULT_CONFIRMED, for TYPE_CONFIRM_CLOSE with RESULT_REFUSED, and for TYPE_CONFIRM_HIDE it
  // only hides the box, so exec returns 0; for any other type it has no connection and does
  // nothing.
  auto* closeButton = new QToolButton(this);
  closeButton->setGeometry(355, 8, 40, 40);
  closeButton->setObjectName(QStringLiteral("closebtn"));
  closeButton->setStyleSheet(QString::fromUtf8(kCloseStyle));
  closeButton->show();
  switch (m_type) {
    case TYPE_NOTICE:
      connect(closeButton, &QToolButton::clicked, this, &MyMessageBox::slot_click_confirmbtn);
      break;
    case TYPE_CONFIRM_CLOSE:
      connect(closeButton, &QToolButton::clicked, this, &MyMessageBox::slot_click_notagreebtn);
      break;
    case TYPE_CONFIRM_HIDE:
      connect(closeButton, &QToolButton::clicked, this,
              &MyMessageBox::slot_click_notagreebtn_noclose);
      break;
    default:
      break;
  }

  auto* label = new QLabel(this);
  auto* area = new QScrollArea(this);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setWidget(label);
  area->setFixedSize(333, 110);
  area->move(40, 61);
  area->setObjectName(QStringLiteral("areaWidget"));
  area->setStyleSheet(QString::fromLatin1(kAreaStyle));
  area->verticalScrollBar()->setStyleSheet(QString::fromUtf8(kScrollBarStyle));
  label->resize(333, 110);
  label->move(40, 61);
  label->setWordWrap(true);
  label->setText(m_text);
  label->setStyleSheet(QString::fromLatin1(kLabelStyle));
  // The count is in UTF-16 units: a 12-character text is centred both ways, while a 40-character
  // one starts at the left, centred only vertically.
  label->setAlignment(m_text.length() < kCentredTextLimit ? Qt::AlignCenter
                                                         : Qt::AlignLeft | Qt::AlignVCenter);

  // A notice gets one 158-pixel button at x 130; both confirm types get two 100-pixel buttons at x
  // 80 and x 212, 32 pixels apart.
  switch (m_type) {
    case TYPE_NOTICE: {
      QToolButton* confirm =
          makeButton(this, "confirmbtn", kConfirmStyle, QString::fromUtf8("确    定"), 130, 158);
      connect(confirm, &QToolButton::clicked, this, &MyMessageBox::slot_click_confirmbtn);
      break;
    }
    case TYPE_CONFIRM_CLOSE:
    case TYPE_CONFIRM_HIDE: {
      QToolButton* agree =
          makeButton(this, "agreebtn", kAgreeStyle, QString::fromUtf8("确 认"), 80, 100);
      QToolButton* refuse =
          makeButton(this, "notagreebtn", kNotAgreeStyle, QString::fromUtf8("取 消"), 212, 100);
      connect(agree, &QToolButton::clicked, this, &MyMessageBox::slot_click_agreebtn);
      // Agree always ends exec with RESULT_AGREED; only the refuse button differs by type, giving
      // RESULT_REFUSED for TYPE_CONFIRM_CLOSE and a bare hide (result 0) for TYPE_CONFIRM_HIDE.
      if (m_type == TYPE_CONFIRM_CLOSE) {
        connect(refuse, &QToolButton::clicked, this, &MyMessageBox::slot_click_notagreebtn);
      } else {
        connect(refuse, &QToolButton::clicked, this,
                &MyMessageBox::slot_click_notagreebtn_noclose);
      }
      break;
    }
    default:
      break;
  }
  m_textLabel = label;
}

// done() closes the box and makes this code the return value of exec().
void MyMessageBox::slot_click_confirmbtn() { done(RESULT_CONFIRMED); }

void MyMessageBox::slot_click_agreebtn() { done(RESULT_AGREED); }

void MyMessageBox::slot_click_notagreebtn() { done(RESULT_REFUSED); }

// Hiding a modal dialog ends its exec() with the current result, which no
// button has set: 0.
void MyMessageBox::slot_click_notagreebtn_noclose() { hide(); }

// Return and Enter act as the positive button of the box's type; for any other type the key is
// swallowed with no effect. Every other key goes to QDialog, where Escape ends exec with 0.
void MyMessageBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (m_type == TYPE_NOTICE) {
      slot_click_confirmbtn();
    } else if (m_type == TYPE_CONFIRM_CLOSE || m_type == TYPE_CONFIRM_HIDE) {
      slot_click_agreebtn();
    }
    return;
  }
  QDialog::keyPressEvent(event);
}

// The box has no frame, so dragging anywhere on it moves it through WindowDrag's press, follow and
// release.
void MyMessageBox::mousePressEvent(QMouseEvent* event) { m_drag.press(this, event); }

void MyMessageBox::mouseMoveEvent(QMouseEvent* event) { m_drag.follow(this, event); }

void MyMessageBox::mouseReleaseEvent(QMouseEvent*) { m_drag.release(); }

// Stretches the background over the whole window; with the translucent attribute, its transparent
// pixels leave the desktop visible.
void MyMessageBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, width(), height(), m_background);
}
