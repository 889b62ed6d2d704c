// The main window and the message box as real windows: form tables, style
// sheets, buttons, results and screenshots.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <map>
#include <string>

#include "RecordCourseTool/makevideownd.h"
#include "RecordCourseTool/mymessagebox.h"
#include "RecordCourseTool/recordcoursetool.h"
#include "common/logging.h"
#include "recorder/child_process.h"
#include "recorder/test_app.h"

using recorder_test::App;
using recorder_test::SaveScreenshot;
using recorder_test::WaitFor;

namespace {

// The %1 placeholders are filled by QString::arg with a button's object name, so one sheet serves
// both large buttons: arg("releasebtn") yields "#releasebtn{border:0px;...". The comparison is
// exact, so the "\n" separators and every space must match the window's sheet character for
// character.
const QString kButtonStyle = QString::fromUtf8(
    "#%1{border:0px;border-image: url(:/Resources/按键13.png);font-size:19px;"
    "font-family:Microsoft YaHei;汉仪中等线简;color:rgb(255,255,255);}\n"
    "#%1:hover{border-image: url(:/Resources/按键13.png);}\n"
    "#%1:pressed{border-image: url(:/Resources/按键_点选13.png);}");

// One expected child of the main form: its object name, the exact meta-object class name, its
// geometry relative to mainwidget, and its text.
struct FormRow {
  const char* name;
  const char* className;
  QRect geometry;
  const char* text;  // UTF-8; null: not a text widget
};

// Geometries are relative to mainwidget, which covers the whole 360x281 window; for example,
// closebtn starts at x 321 and is 34 wide, so it ends at 355, inside the 360-pixel width.
const FormRow kMainForm[] = {
    {"minbtn", "QToolButton", {287, 38, 34, 29}, ""},
    {"closebtn", "QToolButton", {321, 38, 34, 29}, ""},
    {"releasebtn", "QToolButton", {80, 170, 200, 41}, "发布微课"},
    {"makevideobtn", "QToolButton", {80, 110, 200, 41}, "录制微课"},
    {"label", "QLabel", {140, 50, 80, 30}, "Selvane"},
};

// Only the two classes used in kMainForm give text here; any other widget gives an empty QString,
// so a table row for one must carry "" to pass.
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QToolButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  return {};
}

// App() comes first because a QPixmap cannot be built before the application object exists.
TEST(ResourceBundle, HoldsEveryImageTheWindowsName) {
  App();
  const char* const kImages[] = {
      // main window
      "Zarvik2014_程序图标.png", "logo_tamr_128.png", "录播课类型背景.png", "Zarvik2014_最小化.png",
      "Zarvik2014_最小化-hover.png", "Zarvik2014_最小化-pressed.png", "Zarvik2014_退出.png",
      "Zarvik2014_退出-hover.png", "Zarvik2014_退出-pressed.png", "按键13.png", "按键_点选13.png",
      // message box
      "003.png", "背景.png", "叉选12.png", "叉选_点击.png", "确定new.png", "确定-摁下new.png",
      "取消new.png", "取消-摁下new.png",
      // recording toolbar
      "toolbar_list.png", "toolbar_list1.png", "toolbar_play.png", "toolbar_pause.png",
      "toolbar_ok.png", "关闭-26x26.png",
      // review window and trimming
      "bj.png", "bf.png", "bot_bj.png", "spjd_bj.png", "spjd_bj_left.png", "spjd_bj_right.png",
      "spjd_bj_cen.png", "spjd-gb.png", "icon_jj.png", "ico_close2.png", "ico_close2_hover.png",
      "ico_close2_active.png", "ico_max2.png", "ico_max2_hover.png", "ico_max2_active.png",
      "ico_restore.png", "ico_restore_hover.png", "ico_restore_active.png", "check2-link.png",
      "check2-checked.png"};
  // A null pixmap means the resource path is absent or the file does not decode; streaming the
  // name tells which entry failed.
  for (const char* image : kImages) {
    EXPECT_FALSE(QPixmap(QString::fromUtf8(":/Resources/") + QString::fromUtf8(image)).isNull())
        << image;
  }
  // Style sheets may name an image without its suffix.
  EXPECT_FALSE(QPixmap(":/Resources/toolbar_play").isNull());
  // Pictures drawn at the size of what shows them: the message box takes its
  // size from its background, the others fill their widgets.
  const struct {
    const char* image;
    QSize size;
  } kSizes[] = {
      {"录播课类型背景.png", {360, 281}}, {"Zarvik2014_最小化.png", {34, 29}},
      {"Zarvik2014_退出.png", {34, 29}},  {"按键13.png", {200, 41}},
      {"按键_点选13.png", {200, 41}},     {"背景.png", {416, 249}},
      {"叉选12.png", {40, 40}},           {"叉选_点击.png", {40, 40}},
      {"确定new.png", {100, 34}},         {"取消new.png", {100, 34}},
      {"toolbar_play.png", {34, 50}},     {"toolbar_list.png", {34, 50}},
      {"关闭-26x26.png", {26, 26}},       {"bj.png", {499, 438}},
      {"bot_bj.png", {500, 60}},          {"spjd-gb.png", {34, 34}},
  };
  // Sizes are compared exactly: the main window's background must be 360x281 to match the window
  // size checked in FormMatchesItsTable, and the message box background 416x249 to match the box
  // size checked in FormAndResults.
  for (const auto& row : kSizes) {
    EXPECT_EQ(QPixmap(QString::fromUtf8(":/Resources/") + QString::fromUtf8(row.image)).size(),
              row.size)
        << row.image;
  }
}

// Each test gets a fresh main window; window_ is a QPointer, so it turns null by itself once the
// window deletes itself, which is how the tests observe deletion.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    window_ = new ClsRecordCourseTool();
    // No show() is called here, so the window must become visible from its constructor; ASSERT
    // stops the test if it never does within WaitFor's bound.
    ASSERT_TRUE(WaitFor([&] { return window_->isVisible(); }));
  }
  void TearDown() override {
    // A test that already deleted the window leaves window_ null, so close() is skipped.
    if (window_) window_->close();
    // close() on a WA_DeleteOnClose widget only queues deleteLater; dispatching the DeferredDelete
    // events here performs the deletion now, so the check below sees it and no window leaks into
    // the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull()) << "the main window deletes itself when closed";
  }
  template <typename T>
  T* child(const char* name) {
    // findChild searches all descendants by object name and gives null when no child has that name
    // or it is of another type.
    return window_->findChild<T*>(QString::fromLatin1(name));
  }
  QPointer<ClsRecordCourseTool> window_;
};

TEST_F(MainWindowTest, FormMatchesItsTable) {
  EXPECT_EQ(window_->windowTitle(), "Selvane");
  EXPECT_EQ(window_->size(), QSize(360, 281));
  EXPECT_TRUE(window_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window_->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(window_->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(window_->hasMouseTracking());
  // QIcon has no equality, so both icons are rendered at 128 pixels and compared as images.
  EXPECT_EQ(window_->windowIcon().pixmap(128).toImage(),
            QIcon(QStringLiteral(":/Resources/logo_tamr_128.png")).pixmap(128).toImage());
  EXPECT_EQ(window_->windowOpacity(), 1.0);

  auto* mainwidget = child<QWidget>("mainwidget");
  ASSERT_NE(mainwidget, nullptr);
  EXPECT_EQ(mainwidget->parentWidget(), window_.data());
  EXPECT_EQ(mainwidget->geometry(), QRect(0, 0, 360, 281));
  EXPECT_EQ(mainwidget->styleSheet(),
            QString::fromUtf8("#mainwidget{border-image:url(:/Resources/录播课类型背景.png);}"));

  // SCOPED_TRACE puts the row's name on each failure; an ASSERT_NE failure returns from the whole
  // test, not just this iteration.
  for (const FormRow& row : kMainForm) {
    SCOPED_TRACE(row.name);
    auto* w = child<QWidget>(row.name);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), row.className);
    EXPECT_EQ(w->parentWidget(), mainwidget);
    EXPECT_EQ(w->geometry(), row.geometry);
    EXPECT_EQ(TextOf(w), QString::fromUtf8(row.text));
    EXPECT_TRUE(w->isVisible());
  }
  // The two large buttons share kButtonStyle, differing only in the object name substituted into
  // it.
  for (const char* name : {"releasebtn", "makevideobtn"}) {
    auto* b = child<QToolButton>(name);
    EXPECT_EQ(b->font().family(), "Microsoft YaHei");
    EXPECT_EQ(b->styleSheet(), kButtonStyle.arg(QString::fromLatin1(name)));
  }
  EXPECT_EQ(child<QLabel>("label")->styleSheet(),
            "font-size:20px;color:rgb(0,153,255);border:0px;");
  EXPECT_EQ(child<QToolButton>("minbtn")->styleSheet(),
            QString::fromUtf8(
                "#minbtn{border:0px;border-image: url(:/Resources/Zarvik2014_最小化.png);}\n"
                "#minbtn:hover{border-image: url(:/Resources/Zarvik2014_最小化-hover.png);}\n"
                "#minbtn:pressed{border-image: url(:/Resources/Zarvik2014_最小化-pressed.png);}"));
  EXPECT_EQ(child<QToolButton>("closebtn")->styleSheet(),
            QString::fromUtf8(
                "#closebtn{border:0px;border-image: url(:/Resources/Zarvik2014_退出.png);}\n"
                "#closebtn:hover{border-image: url(:/Resources/Zarvik2014_退出-hover.png);}\n"
                "#closebtn:pressed{border-image: url(:/Resources/Zarvik2014_退出-pressed.png);}"));
  // The screenshot is taken after every check, so it shows the form as verified.
  EXPECT_TRUE(SaveScreenshot(window_, "main_window"));
}

// Compared with FormMatchesItsTable, this shows that setupUi alone gives the form's own title and
// the 32-pixel program icon, so ClsRecordCourseTool's constructor must replace both.
TEST(MainWindowForm, FormAloneCarriesItsOwnTitleAndIcon) {
  App();
  QWidget w;
  Ui_ClsRecordCourseTool ui;
  ui.setupUi(&w);
  EXPECT_EQ(w.windowTitle(), "ClsRecordCourseTool");
  EXPECT_EQ(w.size(), QSize(360, 281));
  EXPECT_EQ(w.windowIcon().pixmap(32).toImage(),
            QIcon(QString::fromUtf8(":/Resources/Zarvik2014_程序图标.png")).pixmap(32).toImage());
}

TEST_F(MainWindowTest, EveryImageOfTheFormIsInTheBundle) {
  const QWidgetList widgets = window_->findChildren<QWidget*>();
  int checked = 0;
  for (QWidget* w : widgets) {
    const QString sheet = w->styleSheet();
    // Each search restarts one character past the previous match, so every "url(" in a sheet is
    // visited once.
    for (int at = sheet.indexOf("url("); at >= 0; at = sheet.indexOf("url(", at + 1)) {
      // The path is the text between "url(" and the next ')': for "url(:/Resources/a.png)" found
      // at position p, mid(p + 4, length) yields ":/Resources/a.png".
      const QString path = sheet.mid(at + 4, sheet.indexOf(')', at) - at - 4);
      EXPECT_FALSE(QPixmap(path).isNull()) << path.toStdString();
      ++checked;
    }
  }
  // Thirteen is mainwidget's 1, plus 3 each for minbtn and closebtn and for each of the two large
  // buttons; the label's sheet has none.
  EXPECT_EQ(checked, 13);  // url() occurrences in the five style sheets
}

TEST_F(MainWindowTest, MinimiseButtonMinimises) {
  QTest::mouseClick(child<QToolButton>("minbtn"), Qt::LeftButton);
  // Minimising goes through the window manager, so the state is polled rather than read right
  // after the click.
  EXPECT_TRUE(WaitFor([&] { return window_->isMinimized(); }));
}

TEST_F(MainWindowTest, CloseButtonClosesAndDeletes) {
  // The spy must exist before the click, or it would miss the emission.
  QSignalSpy toolClose(window_.data(), &ClsRecordCourseTool::ToolClose);
  QTest::mouseClick(child<QToolButton>("closebtn"), Qt::LeftButton);
  // The click's close only queues the deletion; dispatching deferred deletes makes it happen
  // before the checks.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window_.isNull());
  EXPECT_EQ(toolClose.count(), 1);
}

TEST_F(MainWindowTest, RecordButtonOpensTheToolbarAndHidesForGood) {
  recorder_test::TempDir dir;
  common::SetLogLevel(common::kLogTrace);
  // Trace level is set first so DEBUG lines are written; the log goes into a temporary directory
  // so each test reads only its own lines.
  common::LogFile logFile((dir.path() + "/").c_str(), "recordcourse_a", 0);
  common::SetLogFile(&logFile);
  QTest::mouseClick(child<QToolButton>("makevideobtn"), Qt::LeftButton);
  common::SetLogFile(nullptr);
  // The shell glob matches whatever LogFile appends to the base name "recordcourse_a".
  const std::string log = recorder_test::Capture("cat '" + dir.path() + "/'recordcourse_a*");
  size_t at = 0;
  for (const char* line :
       {"DEBUG ClsRecordCourseTool::slot_onclick_makevideobtn slot_onclick_makevideobtn - ",
        "DEBUG ClsRecordCourseTool::slot_reminder_start show makevideownd. - ",
        "DEBUG ClsRecordCourseTool::slot_onclick_makevideobtn slot_onclick_makevideobtn end - "}) {
    // Each search starts where the previous line was found, so the lines must appear in this
    // order; once one is missing, at becomes npos and every later search fails too.
    at = log.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << " in order\n" << log;
  }

  EXPECT_FALSE(window_->isVisible());
  QPointer<ClsMakeVideoWnd> toolbar;
  // The toolbar has no parent, so it is looked up among top-level widgets; owner() ties it back to
  // the main window instead.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* t = qobject_cast<ClsMakeVideoWnd*>(w)) toolbar = t;
  }
  ASSERT_FALSE(toolbar.isNull());
  EXPECT_EQ(toolbar->objectName(), "ClsMakeVideoWnd");
  EXPECT_EQ(toolbar->windowTitle(), "ClsMakeVideoWnd");
  EXPECT_EQ(toolbar->owner(), window_.data());
  EXPECT_EQ(toolbar->parentWidget(), nullptr);
  EXPECT_TRUE(toolbar->isVisible());

  // The toolbar's close signal ends the program through the main window,
  // which closes the toolbar on its way out.
  emit toolbar->signal_makevideownd_close();
  // Both the toolbar and the main window are deleted through deferred deletion, so both pointers
  // become null only after this dispatch.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(toolbar.isNull());
  EXPECT_TRUE(window_.isNull());
}

TEST_F(MainWindowTest, ShowClientRestoresAMinimisedWindow) {
  window_->showMinimized();
  ASSERT_TRUE(WaitFor([&] { return window_->isMinimized(); }));
  // slot_messageAvailable is called directly, standing in for a message that asks the running
  // client to show itself.
  window_->slot_messageAvailable(QStringLiteral("show_client"));
  EXPECT_TRUE(WaitFor([&] { return !window_->isMinimized() && window_->isVisible(); }));
}

TEST_F(MainWindowTest, ShowClientLeavesAHiddenWindowHidden) {
  recorder_test::TempDir dir;
  common::SetLogLevel(common::kLogTrace);
  common::LogFile logFile((dir.path() + "/").c_str(), "recordcourse_a", 0);
  common::SetLogFile(&logFile);
  window_->hide();
  window_->slot_messageAvailable(QStringLiteral("show_client"));
  // The delayed show has run once its log line is there.
  EXPECT_TRUE(WaitFor([&] {
    // The log is re-read on each poll, because the hidden-window branch runs later than this call
    // and only its log line shows that it has run.
    return recorder_test::Capture("cat '" + dir.path() + "/'recordcourse_a*")
               .find("show_client: the window is hidden and stays so") != std::string::npos;
  }));
  common::SetLogFile(nullptr);
  // Checked after the delayed show has run, so a show that happened late would still be caught.
  EXPECT_FALSE(window_->isVisible());
}

// ---- Message box ----

// Style sheets of the message box, as the box must carry them.
const std::map<std::string, const char*> kBoxStyles = {
    {"closebtn",
     R"css(#closebtn{border-image: url(:/Resources/叉选12.png);}#closebtn:hover{border-image: url(:/Resources/叉选12.png);}#closebtn:pressed{border-image: url(:/Resources/叉选_点击.png);})css"},
    {"confirmbtn",
     R"css(#confirmbtn{color:white;font-weight:bold;font-size:14px;border:0px;border-image: url(:/Resources/按键13.png);}#confirmbtn:hover{border-image: url(:/Resources/按键13.png);}#confirmbtn:pressed{border-image: url(:/Resources/按键_点选13.png);})css"},
    {"agreebtn",
     R"css(#agreebtn{color:white;font-weight:bold;font-size:14px;border:0px;border-image: url(:/Resources/确定new.png);}#agreebtn:hover{border-image: url(:/Resources/确定new.png);}#agreebtn:pressed{border-image: url(:/Resources/确定-摁下new.png);})css"},
    {"notagreebtn",
     R"css(#notagreebtn{color:white;font-weight:bold;font-size:14px;border:0px;border-image: url(:/Resources/取消new.png);}#notagreebtn:hover{border-image: url(:/Resources/取消new.png);}#notagreebtn:pressed{border-image: url(:/Resources/取消-摁下new.png);})css"},
    {"areaWidget", R"css(#areaWidget{border:0px;background:transparent})css"},
    {"label", R"css(font-size:16px;background:transparent)css"},
    {"scrollbar",
     R"css(areaWidget {background: url(:/Resources/listview/images/list-bg.png);border: none;}QScrollBar {background:transparent; width: 15px;}QScrollBar:vertical {background:transparent;width: 15px; padding-left:4px; padding-right:4px; padding-top:10px; padding-bottom:10px;}QScrollBar::handle:vertical {background:#A0A0A0;min-height: 10px;border-radius:3px;margin-top:-2px; margin-bottom:-2px;}QScrollBar::down-arrow:vertical {margin:1px 2px 0 2px; background: url(:/Resources/滚动条箭头-向下.png);}QScrollBar::down-arrow:vertical:hover {border-image: url(:/Resources/滚动条箭头-向下-hover.png);}QScrollBar::add-line:vertical {background:transparent;height: 8px; }QScrollBar::up-arrow:vertical {margin:0px 2px 1px 2px; background: url(:/Resources/滚动条箭头-向上.png);}QScrollBar::up-arrow:vertical:hover {background: url(:/Resources/滚动条箭头-向上-hover.png);}QScrollBar::sub-line:vertical {background:transparent;height: 8px;}QScrollBar::sub-page:vertical {background:#E4E4E4;border-radius:3px;}QScrollBar::add-page:vertical {background:#E4E4E4;border-radius:3px;})css"},
};

// One expected button of a message box: its object name, its UTF-8 text and its geometry within
// the box.
struct ButtonRow {
  const char* name;
  const char* text;
  QRect geometry;
};

// type is passed to MyMessageBox's constructor; Escape is not listed because FormAndResults
// expects 0 from it for every type.
struct BoxCase {
  int type;
  std::vector<ButtonRow> buttons;
  // Results: each button in order, then the close button, Return, Escape.
  std::vector<int> buttonResults;
  int closeResult;
  int returnResult;
};

// Type 1 has one button whose click, the close button and Return all give 10. Types 3 and 4 share
// their buttons and differ in results: in type 3, cancel and close give 12; in type 4, both give
// 0.
const BoxCase kBoxCases[] = {
    {1, {{"confirmbtn", "确    定", {130, 180, 158, 34}}}, {10}, 10, 10},
    {3,
     {{"agreebtn", "确 认", {80, 180, 100, 34}}, {"notagreebtn", "取 消", {212, 180, 100, 34}}},
     {11, 12},
     12,
     11},
    {4,
     {{"agreebtn", "确 认", {80, 180, 100, 34}}, {"notagreebtn", "取 消", {212, 180, 100, 34}}},
     {11, 0},
     0,
     11},
};

// gtest calls this to print a failing parameter, giving "type 3" instead of raw bytes.
void PrintTo(const BoxCase& c, std::ostream* out) { *out << "type " << c.type; }

class MessageBoxTest : public ::testing::TestWithParam<BoxCase> {
 protected:
  void SetUp() override { App(); }
};

// Runs the box and performs action once it is on screen; returns exec()'s code.
int RunBox(MyMessageBox& box, const std::function<void()>& action) {
  // The timer is queued before exec() because exec() blocks in its own event loop; the zero-delay
  // timer fires inside that loop. With &box as context, the timer is dropped if the box is
  // destroyed first. If action never ends the box, exec() never returns.
  QTimer::singleShot(0, &box, [&] {
    WaitFor([&] { return box.isVisible(); });
    action();
  });
  return box.exec();
}

// Every run after the first builds a new box, so each result comes from a box that has not been
// run before.
TEST_P(MessageBoxTest, FormAndResults) {
  const BoxCase& c = GetParam();
  const QString text = QString::fromUtf8("您确定要取消录制吗？");

  {
    MyMessageBox box(c.type, text);
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8("提示"));
    EXPECT_EQ(box.size(), QSize(416, 249));
    EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(box.testAttribute(Qt::WA_TranslucentBackground));
    auto* close = box.findChild<QToolButton*>("closebtn");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->geometry(), QRect(355, 8, 40, 40));
    auto* area = box.findChild<QScrollArea*>("areaWidget");
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->geometry(), QRect(40, 61, 333, 110));
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    auto* label = qobject_cast<QLabel*>(area->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), text);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);  // fewer than 20 characters
    int shown = 0;
    for (const ButtonRow& row : c.buttons) {
      SCOPED_TRACE(row.name);
      auto* b = box.findChild<QToolButton*>(row.name);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->text(), QString::fromUtf8(row.text));
      EXPECT_EQ(b->geometry(), row.geometry);
      ++shown;
    }
    // Only the case's buttons plus the close button may exist; a leftover button of another type
    // would raise the count.
    EXPECT_EQ(box.findChildren<QToolButton*>().size(), shown + 1);
    EXPECT_EQ(box.windowIcon().pixmap(32).toImage(),
              QIcon(QStringLiteral(":/Resources/003.png")).pixmap(32).toImage());
    EXPECT_EQ(area->minimumSize(), QSize(333, 110));
    EXPECT_EQ(area->maximumSize(), QSize(333, 110));
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(area->parentWidget(), &box);
    EXPECT_TRUE(close->isVisibleTo(&box));
    EXPECT_EQ(area->styleSheet(), QString::fromUtf8(kBoxStyles.at("areaWidget")));
    EXPECT_EQ(area->verticalScrollBar()->styleSheet(),
              QString::fromUtf8(kBoxStyles.at("scrollbar")));
    EXPECT_EQ(label->styleSheet(), QString::fromUtf8(kBoxStyles.at("label")));
    EXPECT_EQ(close->styleSheet(), QString::fromUtf8(kBoxStyles.at("closebtn")));
    for (const ButtonRow& row : c.buttons) {
      auto* b = box.findChild<QToolButton*>(row.name);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->styleSheet(), QString::fromUtf8(kBoxStyles.at(row.name))) << row.name;
    }
    const int result = RunBox(box, [&] {
      EXPECT_TRUE(SaveScreenshot(&box, QStringLiteral("message_box_type_%1").arg(c.type)));
      // reject() gives 0, which is what the check below expects.
      box.reject();
    });
    EXPECT_EQ(result, 0);
  }

  for (size_t i = 0; i < c.buttons.size(); ++i) {
    SCOPED_TRACE(c.buttons[i].name);
    MyMessageBox box(c.type, text);
    auto* b = box.findChild<QToolButton*>(c.buttons[i].name);
    // The button is fetched before exec() starts; it belongs to the box and lives as long as the
    // box does.
    EXPECT_EQ(RunBox(box, [&] { QTest::mouseClick(b, Qt::LeftButton); }), c.buttonResults[i]);
  }
  {
    MyMessageBox box(c.type, text);
    auto* close = box.findChild<QToolButton*>("closebtn");
    EXPECT_EQ(RunBox(box, [&] { QTest::mouseClick(close, Qt::LeftButton); }), c.closeResult);
  }
  // Return and Enter must both give the case's Return result.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    MyMessageBox box(c.type, text);
    EXPECT_EQ(RunBox(box, [&] { QTest::keyClick(&box, key); }), c.returnResult);
  }
  {
    MyMessageBox box(c.type, text);
    // Escape gives 0 in every type, including type 4, whose cancel result is also 0.
    EXPECT_EQ(RunBox(box, [&] { QTest::keyClick(&box, Qt::Key_Escape); }), 0);
  }
}

// The name generator gives the instances the suffixes type1, type3 and type4 in place of numeric
// indexes.
INSTANTIATE_TEST_SUITE_P(Types, MessageBoxTest, ::testing::ValuesIn(kBoxCases),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

// The rows bracket the threshold: 19 characters stay centred, 20 switch to left-aligned and
// vertically centred; the last row is well past it.
TEST(MessageBoxText, ShortTextCentredLongTextFromTheLeft) {
  App();
  struct Row {
    QString text;
    Qt::Alignment alignment;
  } rows[] = {
      {QString::fromUtf8("磁盘剩余空间不足。"), Qt::AlignCenter},  // 9 characters
      {QString(19, QChar('x')), Qt::AlignCenter},
      {QString(20, QChar('x')), Qt::AlignLeft | Qt::AlignVCenter},
      {QString::fromUtf8("未检测到麦克风，请插入麦克风后重试。") + QString(40, QChar(0x5b57)),
       Qt::AlignLeft | Qt::AlignVCenter},
  };
  for (const Row& row : rows) {
    // Type 1 is used because only the label's alignment is checked here.
    MyMessageBox box(1, row.text);
    auto* label = qobject_cast<QLabel*>(box.findChild<QScrollArea*>("areaWidget")->widget());
    EXPECT_EQ(label->alignment(), row.alignment) << row.text.toStdString();
  }
}

// Type 2 has no row in kBoxCases: it gets only the close button, and neither Return nor a close
// click ends exec().
TEST(MessageBoxText, UnknownTypeHasNoButtonsAndIgnoresReturn) {
  App();
  MyMessageBox box(2, QStringLiteral("x"));
  EXPECT_EQ(box.findChildren<QToolButton*>().size(), 1);  // the close button only
  const int result = RunBox(box, [&] {
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::mouseClick(box.findChild<QToolButton*>("closebtn"), Qt::LeftButton);
    EXPECT_TRUE(box.isVisible());
    // done(7) is the only way out here, so the result 7 shows that neither earlier action had set
    // a result.
    box.done(7);
  });
  EXPECT_EQ(result, 7);
}

}  // namespace
