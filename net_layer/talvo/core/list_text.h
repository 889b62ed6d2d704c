// The request and reply text lists carried inside string lists: "&" items,
// "," fields, "#" sub-records, "*" sub-fields, ";" small lists. A text field
// written escaped has "&" as 0x07 and "," as 0x08; readers restore them.
// Also the multi-download key ("prefix@{GUID}") of paged lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net_layer/talvo/talvo.h"

namespace talvo {

inline constexpr char kEscapedAmpersand = 0x07;
inline constexpr char kEscapedComma = 0x08;

// The text copied with "&" -> 0x07 and "," -> 0x08, cut at out_size - 1.
char* EscapeListText(const char* text, char* out, size_t out_size);
// 0x07 -> "&" and 0x08 -> "," in place; returns the text.
char* RestoreListText(char* text);

// Appends one field at position; the new position, or -1 (buffer unchanged)
// when it would not leave room for the terminator. Not last: the separator
// follows the field. An escaped text is cut at 1023 characters. The writer
// never terminates: builders write the zero after their last field.
int AppendListField(char* buffer, int capacity, int position, const char* text, char separator,
                    bool escape, bool last);
int AppendListFieldInt64(char* buffer, int capacity, int position, int64_t value,
                         char separator, bool last);
int AppendListFieldText(char* buffer, int capacity, int position, const char* text,
                        char separator, bool last);

// "prefix@{GUID}" cut at out_size - 1.
char* NewMultiDownloadKey(const char* prefix, char* out, size_t out_size);
// The text before the first "@" ("" without one), cut at out_size - 1.
char* GetMultiDownloadKeyPrefix(const char* key, char* out, size_t out_size);

// The class-ids request of a seat work sent to classes (680 bytes).
struct ClassIdsRequest {
  int64_t id;            // 0 when sending
  uint32_t u8;           // 0 when sending
  uint32_t schoolid;
  uint32_t grade;
  uint32_t subjectid;
  uint32_t tikuid;
  uint32_t catalogid;
  uint32_t u32;          // 0 when sending
  uint32_t limit_seconds;
  char classids[320];
  char questionids[320];
};
static_assert(sizeof(ClassIdsRequest) == 680);

// The 16 ","-fields of a school inform; length written or -1.
int MakeSchoolInformText(const NConnSchoolInformInfo& inform, char* buffer, int capacity);
// "schoolid*grade*class_no*classid*subjectid"; length written or -1.
int MakeTeachClassInfoText(const NConnTeachClassInfo& entry, char* buffer, int capacity);
// The eleven "*"-fields of the request; length written or -1.
int MakeClassIdsText(const ClassIdsRequest& request, char* buffer, int capacity);
// The twenty ","-fields of a seat work, questions left out; length written or -1.
int MakeSeatWorkText(const NConnSeatWorkInfo& work, char* buffer, int capacity);
// The twelve ","-fields of a course's parameters (its text unescaped), cut at
// 498 characters; each call has its own text.
std::string MakeCourseText(const NConnCourseInfo& course);

}  // namespace talvo
