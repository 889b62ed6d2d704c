// Decoders of the host records of seat works, questions and courses. Every
// decoder zero-fills its record first; a missing field reads as zero or
// empty, a text is cut to its array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net_layer/talvo/records/reply_reader.h"
#include "net_layer/talvo/talvo.h"

namespace talvo {

// A seat work of a reply: one ","-item; with_questions when the item holds
// the "#"-separated questions field after field 17.
void DecodeSeatWorkInfo(const char* item, bool with_questions, NConnSeatWorkInfo* out);
// How a question's two texts (fields 7 and 8) are written: with the list
// escapes (replies), as they are (web seat works) or URL-encoded (searches).
// Fields 9 and 10 are URL-encoded in all three.
enum class QuestionTexts { kEscaped, kPlain, kUrlEncoded };
// One "*"-item.
void DecodeSeatWorkQuestion(const char* item, NConnSeatWorkQuestion* out,
                            QuestionTexts texts = QuestionTexts::kEscaped);
// A seat work from a web list item ("," fields, texts URL-decoded, the time
// as "%Y-%m-%d %H:%M:%S", then the "#"-separated questions of "*" fields).
void DecodeWebSeatWorkInfo(const char* item, NConnSeatWorkInfo* out);
void DecodeCourseBrief(const char* item, NConnCourseBrief* out);

// The reply's string lists. DecodeCourseInfo is false (with its log line)
// when a string is missing; the record holds what came before it. optional
// says how many strings after the fixed ones may be read.
bool DecodeCourseInfo(StringListReader strings, NConnCourseInfo* out);
void DecodeRecordCourseInfo(StringListReader strings, int optional, NConnRecordCourseInfo* out);
void DecodeGoodCourseInfo(StringListReader strings, NConnGoodCourseInfo* out);
// String 11 goes to text (not into the record).
void DecodeGoodCourseSimplifyInfo(StringListReader strings, char* text, size_t text_size,
                                  int optional, NConnGoodCourseSimplifyInfo* out);
void DecodeQuestionInfo(StringListReader strings, NConnQuestionInfo* out);

}  // namespace talvo
