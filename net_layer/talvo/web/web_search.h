// talvo/web: the web operation exports (web_ops_*), built into libtalvo.so
// only. Uses core/, files/, records/, session/ and requests/, never ops/.
//
// The record-course page shared by the record-course searches.
#pragma once

#include <string>

#include "net_layer/talvo/requests/web_lists.h"
#include "net_layer/talvo/talvo.h"

namespace talvo {

// One item's fields into a zeroed record.
void DecodeSearchRecordCourse(const std::string& item, NConnSearchRecordCourseInfo* out);
// Finish of a record-course page: the first item holds the total and the
// more-pages flag; the event is the request's.
void OnFinishSearchRecordCourse(int32_t context, int64_t userid, int32_t task_id, uint8_t ok,
                                const char* url, const char* text, void* user, const char* name);
// Builds the URL and starts the page download, answering with event.
bool StartSearchRecordCourse(NConnHandle handle, const char* section, const char* key,
                             const WebParams& values, int32_t event, const char* name);

}  // namespace talvo
