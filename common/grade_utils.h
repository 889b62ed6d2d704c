// School-grade arithmetic of the platform.
// Grades 1-6 primary, 7-10 junior middle, 11-13 senior middle school; school
// types 1 primary, 2 junior, 3 senior. The change date of the school year is
// MMDD (0 counts as 901, 1 September).
#pragma once

namespace common {

// The grade's name in the locale's code page ("一年级" ... "高三"); "" for
// other numbers (10 included). Points to storage that lives forever.
const char* GradeName(int grade);
int GradeFromEntranceYear(int change_date, int entrance_year, int school_type);
bool EntranceYearFromGrade(int change_date, int grade, int* school_type,
                           int* entrance_year);
bool SyncGradeAndYear(int change_date, int* school_type, int* entrance_year, int* grade);

namespace detail {
// The same arithmetic for a given today (yyyymmdd).
int GradeFromEntranceYearOn(int today_ymd, int change_date, int entrance_year,
                            int school_type);
bool EntranceYearFromGradeOn(int today_ymd, int change_date, int grade, int* school_type,
                             int* entrance_year);
}  // namespace detail

}  // namespace common
