// Resource ids, 0xEE frames and the resource upload task.
#include "net_layer/talvo/upload_res_task.h"

#include <sys/stat.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/path_utils.h"
#include "common/text_utils.h"
#include "net_layer/talvo/debug_log.h"
#include "net_layer/talvo/string_list.h"
#include "net_layer/talvo/text_utils.h"
#include "net_layer/talvo/user_folders.h"
#include "platform/clock/clock.h"
#include "platform/net/timings.h"

namespace talvo {

namespace {

// Looked up in this order; "GA" stands twice.
const char* const kResTypePrefixes[] = {"U",  "P",  "I",  "F",  "CS", "CI", "CF", "T",
                                        "B",  "BP", "AS", "AI", "CP", "CV", "QE", "GC",
                                        "GA", "SR", "NE", "SH", "RS", "EB", "Z",  "LG",
                                        "SA", "SO", "SQ", "VS", "OA", "GA", "SC"};

// Source of per-process file task ids handed out by AddUploadFileInfo; fetch_add returns the value
// before the increment, so the first record gets 1 and later records get 2, 3 and so on.
std::atomic<uint32_t> g_next_file_id{1};

// Relaxed atomic access to a plain byte field, so CancelFile can set a record's delete_flag under
// m_file_lock while the upload loop polls it without taking the lock.
uint8_t LoadFlag(const uint8_t* flag) { return __atomic_load_n(flag, __ATOMIC_RELAXED); }
void StoreFlag(uint8_t* flag, uint8_t value) { __atomic_store_n(flag, value, __ATOMIC_RELAXED); }

// Succeeds only for a regular file; a null or empty path, a missing file or a directory all return
// false and leave *size untouched.
bool FileSizeOf(const char* path, int64_t* size) {
  struct stat status;
  if (path == nullptr || *path == '\0' || ::stat(path, &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  *size = int64_t(status.st_size);
  return true;
}

}  // namespace

// Zeroes the whole record, so every text field starts as an empty string and every count and flag
// starts at zero.
NConnUploadFileInfo::NConnUploadFileInfo() { std::memset(this, 0, sizeof *this); }

// Builds a candidate from the first character plus the second only when that is a letter, then
// needs an exact table match: "CS-5-..." gives "CS", "U12_..." gives "U" because '1' is not a
// letter, and "Ux..." gives "" because "Ux" is not listed. The first match returns, so the
// repeated entry changes nothing.
const char* GetResTypePrefix(const char* text) {
  if (text == nullptr || *text == '\0') return "";
  char candidate[3] = {text[0], 0, 0};
  char second = text[1];
  if ((second >= 'A' && second <= 'Z') || (second >= 'a' && second <= 'z')) candidate[1] = second;
  for (const char* prefix : kResTypePrefixes) {
    if (std::strcmp(prefix, candidate) == 0) return prefix;
  }
  return "";
}

// An unknown type yields an all-zero buffer. Output is capped at 80 bytes even when out_size is
// larger. For example, type "P", userid 5, time 100, size 2048, target 9 and ext ".jpg" give
// "P-5-100-2048-9-" followed by three random characters and ".jpg".
char* NewResourceId(const char* type, int64_t userid, int64_t target, int64_t time,
                    const char* extension, int32_t size, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return out;
  std::memset(out, 0, out_size);
  const char* prefix = GetResTypePrefix(type);
  if (*prefix == '\0') return out;
  size_t limit = out_size < 80 ? out_size : 80;
  const char* ext = NullToEmpty(extension);
  // "U" ids carry only userid and time, so GetFileSizeFromResId cannot read a size back from them.
  if (std::strcmp(prefix, "U") == 0) {
    std::snprintf(out, limit, "U%" PRId64 "_%" PRId64 "%s", userid, time, ext);
  } else {
    char random[4];
    common::MakeRandomAlnum(random, 3);
    std::snprintf(out, limit, "%s-%" PRId64 "-%" PRId64 "-%d-%" PRId64 "-%s%s", prefix, userid,
                  time, size, target, random, ext);
  }
  return out;
}

// Inserts "-thumbnail" before the last dot, for example "pic.jpg" becomes "pic-thumbnail.jpg". A
// name without a dot just gets the suffix, and at most 19 characters of the extension, dot
// included, are kept.
char* MakeThumbnailName(const char* name, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return out;
  out[0] = '\0';
  if (name == nullptr) return out;
  const char* dot = std::strrchr(name, '.');
  std::string base = dot ? std::string(name, size_t(dot - name)) : std::string(name);
  std::string ext = dot ? std::string(dot, strnlen(dot, 19)) : std::string();
  std::snprintf(out, out_size, "%s-thumbnail%s", base.c_str(), ext.c_str());
  return out;
}

// Field 3 of a dash-separated id is the size written by NewResourceId, so "P-5-100-2048-9-abc.jpg"
// gives 2048. "U" ids have no size field and return 1. Null or empty input returns 0.
int32_t GetFileSizeFromResId(const char* resid) {
  if (resid == nullptr || *resid == '\0') return 0;
  if (std::strcmp(GetResTypePrefix(resid), "U") == 0) return 1;
  char field[32];
  GetSplitField(resid, '-', 3, field, sizeof field);
  return SafeAtoi(field);
}

// Fills a record for AddTask; the type is reduced to its known prefix, so an unknown type is
// stored as an empty string.
void AddUploadFileInfo(NConnUploadFileInfo* record, const char* type, const char* resid,
                       int64_t target, const char* path, int32_t duration, const char* extra) {
  if (record == nullptr) return;
  record->filetaskid = g_next_file_id.fetch_add(1);
  SafeStrCopy(record->path, path, sizeof record->path);
  SafeStrCopy(record->resid, resid, sizeof record->resid);
  SafeStrCopy(record->type, GetResTypePrefix(type), sizeof record->type);
  record->target = target;
  record->duration = duration;
  SafeStrCopy(record->extra, extra, sizeof record->extra);
}

// The resource id embeds the file's current size and extension, so this fails without touching the
// record when the path is not a regular file.
bool SetResUploadFileInfo(int64_t userid, int64_t server_time, const char* type,
                          const char* path, int64_t target, NConnUploadFileInfo* record) {
  int64_t size = 0;
  if (record == nullptr || !FileSizeOf(path, &size)) {
    LogMessage("SetResUploadFileInfo: return false file not exists:%s", NullToEmpty(path));
    return false;
  }
  char ext[128];
  GetFileExt(path, ext, sizeof ext);
  NewResourceId(type, userid, target, server_time, ext, int32_t(size), record->resid,
                sizeof record->resid);
  SafeStrCopy(record->path, path, sizeof record->path);
  record->target = target;
  return true;
}

// When length is negative, the payload is taken as a C string and its terminator is counted. The
// check reserves four bytes for the header. A length over 0xFFFF, a short buffer or a missing
// payload with a nonzero length returns 0, and so does a null buffer.
int MakeResNetCmdFrame(uint8_t command, const void* payload, int length, uint8_t* buffer,
                       int capacity) {
  if (length < 0) length = payload ? int(std::strlen(static_cast<const char*>(payload))) + 1 : 0;
  if (buffer == nullptr || length > 0xFFFF || capacity < length + 4) return 0;
  if (payload == nullptr && length > 0) return 0;
  // The length is stored big-endian, so a length of 300 becomes the bytes 0x01, 0x2C.
  ResNetCmdFrame head{kResNetMarker, command, {uint8_t(length >> 8), uint8_t(length)}};
  std::memcpy(buffer, &head, sizeof head);
  if (length > 0 && payload != nullptr) std::memcpy(buffer + sizeof head, payload, size_t(length));
  return length + int(sizeof head);
}

// ---- CUploadResTask ----

CUploadResTask::~CUploadResTask() = default;

// Returns how many records were queued. The first file that is missing or too large stops the
// loop, and the records before it stay queued. Once the last file's end frame has been chosen
// (m_no_more_files), or the task is stopped, nothing more is accepted.
int CUploadResTask::AddTask(const NConnUploadFileInfo* records, int count) {
  std::lock_guard<std::mutex> hold(m_file_lock);
  LogMessage("CUploadResTask::AddTask::filenum:%d", count);
  if (m_no_more_files || BeManualStop() || records == nullptr) return 0;
  int added = 0;
  for (int i = 0; i < count; ++i) {
    int64_t size = 0;
    if (!FileSizeOf(records[i].path, &size)) {
      LogMessage("UploadResTask::AddTask Fail, index=%d, filename=%s", i, records[i].path);
      return added;
    }
    if (size > INT32_MAX) {
      // The record and the frames count a file's bytes in 32 bits.
      LogMessage("UploadResTask::AddTask Fail, index=%d, file too large (%" PRId64 "): %s", i,
                 size, records[i].path);
      return added;
    }
    // Terminates each text field, because callers' buffers may not be, and resets the per-upload
    // state that UploadAFile and SnapshotRecords later fill in.
    NConnUploadFileInfo copy = records[i];
    copy.path[sizeof copy.path - 1] = '\0';
    copy.resid[sizeof copy.resid - 1] = '\0';
    copy.type[sizeof copy.type - 1] = '\0';
    copy.extra[sizeof copy.extra - 1] = '\0';
    copy.filesize = int32_t(size);
    copy.sent = 0;
    copy.delete_flag = 0;
    copy.has_next = 0;
    if (copy.type[0] == '\0' && copy.resid[0] != '\0')
      SafeStrCopy(copy.type, GetResTypePrefix(copy.resid), sizeof copy.type);
    m_total += uint32_t(size);
    // m_current only moves to the new record when the list was empty before it; the manager leaves
    // m_current at end() for exactly this case.
    bool at_end = m_current == m_files.end();
    m_files.push_back(copy);
    if (at_end && m_files.size() == 1) m_current = m_files.begin();
    ++added;
  }
  return added;
}

// Only marks the first record with that id; the upload loop and the frame sender notice the flag
// on their next poll.
bool CUploadResTask::CancelFile(uint32_t file_id) {
  std::lock_guard<std::mutex> hold(m_file_lock);
  for (auto& file : m_files) {
    if (file.filetaskid == file_id) {
      StoreFlag(&file.delete_flag, 1);
      return true;
    }
  }
  return false;
}

// The manager gives the limit in seconds, so 30 becomes 30000 ms; zero or a negative value means
// no silence limit.
int CUploadResTask::SilenceLimitMs() const {
  long seconds = m_manager->GetLowSpeedTime();
  return seconds > 0 ? int(seconds * 1000) : 0;
}

// The socket gets the stop flag and silence limit, so a blocked send can also end on a user stop
// or when the peer stays silent.
bool CUploadResTask::MakeSocket() {
  m_socket.sethost(m_server.c_str());
  m_socket.setSendLimits(&m_stop_flag, SilenceLimitMs());
  return m_socket.connect(true);
}

// Copies under the lock and marks every record except the last with has_next = 1, so the done
// callback can walk the array and know where it ends.
std::vector<NConnUploadFileInfo> CUploadResTask::SnapshotRecords() {
  std::lock_guard<std::mutex> hold(m_file_lock);
  std::vector<NConnUploadFileInfo> records(m_files.begin(), m_files.end());
  for (size_t i = 0; i < records.size(); ++i) records[i].has_next = i + 1 < records.size() ? 1 : 0;
  return records;
}

// Files are handled in order on one connection. A file is retried only while its result is kFailed
// and the manager allows another attempt; a refusal, an unopenable file or a cancel ends its
// attempts at once.
void CUploadResTask::ExecuteTask() {
  LogMessage("CUploadResTask::ExecuteTask");
  NConnUploadFileInfo* file = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_file_lock);
    m_current = m_files.begin();
    file = m_current == m_files.end() ? nullptr : &*m_current;
  }
  while (!BeManualStop() && file != nullptr) {
    int result = kFailed;
    for (int attempt = 0; result == kFailed && !BeManualStop() &&
                          !LoadFlag(&file->delete_flag) && m_manager->CanRetry(attempt);
         ++attempt) {
      // End frames for the last file, or for a cancel, close the socket, and silence timeouts
      // close it too, so each attempt reconnects when needed.
      if (!m_socket.connected()) MakeSocket();
      if (m_socket.connected()) result = UploadAFile(file);
    }
    // Any file that is not fully uploaded, cancelled ones included, clears the task's overall
    // success flag.
    if (result != kUploaded) m_ok = 0;
    if (BeManualStop()) {
      LogMessage("CUploadResTask::ExecuteTask: User Cancel  filename=%s resid=%s ", file->path,
                 file->resid);
      m_ok = 0;
      break;
    }
    // A cancelled file is skipped and the next one is tried; a file that failed for any other
    // reason ends the whole task.
    if (result != kUploaded && !LoadFlag(&file->delete_flag)) break;
    std::lock_guard<std::mutex> hold(m_file_lock);
    ++m_current;
    file = m_current == m_files.end() ? nullptr : &*m_current;
  }
  // A task stopped before its first file began has uploaded nothing either.
  if (BeManualStop()) m_ok = 0;
  m_socket.close();
  std::vector<NConnUploadFileInfo> records = SnapshotRecords();
  // Called once, after the socket is closed, with the final records or with null when none were
  // queued.
  if (m_done_proc != nullptr) {
    m_done_proc(m_context, m_userid, m_task_id, m_ok.load(),
                records.empty() ? nullptr : records.data(), m_user, m_name.c_str());
  }
}

// Returns kCancelled or kCannotOpen without calling any callback. Every later exit reports the
// file through m_file_ended, and only the path that reaches the data transfer also reports it
// through m_file_begun.
int CUploadResTask::UploadAFile(NConnUploadFileInfo* file) {
  if (LoadFlag(&file->delete_flag)) return kCancelled;
  std::unique_ptr<FILE, int (*)(FILE*)> source(std::fopen(file->path, "rb"), &std::fclose);
  if (!source) return kCannotOpen;

  std::string reply;
  if (!SendNetCmd_BeginAFile(file, reply)) {
    if (m_file_ended) m_file_ended(m_context, m_userid, m_task_id, 0, file, m_user, m_name.c_str());
    return kFailed;
  }
  char accept[16];
  char resid[80];
  char offset_text[24];
  // The begin reply is "accept,resid,offset", for example a reply whose offset field is 1024
  // resumes the upload at byte 1024.
  GetSplitField(reply.c_str(), ',', 0, accept, sizeof accept);
  GetSplitField(reply.c_str(), ',', 1, resid, sizeof resid);
  GetSplitField(reply.c_str(), ',', 2, offset_text, sizeof offset_text);
  int64_t offset = SafeAtoi64(offset_text);
  if (!IsTrueText(accept)) {
    if (m_file_ended) m_file_ended(m_context, m_userid, m_task_id, 0, file, m_user, m_name.c_str());
    return kRefused;
  }
  // The resume offset must fall within 0..filesize; an offset equal to filesize sends no data and
  // goes straight to the end frame.
  if (offset < 0 || offset > file->filesize) {
    LogMessage("CUploadResTask::UploadAFile bad offset %" PRId64 " filesize=%d filename=%s",
               offset, file->filesize, file->path);
    if (m_file_ended) m_file_ended(m_context, m_userid, m_task_id, 0, file, m_user, m_name.c_str());
    return kFailed;
  }
  // The resid from the server replaces the local one before m_file_begun reports the file.
  SafeStrCopy(file->resid, resid, sizeof file->resid);
  if (m_file_begun) m_file_begun(m_context, m_userid, m_task_id, 1, file, m_user, m_name.c_str());

  int32_t held = SendNetCmd_FileData(file, source.get(), int32_t(offset));
  int64_t size = 0;
  // The size is read again because the file may have changed since AddTask; the transfer counts as
  // complete only when the bytes held, resumed ones included, match this new size.
  if (FileSizeOf(file->path, &size)) file->filesize = int32_t(size);
  bool complete = held == file->filesize;
  bool ended = SendNetCmd_EndAFile(file, complete);
  bool success = complete && ended;
  if (m_file_ended) {
    m_file_ended(m_context, m_userid, m_task_id, success ? 1 : 0, file, m_user, m_name.c_str());
  }
  LogMessage("CUploadResTask::UploadAFile end upload_success=%s, filename=%s sendlen=%d  "
             "filesize=%d  resid=%s filetaskid=%u ",
             BoolStr(success), file->path, held, file->filesize, file->resid, file->filetaskid);
  return success ? kUploaded : kFailed;
}

// Sends seven texts in a fixed order: userid, session key, type, target, file name without
// directory, size and resid. The reply text is returned without its header.
bool CUploadResTask::SendNetCmd_BeginAFile(NConnUploadFileInfo* file, std::string& reply) {
  std::string userid = std::to_string(m_userid);
  std::string target = std::to_string(file->target);
  std::string size = std::to_string(file->filesize);
  char name[sizeof file->path];
  common::GetFileNameFromPath(file->path, name, sizeof name);
  const char* texts[7] = {userid.c_str(), m_session_key.c_str(), file->type, target.c_str(),
                          name, size.c_str(), file->resid};
  // Sized from the texts, so no text can overflow the frame.
  uint32_t list_size = GetStringListSize(texts, 7);
  // The frame length field has 16 bits, so a larger list cannot be sent.
  if (list_size > 0xFFFF) {
    LogMessage("CUploadResTask::SendNetCmd_BeginAFile texts too long: %u", list_size);
    return false;
  }
  std::vector<uint8_t> list(list_size);
  if (WriteStringList(texts, 7, list.data(), list_size) != list_size) return false;
  std::vector<uint8_t> frame(list_size + 4);
  int length = MakeResNetCmdFrame(RESNETCMD_BEGIN, list.data(), int(list_size), frame.data(),
                                  int(frame.size()));
  uint8_t answer[1024];
  int got = SendCmdAndWaitReply(frame.data(), length, answer, sizeof answer, file);
  // Covers both a failure (-1) and a closed or silent connection (0).
  if (got < 4) {
    LogMessage("CUploadResTask::SendNetCmd_BeginAFile no reply, filename=%s", file->path);
    return false;
  }
  // The text is cut at the first NUL or at the received length, whichever comes first.
  reply.assign(reinterpret_cast<const char*>(answer + 4), strnlen(reinterpret_cast<const char*>(answer + 4), size_t(got - 4)));
  return true;
}

// Returns the bytes the server now holds: the resume offset plus what was sent here. For example,
// an offset of 1024 on a 4096-byte file with every frame sent gives 4096. A failed seek returns
// the offset unchanged.
int32_t CUploadResTask::SendNetCmd_FileData(NConnUploadFileInfo* file, FILE* source,
                                            int32_t offset) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kResReadBuffer]);
  if (!buffer) {
    LogMessage("CUploadResTask::SendNetCmd_FileData: no memory for the read buffer");
    return 0;
  }
  file->sent = offset;
  if (std::fseek(source, long(offset), SEEK_SET) != 0) return file->sent;
  std::vector<uint8_t> frame(kResDataChunk + 4);
  size_t filled = 0;
  size_t used = 0;
  // Data frames expect no reply. The loop ends at end of file (fread returns 0), on a stop, on a
  // cancel or on a short send.
  while (!BeManualStop() && !LoadFlag(&file->delete_flag)) {
    if (used == filled) {
      filled = std::fread(buffer.get(), 1, kResReadBuffer, source);
      used = 0;
      if (filled == 0) break;
    }
    // Reads happen in kResReadBuffer blocks, and each block is split into frames of at most
    // kResDataChunk bytes.
    int chunk = int(std::min<size_t>(filled - used, kResDataChunk));
    int length = MakeResNetCmdFrame(RESNETCMD_DATA, buffer.get() + used, chunk, frame.data(),
                                    int(frame.size()));
    int sent = SendCmdAndWaitReply(frame.data(), length, nullptr, 0, file);
    if (sent < length) {
      LogMessage("CUploadResTask::SendNetCmd_FileData Fail: sendlen(%d) < packlen(%d) ", sent,
                 length);
      break;
    }
    used += size_t(chunk);
    file->sent += chunk;
    // m_done counts only bytes sent in this task, across all files, and is reported against
    // m_total, the sum of all queued file sizes.
    m_done += uint32_t(chunk);
    if (m_progress) {
      m_progress(m_context, m_userid, m_task_id, m_total.load(), m_done.load(), file, m_user,
                 m_name.c_str());
    }
  }
  return file->sent;
}

// The end command depends on two things: a complete last file sends END_LAST, a complete earlier
// file sends END_MORE, an incomplete last file sends CANCEL, and an incomplete earlier file sends
// END_MORE_INCOMPLETE.
bool CUploadResTask::SendNetCmd_EndAFile(NConnUploadFileInfo* file, bool complete) {
  bool last;
  {
    std::lock_guard<std::mutex> hold(m_file_lock);
    auto next = m_current;
    ++next;
    last = next == m_files.end();
    // After the server is told the batch ends, AddTask must refuse new files, so this is set under
    // the same lock.
    if (last) m_no_more_files = true;
  }
  uint8_t command = complete ? (last ? RESNETCMD_END_LAST : RESNETCMD_END_MORE)
                             : (last ? RESNETCMD_CANCEL : RESNETCMD_END_MORE_INCOMPLETE);
  uint8_t frame[8];
  int length = MakeResNetCmdFrame(command, nullptr, 0, frame, sizeof frame);
  bool success;
  // CANCEL waits for no reply; success means only that the whole frame was written.
  if (command == RESNETCMD_CANCEL) {
    LogMessage("CUploadResTask::SendNetCmd_EndAFile cmd=RESNETCMD_CANCEL ");
    success = SendCmdAndWaitReply(frame, length, nullptr, 0, file) == length;
  } else {
    uint8_t answer[512];
    int got = SendCmdAndWaitReply(frame, length, answer, sizeof answer, file);
    success = got >= 4;
    if (success) {
      const char* text = reinterpret_cast<const char*>(answer + 4);
      std::string reply(text, strnlen(text, size_t(got - 4)));
      char resid[80];
      char received[24];
      GetSplitField(reply.c_str(), ',', 0, resid, sizeof resid);
      GetSplitField(reply.c_str(), ',', 1, received, sizeof received);
      SafeStrCopy(file->resid, resid, sizeof file->resid);
      // The reply is "resid,received"; a complete file also needs the server's byte count to equal
      // filesize.
      if (complete) success = SafeAtoi64(received) == file->filesize;
    }
  }
  // The last end frame and CANCEL both close the connection, so a later attempt reconnects.
  if (command == RESNETCMD_END_LAST || command == RESNETCMD_CANCEL) m_socket.close();
  return success;
}

// Returns -1 when not connected, when the send is short, when capacity is below 5 or when the task
// is stopped. It returns 0 when the connection closes or goes silent. Otherwise it returns the
// bytes sent when reply is null, or 4 plus the kept payload.
int CUploadResTask::SendCmdAndWaitReply(const uint8_t* frame, int length, uint8_t* reply,
                                        int capacity, const NConnUploadFileInfo* file) {
  if (!m_socket.connected()) {
    LogMessage("CUploadResTask::SendCmdAndWaitReply  has not connected");
    return -1;
  }
  int sent = m_socket.send(frame, length);
  if (sent < length) return -1;
  if (reply == nullptr) return sent;
  // Header first, then the payload length it gives. The wait ends when the
  // connection closes, the task is stopped or the server stays silent for
  // the manager's low-speed time. A payload longer than the buffer is read
  // whole (so the stream stays in step) and cut.
  if (capacity < 5) return -1;
  const int silence_ms = SilenceLimitMs();
  const int step_ms = platform::net::CurrentTimings().send_wake_ms;
  // Returns 1 once count bytes are in, -1 on a stop and 0 when the peer closes or stays silent.
  // Each received chunk restarts the silence timer, and each receive waits at most step_ms.
  auto read_exactly = [this, silence_ms, step_ms](uint8_t* into, int count) -> int {
    int have = 0;
    uint64_t heard_at = platform::TickCount64();
    while (have < count) {
      if (BeManualStop()) return -1;
      int got = m_socket.receive(into + have, count - have, step_ms);
      if (got < 0) return 0;
      if (got > 0) {
        heard_at = platform::TickCount64();
      } else if (silence_ms > 0 && platform::TickCount64() - heard_at > uint64_t(silence_ms)) {
        LogMessage("CUploadResTask::SendCmdAndWaitReply no reply for %d ms", silence_ms);
        m_socket.close();
        return 0;
      }
      have += got;
    }
    return 1;
  };
  int rc = read_exactly(reply, 4);
  if (rc <= 0) return rc;
  int payload = (int(reply[2]) << 8) | reply[3];
  // One byte is kept back for the terminator. With capacity 512 and a payload of 600, 507 bytes
  // are kept, 93 are drained through scratch, reply[511] is set to 0 and the call returns 511.
  int kept = std::min(payload, capacity - 5);
  rc = read_exactly(reply + 4, kept);
  if (rc <= 0) return rc;
  uint8_t scratch[1024];
  for (int rest = payload - kept; rest > 0;) {
    int step = std::min<int>(rest, sizeof scratch);
    rc = read_exactly(scratch, step);
    if (rc <= 0) return rc;
    rest -= step;
  }
  reply[4 + kept] = '\0';
  (void)file;
  return kept + 4;
}

// ---- Manager entry points ----

int32_t CFileTaskManager::AddUploadResTask(int32_t context, const char* server,
                                           const NConnUploadFileInfo* records, int count,
                                           const char* name, void* user, UploadDoneProc done,
                                           UploadFileProc file_begun, UploadFileProc file_ended,
                                           UploadProgressProc progress) {
  // m_current is set to end() before AddTask, so that the first accepted record becomes the
  // current file.
  auto task = std::make_unique<CUploadResTask>();
  task->SetCaller(context, user, name);
  task->m_server = NullToEmpty(server);
  task->m_done_proc = done;
  task->m_file_begun = file_begun;
  task->m_file_ended = file_ended;
  task->m_progress = progress;
  task->m_current = task->m_files.end();
  // The list lock is held across AddTask and StartTask. The task is started as ready only when a
  // user is logged in and at least one file was accepted.
  std::lock_guard<std::mutex> hold(m_list_lock);
  bool ready = m_login_userid != 0 && task->AddTask(records, count) > 0;
  return StartTask(std::move(task), ready);
}

// Callers hold m_list_lock. The class name is checked as well as the id, so a task of another kind
// with the same id is never cast.
CUploadResTask* CFileTaskManager::FindUploadTask(int32_t task_id) {
  for (CFileTaskBase* task : m_tasks) {
    if (task->GetTaskId() == task_id && std::strcmp(task->GetTaskClassName(), "CUploadResTask") == 0)
      return static_cast<CUploadResTask*>(task);
  }
  return nullptr;
}

// Returns false when there is no such task or when no file was accepted, for example after the
// last end frame was chosen.
bool CFileTaskManager::AddUploadFiles(int32_t task_id, const NConnUploadFileInfo* records,
                                      int count) {
  std::lock_guard<std::mutex> hold(m_list_lock);
  CUploadResTask* task = FindUploadTask(task_id);
  return task != nullptr && task->AddTask(records, count) > 0;
}

// Marks the file only; the running upload sees the flag and skips or stops that file.
bool CFileTaskManager::CancelUploadFile(int32_t task_id, uint32_t file_id) {
  std::lock_guard<std::mutex> hold(m_list_lock);
  CUploadResTask* task = FindUploadTask(task_id);
  return task != nullptr && task->CancelFile(file_id);
}

}  // namespace talvo
