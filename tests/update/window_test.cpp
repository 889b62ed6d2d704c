// The updater window in this process under a display: its form, what it
// paints, dragging, download events posted from other threads, a failed
// installer download against a real HTTP server and closing during one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QWindow>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "Update/update.h"
#include "http_fault_server.h"
#include "support/qt_wait.h"
#include "update/update_env.h"

namespace {

// A private HOME for the whole process, set before anything reads it.
const update_test::TempDir& g_home = update_test::ProcessHome("update-window");

// Creates the one QApplication on first call and keeps it for the whole run. argc and argv are
// static because a QApplication must have them stay valid while it exists.
QApplication& App() {
  static int argc = 1;
  static char name[] = "update_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    // The updater window is the only top-level window, so closing it in one test would otherwise
    // ask the application to quit while later tests still need it.
    a->setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}

using test_support::WaitFor;

// Looks through every top-level widget and returns the first QMessageBox that is currently
// visible, or null when none is shown.
QMessageBox* VisibleMessageBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

// Closes the next message box once it shows (it runs its own event loop),
// keeping its title and text.
struct BoxCloser {
  QString title;
  QString text;
  bool seen = false;
  // Each 20 ms single shot that finds no visible box re-arms itself, so polling goes on until a
  // box appears. The timer also fires inside the box's own modal loop, which is how a blocking box
  // gets read and accepted. The lambda captures this, so the closer must stay alive until seen is
  // true.
  void Arm() {
    QTimer::singleShot(20, [this] {
      if (QMessageBox* box = VisibleMessageBox()) {
        title = box->windowTitle();
        text = box->text();
        seen = true;
        // Accepting ends the box's exec, so the code that opened it can continue.
        box->accept();
        return;
      }
      Arm();
    });
  }
};

// With WA_DeleteOnClose, close() only schedules deletion. Sending the DeferredDelete events now
// destroys the window at once, so the QPointer reads null. When the window is already gone, only
// pending deletes are flushed.
void DestroyWindow(QPointer<Update>& window) {
  if (window) window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
}

class UpdateWindow : public ::testing::Test {
 protected:
  // The application must exist before any widget is made. Removing the installer and its
  // ".downloading" partial gives each test a fresh Update with no file on disk.
  void SetUp() override {
    App();
    // Installer downloads of earlier tests leave no partial file to resume.
    const std::string setup = Update::getSetupFilePath();
    std::remove(setup.c_str());
    std::remove((setup + ".downloading").c_str());
    window_ = new Update();
  }
  void TearDown() override { DestroyWindow(window_); }

  // Showing is asynchronous under a display. Waiting for an exposed native window lets grab() see
  // real painting. An ASSERT here only returns from this helper, not from the calling test.
  void ShowAndWait() {
    window_->show();
    ASSERT_TRUE(WaitFor([&] { return window_->isVisible() && window_->windowHandle()->isExposed(); }));
  }

  QPointer<Update> window_;
};

TEST_F(UpdateWindow, FormAsBuilt) {
  Update& w = *window_;
  EXPECT_EQ(w.objectName(), QStringLiteral("UpdateClass"));
  EXPECT_EQ(w.size(), QSize(416, 244));
  EXPECT_EQ(w.styleSheet(), QStringLiteral("#UpdateClass{border-image:url(:/Update/Resources/UpdateUI.png);}"));
  EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Tovira软件更新"));
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(w.testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_FALSE(w.windowIcon().isNull());
  EXPECT_FALSE(w.isVisible());

  auto* close_btn = w.findChild<QToolButton*>(QStringLiteral("close_btn"));
  ASSERT_NE(close_btn, nullptr);
  EXPECT_EQ(close_btn->geometry(), QRect(350, 0, 44, 44));
  EXPECT_EQ(close_btn->styleSheet(), QStringLiteral("border-image: url(:/Update/Resources/Update_close.png);"));
  EXPECT_TRUE(close_btn->text().isEmpty());

  auto* bar = w.findChild<QProgressBar*>(QStringLiteral("progressBar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->geometry(), QRect(38, 120, 340, 16));
  EXPECT_EQ(bar->styleSheet(),
            QStringLiteral("QProgressBar{border-radius:8px;background:url(:/Update/Resources/jd_bj.png);"
                           "text-align:center;}\nQProgressBar::chunk{border-radius:8px;background:#128bfd;}"));
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(bar->alignment(), Qt::AlignCenter);
  EXPECT_FALSE(bar->isTextVisible());
  EXPECT_FALSE(bar->invertedAppearance());
  // The bar stays hidden until a download event arrives.
  EXPECT_TRUE(bar->isHidden());

  EXPECT_EQ(w.updateType(), 0);
  EXPECT_FALSE(w.isDone());
  EXPECT_EQ(w.taskId(), 0);
  EXPECT_TRUE(w.statusText().isEmpty());

  // The form's own title, before the window names itself.
  QWidget plain;
  // The generated form applied to a plain widget keeps the form's own title. The Update window
  // sets a different title of its own.
  Ui::UpdateClass form;
  form.setupUi(&plain);
  EXPECT_EQ(plain.windowTitle(), QStringLiteral("Update"));

  const struct {
    const char* path;
    QSize size;
  } images[] = {{":/Update/Resources/UpdateUI.png", {416, 244}},
                {":/Update/Resources/003.png", {128, 128}},
                {":/Update/Resources/jd_bj.png", {340, 16}},
                {":/Update/Resources/Update_close.png", {40, 40}}};
  // Each resource image must have the listed size. The panel's 416x244 matches the window size,
  // which is what lets the paint test compare pixel by pixel.
  for (const auto& image : images) EXPECT_EQ(QImage(QString::fromLatin1(image.path)).size(), image.size) << image.path;
}

// With no bar and no text only the background is drawn: the panel where it
// is, transparent corners outside it.
TEST_F(UpdateWindow, PaintsTheBackgroundAlone) {
  ShowAndWait();
  // Converting both images to ARGB32 makes pixel() return comparable non-premultiplied values.
  const QImage shot = window_->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage panel = QImage(QStringLiteral(":/Update/Resources/UpdateUI.png")).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(shot.size(), panel.size());
  // Both corners lie outside the panel's opaque area, so with a translucent background they must
  // be fully transparent.
  EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(shot.pixel(415, 243)), 0);
  // Opaque pixels as in the image, transparent ones transparent; the
  // anti-aliased edge between them passes through premultiplied alpha and
  // is not compared.
  const auto Near = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2 && qAlpha(a) == qAlpha(b);
  };
  int differing = 0;
  // Rows 0 to 49 are skipped; the 44-pixel-high close button is drawn over that band.
  for (int y = 50; y < 244; ++y) {
    for (int x = 0; x < 416; ++x) {
      const QRgb want = panel.pixel(x, y);
      // Only reference pixels with alpha 255 or 0 count. A pixel with alpha 128 in the image is
      // never compared.
      if (qAlpha(want) == 255 && !Near(shot.pixel(x, y), want)) ++differing;
      if (qAlpha(want) == 0 && qAlpha(shot.pixel(x, y)) != 0) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

// Events come from another thread and change nothing until the window's
// thread handles them; the bar follows whole percents above 5.
TEST_F(UpdateWindow, DownloadEventsMoveTheBar) {
  ShowAndWait();
  QProgressBar* bar = window_->progressBar();
  // Each row lists an event, total a, received b, and the expected bar value. Event 3 shows the
  // bar at 0. A 4 percent share (400000 of 10000000) is not above 5, so the bar stays at 0. 700000
  // gives 7, and 750000 is 7.5, which stays 7. A zero total and event 5 leave 7 unchanged. 4000000
  // gives 40. A b above a is expected to show 100.
  const struct {
    int event, a, b;
    int value;
  } rows[] = {
      {3, 10000000, 0, 0},         {4, 10000000, 400000, 0},   {4, 10000000, 700000, 7},
      {4, 10000000, 750000, 7},    {4, 0, 5000, 7},            {5, 10000000, 750000, 7},
      {4, 10000000, 4000000, 40},  {4, 10000000, 20000000, 100},
  };
  for (const auto& row : rows) {
    // The worker is joined before processEvents. Any change to the bar therefore has to come from
    // an event posted to the window's thread and handled there.
    std::thread worker([&] { UpdateDownloadCallback(row.event, row.a, row.b, "http://example/setup"); });
    worker.join();
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), row.value) << row.event << " " << row.b;
    EXPECT_TRUE(bar->isVisible());
    // At 40 percent a screenshot is saved under ZV_TEST_ARTIFACT_DIR for inspection.
    if (row.value == 40) {
      QDir().mkpath(QStringLiteral(ZV_TEST_ARTIFACT_DIR));
      EXPECT_TRUE(window_->grab().save(QStringLiteral(ZV_TEST_ARTIFACT_DIR "/update_window.png")));
    }
  }
  EXPECT_EQ(window_->statusText(), QString::fromUtf8("更新下载中，请勿关闭该窗口。"));
}

// Error number 99 copies its text, cut to 255 bytes; 300 'e' characters become the first 255. A
// progress event (4) keeps msg empty even when given a URL, and null text also gives an empty msg.
TEST(UpdateEvent, OnlyAnErrorCarriesItsTextCutTo255Bytes) {
  const std::string text(300, 'e');
  const CMyCustomEvent error(text.c_str(), 99, 1, 2);
  EXPECT_EQ(error.type(), CMyCustomEvent::Type());
  EXPECT_EQ(error.type(), 7777);  // the window's own number, free in this process
  EXPECT_EQ(std::string(error.msg), text.substr(0, 255));
  EXPECT_EQ(error.event_number, 99);
  EXPECT_EQ(error.a, 1);
  EXPECT_EQ(error.b, 2);
  const CMyCustomEvent progress("http://example/setup", 4, 1, 2);
  EXPECT_STREQ(progress.msg, "");
  const CMyCustomEvent none(nullptr, 99, 0, 0);
  EXPECT_STREQ(none.msg, "");
}

// Event 3 first makes the bar visible. The error, sent from another thread, must then show a box
// titled Error with the text cut to 255 characters. It must also hide the bar and set the status,
// while the window itself stays.
TEST_F(UpdateWindow, ErrorEventShowsItsTextAndHidesTheBar) {
  ShowAndWait();
  UpdateDownloadCallback(3, 0, 0, "");
  QApplication::processEvents();
  ASSERT_TRUE(window_->progressBar()->isVisible());
  BoxCloser closer;
  closer.Arm();
  const std::string text(300, 'x');
  std::thread([&] { UpdateDownloadCallback(99, 0, 0, text.c_str()); }).join();
  ASSERT_TRUE(WaitFor([&] { return closer.seen; }));
  EXPECT_EQ(closer.title, QStringLiteral("Error"));
  EXPECT_EQ(closer.text, QString(255, QLatin1Char('x')));
  QApplication::processEvents();
  EXPECT_FALSE(window_->progressBar()->isVisible());
  EXPECT_EQ(window_->statusText(), QString::fromUtf8("更新过程出错,重新运行客户端进行更新!"));
  EXPECT_TRUE(window_->isVisible());
  QDir().mkpath(QStringLiteral(ZV_TEST_ARTIFACT_DIR));
  EXPECT_TRUE(window_->grab().save(QStringLiteral(ZV_TEST_ARTIFACT_DIR "/update_window_error.png")));
}

TEST_F(UpdateWindow, DraggingThePanelMovesIt) {
  ShowAndWait();
  const QPoint start = window_->pos();
  const QPoint grab_at(200, 200);
  // sendEvent delivers the press synchronously to the widget without going through the window
  // system.
  QMouseEvent press(QEvent::MouseButtonPress, grab_at, start + grab_at, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(window_, &press);
  QMouseEvent move(QEvent::MouseMove, grab_at, start + grab_at + QPoint(37, 21), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(window_, &move);
  // The window should move by the pointer's offset. Starting at (100,100), the press is at global
  // (300,300) and the move at (337,321), which leaves the window at (137,121).
  EXPECT_TRUE(WaitFor([&] { return window_->pos() == start + QPoint(37, 21); })) << window_->pos().x();
}

// A transfer that ends short of the size the launcher gave fails: the error
// is shown, the installer is not in place, the window stays.
TEST_F(UpdateWindow, ShortInstallerDownloadFails) {
  // The server sends 1000 bytes while the launcher's arguments promise 2000, so the transfer ends
  // short.
  zv_test::HttpFaultServer server;
  auto route = zv_test::HttpRoute::Body("/setup/short.exe", std::string(1000, 's'));
  server.AddRoute(route);
  ASSERT_TRUE(server.Start());

  BoxCloser closer;
  closer.Arm();
  window_->setUpdateType({QStringLiteral("update_big_version"), QString::fromStdString(server.Url(route.path)),
                          QStringLiteral("2000"), QString(64, QLatin1Char('a'))});
  EXPECT_EQ(window_->updateType(), 2);
  EXPECT_GE(window_->taskId(), 3);
  EXPECT_TRUE(window_->isVisible());
  ASSERT_TRUE(WaitFor([&] { return closer.seen; }));
  EXPECT_EQ(closer.title, QStringLiteral("Error"));
  EXPECT_EQ(closer.text, QString::fromStdString(server.Url(route.path)));
  QApplication::processEvents();
  EXPECT_FALSE(window_->isDone());
  EXPECT_FALSE(window_->progressBar()->isVisible());
  EXPECT_TRUE(window_->isVisible());
  // A failed download must leave no installer at the setup path.
  EXPECT_FALSE(update_test::FileExists(Update::getSetupFilePath()));
}

// Closing during a download stops it; the stopped transfer's failure shows
// nothing, and the window goes.
TEST_F(UpdateWindow, ClosingDuringADownloadStopsIt) {
  zv_test::HttpFaultServer server;
  auto route = zv_test::HttpRoute::Body("/setup/stalled.exe", std::string(100000, 'z'));
  // The server sends the first 50000 of the 100000 bytes and then stalls, so the bar settles at 50
  // percent.
  route.stall_after = 50000;
  server.AddRoute(route);
  ASSERT_TRUE(server.Start());

  window_->setUpdateType({QStringLiteral("update_big_version"), QString::fromStdString(server.Url(route.path)),
                          QStringLiteral("100000"), QString(64, QLatin1Char('a'))});
  ASSERT_TRUE(WaitFor([&] { return window_->progressBar()->value() == 50; }));
  window_->closeButton()->click();
  // No box may appear, either right after the click or after the deferred deletes run.
  EXPECT_EQ(VisibleMessageBox(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  EXPECT_TRUE(window_.isNull());
  EXPECT_EQ(VisibleMessageBox(), nullptr);
  const std::string path = Update::getSetupFilePath();
  EXPECT_FALSE(update_test::FileExists(path));
  // The installer path is never created, and the partial file holds exactly the 50000 bytes that
  // arrived.
  EXPECT_EQ(update_test::ReadFile(path + ".downloading"), std::string(50000, 'z'));
}

// The installer runs only when it matches the digest the launcher passed on.
// Without a usable digest nothing is downloaded; a download that does not
// match is removed. Either way the window shows the download's error and
// nothing runs.
struct DigestRow {
  const char* name;
  const char* digest;  // "sha256", "SHA256", "md5": the installer's own; null: none given
  // True when the downloaded script is expected to execute and write its marker.
  bool runs;
  // True when the server is expected to receive at least one request for the installer.
  bool downloads;
};

// gtest prints a row by its name in failure messages instead of dumping its bytes.
void PrintTo(const DigestRow& row, std::ostream* os) { *os << row.name; }

// Inherits UpdateWindow's SetUp and TearDown, so every row gets a fresh window and no leftover
// installer.
class InstallerDigest : public UpdateWindow, public ::testing::WithParamInterface<DigestRow> {};

TEST_P(InstallerDigest, OnlyAMatchingInstallerRuns) {
  const DigestRow& row = GetParam();
  // The script writes "ran" to a per-row marker file. The marker's presence proves the installer
  // was executed.
  const std::string marker = g_home.File(std::string("ran-") + row.name);
  const std::string script = "#!/bin/sh\necho ran > " + update_test::ShellQuote(marker) + "\n";
  zv_test::HttpFaultServer server;
  const auto route = zv_test::HttpRoute::Body("/setup/tovira_setup.exe", script);
  server.AddRoute(route);
  ASSERT_TRUE(server.Start());
  const std::string staged = g_home.File("staged-installer");
  ASSERT_TRUE(update_test::WriteFile(staged, script));
  // A leading 'm' picks md5sum, and anything else picks sha256sum. Rows such as "xyz" or "" pick a
  // tool but skip the computation below and are passed unchanged.
  const std::string tool = row.digest == nullptr ? "" : row.digest[0] == 'm' ? "md5sum " : "sha256sum ";
  std::string digest = row.digest == nullptr ? "" : std::string(row.digest);
  if (digest == "sha256" || digest == "SHA256" || digest == "md5") {
    digest = update_test::Capture(tool + update_test::ShellQuote(staged));
    // The tool prints the digest, a space, then the file name; only the part before the first
    // space is kept.
    digest = digest.substr(0, digest.find(' '));
    if (row.digest[0] == 'S') digest = QString::fromStdString(digest).toUpper().toStdString();
  }

  QStringList args{QStringLiteral("update_big_version"), QString::fromStdString(server.Url(route.path)),
                   QString::number(script.size())};
  // The NoDigest row omits the fourth argument entirely, whereas EmptyDigest passes an empty
  // string.
  if (row.digest != nullptr) args << QString::fromStdString(digest);
  BoxCloser closer;
  if (!row.runs) closer.Arm();
  // When the installer runs, the window may be closed and deleted. Reading it through a QPointer
  // lets the wait below see null instead of a dangling pointer.
  QPointer<Update> window = window_;
  window->setUpdateType(args);
  if (row.runs) {
    ASSERT_TRUE(WaitFor([&] { return update_test::ReadFile(marker) == "ran\n"; }));
    EXPECT_TRUE(WaitFor([&] { return window.isNull() || !window->isVisible(); }));
    return;
  }
  ASSERT_TRUE(WaitFor([&] { return closer.seen; }));
  EXPECT_EQ(closer.title, QStringLiteral("Error"));
  EXPECT_EQ(closer.text, QString::fromStdString(server.Url(route.path)));
  QApplication::processEvents();
  EXPECT_EQ(window_->statusText(), QString::fromUtf8("更新过程出错,重新运行客户端进行更新!"));
  EXPECT_FALSE(window_->isDone());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(update_test::FileExists(Update::getSetupFilePath()));
  // A request reaches the server exactly when the row expects a download. An unusable digest stops
  // things before any fetch.
  EXPECT_EQ(server.Requests(route.path).empty(), !row.downloads);
  EXPECT_FALSE(update_test::FileExists(marker));
}

// The name generator uses each row's name, so a test is reported as, for example,
// Rows/InstallerDigest.OnlyAMatchingInstallerRuns/Md5.
INSTANTIATE_TEST_SUITE_P(
    Rows, InstallerDigest,
    ::testing::Values(DigestRow{"Sha256", "sha256", true, true}, DigestRow{"Sha256Capitals", "SHA256", true, true},
                      DigestRow{"Md5", "md5", true, true},
                      DigestRow{"WrongSha256", "0000000000000000000000000000000000000000000000000000000000000000",
                                false, true},
                      DigestRow{"WrongMd5", "0123456789abcdef0123456789abcdef", false, true},
                      DigestRow{"NoDigest", nullptr, false, false}, DigestRow{"NotADigest", "xyz", false, false},
                      DigestRow{"EmptyDigest", "", false, false}),
    [](const ::testing::TestParamInfo<DigestRow>& info) { return std::string(info.param.name); });

}  // namespace
