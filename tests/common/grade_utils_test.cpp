// School grades and grade names.
#include "common/grade_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/text_utils.h"

namespace common {
namespace {

TEST(Grades, Names) {
  // The locale's code page is UTF-8 here; the GBK form is checked through the
  // code-page conversion.
  EXPECT_STREQ(GradeName(1), "一年级");
  EXPECT_STREQ(GradeName(6), "六年级");
  EXPECT_STREQ(GradeName(7), "初一");
  EXPECT_STREQ(GradeName(13), "高三");
  // Zero, negative and too-large grades give an empty string, and so does grade 10, although it
  // lies between named grades.
  for (int grade : {0, -1, 10, 14, 100}) EXPECT_STREQ(GradeName(grade), "") << grade;
  // The UTF-8 name is widened from the locale's code page and then narrowed into GBK, and the
  // result must equal these bytes.
  std::u16string wide;
  MultiByteToWideText(kAnsiCodePage, GradeName(1), wide);
  std::string gbk;
  WideToMultiByteText(kGbkCodePage, wide, gbk);
  EXPECT_EQ(gbk, "\xD2\xBB\xC4\xEA\xBC\xB6");
}

TEST(Grades, FromEntranceYear) {
  // today is yyyymmdd; change is mmdd of the school-year switch, where 0 acts like 901 in these
  // rows; type selects the school stage.
  struct Row {
    // Worked rows: with change 0, entrance 2017 and type 1 give grade 1 on 20180831 and grade 2 on
    // 20180901; type 2 starts at 7 (2015 gives 10), type 3 starts at 11 (2016 gives 13, 2015 is
    // past the end and gives 0), and type 4 gives 0.
    int today, change, entrance, type, grade;
  } rows[] = {
      {20180831, 0, 2017, 1, 1},   {20180901, 0, 2017, 1, 2},  {20180901, 901, 2018, 1, 1},
      {20180831, 0, 2018, 1, 0},   {20180901, 0, 2013, 1, 6},  {20180901, 0, 2012, 1, 0},
      {20180901, 0, 2018, 2, 7},   {20180901, 0, 2015, 2, 10}, {20180901, 0, 2018, 3, 11},
      {20180901, 0, 2016, 3, 13},  {20180901, 0, 2015, 3, 0},  {20180901, 0, 2018, 4, 0},
      {20180301, 301, 2017, 1, 2},
      // Entrance years far from today: no grade, and no overflow on the way.
      {20180901, 0, INT_MIN, 1, 0}, {20180901, 0, INT_MIN + 1, 3, 0}, {20180901, 0, INT_MAX, 1, 0},
  };
  for (const auto& row : rows) {
    // A grade past a stage's range yields 0 rather than running into the next stage, as the 2012
    // type 1 row shows.
    EXPECT_EQ(detail::GradeFromEntranceYearOn(row.today, row.change, row.entrance, row.type),
              row.grade)
        << row.today << " " << row.entrance << " " << row.type;
  }
}

TEST(Grades, EntranceYearIsTheInverse) {
  // The dates sit on either side of the default 1 September switch, so both school years of a
  // calendar year are covered.
  for (int today : {20180831, 20180901, 20190115}) {
    for (int grade = 1; grade <= 13; ++grade) {
      int type = 0, year = 0;
      // EntranceYearFromGradeOn picks the stage type itself, and feeding that type and year back
      // must give the same grade for every grade 1 to 13.
      ASSERT_TRUE(detail::EntranceYearFromGradeOn(today, 0, grade, &type, &year));
      EXPECT_EQ(detail::GradeFromEntranceYearOn(today, 0, year, type), grade)
          << today << " " << grade;
    }
  }
  int type = 0, year = 0;
  // Grades 14 and 0 have no entrance year and return false.
  EXPECT_FALSE(detail::EntranceYearFromGradeOn(20180901, 0, 14, &type, &year));
  EXPECT_FALSE(detail::EntranceYearFromGradeOn(20180901, 0, 0, &type, &year));
}

TEST(Grades, SyncGradeAndYear) {
  int type = 1, year = 0, grade = 3;
  // Grade 3 with year 0 fills in the year and keeps type 1.
  ASSERT_TRUE(SyncGradeAndYear(0, &type, &year, &grade));
  EXPECT_EQ(type, 1);
  int type2 = 1, year2 = year, grade2 = 0;
  // Starting from that year with grade 0 fills the grade back in as 3, so the call works in either
  // direction.
  ASSERT_TRUE(SyncGradeAndYear(0, &type2, &year2, &grade2));
  EXPECT_EQ(grade2, 3);
  int none = 0, zero = 0, nograde = 0;
  // Type, year and grade all zero give nothing to derive from, and a null type pointer is refused.
  EXPECT_FALSE(SyncGradeAndYear(0, &none, &zero, &nograde));
  EXPECT_FALSE(SyncGradeAndYear(0, nullptr, &zero, &nograde));
}

}  // namespace
}  // namespace common
