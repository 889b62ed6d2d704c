// The review window as a real window on a lesson made by the test.
#include <gtest/gtest.h>

#include <QPointer>
#include <string>
#include <utility>
#include <vector>

#include "RecordCourseTool/recordcoursetool.h"
#include "RecordCourseTool/videoview.h"
#include "recorder/media.h"
#include "recorder/test_app.h"

using recorder_test::App;
using recorder_test::WaitFor;

namespace {

TEST(ReviewWindow, CancelEndsTheReviewWithAnEmptyPathAndCloses) {
  App();
  const std::string lesson = media_test::TestMedia({.seconds = 4});
  ASSERT_FALSE(lesson.empty());
  QPointer<ClsVideoView> view = new ClsVideoView(nullptr, QString::fromLocal8Bit(lesson.c_str()));
  std::vector<std::pair<std::string, bool>> ended;
  QObject::connect(view.data(), &ClsVideoView::filesave,
                   [&](const char* path, bool publish) { ended.emplace_back(path, publish); });
  view->show();
  view->onclick_cancel();
  EXPECT_EQ(ended, (std::vector<std::pair<std::string, bool>>{{"", false}}));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view.isNull());
}

}  // namespace
