// The recording toolbar as a real window on a display of its own, recording
// the screen and a PulseAudio server that hears a tone: its form, states,
// buttons, boxes, window list and positions as tables, screenshots of each
// state, and the recorded, joined lesson checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "RecordCourseTool/makevideownd.h"
#include "RecordCourseTool/mymessagebox.h"
#include "RecordCourseTool/recordcoursetool.h"
#include "RecordCourseTool/videoview.h"
#include "RecordCourseTool/windowmessage.h"
#include "common/data_folders.h"
#include "common/logging.h"
#include "platform/capture/capture.h"
#include "recorder/child_process.h"
#include "recorder/media_check.h"
#include "recorder/moving_picture.h"
#include "recorder/test_app.h"
#include "recorder/x11_test_windows.h"
#include "recorder/x11_window.h"
#include "support/pulse_server.h"
#include "support/small_filesystem.h"

namespace recorder_test {
namespace {

using test_support::PulseServer;
namespace fs = std::filesystem;

// The data folder is fixed on first use: a Documents folder of the test
// process's own.
class DataFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::mkdir((home_ / "Documents").c_str(), 0700);
    folder_ = common::GetDataDir();
  }
  static const std::string& folder() { return folder_; }

 private:
  TempDir home_;
  inline static std::string folder_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DataFolderEnvironment);

// A message box the toolbar opened, as the test saw it.
struct SeenBox {
  bool seen = false;
  QString text;
  QPoint pos;
  QStringList buttons;  // object names, close button left out
};

// Whether the display shows window at the screen point: the pointer is
// moved there, and the window under it is window's own (or the window
// manager's frame around it).
bool ShownAt(const QWidget* window, const QPoint& point) {
  const std::string x = std::to_string(point.x());
  const std::string y = std::to_string(point.y());
  Capture("xdotool mousemove " + x + " " + y + " 2>/dev/null");
  const std::string location = Capture("xdotool getmouselocation --shell 2>/dev/null");
  if (location.find("X=" + x + "\n") == std::string::npos ||
      location.find("Y=" + y + "\n") == std::string::npos) {
    return false;
  }
  return PointerIsOver(std::to_string(window->winId()));
}

// Answers the next modal message box by clicking button (an object name)
// through the display, at the button's top edge, after noting the box and
// saving its picture when a name is given. The box is on top of the toolbar
// where the two overlap and at that point once the toolbar's topmost timer
// has run twice with the box up; a box the toolbar covers, or a click that
// does not answer it, fails the test (the box is then answered directly).
// Returns the timer that looks; it ends itself once the box was answered.
QTimer* AnswerNextBox(const char* button, SeenBox* seen, const QString& picture = {}) {
  // How long a box may take to come on top, and a click to answer it.
  constexpr qint64 kBoundMs = 10000;
  struct Answering {
    QPointer<MyMessageBox> box;  // once seen
    QPointer<QWidget> toolbar;
    int ticks = 0;               // of the toolbar's topmost timer since
    bool clicked = false;
    QElapsedTimer clock;         // since the box was seen, then since the click
  };
  // Looked for from a timer: the box runs an event loop of its own, which
  // must not be entered from inside a wait of the test.
  auto* look = new QTimer();
  auto state = std::make_shared<Answering>();
  const auto finish = [=] {
    look->stop();
    look->deleteLater();
  };
  const auto answerDirectly = [=](MyMessageBox* box) {
    QTest::mouseClick(box->findChild<QToolButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    finish();
  };
  QObject::connect(look, &QTimer::timeout, [=] {
    if (state->clicked) {
      if (state->box.isNull() || !state->box->isVisible()) {
        finish();
      } else if (state->clock.elapsed() > kBoundMs) {
        ADD_FAILURE() << "a click at the top of " << button << " did not answer the box";
        answerDirectly(state->box);
      }
      return;
    }
    auto* box = qobject_cast<MyMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    if (state->box != box) {
      state->box = box;
      state->clock.start();
      seen->seen = true;
      auto* area = box->findChild<QScrollArea*>(QStringLiteral("areaWidget"));
      if (auto* label = area != nullptr ? qobject_cast<QLabel*>(area->widget()) : nullptr) {
        seen->text = label->text();
      }
      seen->pos = box->pos();
      for (auto* b : box->findChildren<QToolButton*>()) {
        if (b->objectName() != QLatin1String("closebtn")) seen->buttons << b->objectName();
      }
      if (!picture.isEmpty()) SaveScreenshot(box, picture);
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<ClsMakeVideoWnd*>(w) != nullptr && w->isVisible()) state->toolbar = w;
      }
      if (state->toolbar) {
        auto* topmost = state->toolbar->findChild<QTimer*>(QStringLiteral("topmostTimer"));
        if (topmost != nullptr && topmost->isActive()) {
          QObject::connect(topmost, &QTimer::timeout, look, [state] { ++state->ticks; });
        } else {
          state->ticks = 2;
        }
      }
      return;
    }
    if (state->toolbar && state->ticks < 2) return;
    // A round trip on the program's own display connection (the pointer is
    // asked for): the display has done what the program asked of it so far.
    QCursor::pos();
    auto* answer = box->findChild<QToolButton*>(QString::fromLatin1(button));
    const QPoint top = answer->mapToGlobal(QPoint(answer->width() / 2, 1));
    const QRect overlap = state->toolbar ? box->frameGeometry() & state->toolbar->frameGeometry()
                                         : QRect();
    const bool onTop = (overlap.isEmpty() || ShownAt(box, overlap.center())) && ShownAt(box, top);
    if (!onTop) {
      if (state->clock.elapsed() <= kBoundMs) return;
      ADD_FAILURE() << "the box is not on top at " << top.x() << "," << top.y()
                    << (overlap.isEmpty() ? "" : " or where the toolbar overlaps it");
      answerDirectly(box);
      return;
    }
    Capture("xdotool click 1 2>/dev/null");
    state->clicked = true;
    state->clock.restart();
  });
  look->start(20);
  return look;
}

// Runs the event loop for ms (the length of a recording).
void Record(int ms) {
  QElapsedTimer clock;
  clock.start();
  WaitFor([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

class ToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    hooks_->slideMs = 100;
    hooks_->finishDelayMs = 50;
    hooks_->settleMs = 50;
    hooks_->closeDelayMs = 50;
    hooks_->progressPollMs = 20;
    hooks_->openReview = [this](ClsRecordCourseTool*, const QString& path) {
      reviewed_.push_back(path.toStdString());
    };
    common::SetLogLevel(common::kLogTrace);
    ::mkdir((dir_ / "log").c_str(), 0700);
    logFile_ = std::make_unique<common::LogFile>((dir_ / "log/").c_str(), "recordcourse_a", 0);
    common::SetLogFile(logFile_.get());
  }
  void TearDown() override {
    if (review_) review_->close();
    if (main_) main_->close();
    if (toolbar_) toolbar_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StopLocalCapture();
    EXPECT_TRUE(WaitFor([] { return GetProgress() == 100; }));
    common::SetLogFile(nullptr);
  }

  // A toolbar of its own, shown; its close signal is counted.
  void Open() {
    toolbar_ = new ClsMakeVideoWnd(nullptr);
    closes_ =
        std::make_unique<QSignalSpy>(toolbar_.data(), &ClsMakeVideoWnd::signal_makevideownd_close);
    toolbar_->show();
    ASSERT_TRUE(WaitFor([&] { return toolbar_->isVisible(); }));
  }
  // As the program does: the main window's record button opens the
  // toolbar and hides the main window; the review window is a stand-in.
  void OpenFromTheMainWindow() {
    hooks_->openReview = [this](ClsRecordCourseTool*, const QString& path) {
      reviewed_.push_back(path.toStdString());
      review_ = new QWidget();
      review_->setAttribute(Qt::WA_DeleteOnClose);
      review_->show();
    };
    main_ = new ClsRecordCourseTool();
    QTest::mouseClick(main_->findChild<QToolButton*>(QStringLiteral("makevideobtn")),
                      Qt::LeftButton);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* t = qobject_cast<ClsMakeVideoWnd*>(w)) toolbar_ = t;
    }
    ASSERT_FALSE(toolbar_.isNull());
    closes_ =
        std::make_unique<QSignalSpy>(toolbar_.data(), &ClsMakeVideoWnd::signal_makevideownd_close);
    ASSERT_TRUE(WaitFor([&] { return toolbar_->isVisible() && !main_->isVisible(); }));
  }
  void WithTone() {
    pulse_ = PulseServer::WithTone(dir_);
    ASSERT_NE(pulse_, nullptr);
  }
  // ALSA's default names no card: no start goes around the sound server.
  void WithoutAlsa() {
    std::ofstream(dir_ / "home/.asoundrc") << "pcm.!default {\n  type hw\n  card 99\n}\n";
  }
  // The tone microphone comes and goes with its source.
  bool PlugMicrophone() {
    return pulse_->Pactl("load-module " + PulseServer::kToneModules[1]) &&
           pulse_->Pactl("set-default-source mic");
  }
  bool UnplugMicrophone() { return pulse_->Pactl("unload-module module-remap-source"); }
  template <typename T>
  T* child(const char* name) {
    return toolbar_->findChild<T*>(QString::fromLatin1(name));
  }
  void Click(const char* button) { QTest::mouseClick(child<QToolButton>(button), Qt::LeftButton); }
  // Play, and wait until the segment records.
  bool Play() {
    Click("toolbar_play");
    return WaitFor([&] {
      return toolbar_->state() == STATUS_RECORDING &&
             child<QToolButton>("toolbar_pause")->isVisible();
    });
  }
  // The toolbar waits for a play: ▶ shown, ❚❚ hidden, ■ enabled when a part
  // was recorded.
  void ExpectWaitingForPlay(bool finishable) {
    EXPECT_TRUE(child<QToolButton>("toolbar_play")->isVisible());
    EXPECT_FALSE(child<QToolButton>("toolbar_pause")->isVisible());
    EXPECT_EQ(child<QToolButton>("toolbar_ok")->isEnabled(), finishable);
  }
  std::string Log() { return Capture("cat '" + dir_.path() + "/log/'recordcourse_a*"); }
  // True when the lines appear in the log in this order.
  ::testing::AssertionResult LogHasInOrder(const std::vector<std::string>& lines) {
    const std::string log = Log();
    size_t at = 0;
    for (const std::string& line : lines) {
      at = log.find(line, at);
      if (at == std::string::npos)
        return ::testing::AssertionFailure() << "missing in order: " << line << "\n" << log;
    }
    return ::testing::AssertionSuccess();
  }
  QRect Available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
  bool WaitForReview() {
    return WaitFor([&] { return !reviewed_.empty(); });
  }

  ClsMakeVideoWnd::HooksForTesting hooks_;
  TempDir dir_;
  std::unique_ptr<common::LogFile> logFile_;
  std::unique_ptr<PulseServer> pulse_;
  QPointer<ClsMakeVideoWnd> toolbar_;
  QPointer<ClsRecordCourseTool> main_;
  QPointer<QWidget> review_;
  std::unique_ptr<QSignalSpy> closes_;
  std::vector<std::string> reviewed_;
};

// ---- The form ----

struct FormRow {
  const char* name;
  const char* className;
  const char* parent;
  QRect geometry;
  const char* styleSheet;
  const char* tip;  // tool tip, or text for the label
  bool visible;
};

const FormRow kForm[] = {
    {"mainwidget", "QWidget", "ClsMakeVideoWnd", {0, 10, 125, 60}, "", "", true},
    {"toolbar_list",
     "QToolButton",
     "mainwidget",
     {10, 10, 34, 50},
     "#toolbar_list{border:0px;border-image: url(:/Resources/toolbar_list.png);}",
     "切换文件",
     true},
    {"toolbar_play",
     "QToolButton",
     "mainwidget",
     {44, 10, 34, 50},
     "#toolbar_play{border:0px;border-image: url(:/Resources/toolbar_play);}",
     "开始",
     true},
    {"toolbar_pause",
     "QToolButton",
     "mainwidget",
     {44, 10, 34, 50},
     "#toolbar_pause{border:0px;border-image: url(:/Resources/toolbar_pause);}",
     "暂停",
     false},
    {"toolbar_ok",
     "QToolButton",
     "mainwidget",
     {78, 10, 34, 50},
     "#toolbar_ok{border:0px;border-image: url(:/Resources/toolbar_ok.png);}",
     "结束录制",
     true},
    {"listWidget", "QListWidget", "mainwidget", {10, 60, 102, 120}, "", "", true},
    {"warninglabel",
     "QLabel",
     "mainwidget",
     {10, 60, 102, 120},
     "background-color:rgb(255,255,255);",
     "视频处理中…",
     false},
    {"progress",
     "QProgressBar",
     "mainwidget",
     {30, 145, 67, 3},
     "QProgressBar{background-color:rgb(205, 205, 205);border: 0px solid grey;border-radius: "
     "1px;}\nQProgressBar::chunk {background-color:rgb(241,170,0);border-radius: 1px}",
     "",
     false},
    {"closebtn2",
     "QToolButton",
     "ClsMakeVideoWnd",
     {98, 10, 24, 24},
     "#closebtn2{border-image:url(:/Resources/关闭-26x26.png);background-color: transparent;}",
     "",
     false},
};

TEST_F(ToolbarTest, FormMatchesItsTable) {
  Open();
  EXPECT_EQ(toolbar_->objectName(), "ClsMakeVideoWnd");
  EXPECT_EQ(toolbar_->windowTitle(), "ClsMakeVideoWnd");
  EXPECT_EQ(toolbar_->styleSheet(), "#ClsMakeVideoWnd{background-color:rgb(255, 255, 255);}");
  EXPECT_EQ(toolbar_->size(), QSize(127, 70));
  for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::Tool, Qt::WindowStaysOnTopHint}) {
    EXPECT_TRUE(toolbar_->windowFlags() & flag) << flag;
  }
  EXPECT_TRUE(toolbar_->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(toolbar_->hasMouseTracking());
  EXPECT_EQ(toolbar_->pos(),
            QPoint((Available().right() - 127) / 2, (Available().bottom() - 70) / 2));
  auto* topmost = toolbar_->findChild<QTimer*>(QStringLiteral("topmostTimer"));
  ASSERT_NE(topmost, nullptr);
  EXPECT_TRUE(topmost->isActive());
  EXPECT_EQ(topmost->interval(), 150);

  for (const FormRow& row : kForm) {
    SCOPED_TRACE(row.name);
    auto* w = child<QWidget>(row.name);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), row.className);
    EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(row.parent));
    EXPECT_EQ(w->geometry(), row.geometry);
    EXPECT_EQ(w->styleSheet(), QString::fromUtf8(row.styleSheet));
    if (auto* label = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(label->text(), QString::fromUtf8(row.tip));
      EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    } else {
      EXPECT_EQ(w->toolTip(), QString::fromUtf8(row.tip));
    }
    EXPECT_EQ(w->isVisible(), row.visible);
  }
  EXPECT_FALSE(child<QToolButton>("toolbar_ok")->isEnabled());
  EXPECT_EQ(child<QProgressBar>("progress")->value(), 0);
  EXPECT_FALSE(child<QProgressBar>("progress")->isTextVisible());
  // Stacking: the progress line above the label, the label above the list.
  const QObjectList order = child<QWidget>("mainwidget")->children();
  EXPECT_LT(order.indexOf(child<QWidget>("listWidget")),
            order.indexOf(child<QWidget>("warninglabel")));
  EXPECT_LT(order.indexOf(child<QWidget>("warninglabel")),
            order.indexOf(child<QWidget>("progress")));
  EXPECT_TRUE(SaveScreenshot(toolbar_, "toolbar_idle"));

  // Hovering shows the cancel button.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(toolbar_, &enter);
  EXPECT_TRUE(child<QToolButton>("closebtn2")->isVisible());
  EXPECT_TRUE(SaveScreenshot(toolbar_, "toolbar_idle_hover"));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(toolbar_, &leave);
  EXPECT_FALSE(child<QToolButton>("closebtn2")->isVisible());
}

// ---- Boxes before a recording starts ----

struct StartCheckRow {
  const char* name;
  std::optional<uint64_t> freeBytes;
  bool microphone;
  const char* text;
  bool besideToolbar;
  bool listOpen;  // the window list is open at the click: the toolbar reaches over the box
};

void PrintTo(const StartCheckRow& row, std::ostream* out) { *out << row.name; }

class ToolbarStartCheck : public ToolbarTest,
                          public ::testing::WithParamInterface<StartCheckRow> {};

TEST_P(ToolbarStartCheck, RefusesWithItsBox) {
  const StartCheckRow& row = GetParam();
  if (row.microphone) {
    WithTone();
  } else {
    pulse_ = std::make_unique<PulseServer>(
        dir_, std::vector<std::string>{"module-null-sink sink_name=speaker"});
    ASSERT_TRUE(pulse_->Ready());
  }
  hooks_->freeSpace = [&](const std::string& folder) {
    EXPECT_EQ(folder, DataFolderEnvironment::folder());
    return row.freeBytes;
  };
  Open();
  if (row.listOpen) Click("toolbar_list");
  SeenBox box;
  AnswerNextBox("confirmbtn", &box, QStringLiteral("toolbar_box_%1").arg(row.name));
  Click("toolbar_play");
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.text, QString::fromUtf8(row.text));
  EXPECT_EQ(box.buttons, QStringList{"confirmbtn"});
  if (row.besideToolbar) {
    EXPECT_EQ(box.pos, toolbar_->pos() + QPoint(-170, 70));
  }
  EXPECT_EQ(toolbar_->state(), STATUS_IDLE);
  EXPECT_TRUE(child<QToolButton>("toolbar_play")->isVisible());
  EXPECT_TRUE(child<QToolButton>("toolbar_play")->isEnabled());
  EXPECT_FALSE(child<QToolButton>("toolbar_pause")->isVisible());
  EXPECT_FALSE(FileExists(toolbar_->videoPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ToolbarStartCheck,
    ::testing::Values(StartCheckRow{"DiskOneByteShort", 209715199, true, "磁盘剩余空间不足。",
                                    false, false},
                      StartCheckRow{"DiskJustEnoughNoMicrophone", 209715200, false,
                                    "未检测到麦克风，请插入麦克风后重试。", true, false},
                      StartCheckRow{"DiskUnknownNoMicrophone", std::nullopt, false,
                                    "未检测到麦克风，请插入麦克风后重试。", true, false},
                      StartCheckRow{"NoMicrophoneUnderTheOpenList", std::nullopt, false,
                                    "未检测到麦克风，请插入麦克风后重试。", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Progress notices ----

TEST_F(ToolbarTest, ProgressNoticesShowStepsOfFive) {
  Open();
  auto* progress = child<QProgressBar>("progress");
  const struct {
    int notice;
    int shown;
  } rows[] = {{3, 0}, {5, 5}, {7, 5}, {10, 10}, {8, 10}, {60, 60}, {95, 95}, {97, 95}, {100, 100}};
  for (const auto& row : rows) {
    WindowMessageEvent notice(kNoticeRecordProgress, 0, row.notice);
    QApplication::sendEvent(toolbar_, &notice);
    EXPECT_EQ(progress->value(), row.shown) << row.notice;
  }
  EXPECT_TRUE(LogHasInOrder({"ClsMakeVideoWnd::nativeEvent nativeEvent WM_RECORD_PROGRESS value=5 ",
                             "nativeEvent WM_RECORD_PROGRESS value=10 ",
                             "nativeEvent WM_RECORD_PROGRESS value=60 ",
                             "nativeEvent WM_RECORD_PROGRESS value=95 ",
                             "nativeEvent WM_RECORD_PROGRESS value=100 "}));
  EXPECT_EQ(Log().find("value=7 "), std::string::npos);
}

// The finish sets the line to 10; from then on only progress notices move
// it: neither the polled progress nor the joins do.
TEST_F(ToolbarTest, DuringTheFinishOnlyNoticesMoveTheLine) {
  WithTone();
  // The polls see 50 until the test lets them see the capture's own value.
  const auto hold = std::make_shared<bool>(true);
  hooks_->progress = [hold] { return *hold ? 50 : GetProgress(); };
  Open();
  const std::string base = toolbar_->videoPath();
  SetCaptureNoticeProc(nullptr, 0);  // the capture's own notices stay away
  auto* progress = child<QProgressBar>("progress");
  int shownAtReview = -1;
  hooks_->openReview = [&](ClsRecordCourseTool*, const QString& path) {
    reviewed_.push_back(path.toStdString());
    shownAtReview = progress->value();
  };
  ASSERT_TRUE(Play());
  Record(600);
  Click("toolbar_pause");
  EXPECT_TRUE(WaitFor([&] { return child<QToolButton>("toolbar_play")->isEnabled(); }));
  ASSERT_TRUE(Play());
  Record(600);
  Click("toolbar_ok");
  ASSERT_TRUE(WaitFor([&] { return Log().find("progress = 50") != std::string::npos; }));
  EXPECT_EQ(progress->value(), 10);
  WindowMessageEvent notice(kNoticeRecordProgress, 0, 40);
  QApplication::sendEvent(toolbar_, &notice);
  EXPECT_EQ(progress->value(), 40);
  *hold = false;
  std::set<int> shown;
  ASSERT_TRUE(WaitFor([&] {
    if (toolbar_) shown.insert(progress->value());
    return !reviewed_.empty();
  }));
  EXPECT_EQ(shown, std::set<int>{40});
  EXPECT_EQ(shownAtReview, 40);
  ASSERT_EQ(reviewed_.size(), 1u);
  EXPECT_EQ(reviewed_[0], base + "_buffer_1.mp4");
}

// The finish with the capture's own progress notices.
struct FinishProgressRow {
  const char* name;
  bool pause;          // a pause and a resume before the finish
  bool completeFirst;  // the capture completes within the finish's first second
};

void PrintTo(const FinishProgressRow& row, std::ostream* out) { *out << row.name; }

class ToolbarFinishProgress : public ToolbarTest,
                              public ::testing::WithParamInterface<FinishProgressRow> {};

// From the finish on the line only moves forward: the 10 of the progress
// wait, then the capture's notices up to its completion.
TEST_P(ToolbarFinishProgress, TheLineMovesOnlyForwardToTheCompletion) {
  const FinishProgressRow& row = GetParam();
  WithTone();
  Open();
  auto* progress = child<QProgressBar>("progress");
  std::vector<int> shown;
  QObject::connect(progress, &QProgressBar::valueChanged,
                   [&](int value) { shown.push_back(value); });
  int shownAtReview = -1;
  hooks_->openReview = [&](ClsRecordCourseTool*, const QString& path) {
    reviewed_.push_back(path.toStdString());
    shownAtReview = progress->value();
  };
  const auto segmentComplete = [] { return capture::LastSegmentStatistics().complete; };
  ASSERT_TRUE(Play());
  Record(600);
  if (row.pause) {
    Click("toolbar_pause");
    ASSERT_TRUE(WaitFor(segmentComplete));  // completed while paused
    EXPECT_TRUE(WaitFor([&] { return child<QToolButton>("toolbar_play")->isEnabled(); }));
    ASSERT_TRUE(Play());
    Record(600);
  }
  // The progress wait begins when the test says, once the capture completed.
  if (row.completeFirst) hooks_->finishDelayMs = 3600 * 1000;
  Click("toolbar_ok");
  if (row.completeFirst) {
    ASSERT_TRUE(WaitFor(segmentComplete));
    QCoreApplication::sendPostedEvents(toolbar_);  // what the capture posted meanwhile
    toolbar_->stopABRecord();
  }
  ASSERT_TRUE(WaitForReview());

  EXPECT_EQ(shownAtReview, 100);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), 10);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
  // Every notice that moved the line came in the progress wait, rising to 100.
  const std::string log = Log();
  const std::string shownLine =
      "ClsMakeVideoWnd::nativeEvent nativeEvent WM_RECORD_PROGRESS value=";
  const size_t wait = log.find("ClsMakeVideoWnd::stopABRecord stopABRecord");
  ASSERT_NE(wait, std::string::npos);
  EXPECT_GT(log.find(shownLine), wait) << log;
  std::vector<int> logged;
  for (size_t at = log.find(shownLine); at != std::string::npos;
       at = log.find(shownLine, at + 1)) {
    logged.push_back(std::atoi(log.c_str() + at + shownLine.size()));
  }
  ASSERT_FALSE(logged.empty()) << log;
  EXPECT_TRUE(std::is_sorted(logged.begin(), logged.end())) << ::testing::PrintToString(logged);
  EXPECT_EQ(logged.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Finishes, ToolbarFinishProgress,
                         ::testing::Values(FinishProgressRow{"NoPause", false, true},
                                           FinishProgressRow{"WithPause", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Window list ----

TEST_F(ToolbarTest, WindowListBringsWindowsForward) {
  TestWindows x;
  ASSERT_TRUE(x.ok());
  const uint32_t client = x.Make({"Tovira"});
  const uint32_t other = x.Make({"查找更多"});
  const uint32_t palette = x.Make({"Palette", "_NET_WM_WINDOW_TYPE_UTILITY"});
  ASSERT_TRUE(x.WaitUntilManaged({client, other, palette}));
  Open();

  Click("toolbar_list");
  auto* list = child<QListWidget>("listWidget");
  EXPECT_EQ(toolbar_->height(), 210);
  EXPECT_EQ(child<QToolButton>("toolbar_list")->styleSheet(),
            "#toolbar_list{border:0px;border-image: url(:/Resources/toolbar_list1.png);}");
  ASSERT_EQ(list->count(), 2);
  const char* titles[] = {"Tovira", "查找更多"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(list->item(i)->text(), QString::fromUtf8(titles[i]));
    EXPECT_EQ(list->item(i)->toolTip(), QString::fromUtf8(titles[i]));
    EXPECT_EQ(list->item(i)->data(Qt::UserRole).toInt(), i);
  }
  EXPECT_TRUE(SaveScreenshot(toolbar_, "toolbar_window_list"));

  const auto maximised = [](uint32_t w) {
    return Capture("xprop -id " + std::to_string(w) + " _NET_WM_STATE 2>/dev/null")
               .find("MAXIMIZED_VERT") != std::string::npos;
  };
  const auto active = [](uint32_t w) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%x", w);
    return Capture("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null").find(hex) != std::string::npos;
  };
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(1)).center());
  EXPECT_TRUE(WaitUntil([&] { return maximised(other) && active(other); }));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(0)).center());
  EXPECT_TRUE(WaitUntil([&] { return active(client); }));
  EXPECT_FALSE(maximised(client));
  EXPECT_TRUE(LogHasInOrder({"file list click tovira."}));
  EXPECT_EQ(toolbar_->height(), 210);  // the list stays open

  Click("toolbar_list");
  EXPECT_EQ(toolbar_->height(), 70);
  EXPECT_EQ(child<QToolButton>("toolbar_list")->styleSheet(),
            "#toolbar_list{border:0px;border-image: url(:/Resources/toolbar_list.png);}");
}

TEST(ClientWindowTitles, WholeTitlesOnly) {
  for (const char* title :
       {"Tovira", "登录", "添加教学信息", "编辑资料", "发布微课", "发布课堂实录", "修改密码",
        "绑定手机", "查找", "群系统消息", "加好友"}) {
    EXPECT_TRUE(ClsMakeVideoWnd::isClientWindowTitle(title)) << title;
  }
  for (const char* title : {"查找更多", "tovira", "Tovira ", "", "登录 - Tovira"}) {
    EXPECT_FALSE(ClsMakeVideoWnd::isClientWindowTitle(title)) << title;
  }
}

// The bit rate handed to the capture for the screen's size.
TEST(CaptureSettings, BitRateForTheScreen) {
  const struct {
    int width, height, bitrate;
  } rows[] = {{1920, 1080, 1400}, {1280, 720, 1000}, {1366, 768, 1200}, {1080, 1920, 1200},
              {720, 1280, 1200},  {1920, 1200, 1200}, {0, 0, 1200}};
  for (const auto& row : rows) {
    EXPECT_EQ(ClsMakeVideoWnd::bitRateFor(row.width, row.height), row.bitrate)
        << row.width << "x" << row.height;
  }
}

// ---- Cancel, states and the display change while recording ----

TEST_F(ToolbarTest, CancelAsksAccordingToTheState) {
  WithTone();
  Open();
  // Idle: no question.
  Click("closebtn2");
  EXPECT_EQ(closes_->count(), 1);

  ASSERT_TRUE(Play());
  EXPECT_TRUE(SaveScreenshot(toolbar_, "toolbar_recording"));
  const int x = Available().right() - 127;
  EXPECT_TRUE(WaitFor([&] { return toolbar_->pos() == QPoint(x, 0); }));

  // Recording: the hiding box; its cancel keeps recording.
  SeenBox box;
  AnswerNextBox("notagreebtn", &box, QStringLiteral("toolbar_cancel_recording"));
  Click("closebtn2");
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.text, QString::fromUtf8("您确定要取消录制吗？"));
  EXPECT_EQ(box.pos, toolbar_->pos() + QPoint(-300, toolbar_->width() + 10));
  EXPECT_EQ(closes_->count(), 1);
  EXPECT_EQ(toolbar_->state(), STATUS_RECORDING);
  EXPECT_TRUE(LogHasInOrder({"status_ing.", "not confirm stop record."}));

  // A display change while recording moves the toolbar to the new corner.
  toolbar_->slot_displaychanged(QRect(0, 0, 1280, 720));
  EXPECT_TRUE(WaitFor([&] { return toolbar_->pos() == QPoint(1280 - 127, 0); }));

  // The list open while recording closes on pause.
  Click("toolbar_list");
  EXPECT_EQ(toolbar_->height(), 210);
  Click("toolbar_pause");
  EXPECT_EQ(toolbar_->height(), 70);
  EXPECT_EQ(toolbar_->state(), STATUS_PAUSED);
  ExpectWaitingForPlay(true);
  EXPECT_TRUE(SaveScreenshot(toolbar_, "toolbar_paused"));

  // Paused: no move on a display change; the closing box.
  toolbar_->slot_displaychanged(QRect(0, 0, 1920, 1080));
  Record(100);
  EXPECT_EQ(toolbar_->pos(), QPoint(1280 - 127, 0));
  SeenBox paused;
  AnswerNextBox("notagreebtn", &paused, QStringLiteral("toolbar_cancel_paused"));
  Click("closebtn2");
  ASSERT_TRUE(paused.seen);
  EXPECT_EQ(paused.pos, toolbar_->pos() + QPoint(-200, toolbar_->width() + 30));
  EXPECT_EQ(paused.buttons, (QStringList{"agreebtn", "notagreebtn"}));
  EXPECT_EQ(closes_->count(), 1);

  SeenBox agreed;
  AnswerNextBox("agreebtn", &agreed);
  Click("closebtn2");
  EXPECT_EQ(closes_->count(), 2);
  EXPECT_TRUE(LogHasInOrder({"onclick_closebtn2", "confirm stop record."}));
}

// ---- The whole road, through the main window and the review window ----

TEST_F(ToolbarTest, RecordsPausesResumesAndFinishesIntoOneLesson) {
  WithTone();
  hooks_->openReview = nullptr;  // the real review window
  QPointer<ClsRecordCourseTool> main = new ClsRecordCourseTool();
  QTest::mouseClick(main->findChild<QToolButton*>(QStringLiteral("makevideobtn")), Qt::LeftButton);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* t = qobject_cast<ClsMakeVideoWnd*>(w)) toolbar_ = t;
  }
  ASSERT_FALSE(toolbar_.isNull());
  ASSERT_TRUE(WaitFor([&] { return toolbar_->isVisible(); }));
  const std::string base = toolbar_->videoPath();
  EXPECT_EQ(fs::path(base).parent_path().string() + "/", DataFolderEnvironment::folder());
  EXPECT_TRUE(std::regex_match(fs::path(base).filename().string(), std::regex(R"(\d{9,14}\.mp4)")))
      << base;

  struct StateRow {
    const char* picture;
    int state;
    bool play, pause, okEnabled, listEnabled;
    int height;
  };
  const auto expect = [&](const StateRow& row) {
    SCOPED_TRACE(row.picture);
    EXPECT_EQ(toolbar_->state(), row.state);
    EXPECT_EQ(child<QToolButton>("toolbar_play")->isVisible(), row.play);
    EXPECT_EQ(child<QToolButton>("toolbar_pause")->isVisible(), row.pause);
    EXPECT_EQ(child<QToolButton>("toolbar_ok")->isEnabled(), row.okEnabled);
    EXPECT_EQ(child<QToolButton>("toolbar_list")->isEnabled(), row.listEnabled);
    EXPECT_EQ(toolbar_->height(), row.height);
    EXPECT_TRUE(SaveScreenshot(toolbar_, QString::fromLatin1(row.picture)));
  };
  expect({"toolbar_road_idle", STATUS_IDLE, true, false, false, true, 70});

  // Each segment lasts at least what the test records and at most the time
  // from its play click to its end click (screenshots and a loaded machine
  // add to the latter).
  QElapsedTimer firstClock;
  firstClock.start();
  ASSERT_TRUE(Play());
  expect({"toolbar_road_recording", STATUS_RECORDING, false, true, true, true, 70});
  Record(3000);
  Click("toolbar_pause");
  const double firstMost = firstClock.elapsed() / 1000.0;
  expect({"toolbar_road_paused", STATUS_PAUSED, true, false, true, true, 70});
  // Play is held for a second after a click.
  EXPECT_TRUE(WaitFor([&] { return child<QToolButton>("toolbar_play")->isEnabled(); }));
  QElapsedTimer secondClock;
  secondClock.start();
  ASSERT_TRUE(Play());
  Record(2000);
  Click("toolbar_ok");
  const double secondMost = secondClock.elapsed() / 1000.0;
  expect({"toolbar_road_finishing", STATUS_FINISHING, false, true, true, false, 210});
  EXPECT_TRUE(child<QLabel>("warninglabel")->isVisible());
  EXPECT_TRUE(child<QProgressBar>("progress")->isVisible());
  EXPECT_FALSE(toolbar_->findChild<QTimer*>(QStringLiteral("topmostTimer"))->isActive());
  Click("toolbar_ok");  // a second finish only logs

  // The window lives on while the capture completes and the joins run.
  QPointer<ClsVideoView> review;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (auto* v = qobject_cast<ClsVideoView*>(w)) review = v;
        }
        return !review.isNull();
      },
      60000));
  const std::string first = base;
  const std::string second = base + "_1.mp4";
  const std::string joined = base + "_buffer_1.mp4";
  EXPECT_EQ(review->videoPath().toStdString(), joined);
  EXPECT_TRUE(WaitFor([&] { return toolbar_.isNull(); }));
  EXPECT_FALSE(main->isVisible());

  EXPECT_TRUE(LogHasInOrder({
      "ClsMakeVideoWnd::onclick_playbtn onclick_playbtn",
      "ClsMakeVideoWnd::startRecord startRecord()",
      "isn't restart record.",
      "IsWin7 success",
      "start local capture.videopath=" + first + " ",
      "ClsMakeVideoWnd::onclick_pausebtn StopLocalCapture",
      "restart local capture.videopath=" + second + " ",
      "onclick_okbtn first.",
      "onclick_okbtn()",
      "not first.",
      "ClsMakeVideoWnd::stopABRecord stopABRecord",
      "ClsMakeVideoWnd::stopABRecord GetProgress",
      "progress = 100",
      "combine 1 ",
      "combine 1 end",
      "ClsMakeVideoWnd::savevideofinished savevideofinished",
      "create videoview end.",
      "delete temp file = " + first + ".ts",
      "delete temp file = " + second + ".ts",
      "close makevideownd.",
  }));

  // The files, as ffprobe and ffmpeg see them.
  const struct {
    const std::string& path;
    double seconds, most;
  } files[] = {{first, 3.0, firstMost},
               {second, 2.0, secondMost},
               {joined, 5.0, firstMost + secondMost}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.path);
    const Probe probe(file.path);
    ASSERT_TRUE(HasOneVideoAndOneAudio(
        probe, {{"codec_name", "h264"}, {"width", "1920"}, {"height", "1080"}},
        {{"codec_name", "aac"}, {"sample_rate", "48000"}, {"channels", "2"}}));
    EXPECT_GE(probe.Duration(), file.seconds - 0.5);
    EXPECT_LE(probe.Duration(), file.most + 0.5);
  }
  EXPECT_NEAR(Probe(joined).Duration(), Probe(first).Duration() + Probe(second).Duration(), 0.2);
  // The tone in both parts of the lesson.
  const std::vector<int16_t> sound = DecodeSound(joined);
  const size_t cut = static_cast<size_t>(Probe(first).Duration() * 48000);
  EXPECT_GT(ToneBlocks(sound, cut * 2 / 5, cut, 440), 0.9);
  EXPECT_GT(ToneBlocks(sound, cut + (sound.size() - cut) * 2 / 5, sound.size(), 440), 0.9);
  // The recorded files stay; there are no leftovers to delete.
  EXPECT_TRUE(FileExists(first));
  EXPECT_TRUE(FileExists(second));

  // The lesson plays in the review window, and its trim page opens on the
  // whole of it.
  EXPECT_NEAR(review->videoLength(), Probe(joined).Duration(), 1.0);
  QTest::mouseClick(review->findChild<QPushButton*>(QStringLiteral("playbtn")), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !review->previewOutput()->frame().isNull(); }));
  EXPECT_EQ(review->previewOutput()->frame().width() * 1080,
            review->previewOutput()->frame().height() * 1920);
  EXPECT_TRUE(SaveScreenshot(review, "record_then_review_preview"));
  QTest::mouseClick(review->findChild<QToolButton*>(QStringLiteral("videoedit")), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !review->trimOutput()->frame().isNull(); }));
  EXPECT_EQ(review->startTime(), 0);
  EXPECT_EQ(review->endTime(), review->videoLength());
  EXPECT_TRUE(SaveScreenshot(review, "record_then_review_trim"));

  // Cancelling the review ends the program's windows.
  review->onclick_cancel();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(WaitFor([&] { return main.isNull() && review.isNull(); }));
}

// ---- The finish when something goes wrong ----

TEST_F(ToolbarTest, ANoticeThatTheRecordingEndedKeepsEverySegment) {
  WithTone();
  Open();
  ASSERT_TRUE(Play());
  Record(800);
  Click("toolbar_pause");
  EXPECT_TRUE(WaitFor([&] { return child<QToolButton>("toolbar_play")->isEnabled(); }));
  ASSERT_TRUE(Play());
  Record(800);
  // The capture reports that the recording ended and is saved.
  WindowMessageEvent saved(kNoticeRecordSaved, 0, 0);
  QApplication::sendEvent(toolbar_, &saved);
  EXPECT_EQ(toolbar_->state(), STATUS_FINISHING);
  QApplication::sendEvent(toolbar_, &saved);  // once the finish runs, ignored
  ASSERT_TRUE(WaitForReview());
  const std::string base = toolbar_ ? toolbar_->segments().front() : std::string();
  ASSERT_EQ(reviewed_.size(), 1u);
  EXPECT_EQ(reviewed_[0], base + "_buffer_1.mp4");
  const double joined = Probe(reviewed_[0]).Duration();
  EXPECT_NEAR(joined, Probe(base).Duration() + Probe(base + "_1.mp4").Duration(), 0.2);
  EXPECT_GT(joined, 1.2);
  Record(200);
  EXPECT_EQ(reviewed_.size(), 1u);
}

struct FinishFaultRow {
  const char* name;
  const char* text;  // the box, %1: the data folder
  bool review;       // the review window opens all the same
};

void PrintTo(const FinishFaultRow& row, std::ostream* out) { *out << row.name; }

class ToolbarFinishFault : public ToolbarTest,
                           public ::testing::WithParamInterface<FinishFaultRow> {};

TEST_P(ToolbarFinishFault, SaysSoAndKeepsTheSegments) {
  const FinishFaultRow& row = GetParam();
  const std::string name = row.name;
  WithTone();
  if (name == "NeverCompletes") {
    hooks_->progress = [] { return 50; };
    hooks_->progressStallMs = 300;
  }
  Open();
  const std::string base = toolbar_->videoPath();
  ASSERT_TRUE(Play());
  Record(600);
  Click("toolbar_pause");
  if (name == "EmptySegment") {
    // The first segment's file is lost once it was complete.
    ASSERT_TRUE(WaitFor([] { return GetProgress() == 100; }));
    ASSERT_EQ(::truncate(base.c_str(), 0), 0);
  }
  if (name == "JoinFails") {
    ASSERT_EQ(::mkdir((base + "_buffer_1.mp4").c_str(), 0700), 0);
  }
  EXPECT_TRUE(WaitFor([&] { return child<QToolButton>("toolbar_play")->isEnabled(); }));
  ASSERT_TRUE(Play());
  Record(600);
  SeenBox box;
  AnswerNextBox("confirmbtn", &box, QStringLiteral("toolbar_finish_%1").arg(row.name));
  Click("toolbar_ok");
  ASSERT_TRUE(WaitFor([&] { return box.seen; }));
  EXPECT_EQ(box.text, QString::fromUtf8(row.text).arg(
                          QString::fromStdString(DataFolderEnvironment::folder())));
  if (row.review) {
    ASSERT_TRUE(WaitForReview());
    EXPECT_EQ(reviewed_, std::vector<std::string>{base + "_1.mp4"});
    EXPECT_EQ(closes_->count(), 0);
  } else {
    EXPECT_TRUE(WaitFor([&] { return closes_->count() == 1; }));
    EXPECT_TRUE(reviewed_.empty());
    for (const std::string& segment : {base, base + "_1.mp4"}) {
      EXPECT_TRUE(WaitFor([&] { return GetProgress() == 100; }));
      EXPECT_GT(Probe(segment).Duration(), 0.3) << segment;  // kept whole
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ToolbarFinishFault,
    ::testing::Values(
        FinishFaultRow{"NeverCompletes", "视频处理超时，录制的视频片段保存在：\n%1", false},
        FinishFaultRow{"JoinFails", "视频合并失败，录制的视频片段保存在：\n%1", false},
        FinishFaultRow{"EmptySegment", "有一段录制的视频为空，已略过。", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Boxes while the main window is hidden ----

// What brings the box up.
enum class Provoke {
  kNoMicrophone,         // play without a microphone
  kDiskFull,             // play with too little free space
  kNoScreen,             // play: the screen cannot be grabbed
  kMicrophoneFailsLate,  // play: the sound server stalls, and goes once the start returned
  kCancel,               // cancel
  kEmptyPart,            // finish with the first part lost
};

struct HiddenBoxRow {
  const char* name;
  Provoke provoke;
  bool afterAPart;  // a part was recorded and paused before
  const char* text;
  const char* answer;  // the button that answers the box
  bool ends;           // the program ends there
};

void PrintTo(const HiddenBoxRow& row, std::ostream* out) { *out << row.name; }

class ToolbarHiddenBox : public ToolbarTest, public ::testing::WithParamInterface<HiddenBoxRow> {};

// With the main window hidden the toolbar keeps the program running: a box
// answered leaves it recording, and a finish reviews every part recorded.
TEST_P(ToolbarHiddenBox, AnsweredTheProgramGoesOnToTheReviewOfEveryPart) {
  const HiddenBoxRow& row = GetParam();
  if (row.provoke == Provoke::kNoMicrophone && !row.afterAPart) {
    pulse_ = std::make_unique<PulseServer>(dir_,
                                           std::vector<std::string>{PulseServer::kToneModules[0]});
    ASSERT_TRUE(pulse_->Ready());
  } else {
    WithTone();
  }
  if (row.provoke == Provoke::kMicrophoneFailsLate) WithoutAlsa();
  std::optional<uint64_t> freeBytes;  // unknown: enough
  hooks_->freeSpace = [&](const std::string&) { return freeBytes; };
  std::optional<capture::DisplayForTesting> noScreen;
  TempDir laterServer;
  SeenBox box;
  const bool ended = RunAsTheProgram([&](const bool& endedNow) {
    OpenFromTheMainWindow();
    if (HasFatalFailure()) return;
    const std::string base = toolbar_->videoPath();
    std::vector<std::string> parts;
    const auto recordPart = [&] {
      ASSERT_TRUE(WaitFor([&] { return child<QToolButton>("toolbar_play")->isEnabled(); }));
      ASSERT_TRUE(Play());
      parts.push_back(toolbar_->segments().back());
      Record(600);
    };
    const auto pause = [&] {
      Click("toolbar_pause");
      ASSERT_TRUE(WaitFor([&] { return child<QToolButton>("toolbar_play")->isEnabled(); }));
    };
    if (row.afterAPart) recordPart();
    if (HasFatalFailure()) return;

    // Up to the box.
    switch (row.provoke) {
      case Provoke::kNoMicrophone:
        if (row.afterAPart) {
          pause();
          ASSERT_TRUE(UnplugMicrophone());
        }
        break;
      case Provoke::kDiskFull:
        if (row.afterAPart) pause();
        freeBytes = kMinLessonFreeBytes - 1;
        break;
      case Provoke::kNoScreen:
        noScreen.emplace(":9999");
        break;
      case Provoke::kCancel:
        if (!row.afterAPart) {
          recordPart();
        } else {
          pause();
        }
        break;
      case Provoke::kEmptyPart:
        pause();
        ASSERT_TRUE(WaitFor([] { return GetProgress() == 100; }));
        ASSERT_EQ(::truncate(parts[0].c_str(), 0), 0);
        parts.clear();
        recordPart();
        break;
      case Provoke::kMicrophoneFailsLate:
        break;
    }
    if (HasFatalFailure()) return;
    AnswerNextBox(row.answer, &box);
    switch (row.provoke) {
      case Provoke::kCancel:
        Click("closebtn2");
        break;
      case Provoke::kEmptyPart:
        Click("toolbar_ok");
        break;
      case Provoke::kMicrophoneFailsLate:
        Click("toolbar_play");
        ASSERT_TRUE(pulse_->Stall());
        ASSERT_TRUE(WaitFor([&] {
          return toolbar_ && child<QToolButton>("toolbar_pause")->isVisible() &&
                 Log().find("start local capture.videopath=") != std::string::npos;
        }));
        pulse_->Kill();
        break;
      default:
        Click("toolbar_play");
        break;
    }
    ASSERT_TRUE(WaitFor([&] { return box.seen; }));
    EXPECT_EQ(box.text, QString::fromUtf8(row.text));
    if (row.ends) {
      EXPECT_EQ(closes_->count(), 1);
      EXPECT_TRUE(WaitFor([&] { return endedNow; }));
      return;
    }
    ASSERT_FALSE(endedNow);
    ASSERT_FALSE(toolbar_.isNull());
    EXPECT_TRUE(toolbar_->isVisible());

    // What kept it from recording is mended; the recording goes on.
    switch (row.provoke) {
      case Provoke::kNoMicrophone:
        ASSERT_TRUE(PlugMicrophone());
        break;
      case Provoke::kDiskFull:
        freeBytes.reset();
        break;
      case Provoke::kNoScreen:
        noScreen.reset();
        break;
      case Provoke::kMicrophoneFailsLate:
        EXPECT_FALSE(FileExists(base));
        pulse_ = PulseServer::WithTone(laterServer);
        ASSERT_NE(pulse_, nullptr);
        break;
      default:
        break;
    }
    if (toolbar_->state() == STATUS_IDLE || toolbar_->state() == STATUS_PAUSED) recordPart();
    if (HasFatalFailure()) return;
    if (toolbar_->state() == STATUS_RECORDING) Click("toolbar_ok");
    ASSERT_TRUE(WaitForReview());
    ASSERT_FALSE(parts.empty());
    const std::string lesson = parts.size() == 1 ? parts[0]
                                                 : base + "_buffer_" +
                                                       std::to_string(parts.size() - 1) + ".mp4";
    EXPECT_EQ(reviewed_, std::vector<std::string>{lesson});
    double recorded = 0;
    for (const std::string& part : parts) recorded += Probe(part).Duration();
    EXPECT_NEAR(Probe(lesson).Duration(), recorded, 0.2);
    // The toolbar closes once the review window is open; the program goes on.
    EXPECT_TRUE(WaitFor([&] { return toolbar_.isNull(); }));
    EXPECT_FALSE(endedNow);
  });
  EXPECT_EQ(ended, row.ends);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ToolbarHiddenBox,
    ::testing::Values(
        HiddenBoxRow{"NoMicrophoneAtTheStart", Provoke::kNoMicrophone, false,
                     "未检测到麦克风，请插入麦克风后重试。", "confirmbtn", false},
        HiddenBoxRow{"NoMicrophoneAtAResume", Provoke::kNoMicrophone, true,
                     "未检测到麦克风，请插入麦克风后重试。", "confirmbtn", false},
        HiddenBoxRow{"DiskFullAtTheStart", Provoke::kDiskFull, false, "磁盘剩余空间不足。",
                     "confirmbtn", false},
        HiddenBoxRow{"DiskFullAtAResume", Provoke::kDiskFull, true, "磁盘剩余空间不足。",
                     "confirmbtn", false},
        HiddenBoxRow{"ScreenCannotBeGrabbed", Provoke::kNoScreen, false,
                     "视频录制启动失败，请检查屏幕和麦克风后重试。", "confirmbtn", false},
        HiddenBoxRow{"MicrophoneFailsAfterTheStart", Provoke::kMicrophoneFailsLate, false,
                     "视频录制启动失败，请检查屏幕和麦克风后重试。", "confirmbtn", false},
        HiddenBoxRow{"CancelRefusedWhileRecording", Provoke::kCancel, false,
                     "您确定要取消录制吗？", "notagreebtn", false},
        HiddenBoxRow{"CancelRefusedWhilePaused", Provoke::kCancel, true, "您确定要取消录制吗？",
                     "notagreebtn", false},
        HiddenBoxRow{"CancelAgreedWhilePaused", Provoke::kCancel, true, "您确定要取消录制吗？",
                     "agreebtn", true},
        HiddenBoxRow{"EmptyPartAtTheFinish", Provoke::kEmptyPart, true,
                     "有一段录制的视频为空，已略过。", "confirmbtn", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The sound server at the start and within a part ----

// The start leaves the sound server's answer and stream to the capture's
// thread: the toolbar shows the recording and takes its events while the
// server has not answered, and the sound comes in once it does.
TEST_F(ToolbarTest, TheToolbarAnswersWhileTheSoundServerHasNotOpenedTheStream) {
  WithTone();
  WithoutAlsa();
  Open();
  const std::string base = toolbar_->videoPath();
  SeenBox box;
  const QPointer<QTimer> answering = AnswerNextBox("confirmbtn", &box);  // a failed start
  Click("toolbar_play");
  ASSERT_TRUE(pulse_->Stall());
  int probes = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { ++probes; });
  probe.start(10);
  int probesAtStart = -1;
  const bool answered = WaitFor([&] {
    if (probesAtStart < 0 && Log().find("start local capture.videopath=") != std::string::npos) {
      probesAtStart = probes;
    }
    return probesAtStart >= 0 && probes >= probesAtStart + 3 &&
           child<QToolButton>("toolbar_pause")->isVisible();
  });
  pulse_->Resume();
  ASSERT_TRUE(answered);
  EXPECT_FALSE(box.seen);
  EXPECT_EQ(toolbar_->state(), STATUS_RECORDING);
  EXPECT_FALSE(child<QToolButton>("toolbar_play")->isVisible());
  Record(2000);
  Click("toolbar_ok");
  ASSERT_TRUE(WaitForReview());
  EXPECT_EQ(reviewed_, std::vector<std::string>{base});
  // The tone in the lesson's last half second.
  const std::vector<int16_t> sound = DecodeSound(reviewed_[0]);
  EXPECT_GT(ToneBlocks(sound, sound.size() > 24000 ? sound.size() - 24000 : 0, sound.size(), 440),
            0.8);
  EXPECT_TRUE(LogHasInOrder({"ClsMakeVideoWnd::startRecord startRecord()", "isn't restart record.",
                             "start local capture.videopath="}));
  EXPECT_EQ(Log().find("the capture did not start"), std::string::npos);
  delete answering.data();
}

// A part that ends on its own says why in the log.
TEST_F(ToolbarTest, ASoundServerThatGoesEndsThePartAndTheLogSaysWhy) {
  WithTone();
  Open();
  const std::string base = toolbar_->videoPath();
  ASSERT_TRUE(Play());
  ASSERT_TRUE(WaitFor([] { return capture::LastSegmentStatistics().audioSamples >= 24000; }));
  pulse_->Kill();
  ASSERT_TRUE(WaitForReview());
  EXPECT_EQ(reviewed_, std::vector<std::string>{base});
  EXPECT_TRUE(LogHasInOrder({"nativeEvent WM_RECORD_NOTICE.",
                             "the recording ended on its own: the microphone can no longer be read"}));
}

// The disk fills in the middle of a part: the part ends with what it
// recorded, the teacher is told, and the recording goes on as after a
// pause; the finish joins and reviews every part.
TEST_F(ToolbarTest, AFullDiskEndsThePartWhichTheFinishKeeps) {
  test_support::SmallFileSystem disk(DataFolderEnvironment::folder(), 32 << 20);
  if (!disk.ok()) GTEST_SKIP() << "no file system of the test's own to be had here";
  hooks_->freeSpace = [](const std::string&) { return std::nullopt; };  // the start's check passes
  WithTone();
  // Sound and a moving picture: the part's file grows as it records.
  MovingPicture picture(640, 360);
  ASSERT_TRUE(picture.ok());
  Open();
  const std::string base = toolbar_->videoPath();
  ASSERT_TRUE(Play());
  ASSERT_TRUE(WaitFor([] {
    const capture::SegmentStatistics s = capture::LastSegmentStatistics();
    return s.audioSamples >= 2 * 48000 && s.framesWritten >= 50;
  }));
  const capture::SegmentStatistics before = capture::LastSegmentStatistics();
  SeenBox box;
  AnswerNextBox("confirmbtn", &box, QStringLiteral("toolbar_disk_full"));
  ASSERT_TRUE(disk.Fill());
  ASSERT_TRUE(WaitFor([&] { return box.seen; }));
  EXPECT_EQ(box.text, QString::fromUtf8("磁盘剩余空间不足。"));
  EXPECT_EQ(toolbar_->state(), STATUS_PAUSED);
  ExpectWaitingForPlay(true);
  EXPECT_TRUE(LogHasInOrder({"nativeEvent WM_RECORD_NOTICE.",
                             "the recording ended on its own: the disk has no more room"}));

  // With room again, a second part, and the finish.
  ASSERT_TRUE(disk.Free());
  EXPECT_TRUE(WaitFor([&] { return child<QToolButton>("toolbar_play")->isEnabled(); }));
  ASSERT_TRUE(Play());
  Record(1000);
  Click("toolbar_ok");
  ASSERT_TRUE(WaitForReview());
  EXPECT_EQ(reviewed_, std::vector<std::string>{base + "_buffer_1.mp4"});
  const Probe first(base);
  ASSERT_TRUE(HasOneVideoAndOneAudio(first, {{"codec_name", "h264"}}, {{"codec_name", "aac"}}));
  EXPECT_GE(first.Duration(),
            std::min(before.audioSamples / 48000.0, before.framesWritten / 25.0) - 0.05);
  const std::vector<std::string> boxes = TopLevelBoxes(base);
  EXPECT_LT(std::find(boxes.begin(), boxes.end(), "moov"),
            std::find(boxes.begin(), boxes.end(), "mdat"));
  EXPECT_NEAR(Probe(reviewed_[0]).Duration(),
              first.Duration() + Probe(base + "_1.mp4").Duration(), 0.2);
}

// A notice is about the part that ended, also when the teacher paused and
// played again before it came: the toolbar acts on that part, not on the
// one recording now.
struct LateNoticeRow {
  const char* name;
  bool startFails;     // the part's start fails late; else it ends on its own
  const char* box;     // the box the notice brings; null: none
  const char* logged;  // the log line of the notice
  bool partKept;       // the part stays in the list, and in the lesson
};

void PrintTo(const LateNoticeRow& row, std::ostream* out) { *out << row.name; }

class ToolbarLateNotice : public ToolbarTest, public ::testing::WithParamInterface<LateNoticeRow> {};

TEST_P(ToolbarLateNotice, ActsOnThePartItIsAbout) {
  const LateNoticeRow& row = GetParam();
  WithTone();
  WithoutAlsa();
  Open();
  const std::string base = toolbar_->videoPath();
  if (row.startFails) {
    Click("toolbar_play");
    ASSERT_TRUE(pulse_->Stall());
    ASSERT_TRUE(WaitFor([&] {
      return child<QToolButton>("toolbar_pause")->isVisible() &&
             Log().find("start local capture.videopath=") != std::string::npos;
    }));
  } else {
    ASSERT_TRUE(Play());
    ASSERT_TRUE(WaitFor([] { return capture::LastSegmentStatistics().audioSamples >= 24000; }));
  }
  EXPECT_TRUE(WaitFor([&] { return child<QToolButton>("toolbar_play")->isEnabled(); }));
  pulse_->Kill();
  // The part has ended and its notice is on its way; the toolbar sees it
  // only after a pause and a play, with the sound server back.
  ASSERT_TRUE(WaitUntil([&] {
    const capture::SegmentStatistics s = capture::LastSegmentStatistics();
    return s.complete && (row.startFails ? s.startFailed : s.endedOnItsOwn);
  }));
  TempDir laterServer;
  pulse_ = PulseServer::WithTone(laterServer);
  ASSERT_NE(pulse_, nullptr);
  Click("toolbar_pause");
  Click("toolbar_play");
  ASSERT_EQ(toolbar_->state(), STATUS_RECORDING);
  SeenBox box;
  const QPointer<QTimer> answering = AnswerNextBox("confirmbtn", &box);
  ASSERT_TRUE(WaitFor([&] { return Log().find(row.logged) != std::string::npos; }));
  if (row.box != nullptr) {
    ASSERT_TRUE(WaitFor([&] { return box.seen; }));
    EXPECT_EQ(box.text, QString::fromUtf8(row.box));
  }
  EXPECT_EQ(toolbar_->state(), STATUS_RECORDING);
  const std::vector<std::string> parts =
      row.partKept ? std::vector<std::string>{base, base + "_1.mp4"}
                   : std::vector<std::string>{base + "_1.mp4"};
  EXPECT_EQ(toolbar_->segments(), parts);

  Record(1000);
  Click("toolbar_ok");
  ASSERT_TRUE(WaitForReview());
  EXPECT_FALSE(row.box == nullptr && box.seen) << box.text.toStdString();
  const std::string lesson = parts.size() == 1 ? parts[0] : base + "_buffer_1.mp4";
  EXPECT_EQ(reviewed_, std::vector<std::string>{lesson});
  delete answering.data();
}

INSTANTIATE_TEST_SUITE_P(
    Notices, ToolbarLateNotice,
    ::testing::Values(LateNoticeRow{"StartFailed", true,
                                    "视频录制启动失败，请检查屏幕和麦克风后重试。",
                                    "the capture did not start: ", false},
                      LateNoticeRow{"EndedOnItsOwn", false, nullptr,
                                    "the recording ended on its own: the microphone can no "
                                    "longer be read",
                                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolbarTest, ACaptureThatCannotStartSaysSo) {
  WithTone();
  const capture::DisplayForTesting noDisplay(":9999");
  Open();
  SeenBox box;
  AnswerNextBox("confirmbtn", &box, QStringLiteral("toolbar_start_failed"));
  Click("toolbar_play");
  ASSERT_TRUE(WaitFor([&] { return box.seen; }));
  EXPECT_EQ(box.text, QString::fromUtf8("视频录制启动失败，请检查屏幕和麦克风后重试。"));
  EXPECT_EQ(toolbar_->state(), STATUS_IDLE);
  ExpectWaitingForPlay(false);
  EXPECT_FALSE(FileExists(toolbar_->videoPath()));
  EXPECT_TRUE(LogHasInOrder({"start local capture.videopath=", "the capture did not start: "}));
}

}  // namespace
}  // namespace recorder_test
