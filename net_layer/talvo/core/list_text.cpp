// Writer and builders of the request text lists, and the multi-download key.
#include "net_layer/talvo/core/list_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/text_utils.h"
#include "net_layer/talvo/core/record_fields.h"

namespace talvo {

// At most out_size - 1 characters are copied, so the output always ends in a zero; a null text
// gives "". For example, "a,b&c" becomes "a", 0x08, "b", 0x07, "c".
char* EscapeListText(const char* text, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return out;
  size_t n = 0;
  if (text != nullptr) {
    for (; text[n] != '\0' && n < out_size - 1; ++n) {
      char c = text[n];
      out[n] = c == '&' ? kEscapedAmpersand : c == ',' ? kEscapedComma : c;
    }
  }
  out[n] = '\0';
  return out;
}

// A 0x07 or 0x08 that was already in the text before escaping also turns into "&" or "," here.
char* RestoreListText(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == kEscapedAmpersand) *p = '&';
    else if (*p == kEscapedComma) *p = ',';
  }
  return text;
}

int AppendListField(char* buffer, int capacity, int position, const char* text, char separator,
                    bool escape, bool last) {
  // A null buffer, a null text or a negative position gives -1. The builders chain on this: once a
  // step returns -1, every later step is skipped.
  if (buffer == nullptr || text == nullptr || position < 0) return -1;
  char work[1024];
  if (escape) {
    EscapeListText(text, work, sizeof work);
    text = work;
  }
  int64_t length = int64_t(std::strlen(text));
  // The field must end at capacity - 2 or earlier, which leaves room for a separator and for the
  // terminator the builder writes. With capacity 10 and position 3, a 6-character field fails (3 +
  // 6 >= 9). A 5-character field ends at 8, puts the separator at 8 and returns 9, where the
  // terminator fits.
  if (int64_t(position) + length >= int64_t(capacity) - 1) return -1;
  std::memcpy(buffer + position, text, size_t(length));
  int end = position + int(length);
  if (last) return end;
  buffer[end] = separator;
  return end + 1;
}

int AppendListFieldInt64(char* buffer, int capacity, int position, int64_t value,
                         char separator, bool last) {
  char text[32];
  // Any int64 is at most 20 characters in decimal, so it fits in 32 bytes; numbers are never
  // escaped.
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return AppendListField(buffer, capacity, position, text, separator, false, last);
}

int AppendListFieldText(char* buffer, int capacity, int position, const char* text,
                        char separator, bool last) {
  return AppendListField(buffer, capacity, position, text, separator, true, last);
}

// The whole output is zeroed first. A null prefix gives "@" followed by the GUID, and snprintf
// cuts the result to out_size - 1 characters.
char* NewMultiDownloadKey(const char* prefix, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return out;
  std::memset(out, 0, out_size);
  char guid[80] = {};
  common::MakeGuidString(guid, 38);
  std::snprintf(out, out_size, "%s@%s", prefix != nullptr ? prefix : "", guid);
  return out;
}

// "abc@x" gives "abc", and a key that starts with "@" gives "".
char* GetMultiDownloadKeyPrefix(const char* key, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return out;
  out[0] = '\0';
  if (key == nullptr) return out;
  const char* at = std::strchr(key, '@');
  if (at == nullptr) return out;
  size_t n = std::min(size_t(at - key), out_size - 1);
  std::memcpy(out, key, n);
  out[n] = '\0';
  return out;
}

namespace {

// Writes the terminator after the last field; -1 passes through.
int Terminate(char* buffer, int position) {
  // The room check in AppendListField keeps position at or below capacity - 1, so this write stays
  // inside the buffer.
  if (position < 0) return -1;
  buffer[position] = '\0';
  return position;
}

}  // namespace

// Each lambda does nothing once pos is -1. The uint32_t cast of number makes a negative value wrap
// before it is widened, so -1 is written as 4294967295. audio_duration is written last, with no
// separator after it.
int MakeSchoolInformText(const NConnSchoolInformInfo& inform, char* buffer, int capacity) {
  int pos = 0;
  auto number = [&](int64_t value) {
    if (pos >= 0) pos = AppendListFieldInt64(buffer, capacity, pos, value, ',', false);
  };
  auto text = [&](const char* value, bool last = false) {
    if (pos >= 0) pos = AppendListField(buffer, capacity, pos, value, ',', true, last);
  };
  number(inform.informtype);
  number(inform.channeltype);
  number(uint32_t(inform.number));
  text(inform.effect_time);
  text(inform.schoolid);
  number(inform.grade);
  text(inform.classids);
  number(inform.sender_userid);
  text(inform.sender_name);
  text(inform.sender_face);
  number(inform.sender_defaultface);
  text(inform.content);
  text(inform.attachment_resid);
  text(inform.text);
  text(inform.audio_resid);
  text(inform.audio_duration, true);
  return Terminate(buffer, pos);
}

// Five numbers joined by "*"; the fifth (i == 4) gets no separator. The loop stops at the first
// -1.
int MakeTeachClassInfoText(const NConnTeachClassInfo& entry, char* buffer, int capacity) {
  const int32_t values[] = {entry.schoolid, entry.grade, entry.class_no, entry.classid,
                            entry.subjectid};
  int pos = 0;
  for (size_t i = 0; i < 5 && pos >= 0; ++i)
    pos = AppendListFieldInt64(buffer, capacity, pos, values[i], '*', i == 4);
  return Terminate(buffer, pos);
}

// id is written first, then the eight numbers in the order of the array, then classids and
// questionids as escaped text; only questionids ends without a separator.
int MakeClassIdsText(const ClassIdsRequest& request, char* buffer, int capacity) {
  const uint32_t values[] = {request.u8,        request.schoolid,  request.grade,
                             request.subjectid, request.tikuid,    request.catalogid,
                             request.u32,       request.limit_seconds};
  int pos = AppendListFieldInt64(buffer, capacity, 0, request.id, '*', false);
  for (uint32_t value : values) {
    if (pos < 0) break;
    pos = AppendListFieldInt64(buffer, capacity, pos, int64_t(value), '*', false);
  }
  // The id arrays may be full with no terminator. Copying each into a zeroed buffer one byte
  // larger makes sure it ends before it is escaped.
  char classids[sizeof request.classids + 1] = {};
  char questionids[sizeof request.questionids + 1] = {};
  std::memcpy(classids, request.classids, sizeof request.classids);
  std::memcpy(questionids, request.questionids, sizeof request.questionids);
  if (pos >= 0) pos = AppendListFieldText(buffer, capacity, pos, classids, '*', false);
  if (pos >= 0) pos = AppendListFieldText(buffer, capacity, pos, questionids, '*', true);
  return Terminate(buffer, pos);
}

// f4 and f5 are written as unsigned 32-bit values and limit_seconds as a signed one. f18_20[2] is
// written last, with no trailing ",".
int MakeSeatWorkText(const NConnSeatWorkInfo& work, char* buffer, int capacity) {
  int pos = 0;
  auto number = [&](int64_t value) {
    if (pos >= 0) pos = AppendListFieldInt64(buffer, capacity, pos, value, ',', false);
  };
  auto text = [&](const std::string& value) {
    if (pos >= 0) pos = AppendListFieldText(buffer, capacity, pos, value.c_str(), ',', false);
  };
  number(work.id);
  text(FieldText(work.f2));
  text(FieldText(work.f3));
  number(uint32_t(work.f4));
  number(uint32_t(work.f5));
  number(work.f6);
  number(work.time);
  number(int32_t(work.limit_seconds));
  number(work.netschool);
  text(FieldText(work.f10));
  number(work.f11);
  text(FieldText(work.classes));
  text(FieldText(work.subject));
  number(work.knowledge_point);
  for (int32_t value : work.f15_17) number(value);
  number(work.f18_20[0]);
  number(work.f18_20[1]);
  if (pos >= 0) pos = AppendListFieldInt64(buffer, capacity, pos, work.f18_20[2], ',', true);
  return Terminate(buffer, pos);
}

// p5 goes in unescaped, so a "," inside it adds fields to the list.
std::string MakeCourseText(const NConnCourseInfo& course) {
  char text[500];
  std::snprintf(text, 499, "%" PRId64 ",%" PRId64 ",%d,%d,%s,%d,%d,%d,%d,%d,%d,%d", course.courseid,
                course.p2, course.p3, course.p4, FieldText(course.p5).c_str(), course.p6_9[0],
                course.p6_9[1], course.p6_9[2], course.p6_9[3], course.p10_12[0], course.p10_12[1],
                course.p10_12[2]);
  return text;
}

}  // namespace talvo
