// CIniText: sections of pairs in text order, comments and blanks dropped.
#include <gtest/gtest.h>

#include "net_layer/talvo/core/ini_text.h"

namespace talvo {
namespace {

TEST(TalvoIniText, SectionsPairsAndComments) {
  CIniText ini;
  ASSERT_TRUE(ini.Parse("a = 1 # note\r\n\r\n[local]\nb=\n  [x y]  \nnoequals\n=v\nk=v=w\nk=2\n"));
  EXPECT_EQ(ini.GetValue("", "a"), "1");
  ASSERT_EQ(ini.GetItemCount("local"), 1u);
  EXPECT_EQ(ini.GetItem("local", 0)->first, "b");
  EXPECT_EQ(ini.GetItem("local", 0)->second, "");
  EXPECT_EQ(ini.GetItemCount("x y"), 2u);  // duplicates stay, in order
  EXPECT_EQ(ini.GetValue("x y", "k"), "v=w");
  EXPECT_EQ(ini.GetItem("x y", 1)->second, "2");
  EXPECT_EQ(ini.GetItem("x y", 2), nullptr);
  EXPECT_EQ(ini.GetItemCount("none"), 0u);
  EXPECT_EQ(ini.GetValue("none", "k"), "");
  // A new text replaces the old one; a text without pairs is refused.
  EXPECT_FALSE(ini.Parse("[only]\n# nothing\n"));
  EXPECT_EQ(ini.GetValue("", "a"), "");
  EXPECT_FALSE(ini.Parse(nullptr));
}

}  // namespace
}  // namespace talvo
