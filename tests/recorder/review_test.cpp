// The review window as a real window on lessons made by the test: the forms
// of both pages, playing, seeking, the trim cases with their results checked
// by ffprobe, saving and publishing through the main window's hand-off to
// the stand-in client, the refusals and the cancel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "RecordCourseTool/mymessagebox.h"
#include "RecordCourseTool/netstate.h"
#include "RecordCourseTool/recordcoursetool.h"
#include "RecordCourseTool/videoview.h"
#include "RecordCourseTool/windowmessage.h"
#include "common/data_folders.h"
#include "common/logging.h"
#include "platform/videoedit/videoedit.h"
#include "recorder/child_process.h"
#include "recorder/media.h"
#include "recorder/test_app.h"
#include "support/pulse_server.h"

namespace {

namespace fs = std::filesystem;
using media_test::Probe;
using media_test::TestMedia;
using recorder_test::App;
using recorder_test::SaveScreenshot;
using recorder_test::WaitFor;
using test_support::TempDir;

// Helper programs are found in this folder, which is fixed at build time; the publish test starts
// its client process from here.
const std::string kHelpers = ZV_RECORDER_HELPER_DIR;
// Durations measured by ffprobe are checked to within one frame, so trim lengths use this as their
// tolerance.
constexpr double kFrame = 0.1;  // the test lessons run at 10 fps

// The process's home: its Documents folder holds the data folder with the
// trim results, its Desktop the saved copies. Made before the data folder
// is first asked for; kept for the process.
const TempDir& Home() {
  // The folder lives for the whole process, so every test shares one home, one data folder and one
  // log file.
  static TempDir home("zvreview");
  // The lambda runs only on the first call, because a static is initialised once; later calls just
  // return the folder.
  static const bool ready = [] {
    // Desktop has to exist because the save dialog is expected to open there; mkdir's result is
    // ignored, so a folder that already exists does no harm.
    for (const char* sub : {"Documents", "Desktop", ".config"}) {
      ::mkdir((home / sub).c_str(), 0700);
    }
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // Trace level, so that every line the tests later search for is written: paths, trim times and
    // player states.
    common::SetLogLevel(common::kLogTrace);
    // The log object is static inside the lambda, so the pointer handed to SetLogFile stays valid
    // for the process; its files land in the home folder, where OwnLog reads them back.
    static common::LogFile log((home / "").c_str(), "recordcourse_a", 0);
    common::SetLogFile(&log);
    return true;
  }();
  (void)ready;
  return home;
}

std::string OwnLog() {
  // Reads every file whose name starts with recordcourse_a in the home, whatever suffix the log
  // file takes; calling Home() first makes sure the log has been opened.
  return test_support::Capture("cat " + media_test::Quote(Home().path()) + "/recordcourse_a*");
}

// A 100 s lesson: on the 420-pixel trim track each 42 pixels is 10 s, which the trim cases rely
// on.
std::string Lesson() { return TestMedia({.seconds = 100}); }
// A 4 s lesson. Tests compare a later call's path with the path the window was opened on, so each
// call with the same length must give the same file.
std::string ShortLesson() { return TestMedia({.seconds = 4}); }

// Answers the message boxes that show while it lives: records each text and
// presses the box's default button.
class BoxAnswerer {
 public:
  // Polls every 20 ms from the Qt event loop, so it answers only while the loop runs: inside
  // WaitFor, or while a shown box keeps the loop going during a click.
  BoxAnswerer() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<MyMessageBox*>(w);
        if (box == nullptr || !box->isVisible()) continue;
        QString text;
        // When several labels carry text, the last one found is the one recorded.
        for (QLabel* label : box->findChildren<QLabel*>()) {
          if (!label->text().isEmpty()) text = label->text();
        }
        // One entry per box; done() hides the box, so the next tick does not count it again.
        texts_.push_back(text.toStdString());
        // The window sees the confirmed result, as if the user had pressed the default button.
        box->done(MyMessageBox::RESULT_CONFIRMED);
      }
    });
    // The timer stops when the answerer is destroyed, which is why tests put it in a block to
    // limit which boxes it answers.
    timer_.start();
  }
  // Texts in the order the boxes appeared.
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  QTimer timer_;
  std::vector<std::string> texts_;
};

// Answers the next save dialog with a file name, or cancels it when empty;
// agrees to replace a file that exists.
class DialogAnswerer {
 public:
  // Only the first file dialog is answered, but every replace question that shows is answered with
  // Yes.
  explicit DialogAnswerer(std::string answer) : answer_(std::move(answer)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        // Any visible QMessageBox that has a Yes button is taken as the replace question.
        if (auto* question = qobject_cast<QMessageBox*>(w)) {
          if (QAbstractButton* yes = question->button(QMessageBox::Yes)) yes->click();
          continue;
        }
        auto* dialog = qobject_cast<QFileDialog*>(w);
        // answered_ leaves a dialog still shown on the next tick, or any later dialog, alone, so
        // shown() is never more than 1.
        if (dialog == nullptr || answered_) continue;
        answered_ = true;
        ++shown_;
        // Recorded so a test can check which folder the dialog opened in.
        directory_ = dialog->directory().absolutePath().toStdString();
        if (answer_.empty()) {
          // An empty answer cancels the dialog, so the window gets no file name.
          dialog->reject();
        } else {
          // Typed into the name field as a user does: selectFile leaves the
          // field as it is once the field has the focus, and accepting an
          // empty name only opens the current folder again.
          auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
          if (name == nullptr) {
            ADD_FAILURE() << "the save dialog has no name field";
            dialog->reject();
            continue;
          }
          name->setText(QString::fromStdString(answer_));
          // From the event loop, not inside this timer: accepting may ask
          // whether to replace a file, which this timer then answers.
          QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        }
      }
    });
    timer_.start();
  }
  // 0 when no file dialog appeared, otherwise 1.
  int shown() const { return shown_; }
  const std::string& directory() const { return directory_; }

 private:
  std::string answer_;
  QTimer timer_;
  bool answered_ = false;
  int shown_ = 0;
  std::string directory_;
};

// A copy for the save that waits at its start until the test lets it go,
// then copies for real whether or not the window has asked it to stop (a copy
// that ends just as the window closes). Lets go when it goes out of scope.
class CopyGate {
 public:
  // Releasing on destruction keeps a copy that is still waiting from blocking its thread for the
  // full 30 s after the test ends.
  ~CopyGate() { release(); }
  // The hook has the signature of ClsVideoView::Hooks::copy; its third argument, the stop flag, is
  // ignored.
  decltype(ClsVideoView::Hooks::copy) hook() {
    // The lambda holds its own share of the state, so the state stays valid even if the copy runs
    // after the gate is gone.
    return
        [state = state_](const std::string& from, const std::string& to, const std::atomic<bool>*) {
          {
            std::unique_lock lock(state->mutex);
            // Tells the test that the copy has started, so the window can be checked while the
            // copy is held.
            state->entered = true;
            state->cv.notify_all();
            // Bounded: a copy on the window's thread would otherwise never end.
            state->cv.wait_for(lock, std::chrono::seconds(30), [&] { return state->released; });
          }
          // After release the real copy runs, so the written file matches the lesson byte for
          // byte.
          return platform::CopyVideo(from.c_str(), to.c_str()).ok();
        };
  }
  // Read under the lock, because the flag is set on the copying thread.
  bool entered() {
    std::lock_guard lock(state_->mutex);
    return state_->entered;
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
  };
  // Shared by the gate and every hook it hands out.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Counts the worker messages that reach a window.
class MessageSpy : public QObject {
 public:
  // The spy has no parent; tests keep it on the stack for as long as they watch the window.
  explicit MessageSpy(QObject* window) { window->installEventFilter(this); }
  int count(unsigned message) const {
    return static_cast<int>(std::count(seen_.begin(), seen_.end(), message));
  }

 protected:
  // Returning false passes each message on to the window, so counting does not change how the
  // window handles it.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == WindowMessageEvent::kType) {
      // The message number is stored, so count() can total any one kind.
      seen_.push_back(static_cast<unsigned>(static_cast<WindowMessageEvent*>(event)->message));
    }
    return false;
  }

 private:
  std::vector<unsigned> seen_;
};

// Distinct colours in a picture: a blank area has one or two.
int Colours(const QImage& image) {
  // Sampling every second pixel in each direction reads a quarter of the picture, which is enough
  // to tell a frame from a flat fill; tests expect more than 20 colours.
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

class ReviewTest : public ::testing::Test {
 protected:
  // Home() comes first, so HOME and XDG_CONFIG_HOME are set and the log is open before the
  // application object is made.
  void SetUp() override {
    Home();
    App();
  }
  void TearDown() override {
    // view_ is a QPointer, so this is skipped when the window has already deleted itself.
    if (view_) view_->close();
    // Runs pending deleteLater calls, so a window closed with WA_DeleteOnClose is really gone
    // before the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Drops any forced network state, so one test's choice does not carry into the next.
    netstate::SetConnectedForTest(std::nullopt);
  }
  void Open(const std::string& path, ClsRecordCourseTool* main = nullptr) {
    ASSERT_FALSE(path.empty());
    // The window has no main window unless the test passes one; the tests that check the end of
    // the program pass one.
    view_ = new ClsVideoView(main, QString::fromLocal8Bit(path.c_str()));
    // Each filesave is recorded as a path and a publish flag; cancelling is expected to send an
    // empty path with false.
    QObject::connect(view_.data(), &ClsVideoView::filesave,
                     [this](const char* p, bool publish) { ended_.emplace_back(p, publish); });
    view_->show();
    ASSERT_TRUE(WaitFor([&] { return view_->isVisible(); }));
  }
  template <typename T>
  T* child(const char* name) {
    // A missing name fails the test, yet the function still returns null.
    T* w = view_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString text(const char* name) { return child<QLabel>(name)->text(); }
  // A real mouse click, so the button's own press and release handling runs.
  void Click(const char* name) { QTest::mouseClick(child<QAbstractButton>(name), Qt::LeftButton); }

  // Drags a trim handle so that its centre stands at x (window coordinates),
  // through the mouse as a teacher does.
  void DragHandle(bool left, int centre) {
    QPushButton* handle = child<QPushButton>(left ? "silder_left" : "silder_right");
    // Press, move and release are sent separately: the press goes to the handle and the move goes
    // to the window, which moves a handle while it is held.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(5, 10));
    // The left handle's right edge follows the pointer, the right handle's
    // left edge.
    const QPoint point(left ? centre + 6 : centre - 5, handle->y() + 10);
    // The move marks the left button as held and carries global coordinates made from the window's
    // position.
    QMouseEvent move(QEvent::MouseMove, point, view_->pos() + point, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view_, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(5, 10));
  }
  // Opens the trim page and waits for its first picture.
  void OpenTrimPage() {
    Click("videoedit");
    ASSERT_TRUE(child<QWidget>("videoeditwidget")->isVisible());
    // The trim page's first frame arrives asynchronously, so its output is polled.
    ASSERT_TRUE(WaitFor([&] { return !view_->trimOutput()->frame().isNull(); }));
  }
  // Saves the trim and waits until the preview page shows the result.
  void SaveTrimAndWait(const QString& before) {
    Click("savebtn_videoedit");
    // Both must hold: the window has swapped in the result's path and has gone back to the preview
    // page. The wait allows up to 30 s for the cut.
    ASSERT_TRUE(WaitFor(
        [&] { return view_->videoPath() != before && child<QWidget>("framewidget")->isVisible(); },
        30000));
  }

  // Tests replace the copy through it; it lives for the whole test.
  ClsVideoView::HooksForTesting hooks_;
  // Becomes null by itself when the window is deleted, which several tests check.
  QPointer<ClsVideoView> view_;
  // Every filesave the window sent, in order.
  std::vector<std::pair<std::string, bool>> ended_;
};

// ---- Forms ----

struct FormRow {
  const char* name;
  const char* className;
  const char* parent;
  // Expected geometry, in the parent's coordinates.
  QRect geometry;
  const char* text;     // null: no text to check
  const char* toolTip;  // null: none
  const char* style;    // null: none
  int pointSize;        // 0: the default font
};

// Builds the style of an icon button with normal, _hover and _active images under one base name,
// scoped by object name; for example ("closebtn", "ico_close2") gives #closebtn rules for
// ico_close2.png, ico_close2_hover.png and ico_close2_active.png.
QString IconStyle(const char* name, const char* icon) {
  return QString::fromLatin1(
             "#%1{border:0px;background-image: url(:/Resources/%2.png);background-repeat:none;"
             "background-position:center;}\n"
             "#%1:hover{background-image: url(:/Resources/%2_hover.png);background-repeat:none;"
             "background-position:center;}\n"
             "#%1:pressed{background-image: url(:/Resources/%2_active.png);background-repeat:none;"
             "background-position:center;}")
      .arg(QLatin1String(name), QLatin1String(icon));
}

// Styles are compared as whole strings, so every space and line break counts.
const char kSliderStyle[] =
    "QSlider{border-radius:5px;background:url(:/Resources/spjd_bj.png);background-repeat:none;"
    "background-position:center;}\n"
    "QSlider::sub-page:Horizontal{background-color:#128bfd;height:10px;border-radius:5px;}\n"
    "QSlider::groove:Horizontal{background:transparent;height:10px;border-radius:5px;}\n"
    "QSlider::handle:Horizontal{height:34px;        width:34px;border-image: "
    "url(:/Resources/spjd-gb.png);margin:-8 -7px;}";
// The selection bar's style, shared by the three bar labels.
const char kBarStyle[] = "background-color:#128bfd;border-radius:5px;";
const char kCheckStyle[] =
    "QCheckBox::indicator {\nwidth:20px;\nheight:20px;\n}\nQCheckBox::indicator:unchecked{\n"
    "image: url(:/Resources/check2-link.png);\n}\nQCheckBox::indicator:checked{\n"
    "image: url(:/Resources/check2-checked.png);\n}";

// The forms, one widget a line.
// clang-format off
const FormRow kPreviewForm[] = {
    {"mainwidget", "QWidget", "ClsVideoView", {0, 0, 500, 440}, nullptr, nullptr, "#mainwidget{background-color:rgb(255,255,255);}", 0},
    {"framewidget", "QWidget", "mainwidget", {0, 0, 500, 440}, nullptr, nullptr, "#framewidget{border-image:url(:/Zarvik/Resources/描边.png);background-color:rgb(254, 254, 254);}", 0},
    {"viewwidget", "QWidget", "framewidget", {40, 75, 420, 261}, nullptr, nullptr, "#viewwidget{background-color:rgb(225,223,218);}", 0},
    {"horizontalSlider", "QSlider", "framewidget", {40, 340, 420, 34}, nullptr, nullptr, kSliderStyle, 0},
    {"label_9", "QLabel", "framewidget", {215, 30, 70, 31}, "预览", nullptr, nullptr, 18},
    {"label_4", "QLabel", "framewidget", {0, 380, 500, 60}, "", nullptr, "border-image:url(:/Resources/bot_bj.png);", 0},
    {"saveandreleasebtn", "QToolButton", "framewidget", {30, 400, 91, 21}, "保存并发布", nullptr, "#saveandreleasebtn{background:transparent;color:rgb(255, 255, 255);}\n", 11},
    {"savebtn", "QToolButton", "framewidget", {150, 400, 101, 21}, "保存到电脑", nullptr, "#savebtn{background:transparent;color:rgb(255, 255, 255);}\n", 11},
    {"cancelbtn", "QToolButton", "framewidget", {407, 400, 61, 21}, "取  消", nullptr, "#cancelbtn{background:transparent;color:rgb(255, 255, 255);}\n", 11},
    {"closebtn", "QToolButton", "framewidget", {460, 0, 40, 30}, "", "关闭", nullptr, 0},
    {"videoedit", "QToolButton", "framewidget", {290, 400, 81, 21}, "视频编辑", nullptr, "#videoedit{background:transparent;color:rgb(255, 255, 255);}\n", 11},
    {"label_time", "QLabel", "framewidget", {28, 360, 71, 20}, "00:00:00", nullptr, "", 0},
    {"playbtn", "QPushButton", "framewidget", {210, 165, 80, 80}, "", "播放", "#playbtn{border:0px;border-image: url(:/Resources/bf.png);font-size:14px;color:rgb(255,255,255);}\n", 0},
};

// This table is checked without opening the trim page, so both end labels still carry the form's
// own time rather than the lesson's.
const FormRow kTrimForm[] = {
    {"videoeditwidget", "QWidget", "mainwidget", {0, 0, 500, 440}, nullptr, nullptr, "#videoeditwidget{background-color:white}", 0},
    {"closebtn_videoedit", "QToolButton", "videoeditwidget", {460, 0, 40, 30}, "", "关闭", nullptr, 0},
    {"label_10", "QLabel", "videoeditwidget", {40, 20, 131, 31}, "剪辑视频", nullptr, nullptr, 18},
    {"viewwidget_videoedit", "QWidget", "videoeditwidget", {40, 60, 420, 221}, nullptr, nullptr, "#viewwidget_videoedit{background-color:rgb(225,223,218);}", 0},
    {"savebtn_videoedit", "QToolButton", "videoeditwidget", {125, 390, 250, 41}, "保存", nullptr, "#savebtn_videoedit{background-color:white;color:#128bfd;border-radius:3px;font-size:20px;}", 0},
    {"label", "QLabel", "videoeditwidget", {40, 350, 81, 20}, "截取长度：", nullptr, "", 0},
    {"select_time_show", "QLabel", "videoeditwidget", {120, 350, 151, 20}, "拖动滑块选中范围", nullptr, "color:#128bfd;", 0},
    {"silderbackground", "QLabel", "videoeditwidget", {40, 310, 420, 10}, "", nullptr, "", 0},
    {"silder_left", "QPushButton", "videoeditwidget", {35, 320, 11, 20}, "", "截取起点", "#silder_left{border-image:url(:/Resources/icon_jj.png)}", 0},
    {"silder_right", "QPushButton", "videoeditwidget", {455, 320, 11, 20}, "", "截取终点", "#silder_right{border-image:url(:/Resources/icon_jj.png)}", 0},
    {"silderbackground2", "QLabel", "videoeditwidget", {40, 310, 420, 10}, "", nullptr, kBarStyle, 0},
    {"label_5", "QLabel", "videoeditwidget", {0, 380, 500, 60}, "", nullptr, "background-color:rgb(85,132,254);", 0},
    {"videotime_start", "QLabel", "videoeditwidget", {40, 290, 71, 20}, "00:00:00", nullptr, "color:rgb(120, 120, 120);", 0},
    {"videotime_end", "QLabel", "videoeditwidget", {410, 290, 71, 20}, "00:03:00", nullptr, "color:rgb(120, 120, 120);", 0},
    {"edit_videotime_start", "QLabel", "videoeditwidget", {55, 325, 71, 20}, "00:00:00", nullptr, "color:#128bfd", 0},
    {"edit_videotime_end", "QLabel", "videoeditwidget", {390, 325, 71, 20}, "00:03:00", nullptr, "color:#128bfd", 0},
    {"maxsizebtn", "QToolButton", "videoeditwidget", {420, 0, 40, 30}, "", "最大化", nullptr, 0},
    {"restorbtn", "QToolButton", "videoeditwidget", {420, 0, 40, 30}, "", "还原", nullptr, 0},
    {"silderbackground_left", "QLabel", "videoeditwidget", {40, 310, 20, 10}, "", nullptr, "border-image:url(:/Resources/spjd_bj_left);", 0},
    {"silderbackground_right", "QLabel", "videoeditwidget", {440, 310, 20, 10}, "", nullptr, "border-image:url(:/Resources/spjd_bj_right);", 0},
    {"silderbackground_center", "QLabel", "videoeditwidget", {60, 310, 380, 10}, "", nullptr, "background-image:url(:/Resources/spjd_bj_cen);x-repeat:true;", 0},
    {"checkBox", "QCheckBox", "videoeditwidget", {405, 350, 71, 20}, "反选", nullptr, kCheckStyle, 0},
    {"silderbackground2_left", "QLabel", "videoeditwidget", {40, 310, 420, 10}, "", nullptr, kBarStyle, 0},
    {"silderbackground2_right", "QLabel", "videoeditwidget", {40, 310, 420, 10}, "", nullptr, kBarStyle, 0},
};
// clang-format on

QString TextOf(QWidget* w) {
  // Buttons and labels carry text; any other widget counts as having none, so its row leaves text
  // null.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  return {};
}

// Checks each row against the window's widget of that name: class, parent, geometry, text,
// tooltip, style and font. A null tooltip means the tooltip must be empty, whereas a null text or
// style is not checked at all.
void CheckForm(ClsVideoView* view, const FormRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const FormRow& row = rows[i];
    SCOPED_TRACE(row.name);
    auto* w = view->findChild<QWidget*>(QString::fromLatin1(row.name));
    // ASSERT returns from this function, so a missing widget ends the check of every later row
    // too.
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), row.className);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(row.parent));
    EXPECT_EQ(w->geometry(), row.geometry);
    if (row.text != nullptr) {
      EXPECT_EQ(TextOf(w), QString::fromUtf8(row.text));
    }
    EXPECT_EQ(w->toolTip(), QString::fromUtf8(row.toolTip != nullptr ? row.toolTip : ""));
    if (row.style != nullptr) {
      EXPECT_EQ(w->styleSheet(), QString::fromUtf8(row.style));
    }
    if (row.pointSize != 0) {
      // A row with a point size also expects the form's font family and no bold.
      EXPECT_EQ(w->font().family(), QString::fromUtf8("微软雅黑"));
      EXPECT_EQ(w->font().pointSize(), row.pointSize);
      EXPECT_FALSE(w->font().bold());
    }
  }
}

TEST_F(ReviewTest, PreviewPageMatchesItsTable) {
  Open(ShortLesson());
  EXPECT_EQ(view_->windowTitle(), QString::fromUtf8("预览"));
  EXPECT_EQ(view_->objectName(), "ClsVideoView");
  // Here the window is expected one and two pixels smaller than its 500 by 440 form; a trim result
  // later brings it to 500 by 440.
  EXPECT_EQ(view_->size(), QSize(499, 438));
  EXPECT_TRUE(view_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(view_->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(view_->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(view_->hasMouseTracking());
  EXPECT_EQ(view_->styleSheet(), "#ClsVideoView{border-image:url(:/Resources/bj.png)}");
  EXPECT_EQ(view_->windowIcon().pixmap(128).toImage(),
            QIcon(QStringLiteral(":/Resources/logo_tamr_128.png")).pixmap(128).toImage());
  CheckForm(view_, kPreviewForm, std::size(kPreviewForm));
  // A table with a single pair, written the same way as the trim page's icon loop.
  for (const auto& [name, icon] : {std::pair{"closebtn", "ico_close2"}}) {
    EXPECT_EQ(child<QWidget>(name)->styleSheet(), IconStyle(name, icon));
  }
  EXPECT_EQ(child<QLabel>("label_9")->alignment(), Qt::AlignCenter);
  EXPECT_EQ(child<QPushButton>("playbtn")->focusPolicy(), Qt::NoFocus);
  // At start: the preview page with the play button, the slider disabled.
  EXPECT_TRUE(child<QWidget>("framewidget")->isVisible());
  EXPECT_FALSE(child<QWidget>("videoeditwidget")->isVisible());
  EXPECT_TRUE(child<QWidget>("playbtn")->isVisible());
  // Seeking stays disabled until playing starts.
  EXPECT_FALSE(child<QSlider>("horizontalSlider")->isEnabled());
  // Opening reads the lesson's duration.
  EXPECT_EQ(view_->videoLength(), 4);
  // Opening the window logs the path as it was given.
  EXPECT_NE(OwnLog().find("ClsVideoView::ClsVideoView file view path=" + ShortLesson()),
            std::string::npos);
}

TEST_F(ReviewTest, TrimPageMatchesItsTable) {
  Open(ShortLesson());
  CheckForm(view_, kTrimForm, std::size(kTrimForm));
  for (const auto& [name, icon] :
       {std::pair{"closebtn_videoedit", "ico_close2"}, std::pair{"maxsizebtn", "ico_max2"},
        std::pair{"restorbtn", "ico_restore"}}) {
    EXPECT_EQ(child<QWidget>(name)->styleSheet(), IconStyle(name, icon)) << name;
  }
  EXPECT_EQ(child<QLabel>("label_10")->alignment(),
            Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
  // These start hidden: the inverted selection bars, and the restore button that takes the
  // maximise button's place.
  for (const char* hidden :
       {"silderbackground2", "silderbackground2_left", "silderbackground2_right", "restorbtn"}) {
    EXPECT_TRUE(child<QWidget>(hidden)->isHidden()) << hidden;
  }
  // The buttons and the selection bar lie above what surrounds them.
  QWidget* page = child<QWidget>("videoeditwidget");
  // A widget's children list is its stacking order, so a later index paints above an earlier one.
  auto above = [&](const char* upper, const char* lower) {
    const QObjectList& order = page->children();
    return order.indexOf(child<QWidget>(upper)) > order.indexOf(child<QWidget>(lower));
  };
  EXPECT_TRUE(above("savebtn_videoedit", "label_5"));
  EXPECT_TRUE(above("silderbackground2", "silderbackground_center"));
  EXPECT_TRUE(above("silder_left", "silderbackground2_left"));
}

// ---- Playing ----

TEST_F(ReviewTest, PlaysShowsPicturesAndComesBackAtTheEnd) {
  Open(ShortLesson());
  Click("playbtn");
  EXPECT_FALSE(child<QWidget>("playbtn")->isVisible());
  EXPECT_TRUE(child<QSlider>("horizontalSlider")->isEnabled());
  // The slider's range is in milliseconds, so a 4 s lesson gives 4000 once the player knows the
  // duration.
  ASSERT_TRUE(WaitFor([&] { return child<QSlider>("horizontalSlider")->maximum() == 4000; }));
  ASSERT_TRUE(WaitFor([&] { return !view_->previewOutput()->frame().isNull(); }));
  // The preview area shows the lesson's picture, not its grey ground.
  const QImage area = view_->grab(child<QWidget>("viewwidget")->geometry()).toImage();
  EXPECT_GT(Colours(area), 20);
  EXPECT_TRUE(SaveScreenshot(view_, "review_preview"));

  // Near the end, then the end of the media.
  view_->previewPlayer()->setPosition(3200);
  ASSERT_TRUE(WaitFor([&] { return child<QWidget>("playbtn")->isVisible(); }));
  EXPECT_FALSE(child<QSlider>("horizontalSlider")->isEnabled());
  // At the end the window puts the slider and the label back to the start.
  EXPECT_EQ(child<QSlider>("horizontalSlider")->sliderPosition(), 0);
  EXPECT_EQ(text("label_time"), "00:00:00");
  EXPECT_NE(OwnLog().find("mediaStateChanged=7"), std::string::npos);
}

TEST_F(ReviewTest, SeekingAndTheTimeLabel) {
  Open(ShortLesson());
  Click("playbtn");
  ASSERT_TRUE(WaitFor([&] { return child<QSlider>("horizontalSlider")->maximum() == 4000; }));
  // The very start seeks to one second.
  view_->setPosition(0);
  EXPECT_EQ(text("label_time"), "00:00:01");
  // The seek lands asynchronously, so the position is polled.
  ASSERT_TRUE(WaitFor([&] { return view_->previewPlayer()->position() >= 1000; }));
  view_->setPosition(2200);
  EXPECT_EQ(text("label_time"), "00:00:02");
  EXPECT_TRUE(view_->previewPlayer()->isPlaying());
  // Into the last second: the preview stops instead.
  view_->setPosition(3100);
  EXPECT_TRUE(child<QWidget>("playbtn")->isVisible());
  EXPECT_FALSE(view_->previewPlayer()->isPlaying());
  EXPECT_FALSE(child<QSlider>("horizontalSlider")->isEnabled());
  EXPECT_EQ(text("label_time"), "00:00:00");

  // Formatting cases: 1499 ms gives 00:00:01 and 1500 ms gives 00:00:02, so milliseconds round
  // half up to whole seconds; 360000000 ms is 100 hours, and the hours are not cut to two digits.
  const struct {
    int ms;
    const char* text;
  } rows[] = {{3599000, "00:59:59"}, {3723000, "01:02:03"}, {1499, "00:00:01"},
              {1500, "00:00:02"},    {65000, "00:01:05"},   {360000000, "100:00:00"}};
  for (const auto& row : rows) {
    view_->setTimeLable(row.ms);
    EXPECT_EQ(text("label_time"), row.text) << row.ms;
  }
  // The label travels under the slider: 2 s of 4 s is half of 400 pixels.
  view_->setTimeLable(2000);
  EXPECT_EQ(child<QLabel>("label_time")->pos(), QPoint(228, 360));
}

// ---- Trimming ----

TEST_F(ReviewTest, TrimPageOpensOnTheWholeVideo) {
  Open(Lesson());
  OpenTrimPage();
  EXPECT_FALSE(child<QWidget>("framewidget")->isVisible());
  // 100 s shows as 00:01:40 on both end labels.
  EXPECT_EQ(text("videotime_end"), "00:01:40");
  EXPECT_EQ(text("edit_videotime_end"), "00:01:40");
  EXPECT_EQ(view_->startTime(), 0);
  EXPECT_EQ(view_->endTime(), 100);
  EXPECT_TRUE(child<QWidget>("silderbackground2")->isVisible());
  // The first picture stands still.
  ASSERT_TRUE(WaitFor([&] { return view_->trimPlayer()->isPaused(); }));
  const QImage area = view_->grab(child<QWidget>("viewwidget_videoedit")->geometry()).toImage();
  EXPECT_GT(Colours(area), 20);
  EXPECT_TRUE(SaveScreenshot(view_, "review_trim"));

  // A handle before the track start stands on it; the right one past the end
  // gives the whole length.
  DragHandle(true, 20);
  EXPECT_EQ(view_->startTime(), 0);
  // A centre of 480 lies past the track's end at 460, so the end clamps to 100.
  DragHandle(false, 480);
  EXPECT_EQ(view_->endTime(), 100);
  // Releasing a handle shows the picture there.
  DragHandle(true, 40 + 42);
  EXPECT_EQ(view_->startTime(), 10);
  EXPECT_EQ(text("edit_videotime_start"), "00:00:10");
  // Releasing seeks the trim player to the new start; the check accepts 9900 ms to allow a frame
  // of slack.
  ASSERT_TRUE(WaitFor([&] { return view_->trimPlayer()->position() >= 9900; }));
}

// One trim setup and what it must give.
struct TrimCase {
  const char* name;
  bool invert;
  int leftCentre;   // window x of the left handle's centre; < 40: on the track start
  int rightCentre;  // > 460: on the track end
  int start, end;
  // Expected text of the selection label.
  const char* kept;
  // Expected duration of the result, as measured by ffprobe.
  double seconds;
  std::vector<const char*> lines;  // log lines in order
};

// Runs the same test body once for each TrimCase.
class TrimCaseTest : public ReviewTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(TrimCaseTest, ResultReplacesTheVideo) {
  const TrimCase& c = GetParam();
  const std::string lesson = Lesson();
  Open(lesson);
  OpenTrimPage();
  if (c.invert) child<QCheckBox>("checkBox")->setChecked(true);
  DragHandle(false, c.rightCentre);
  DragHandle(true, c.leftCentre);
  EXPECT_EQ(view_->startTime(), c.start);
  EXPECT_EQ(view_->endTime(), c.end);
  EXPECT_EQ(text("select_time_show"), c.kept);

  const QString before = view_->videoPath();
  Click("savebtn_videoedit");
  // While the cut runs, the save button reads as busy and is disabled, and the trim page's close
  // button is disabled too.
  auto* save = child<QToolButton>("savebtn_videoedit");
  EXPECT_EQ(save->text(), QString::fromUtf8("视频处理中..."));
  EXPECT_FALSE(save->isEnabled());
  EXPECT_FALSE(child<QWidget>("closebtn_videoedit")->isEnabled());
  ASSERT_TRUE(WaitFor(
      [&] { return view_->videoPath() != before && child<QWidget>("framewidget")->isVisible(); },
      30000))
      << OwnLog();
  EXPECT_EQ(save->text(), QString::fromUtf8("保存"));
  EXPECT_TRUE(save->isEnabled());
  EXPECT_FALSE(child<QWidget>("videoeditwidget")->isVisible());

  const std::string result = view_->videoPath().toStdString();
  // rfind at position 0 is a prefix test: the result must lie under the data folder.
  EXPECT_EQ(result.rfind(std::string(common::GetDataDir()), 0), 0u) << result;
  EXPECT_NE(result.find("_videoedit_buffer.mp4"), std::string::npos) << result;
  const Probe probe(result);
  // The result's duration must be within one frame of the kept length.
  EXPECT_NEAR(probe.Duration(), c.seconds, kFrame);
  // The cut keeps the source's codec parameters.
  EXPECT_EQ(probe.CodecParameters(), Probe(lesson).CodecParameters());
  // The window's length is the result's duration in whole seconds.
  EXPECT_EQ(view_->videoLength(), static_cast<int>(c.seconds));
  EXPECT_EQ(view_->size(), QSize(500, 440));

  const std::string log = OwnLog();
  // at carries over between searches, so the lines must appear in the listed order; once one is
  // missing, at becomes npos and every later line is reported missing too.
  size_t at = 0;
  for (const char* line : c.lines) {
    at = log.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
  }
  // The result plays.
  Click("playbtn");
  ASSERT_TRUE(WaitFor([&] { return !view_->previewOutput()->frame().isNull(); }));
}

// The track is 420 pixels from x 40 over 100 s, so 40+42 is 10 s and 40+294 is 70 s. The plain
// case keeps 10–70, 60 s; inverted keeps 0–10 and 70–100, 40 s, cut twice and joined. Left at 20
// clamps to 0, so inverted keeps only 70–100, 30 s; right at 480 clamps to 100, so inverted keeps
// 0–10. Logged times are a start and a length, for example 00:01:10 with 00:00:30.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimCaseTest,
    ::testing::Values(
        TrimCase{"Keep10To70",
                 false,
                 40 + 42,
                 40 + 294,
                 10,
                 70,
                 "00:01:00",
                 60,
                 {"videoedit_edit_once", "starttime=00:00:10endtime=00:01:00",
                  "videoedit:edit once complete", "videoedit:editComplete()"}},
        TrimCase{"InvertedKeepsBothSides",
                 true,
                 40 + 42,
                 40 + 294,
                 10,
                 70,
                 "00:00:40",
                 40,
                 {"videoedit_edit_firsttime:videopath=", "starttime=00:00:00endtime=00:00:10",
                  "videoedit:edit first time complete",
                  "videoedit:edit second time.filepath:", "videoeidt:edit second time complete",
                  "videoedit:combinevideo.inputfile1=", "videoedit:editComplete()"}},
        TrimCase{"InvertedFromTheStartKeepsTheTail",
                 true,
                 20,
                 40 + 294,
                 0,
                 70,
                 "00:00:30",
                 30,
                 {"invert but only select one.", "starttime=00:01:10endtime=00:00:30",
                  "videoedit:edit once complete"}},
        TrimCase{"InvertedToTheEndKeepsTheHead",
                 true,
                 40 + 42,
                 480,
                 10,
                 100,
                 "00:00:10",
                 10,
                 {"invert but only select one.", "starttime=00:00:00endtime=00:00:10",
                  "videoedit:edit once complete"}}),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

// The trimmed lesson plays to its end whatever the preview was left in
// before the trim.
TEST_F(ReviewTest, TheTrimmedLessonPlaysHoweverThePreviewWasLeft) {
  // The state the preview is left in before the trim.
  enum Left { kNeverPlayed, kPlayedToItsEnd, kStoppedInTheLastSecond, kPlaying };
  const struct {
    const char* what;
    Left left;
  } rows[] = {
      {"never played", kNeverPlayed},
      {"played to its end", kPlayedToItsEnd},
      {"stopped from the slider's last second", kStoppedInTheLastSecond},
      {"playing", kPlaying},
  };
  // Sound goes to a server of the test's own, which shows when a player
  // has paused its stream.
  TempDir sound("zvreview-sound");
  // A sound server in a folder of its own, started for this test alone.
  test_support::PulseServer pulse(sound, test_support::PulseServer::kToneModules);
  ::setenv("HOME", Home().path().c_str(), 1);  // the server has a home of its own
  ASSERT_TRUE(pulse.Ready()) << pulse.Log();
  // Each row closes and deletes the previous window, then opens a fresh one on the short lesson.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (view_) view_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Open(ShortLesson());
    std::vector<qint64> positions;
    // The window is the connection's context, so the connection goes with the window; the lambda
    // writes into this row's local vector.
    QObject::connect(view_->previewPlayer(), &VideoPlayer::positionChanged, view_,
                     [&](qint64 position) { positions.push_back(position); });
    if (row.left != kNeverPlayed) {
      Click("playbtn");
      ASSERT_TRUE(WaitFor([&] { return child<QSlider>("horizontalSlider")->maximum() == 4000; }));
    }
    switch (row.left) {
      case kPlayedToItsEnd:
        // Seeks the player itself, so the lesson plays out to its end and the play button comes
        // back.
        view_->previewPlayer()->setPosition(3000);
        ASSERT_TRUE(WaitFor([&] { return child<QWidget>("playbtn")->isVisible(); }));
        break;
      case kStoppedInTheLastSecond:
        // Goes through the window's own seek: 3500 ms is in the last second, which stops the
        // preview.
        view_->setPosition(3500);
        break;
      case kPlaying:
        ASSERT_TRUE(WaitFor([&] { return !positions.empty() && positions.back() > 0; }));
        break;
      case kNeverPlayed:
        break;
    }
    // The first second after the first: one second kept.
    OpenTrimPage();
    // For 4 s over 420 pixels, 210 pixels is 2 s and 105 pixels is 1 s, so the selection runs from
    // 1 s to 2 s.
    DragHandle(false, 40 + 210);
    DragHandle(true, 40 + 105);
    ASSERT_EQ(text("select_time_show"), "00:00:01");
    const QString whole = view_->videoPath();
    SaveTrimAndWait(whole);
    ASSERT_EQ(view_->videoLength(), 1);

    // Every stream stands paused first: a lesson played to its end is paused
    // there by the player's library only once its end has played out.
    if (row.left != kNeverPlayed) {
      // Waits for the sound server to report the streams paused before the result is played.
      ASSERT_TRUE(test_support::WaitUntil([&] { return pulse.StreamsCorked(); }));
    }
    positions.clear();
    Click("playbtn");
    // Playback counts as finished only when the last reported position equals the duration and the
    // play button is back.
    ASSERT_TRUE(WaitFor([&] {
      const qint64 end = view_->previewPlayer()->duration();
      return end > 0 && !positions.empty() && positions.back() == end &&
             child<QWidget>("playbtn")->isVisible();
    })) << "at " << view_->previewPlayer()->position() << " ms\n"
        << OwnLog();
    // The player's duration must be within 100 ms of ffprobe's, after converting seconds to
    // milliseconds.
    EXPECT_NEAR(view_->previewPlayer()->duration(),
                Probe(view_->videoPath().toStdString()).Duration() * 1000, 100);
  }
  // The players go before their sound server.
  view_->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ReviewTest, SelectionsThatKeepNothingShowTheBox) {
  // 4 s over 420 pixels: handles 12 pixels apart can give equal seconds.
  Open(ShortLesson());
  OpenTrimPage();
  DragHandle(true, 40 + 110);
  DragHandle(false, 40 + 122);
  ASSERT_EQ(view_->startTime(), view_->endTime());
  // Counted before and compared after: a refused selection must write nothing into the data
  // folder.
  const size_t files = std::distance(fs::directory_iterator(common::GetDataDir()), {});
  {
    BoxAnswerer boxes;
    Click("savebtn_videoedit");
    // The box shows during the click, so its text is already recorded when Click returns.
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"时间选择有误，请重新选择!"});
  }
  // Inverted with the whole track selected.
  DragHandle(true, 20);
  DragHandle(false, 480);
  // Inverting a selection of the whole track keeps nothing, so it is refused in the same way.
  child<QCheckBox>("checkBox")->setChecked(true);
  {
    BoxAnswerer boxes;
    Click("savebtn_videoedit");
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"时间选择有误，请重新选择!"});
  }
  EXPECT_TRUE(child<QWidget>("videoeditwidget")->isVisible());
  EXPECT_TRUE(child<QWidget>("savebtn_videoedit")->isEnabled());
  // The window keeps the original path.
  EXPECT_EQ(view_->videoPath().toStdString(), ShortLesson());
  EXPECT_EQ(std::distance(fs::directory_iterator(common::GetDataDir()), {}), files);
}

TEST_F(ReviewTest, FailedCutKeepsTheVideoAndSaysSo) {
  // A private copy, so removing it leaves the shared lesson in place for other tests.
  TempDir dir;
  const std::string lesson = dir / "lesson.mp4";
  fs::copy_file(Lesson(), lesson);
  Open(lesson);
  OpenTrimPage();
  DragHandle(true, 40 + 42);
  // The lesson is gone before the cut reads it.
  fs::remove(lesson);
  BoxAnswerer boxes;
  Click("savebtn_videoedit");
  ASSERT_TRUE(WaitFor([&] { return !boxes.texts().empty(); })) << OwnLog();
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"视频处理失败，请重试。"});
  EXPECT_EQ(view_->videoPath().toStdString(), lesson);
  EXPECT_TRUE(child<QWidget>("videoeditwidget")->isVisible());
  EXPECT_TRUE(child<QWidget>("savebtn_videoedit")->isEnabled());
  EXPECT_EQ(child<QToolButton>("savebtn_videoedit")->text(), QString::fromUtf8("保存"));
  // No filesave: a failed cut does not end the review.
  EXPECT_TRUE(ended_.empty());
}

TEST_F(ReviewTest, ClosingDuringACutDropsItsResult) {
  const std::string lesson = Lesson();
  Open(lesson);
  OpenTrimPage();
  // An inverted cut runs in two parts plus a join, which gives the close more work to interrupt.
  child<QCheckBox>("checkBox")->setChecked(true);
  DragHandle(true, 40 + 42);
  DragHandle(false, 40 + 294);
  Click("savebtn_videoedit");
  // Closed right after the click, while the worker may still be running.
  view_->slot_main_close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The window deleted itself on close.
  EXPECT_TRUE(view_.isNull());
  // Whatever the worker got to, nothing half-written stays.
  for (const auto& entry : fs::directory_iterator(common::GetDataDir())) {
    // Names holding ".tmp-" are what this test treats as half-written.
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  // A message for a window that has gone is dropped.
  QObject gone;
  // Registering and then unregistering gives an id that no window answers to; posting to it must
  // return false.
  const intptr_t id = RegisterMessageWindow(&gone);
  UnregisterMessageWindow(id);
  EXPECT_FALSE(PostWindowMessage(id, WM_EDIT_ONCE_DONE, 0, 0));
}

TEST_F(ReviewTest, MaximiseAndRestoreLayTheTrimPageOut) {
  Open(ShortLesson());
  OpenTrimPage();
  const QRect available = QApplication::primaryScreen()->availableGeometry();
  Click("maxsizebtn");
  // The expected size uses right() and bottom(), each of which is the left or top edge plus the
  // size, less one.
  EXPECT_EQ(view_->size(), QSize(available.right(), available.bottom()));
  EXPECT_TRUE(child<QWidget>("restorbtn")->isVisible());
  EXPECT_FALSE(child<QWidget>("maxsizebtn")->isVisible());
  const int ww = view_->width();
  // The close button stays 40 pixels wide in the top right corner.
  EXPECT_EQ(child<QWidget>("closebtn_videoedit")->pos(), QPoint(ww - 40, 0));
  // 40-pixel margins on each side.
  EXPECT_EQ(child<QWidget>("viewwidget_videoedit")->width(), ww - 80);
  EXPECT_EQ(child<QWidget>("silderbackground")->width(), ww - 80);
  // The right handle stands at the track's end, 40 + (ww − 80), less 5, so that its centre is on
  // the end.
  EXPECT_EQ(child<QWidget>("silder_right")->x(), 40 + ww - 80 - 5);
  // The selection's end stays at the lesson's 4 s.
  EXPECT_EQ(view_->endTime(), 4);
  Click("restorbtn");
  EXPECT_EQ(view_->size(), QSize(500, 440));
  // Restored to the middle of the available area: (right − 500) / 2 and (bottom − 440) / 2.
  EXPECT_EQ(view_->pos(), QPoint((available.right() - 500) / 2, (available.bottom() - 440) / 2));
  // Expected y is 60 + 220 + 31 = 311, one pixel below the form's 310.
  EXPECT_EQ(child<QWidget>("silderbackground")->geometry(), QRect(40, 60 + 220 + 31, 420, 10));
}

// ---- Saving, publishing, cancelling ----

TEST_F(ReviewTest, SaveToComputerCopiesEndsTheReviewAndTheProgram) {
  const std::string lesson = Lesson();
  // A hidden main window; it is expected to be deleted along with the review, which the QPointer
  // shows.
  QPointer<ClsRecordCourseTool> main = new ClsRecordCourseTool();
  main->hide();
  Open(lesson, main);
  const std::string target = Home() / "Desktop/第一课";  // no suffix: ".mp4" is added
  DialogAnswerer dialog(target);
  Click("savebtn");
  // The save ends with a filesave.
  ASSERT_TRUE(WaitFor([&] { return !ended_.empty(); })) << OwnLog();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(dialog.shown(), 1);
  // The dialog opens in the home's Desktop.
  EXPECT_EQ(dialog.directory(), Home() / "Desktop");
  EXPECT_EQ(ended_, (std::vector<std::pair<std::string, bool>>{{target + ".mp4", false}}));
  // The saved file matches the lesson byte for byte.
  EXPECT_EQ(test_support::ReadFile(target + ".mp4"), test_support::ReadFile(lesson));
  EXPECT_TRUE(view_.isNull());
  EXPECT_TRUE(main.isNull());
  EXPECT_NE(OwnLog().find("only save path=" + target + ".mp4"), std::string::npos);
}

TEST_F(ReviewTest, SaveAndPublishHandsTheCopyToTheClient) {
  TempDir dir;
  const std::string received = dir / "received";
  // The helper client writes what it receives to the file named in its environment, and logs to
  // client.log.
  test_support::ChildProcess client(kHelpers + "/tovira", {},
                                    test_support::EnvironmentWith({{"ZV_STANDIN_OUT", received}}),
                                    dir / "client.log");
  // The client creates a .listening file once it is ready; publishing waits for it, so the
  // hand-off has a listener.
  ASSERT_TRUE(
      test_support::WaitUntil([&] { return recorder_test::FileExists(received + ".listening"); }));
  // Forces the network to count as connected.
  netstate::SetConnectedForTest(true);
  const std::string lesson = Lesson();
  QPointer<ClsRecordCourseTool> main = new ClsRecordCourseTool();
  main->hide();
  Open(lesson, main);
  const std::string target = Home() / "Desktop/lesson.mov";  // another suffix stays
  DialogAnswerer dialog(target);
  Click("saveandreleasebtn");
  ASSERT_TRUE(WaitFor([&] { return !ended_.empty(); })) << OwnLog();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(ended_, (std::vector<std::pair<std::string, bool>>{{target, true}}));
  EXPECT_TRUE(test_support::WaitUntil([&] { return recorder_test::FileExists(received); }));
  // The client received "1;", then the target path, then ";".
  EXPECT_EQ(test_support::ReadFile(received), "1;" + target + ";");
  // The client exits with 0 after the hand-off.
  EXPECT_EQ(client.Wait(), 0);
  // The published copy's duration matches the lesson's within a millisecond.
  EXPECT_NEAR(Probe(target).Duration(), Probe(lesson).Duration(), 0.001);
  EXPECT_TRUE(view_.isNull());
  EXPECT_TRUE(main.isNull());
}

TEST_F(ReviewTest, PublishWithoutANetworkSaysSoAndSavesNothing) {
  // Forces the network to count as offline, so publishing is refused before any dialog opens.
  netstate::SetConnectedForTest(false);
  Open(ShortLesson());
  DialogAnswerer dialog(Home() / "Desktop/never.mp4");
  BoxAnswerer boxes;
  Click("saveandreleasebtn");
  // No wait is needed: the box shows during the click.
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"网络连接错误，请检查您的网络。"});
  EXPECT_EQ(dialog.shown(), 0);
  EXPECT_TRUE(ended_.empty());
  // The window stays open.
  EXPECT_FALSE(view_.isNull());
}

// 200 MiB is 200 × 1024 × 1024 = 209715200 bytes; the table below treats exactly this much as
// enough and one byte less as too little.
std::optional<std::uint64_t> JustEnough(const std::string&) { return 209715200; }
std::optional<std::uint64_t> OneByteShort(const std::string&) { return 209715199; }
std::optional<std::uint64_t> Unknown(const std::string&) { return std::nullopt; }
// A copy that fails without writing anything, as when the disk fills.
bool DiskFull(const std::string&, const std::string&, const std::atomic<bool>*) { return false; }

TEST_F(ReviewTest, RefusedSavesLoseNothing) {
  const std::string lesson = Lesson();
  TempDir dir;
  const std::string own = dir / "lesson.mp4";
  fs::copy_file(lesson, own);
  const struct {
    const char* what;
    std::string target;
    std::optional<std::uint64_t> (*probe)(const std::string& folder);
    const char* box;  // null: none, saved
    // When null, the window's real copy runs.
    bool (*copy)(const std::string&, const std::string&, const std::atomic<bool>*) = nullptr;
    // The button that starts the save.
    const char* button = "savebtn";
  } rows[] = {
      {"one byte short of 200 MiB", dir / "a.mp4", OneByteShort, "磁盘剩余空间不足。"},
      {"onto the lesson itself", own, JustEnough, "保存失败，请重新选择保存位置。"},
      {"a folder that takes no files", "/proc/lesson.mp4", JustEnough,
       "保存失败，请重新选择保存位置。"},
      {"disk full while copying", dir / "d.mp4", JustEnough, "保存失败，请重新选择保存位置。",
       DiskFull},
      {"publishing, disk full while copying", dir / "e.mp4", JustEnough,
       "保存失败，请重新选择保存位置。", DiskFull, "saveandreleasebtn"},
      {"dialog cancelled", "", JustEnough, nullptr},
      {"exactly 200 MiB", dir / "b.mp4", JustEnough, nullptr},
      {"free space unknown", dir / "c.mp4", Unknown, nullptr},
  };
  // Connected, so the publishing row gets past the network check.
  netstate::SetConnectedForTest(true);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ended_.clear();
    // Each row reopens the window on the private lesson, which the "onto the lesson itself" row
    // targets.
    Open(own);
    // A fresh hooks object in each row, so the free-space and copy choices belong to that row
    // alone.
    ClsVideoView::HooksForTesting hooks;
    hooks->freeSpace = row.probe;
    if (row.copy != nullptr) hooks->copy = row.copy;
    DialogAnswerer dialog(row.target);
    BoxAnswerer boxes;
    Click(row.button);
    // Every row, the cancelled one included, sees exactly one dialog.
    EXPECT_EQ(dialog.shown(), 1);
    // The copy ends on the worker: a box, or the end of the review.
    if (row.box != nullptr || !row.target.empty()) {
      ASSERT_TRUE(WaitFor([&] { return !boxes.texts().empty() || !ended_.empty(); })) << OwnLog();
    }
    if (row.box != nullptr) {
      EXPECT_EQ(boxes.texts(), std::vector<std::string>{row.box});
      EXPECT_TRUE(ended_.empty());
      ASSERT_FALSE(view_.isNull());
      // After a refusal, both save buttons work again.
      EXPECT_TRUE(child<QWidget>("savebtn")->isEnabled());
      EXPECT_TRUE(child<QWidget>("saveandreleasebtn")->isEnabled());
    } else {
      EXPECT_TRUE(boxes.texts().empty());
      // Rows that save end the review; the cancelled row does not.
      EXPECT_EQ(ended_.empty(), row.target.empty());
    }
    if (view_) view_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Whatever the row did, the private lesson must be unchanged.
    EXPECT_EQ(test_support::ReadFile(own), test_support::ReadFile(lesson));
  }
  // Refused and failed copies leave no file behind; the two saved rows, b and c, do leave their
  // files.
  EXPECT_FALSE(recorder_test::FileExists(dir / "a.mp4"));
  EXPECT_FALSE(recorder_test::FileExists(dir / "d.mp4"));
  EXPECT_FALSE(recorder_test::FileExists(dir / "e.mp4"));
  EXPECT_TRUE(recorder_test::FileExists(dir / "b.mp4"));
  EXPECT_TRUE(recorder_test::FileExists(dir / "c.mp4"));
}

TEST_F(ReviewTest, TheWindowStaysFreeWhileTheCopyIsWritten) {
  // The gate lives for the whole test, and its destructor lets a held copy go.
  CopyGate gate;
  hooks_->copy = gate.hook();
  TempDir dir;
  const std::string target = dir / "copy.mp4";
  Open(ShortLesson());
  DialogAnswerer dialog(target);
  Click("savebtn");
  // The window is now waiting on the held copy.
  ASSERT_TRUE(WaitFor([&] { return gate.entered(); }));
  EXPECT_FALSE(child<QWidget>("savebtn")->isEnabled());
  EXPECT_FALSE(child<QWidget>("saveandreleasebtn")->isEnabled());
  EXPECT_FALSE(child<QWidget>("videoedit")->isEnabled());
  // Only cancel stays usable while the copy runs.
  EXPECT_TRUE(child<QWidget>("cancelbtn")->isEnabled());
  // The window's own events go on while the copy waits.
  bool handled = false;
  // A call queued with the window as context runs, so the copy does not block the window's event
  // loop.
  QTimer::singleShot(0, view_, [&] { handled = true; });
  EXPECT_TRUE(WaitFor([&] { return handled; }));
  EXPECT_TRUE(ended_.empty());
  // Nothing is written yet, because the copy waits at its start.
  EXPECT_FALSE(recorder_test::FileExists(target));

  gate.release();
  ASSERT_TRUE(WaitFor([&] { return !ended_.empty(); })) << OwnLog();
  // The saved path, not published.
  EXPECT_EQ(ended_, (std::vector<std::pair<std::string, bool>>{{target, false}}));
  EXPECT_EQ(test_support::ReadFile(target), test_support::ReadFile(ShortLesson()));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view_.isNull());
}

TEST_F(ReviewTest, ClosingDuringACopyDropsItsResult) {
  CopyGate gate;
  hooks_->copy = gate.hook();
  TempDir dir;
  Open(ShortLesson());
  // Counts the messages that reach the window.
  MessageSpy spy(view_);
  DialogAnswerer dialog(dir / "copy.mp4");
  BoxAnswerer boxes;
  Click("savebtn");
  ASSERT_TRUE(WaitFor([&] { return gate.entered(); }));
  // Cancels while the copy is still held.
  view_->onclick_cancel();
  // The copy is written all the same; its result reaches the closed window.
  gate.release();
  // Exactly one copy-done message reaches the window, which stays alive until the deferred deletes
  // run.
  ASSERT_TRUE(WaitFor([&] { return spy.count(WM_SAVE_COPY_DONE) == 1; })) << OwnLog();
  // Only the cancel's empty filesave: the copy's result adds no second one and shows no box.
  EXPECT_EQ(ended_, (std::vector<std::pair<std::string, bool>>{{"", false}}));
  EXPECT_TRUE(boxes.texts().empty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view_.isNull());
}

TEST_F(ReviewTest, CancelEndsTheReviewOnceAndCloses) {
  Open(ShortLesson());
  Click("playbtn");
  ASSERT_TRUE(WaitFor([&] { return view_->previewPlayer()->isPlaying(); }));
  view_->onclick_cancel();
  // Cancelling sends a single empty filesave at once.
  EXPECT_EQ(ended_, (std::vector<std::pair<std::string, bool>>{{"", false}}));
  EXPECT_FALSE(view_->previewPlayer()->isPlaying());
  // The end of the media while the window closes changes nothing.
  view_->mediaStateChanged(VideoPlayer::EndOfMedia);
  EXPECT_TRUE(child<QWidget>("playbtn")->isHidden());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view_.isNull());
  // The cancel logs its end.
  EXPECT_NE(OwnLog().find("onclick_cancel end."), std::string::npos);
}

}  // namespace
