// Decoders of the host records of seat works, questions and courses.
#include "net_layer/talvo/records/work_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/list_text.h"
#include "net_layer/talvo/core/user_folders.h"
#include "platform/text/text.h"

namespace talvo {

namespace {

// Unsigned with automatic base ("0x1f", "017", "31").
uint32_t AutoUint(const std::string& text) {
  // Base 0 picks the base from the prefix: "0x1f" reads 31, "017" reads 15, "31" reads 31, and
  // text that does not parse reads 0.
  return uint32_t(std::strtoul(text.c_str(), nullptr, 0));
}

}  // namespace

// Splits at '*'. Fields 1 to 6 are numbers, 7 and 8 are texts written as texts says, 9 and 10 are
// always URL-decoded, and 11 is a number.
void DecodeSeatWorkQuestion(const char* item, NConnSeatWorkQuestion* out, QuestionTexts texts) {
  ZeroRecord(out);
  ItemFields f(item, '*');
  for (int i = 0; i < 6; ++i) out->f1_6[i] = f.Int(1 + i);
  // Picks the copy for the two text fields by the writing mode, so one decoder serves replies, web
  // seat works and searches.
  const auto copy_text = [&](int k, char* field, size_t size) {
    switch (texts) {
      case QuestionTexts::kEscaped: f.CopyRestored(k, field, size); break;
      case QuestionTexts::kPlain: f.Copy(k, field, size); break;
      case QuestionTexts::kUrlEncoded: f.CopyUrlDecoded(k, field, size); break;
    }
  };
  copy_text(7, out->f7, sizeof out->f7);
  copy_text(8, out->f8, sizeof out->f8);
  f.CopyUrlDecoded(9, out->f9, sizeof out->f9);
  f.CopyUrlDecoded(10, out->f10, sizeof out->f10);
  out->f11 = f.Int(11);
}

// Splits at ','. Fields 6 to 8 go through AutoUint, so they may be written in hex or octal as well
// as decimal.
void DecodeSeatWorkInfo(const char* item, bool with_questions, NConnSeatWorkInfo* out) {
  ZeroRecord(out);
  ItemFields f(item, ',');
  out->id = f.Int64(1);
  f.CopyRestored(2, out->f2, sizeof out->f2);
  f.CopyRestored(3, out->f3, sizeof out->f3);
  out->f4 = f.Int(4);
  out->f5 = f.Int(5);
  out->f6 = AutoUint(f.Text(6));
  out->time = AutoUint(f.Text(7));
  out->limit_seconds = AutoUint(f.Text(8));
  out->netschool = f.Int(9);
  f.CopyRestored(10, out->f10, sizeof out->f10);
  out->f11 = f.Int(11);
  f.CopyRestored(12, out->classes, sizeof out->classes);
  f.CopyRestored(13, out->subject, sizeof out->subject);
  out->knowledge_point = f.Int(14);
  for (int i = 0; i < 3; ++i) out->f15_17[i] = f.Int(15 + i);
  // The three closing numbers start at field 18, or at 19 when field 18 holds the questions.
  int next = 18;
  if (with_questions) {
    // The questions field is split at '#' and keeps at most five questions, matching the five
    // slots the loop fills.
    ItemFields questions(f.Text(18).c_str(), '#', 5);
    for (int q = 0; q < 5 && questions.Has(q + 1); ++q) {
      // An empty question ends the list. "#q2" reads no question, and the slots not reached stay
      // zero from ZeroRecord.
      if (questions.Text(q + 1).empty()) break;
      DecodeSeatWorkQuestion(questions.Text(q + 1).c_str(), &out->questions[q]);
    }
    next = 19;
  }
  // Without questions, fields 18 to 20 go to f18_20; with questions, fields 19 to 21 do.
  for (int i = 0; i < 3; ++i) out->f18_20[i] = f.Int(next + i);
}

// The web layout always holds the questions at field 18. Texts 2, 3, 12 and 13 are URL-decoded,
// while field 10 and the question texts are copied as they are.
void DecodeWebSeatWorkInfo(const char* item, NConnSeatWorkInfo* out) {
  ZeroRecord(out);
  ItemFields f(item, ',');
  out->id = f.Int64(1);
  f.CopyUrlDecoded(2, out->f2, sizeof out->f2);
  f.CopyUrlDecoded(3, out->f3, sizeof out->f3);
  out->f4 = f.Int(4);
  out->f5 = f.Int(5);
  // Fields 6 and 8 are plain decimal here, and their signed result is reinterpreted as unsigned.
  out->f6 = uint32_t(f.Int(6));
  // A time that ParseTimeText gives as 0 or less, or above UINT32_MAX, is stored as 0.
  const int64_t time = ParseTimeText(f.Text(7).c_str());
  out->time = time > 0 && time <= int64_t(UINT32_MAX) ? uint32_t(time) : 0;
  out->limit_seconds = uint32_t(f.Int(8));
  out->netschool = f.Int(9);
  f.Copy(10, out->f10, sizeof out->f10);
  out->f11 = f.Int(11);
  f.CopyUrlDecoded(12, out->classes, sizeof out->classes);
  f.CopyUrlDecoded(13, out->subject, sizeof out->subject);
  out->knowledge_point = f.Int(14);
  for (int i = 0; i < 3; ++i) out->f15_17[i] = f.Int(15 + i);
  ItemFields questions(f.Text(18).c_str(), '#', 5);
  for (int q = 0; q < 5 && questions.Has(q + 1); ++q) {
    if (questions.Text(q + 1).empty()) break;
    DecodeSeatWorkQuestion(questions.Text(q + 1).c_str(), &out->questions[q],
                           QuestionTexts::kPlain);
  }
  for (int i = 0; i < 3; ++i) out->f18_20[i] = f.Int(19 + i);
}

void DecodeCourseBrief(const char* item, NConnCourseBrief* out) {
  ZeroRecord(out);
  ItemFields f(item, ',');
  out->f2 = f.Int64(2);
  out->f1 = f.Int64(1);
  f.CopyUrlDecoded(3, out->f3, sizeof out->f3);
  f.CopyUrlDecoded(4, out->f4, sizeof out->f4);
  out->f5 = f.Int(5);
}

// The reader is taken by value, so the caller's reader does not advance.
bool DecodeCourseInfo(StringListReader strings, NConnCourseInfo* out) {
  ZeroRecord(out);
  // The six texts follow the parameter string in this order; the table pairs each with its field
  // and the name used in the log.
  struct Text {
    const char* name;
    char* field;
    size_t size;
  };
  const Text texts[] = {{"subject", out->subject, sizeof out->subject},
                        {"title", out->title, sizeof out->title},
                        {"summary", out->summary, sizeof out->summary},
                        {"speaker_resume", out->speaker_resume, sizeof out->speaker_resume},
                        {"cover_img", out->cover_img, sizeof out->cover_img},
                        {"res_groupid", out->res_groupid, sizeof out->res_groupid}};
  // Without the parameter string, the call is false and the record stays all zero.
  if (strings.Remaining() < 2) {
    LogMessage("DataError: DecodeCourseInfo: cannot pharse szParams ");
    return false;
  }
  // The parameter string is read up to 499 characters. A longer one reads as "", so every
  // parameter is 0 or empty.
  ItemFields p(strings.Next(499).c_str(), ',');
  out->courseid = p.Int64(1);
  out->p2 = p.Int64(2);
  out->p3 = p.Int(3);
  out->p4 = p.Int(4);
  p.Copy(5, out->p5, sizeof out->p5);
  for (int i = 0; i < 4; ++i) out->p6_9[i] = p.Int(6 + i);
  for (int i = 0; i < 3; ++i) out->p10_12[i] = p.Int(10 + i);
  for (const Text& t : texts) {
    // Stops at the first missing string; the fields filled before it keep their values.
    if (strings.Remaining() < 2) {
      LogMessage("DataError: DecodeCourseInfo: cannot pharse %s ", t.name);
      return false;
    }
    // Each text is read up to its field's size - 1 characters. A longer text reads as "" instead
    // of being cut.
    CopyCut(t.field, t.size, strings.Next(t.size - 1));
  }
  return true;
}

// s[0] is unused so that indexes match string numbers. Strings 1 to 17 are always read, then up to
// optional more: with optional 2, strings 18 and 19 are read and s20 stays empty. Strings past the
// data read "".
void DecodeRecordCourseInfo(StringListReader strings, int optional, NConnRecordCourseInfo* out) {
  ZeroRecord(out);
  std::string s[21];
  for (int i = 1; i <= 17; ++i) s[i] = strings.Next(kMaxReplyText);
  for (int i = 18; i <= 20 && i - 17 <= optional; ++i) s[i] = strings.Next(kMaxReplyText);
  out->s1 = TextToInt64(s[1].c_str());
  out->s2 = TextToInt64(s[2].c_str());
  CopyCut(out->s3, sizeof out->s3, s[3]);
  CopyCut(out->s4, sizeof out->s4, s[4]);
  CopyCut(out->s7, sizeof out->s7, s[7]);
  CopyCut(out->s8, sizeof out->s8, s[8]);
  out->s9 = TextToInt(s[9].c_str());
  out->s10 = TextToInt(s[10].c_str());
  CopyCut(out->s6, sizeof out->s6, s[6]);
  CopyCut(out->s5, sizeof out->s5, s[5]);
  CopyCut(out->s11, sizeof out->s11, s[11]);
  CopyCut(out->s12, sizeof out->s12, s[12]);
  CopyCut(out->s13, sizeof out->s13, s[13]);
  out->s14 = TextToInt(s[14].c_str());
  // Strings 15 to 17 become flags: 1 when IsTrueWord accepts the text, else 0.
  for (int i = 0; i < 3; ++i) out->s15_17[i] = platform::IsTrueWord(s[15 + i]) ? 1 : 0;
  // Only the low byte of the number is kept: 300 gives 44.
  out->s18 = uint8_t(TextToInt(s[18].c_str()));
  out->s19 = TextToInt(s[19].c_str());
  CopyCut(out->s20, sizeof out->s20, s[20]);
}

// Exactly 31 strings are read; any missing past the data read "".
void DecodeGoodCourseInfo(StringListReader strings, NConnGoodCourseInfo* out) {
  ZeroRecord(out);
  std::string s[32];
  for (int i = 1; i <= 31; ++i) s[i] = strings.Next(kMaxReplyText);
  out->courseid = TextToInt64(s[1].c_str());
  out->s2 = TextToInt64(s[2].c_str());
  for (int i = 0; i < 6; ++i) CopyCut(out->s3_8[i], sizeof out->s3_8[i], s[3 + i]);
  CopyCut(out->s9, sizeof out->s9, s[9]);
  CopyCut(out->s10, sizeof out->s10, s[10]);
  CopyCut(out->s11, sizeof out->s11, s[11]);
  CopyCut(out->bookname, sizeof out->bookname, s[12]);
  // Strings 13 to 20 are four text/number pairs at 13 + 2i and 14 + 2i: pair 3 is strings 19 and
  // 20.
  for (int i = 0; i < 4; ++i) {
    CopyCut(out->s13_20[i].text, sizeof out->s13_20[i].text, s[13 + 2 * i]);
    out->s13_20[i].number = TextToInt(s[14 + 2 * i].c_str());
  }
  CopyCut(out->s21, sizeof out->s21, s[21]);
  for (int i = 0; i < 10; ++i) CopyCut(out->s22_31[i], sizeof out->s22_31[i], s[22 + i]);
}

// Strings 1 to 11 are fixed, and up to two more follow as optional allows. With optional 1,
// chapterid stays 0.
void DecodeGoodCourseSimplifyInfo(StringListReader strings, char* text, size_t text_size,
                                  int optional, NConnGoodCourseSimplifyInfo* out) {
  ZeroRecord(out);
  std::string s[14];
  for (int i = 1; i <= 11; ++i) s[i] = strings.Next(kMaxReplyText);
  for (int i = 12; i <= 13 && i - 11 <= optional; ++i) s[i] = strings.Next(kMaxReplyText);
  out->courseid = TextToInt64(s[1].c_str());
  out->teacherid = TextToInt64(s[2].c_str());
  out->grade = TextToInt(s[3].c_str());
  CopyCut(out->subject, sizeof out->subject, s[4]);
  CopyCut(out->title, sizeof out->title, s[5]);
  CopyCut(out->summary, sizeof out->summary, s[6]);
  CopyCut(out->resid, sizeof out->resid, s[7]);
  CopyCut(out->logo_img, sizeof out->logo_img, s[8]);
  out->course_type = TextToInt(s[9].c_str());
  out->join_appraise = platform::IsTrueWord(s[10]) ? 1 : 0;
  // String 11 is dropped when no text buffer is given.
  if (text != nullptr && text_size > 0) CopyCut(text, text_size, s[11]);
  // Keeps the low byte of power.
  out->power = TextToInt(s[12].c_str()) & 0xFF;
  out->chapterid = TextToInt(s[13].c_str());
}

void DecodeQuestionInfo(StringListReader strings, NConnQuestionInfo* out) {
  ZeroRecord(out);
  std::string s[8];
  // Strings 3 to 6 may be up to kMaxReplyText characters, the others up to 99. A longer one reads
  // as "", so its number is 0.
  for (int i = 1; i <= 7; ++i) s[i] = strings.Next(i >= 3 && i <= 6 ? kMaxReplyText : 99);
  out->s1 = TextToInt64(s[1].c_str());
  out->s2 = TextToInt(s[2].c_str());
  CopyCut(out->s3, sizeof out->s3, s[3]);
  CopyCut(out->s4, sizeof out->s4, s[4]);
  CopyCut(out->s5, sizeof out->s5, s[5]);
  CopyCut(out->s6, sizeof out->s6, s[6]);
  out->s7 = TextToInt(s[7].c_str());
}

}  // namespace talvo
