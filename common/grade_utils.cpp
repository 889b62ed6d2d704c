// School-grade arithmetic.
#include "common/grade_utils.h"

#include <array>
#include <string>

#include "common/text_utils.h"
#include "common/time_utils.h"

namespace common {

namespace {

// UTF-8 names; handed out in the locale's code page.
constexpr std::array<const char*, 14> kGradeNamesUtf8 = {
    "", "一年级", "二年级", "三年级", "四年级", "五年级", "六年级",
    "初一", "初二", "初三", "", "高一", "高二", "高三"};

// Zero stands for the default MMDD 901; any other value is compared with today's MMDD as given.
int EffectiveChangeDate(int change_date) { return change_date == 0 ? 901 : change_date; }

}  // namespace

namespace detail {

// n counts the school years begun since entrance: the year difference, plus one once today's MMDD
// reaches the change date. E.g. today 20240915, entrance 2022, change 0 (901): 2024 - 2022 + 1 =
// 3, so type 1 gives grade 3, type 2 grade 9, type 3 grade 13; an n outside the type's span, or an
// unknown type, gives 0.
int GradeFromEntranceYearOn(int today_ymd, int change_date, int entrance_year,
                            int school_type) {
  int year = today_ymd / 10000;
  int mmdd = today_ymd % 10000;
  // Wide: the host's entrance year may be any int.
  const long long n = static_cast<long long>(year) - entrance_year +
                      (mmdd >= EffectiveChangeDate(change_date) ? 1 : 0);
  switch (school_type) {
    case 1: return (n >= 1 && n <= 6) ? static_cast<int>(n) : 0;
    case 2: return (n >= 1 && n <= 4) ? static_cast<int>(n) + 6 : 0;
    case 3: return (n >= 1 && n <= 3) ? static_cast<int>(n) + 10 : 0;
    default: return 0;
  }
}

// The inverse: the grade picks the type and the year within it, then entrance = year - n, plus one
// past the change date. E.g. grade 8 on 20240301: type 2, n 2, 301 < 901, so entrance 2022, which
// maps back to grade 8.
bool EntranceYearFromGradeOn(int today_ymd, int change_date, int grade, int* school_type,
                             int* entrance_year) {
  int type, n;
  if (grade >= 1 && grade <= 6) {
    type = 1;
    n = grade;
  } else if (grade >= 7 && grade <= 10) {
    type = 2;
    n = grade - 6;
  } else if (grade >= 11 && grade <= 13) {
    type = 3;
    n = grade - 10;
  } else {
    return false;
  }
  int year = today_ymd / 10000;
  int mmdd = today_ymd % 10000;
  // Either output may be null; only the non-null ones are written, and true is returned
  // regardless.
  if (school_type) *school_type = type;
  if (entrance_year) {
    *entrance_year = year - n + (mmdd >= EffectiveChangeDate(change_date) ? 1 : 0);
  }
  return true;
}

}  // namespace detail

// Index 0 is an empty placeholder so that names[grade] needs no offset; the converted strings live
// in a function-local static, which is why the returned pointers stay valid.
const char* GradeName(int grade) {
  // Converted once, on first use, safely across threads.
  static const std::array<std::string, 14> names = [] {
    std::array<std::string, 14> converted;
    for (size_t i = 0; i < kGradeNamesUtf8.size(); ++i) {
      converted[i] = Utf8ToAnsiString(kGradeNamesUtf8[i]);
    }
    return converted;
  }();
  if (grade < 1 || grade > 13) return "";
  return names[static_cast<size_t>(grade)].c_str();
}

// Uses today's date, so the same inputs give a different grade once a change date or a new year
// passes.
int GradeFromEntranceYear(int change_date, int entrance_year, int school_type) {
  return detail::GradeFromEntranceYearOn(TodayAsYmd(), change_date, entrance_year,
                                         school_type);
}

bool EntranceYearFromGrade(int change_date, int grade, int* school_type, int* entrance_year) {
  return detail::EntranceYearFromGradeOn(TodayAsYmd(), change_date, grade, school_type,
                                         entrance_year);
}

// The direction follows what is filled in: a positive type and year compute the grade (false when
// it is out of the type's span, with 0 written); otherwise a positive grade computes type and
// year; with neither, nothing is written and false is returned.
bool SyncGradeAndYear(int change_date, int* school_type, int* entrance_year, int* grade) {
  if (school_type == nullptr || entrance_year == nullptr || grade == nullptr) return false;
  if (*school_type >= 1 && *entrance_year >= 1) {
    *grade = GradeFromEntranceYear(change_date, *entrance_year, *school_type);
    return *grade > 0;
  }
  if (*grade >= 1) return EntranceYearFromGrade(change_date, *grade, school_type, entrance_year);
  return false;
}

}  // namespace common
