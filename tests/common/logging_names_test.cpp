// Function names that the log macros put into a line.
#define ZLOG_NAMESPACE_PREFIX "zvtest::"
#include "common/logging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zvtest {

// Each member returns what ZLOG_FUNCTION_NAME gives at that spot: a constructor, a const member
// with an unnamed parameter, a call operator and a lambda body.
struct Widget {
  Widget() { name = ZLOG_FUNCTION_NAME; }
  std::string_view Slot(int) const { return ZLOG_FUNCTION_NAME; }
  template <typename T>
  std::vector<T> Make() { return {}; }
  std::string_view operator()() { return ZLOG_FUNCTION_NAME; }
  bool operator<(const Widget&) const { return true; }
  std::string_view Lambda() {
    return [] { return ZLOG_FUNCTION_NAME; }();
  }
  std::string_view name;
};

std::string_view FreeFunction() { return ZLOG_FUNCTION_NAME; }

namespace inner {
std::string_view Nested() { return ZLOG_FUNCTION_NAME; }
}  // namespace inner

}  // namespace zvtest

namespace {

using common::log_internal::QualifiedFunctionName;

// QualifiedFunctionName drops return types, static and virtual, parameters, const, the template
// suffix, the anonymous-namespace part and the lambda tail, while operator names stay whole even
// when they hold '<', '>' or "()". A text that is already a bare name comes back unchanged.
TEST(LogFunctionNameTest, PrettyFunctionTexts) {
  struct Row {
    const char* pretty;
    const char* name;
  } rows[] = {
      {"void ClsMakeVideoWnd::stopABRecord()", "ClsMakeVideoWnd::stopABRecord"},
      {"ClsRecordCourseTool::ClsRecordCourseTool(QWidget*)", "ClsRecordCourseTool::ClsRecordCourseTool"},
      {"virtual ClsVideoView::~ClsVideoView()", "ClsVideoView::~ClsVideoView"},
      {"bool WirraManager::Login(const char*, int) const", "WirraManager::Login"},
      {"std::vector<std::pair<int, int> > ns::Foo::bar(int) [with T = int]", "ns::Foo::bar"},
      {"static const char* Foo::Get()", "Foo::Get"},
      {"int& Foo::Ref()", "Foo::Ref"},
      {"bool Foo::operator<(const Foo&) const", "Foo::operator<"},
      {"void Foo::operator()(int)", "Foo::operator()"},
      {"Foo& Foo::operator<<(int)", "Foo::operator<<"},
      {"bool Foo::operator>(const Foo&) const", "Foo::operator>"},
      {"int main()", "main"},
      {"{anonymous}::Shape::Emit(const char*)", "Shape::Emit"},
      {"Foo::Run()::<lambda()>", "Foo::Run"},
      {"isXP", "isXP"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.name, QualifiedFunctionName(row.pretty)) << row.pretty;
}

TEST(LogFunctionNameTest, FromTheCompiler) {
  zvtest::Widget w;
  // The ZLOG_NAMESPACE_PREFIX defined before the include is stripped, so names start at Widget
  // rather than zvtest::Widget.
  EXPECT_EQ("Widget::Widget", w.name);
  EXPECT_EQ("Widget::Slot", w.Slot(1));
  EXPECT_EQ("Widget::operator()", w());
  // Inside a lambda the name is the enclosing member, not the lambda's own frame.
  EXPECT_EQ("Widget::Lambda", w.Lambda());
  EXPECT_EQ("FreeFunction", zvtest::FreeFunction());
  // Namespaces below the stripped prefix are kept.
  EXPECT_EQ("inner::Nested", zvtest::inner::Nested());
}

}  // namespace
