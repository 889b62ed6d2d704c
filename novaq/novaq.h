// novaq: the update checker library. Finds, fetches and verifies update file
// sets, keeps the ready one in "update.db" and downloads full installers.
//
// Texts are zero-terminated in the process's 8-bit code page. Callbacks run on
// the library's worker threads; their text is valid only during the call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>
#define NOVAQ_API extern "C" __attribute__((visibility("default")))
#else
#include <stdbool.h>
#define NOVAQ_API extern __attribute__((visibility("default")))
#endif

// Events of the check thread: 2 files to fetch (a = total size, text = newest
// pending version), 3 one file starts (a = size, text = src), 4 progress
// (a = expected size, b = bytes so far, text = URL), 5 one file done, 99 one
// file failed, 6 the set is ready (a = b = total, text = the ready version).
// Events of the installer download: 4 progress (a = expected size, b = bytes
// of this transfer so far, from 0 again after a resume, text = URL), 5 then 6
// success (text = the save path), 99 failure or stop (text = the URL); 5, 6
// and 99 carry a and b of the last event 4 of the process (0, 0 before any).
typedef void (*UpdateEventCallback)(int32_t event, int32_t a, int32_t b, const char* text);

// The event codes above.
enum UpdateEventCode {
  UPDATE_EVENT_FILES_PENDING = 2,
  UPDATE_EVENT_FILE_START = 3,
  UPDATE_EVENT_PROGRESS = 4,
  UPDATE_EVENT_FILE_DONE = 5,
  UPDATE_EVENT_READY = 6,
  UPDATE_EVENT_FAILED = 99
};

// One file of the ready version, copied out as it lies in memory.
typedef struct UpdateFileRecord {
  char ver[80];          // version of the document section that listed the file
  char updatever[80];    // version of the whole update set
  char src[1024];        // download URL
  char local_path[1024]; // verified copy: update folder, ver, "/", md5 + file name of dest
  char dest[1024];       // destination as the version document gives it (relative)
  char md5[80];          // 32 lower-case hexadecimal digits
  int32_t size;          // bytes, from the version document
  uint8_t need_regist;   // 1 when the document's action is "regist"
  uint8_t reserved[3];   // zero
} UpdateFileRecord;

#ifdef __cplusplus
static_assert(sizeof(UpdateFileRecord) == 3320, "UpdateFileRecord layout");
static_assert(offsetof(UpdateFileRecord, ver) == 0, "UpdateFileRecord layout");
static_assert(offsetof(UpdateFileRecord, updatever) == 80, "UpdateFileRecord layout");
static_assert(offsetof(UpdateFileRecord, src) == 160, "UpdateFileRecord layout");
static_assert(offsetof(UpdateFileRecord, local_path) == 1184, "UpdateFileRecord layout");
static_assert(offsetof(UpdateFileRecord, dest) == 2208, "UpdateFileRecord layout");
static_assert(offsetof(UpdateFileRecord, md5) == 3232, "UpdateFileRecord layout");
static_assert(offsetof(UpdateFileRecord, size) == 3312, "UpdateFileRecord layout");
static_assert(offsetof(UpdateFileRecord, need_regist) == 3316, "UpdateFileRecord layout");
static_assert(offsetof(UpdateFileRecord, reserved) == 3317, "UpdateFileRecord layout");
#else
_Static_assert(sizeof(UpdateFileRecord) == 3320, "UpdateFileRecord layout");
_Static_assert(offsetof(UpdateFileRecord, size) == 3312, "UpdateFileRecord layout");
#endif

// Starts the background check: every interval_second the thread fetches
// update_check_url + "?localverion=" + local_version, downloads and verifies
// the files of newer versions and stores the newest complete set. Stops a
// previous check first. Returns an opaque non-null handle, or NULL.
NOVAQ_API void* UpdateStartChecking(const char* local_version, const char* update_check_url,
                                    const char* file_base_url, UpdateEventCallback callback,
                                    int32_t interval_second);

// Stops the background check; returns once its thread has ended (within about
// a second, a running transfer is aborted). Called from inside the check
// callback it only tells the thread to stop: the thread ends after the
// callback returns. The stored check callback is kept.
NOVAQ_API void UpdateStopChecking(void);

// The version whose files are downloaded and verified, or NULL when none is
// stored. The buffer belongs to the library and is rewritten by each call.
NOVAQ_API const char* UpdateGetNewReadyVersion(void);

// The files of the ready version: a new array of *count records that stays
// valid for the rest of the process, or NULL with *count 0.
NOVAQ_API UpdateFileRecord* UpdateGetFileList(int32_t* count);

// Starts downloading a full installer in the background, resuming a partial
// "<save path>.downloading" left by an earlier attempt while the validator kept
// beside it names the server's file. save_to NULL or empty saves into the
// library's update folder under the URL's file name; filesize 0 asks the
// server. Returns the task id (3 or higher), or 0 when nothing started.
// The download succeeds only when the file has its expected size and was put in
// place under the save path.
NOVAQ_API int32_t UpdateDownloadSetupFile(const char* src_url, const char* save_to, int64_t filesize,
                                          UpdateEventCallback callback);

// Stops and destroys the installer download taskid, or every installer
// download for 0 (the background check is not touched). Returns after the
// task's thread has finished (its event 99 included), except when called from
// inside an installer callback, where it only tells the tasks to stop; true
// when at least one task was destroyed.
NOVAQ_API bool UpdateStopDownload(int32_t taskid);

// The full installer that the update server offers, asked synchronously on
// the calling thread (the launcher calls it once at start, before anything
// else of this library).
//
// Request: one HTTP GET of update_url exactly as given (redirects followed,
// only 2xx replies count), bounded to about 15 seconds overall, connection
// included, and to a reply of 64 KiB.
//
// Reply: the server names its newest installer on the first non-empty line,
// blanks around it ignored, as four fields separated by "|":
//     version|size|digest|url
//   version  decimal numbers joined by ".", such as 2.4.0, at most 49
//            characters
//   size     the installer's size in bytes, 1 to 2147483647, decimal digits
//   digest   empty, or the installer's SHA-256 digest as 64 hexadecimal
//            digits (preferred) or its MD5 digest as 32
//   url      the installer's http or https URL, at most 499 characters,
//            without blanks or control characters
// Later lines are ignored. A reply without any non-blank line means that no
// installer is offered.
//
// Result: that line, trimmed, in a buffer the library owns; the pointer
// stays valid for the rest of the process and the next successful call
// rewrites its text. NULL when update_url is NULL or empty, the request
// fails, times out or gets a reply other than 2xx, or the line breaks the
// rules above (each case is logged).
//
// The library does not compare the offer with the installed version: the
// caller does. The launcher reads the first three numbers of the version and
// starts a full update when its major number, or with equal major numbers
// its minor number, is above the installed one; it then passes url and size
// on to UpdateDownloadSetupFile, and the digest to the updater, which runs
// no installer that does not match it.
NOVAQ_API const char* GetNewVersionAndDownloadUrl(const char* update_url);
