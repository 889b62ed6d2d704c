// talvo/files: the file tasks (HTTP text and file tasks, the resource
// upload task and its 0xEE frames) and the synchronous HTTP requests. Uses
// core/ only; novaq uses it too.
//
// talvo's file tasks: text requests, resumable file downloads and resource
// uploads, each on a thread of its own under a CFileTaskManager, and the
// synchronous requests beside them. One include for all of them.
#pragma once

#include "net_layer/talvo/files/file_task_base.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/files/http_file_task.h"
#include "net_layer/talvo/files/http_requests.h"
#include "net_layer/talvo/files/http_text_task.h"
#include "net_layer/talvo/files/upload_res_task.h"
