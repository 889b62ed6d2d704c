// CUploadResTask: the file task that uploads a list of files to the resource
// file server over one TCP connection.
#include "net_layer/talvo/files/upload_res_task.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/path_utils.h"
#include "common/text_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/string_list.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "platform/clock/clock.h"
#include "platform/files/handles.h"
#include "platform/net/timings.h"

namespace talvo {

namespace {

// The delete_flag of a record is set by CancelFile under m_file_lock but read by the sending
// thread without it, so both sides go through these relaxed atomics.
uint8_t LoadFlag(const uint8_t* flag) { return __atomic_load_n(flag, __ATOMIC_RELAXED); }
void StoreFlag(uint8_t* flag, uint8_t value) { __atomic_store_n(flag, value, __ATOMIC_RELAXED); }

}  // namespace

CUploadResTask::~CUploadResTask() = default;

// Records go in order, and adding stops at the first one that is not a regular file of known size
// or is over INT32_MAX bytes. The records before it stay added. For example, three records whose
// second is missing add one and return 1.
int CUploadResTask::AddTask(const NConnUploadFileInfo* records, int count) {
  platform::MutexLock hold(m_file_lock);
  LogMessage("CUploadResTask::AddTask::filenum:%d", count);
  if (m_no_more_files || BeManualStop() || records == nullptr) return 0;
  int added = 0;
  for (int i = 0; i < count; ++i) {
    int64_t size = 0;
    if (!RegularFileSize(records[i].path, &size)) {
      LogMessage("UploadResTask::AddTask Fail, index=%d, filename=%s", i, records[i].path);
      return added;
    }
    if (size > INT32_MAX) {
      // The record and the frames count a file's bytes in 32 bits.
      LogMessage("UploadResTask::AddTask Fail, index=%d, file too large (%" PRId64 "): %s", i,
                 size, records[i].path);
      return added;
    }
    // The copy's texts are cut to their fixed buffers and its counters are reset. Whatever the
    // caller left in filesize, sent, delete_flag or has_next is never used.
    NConnUploadFileInfo copy = records[i];
    copy.path[sizeof copy.path - 1] = '\0';
    copy.resid[sizeof copy.resid - 1] = '\0';
    copy.type[sizeof copy.type - 1] = '\0';
    copy.extra[sizeof copy.extra - 1] = '\0';
    copy.filesize = int32_t(size);
    copy.sent = 0;
    copy.delete_flag = 0;
    copy.has_next = 0;
    // A record without a type takes the prefix of its resid as its type.
    if (copy.type[0] == '\0' && copy.resid[0] != '\0')
      SafeStrCopy(copy.type, GetResTypePrefix(copy.resid), sizeof copy.type);
    // m_total sums the sizes of every added file and is the total that the progress callback
    // reports.
    m_total += uint32_t(size);
    // m_current only moves onto the new record when the list was empty. push_back keeps other
    // iterators valid, so an m_current already on a record stays there. ExecuteTask resets
    // m_current to begin() when it starts.
    bool at_end = m_current == m_files.end();
    m_files.push_back(copy);
    if (at_end && m_files.size() == 1) m_current = m_files.begin();
    ++added;
  }
  return added;
}

// This only marks the first record with that id. The sending loop sees the mark between chunks,
// ends that file and goes on to the next. An unknown id returns false.
bool CUploadResTask::CancelFile(uint32_t file_id) {
  platform::MutexLock hold(m_file_lock);
  for (auto& file : m_files) {
    if (file.filetaskid == file_id) {
      StoreFlag(&file.delete_flag, 1);
      return true;
    }
  }
  return false;
}

// GetLowSpeedTime is in seconds, so 30 gives 30000 ms. Zero or a negative value gives 0, which
// means no limit.
int CUploadResTask::SilenceLimitMs() const {
  long seconds = m_manager->GetLowSpeedTime();
  return seconds > 0 ? int(seconds * 1000) : 0;
}

bool CUploadResTask::MakeSocket() {
  m_socket.sethost(m_server.c_str());
  m_socket.setSendLimits(&m_stop_flag, SilenceLimitMs());
  return m_socket.connect(true);
}

// The records are copied under the lock, so AddTask cannot change them while the callback reads
// them. has_next is 1 on all but the last, so three records give 1, 1, 0. The array lives only as
// long as this vector.
std::vector<NConnUploadFileInfo> CUploadResTask::SnapshotRecords() {
  platform::MutexLock hold(m_file_lock);
  std::vector<NConnUploadFileInfo> records(m_files.begin(), m_files.end());
  for (size_t i = 0; i < records.size(); ++i) records[i].has_next = i + 1 < records.size() ? 1 : 0;
  return records;
}

void CUploadResTask::ExecuteTask() {
  LogMessage("CUploadResTask::ExecuteTask");
  NConnUploadFileInfo* file = nullptr;
  {
    platform::MutexLock hold(m_file_lock);
    m_current = m_files.begin();
    file = m_current == m_files.end() ? nullptr : &*m_current;
  }
  while (!BeManualStop() && file != nullptr) {
    int result = kFailed;
    // Only kFailed is retried. A refusal, a file that cannot be opened or a cancellation ends the
    // attempts at once, and a failed connect uses up an attempt.
    for (int attempt = 0; result == kFailed && !BeManualStop() &&
                          !LoadFlag(&file->delete_flag) && m_manager->CanRetry(attempt);
         ++attempt) {
      if (!m_socket.connected()) MakeSocket();
      if (m_socket.connected()) result = UploadAFile(file);
    }
    // Any file that was not uploaded, cancelled ones included, clears m_ok for the whole task.
    if (result != kUploaded) m_ok = 0;
    if (BeManualStop()) {
      LogMessage("CUploadResTask::ExecuteTask: User Cancel  filename=%s resid=%s ", file->path,
                 file->resid);
      m_ok = 0;
      break;
    }
    // A file that failed for any reason other than cancellation ends the run, and the files after
    // it are not sent. A cancelled file is skipped and the run goes on.
    if (result != kUploaded && !LoadFlag(&file->delete_flag)) break;
    // The iterator is advanced under the lock, so files appended by AddTask are seen here.
    // Reaching the end sets m_no_more_files before the lock is released, so no file can slip in
    // unsent.
    platform::MutexLock hold(m_file_lock);
    ++m_current;
    file = m_current == m_files.end() ? nullptr : &*m_current;
    if (file == nullptr) m_no_more_files = true;
  }
  {
    // However the loop ended, a file added from now on would never be sent:
    // refuse it, so the caller starts another task.
    platform::MutexLock hold(m_file_lock);
    m_no_more_files = true;
  }
  // A task stopped before its first file began has uploaded nothing either.
  if (BeManualStop()) m_ok = 0;
  // The connection is closed before the done callback is called. A task with no records passes a
  // null array.
  m_socket.close();
  std::vector<NConnUploadFileInfo> records = SnapshotRecords();
  if (m_done_proc != nullptr) {
    m_done_proc(m_context, m_userid, m_task_id, m_ok.load(),
                records.empty() ? nullptr : records.data(), m_user, m_name.c_str());
  }
}

// Sends begin, data from the server's offset, then end, and reports the file's begin and end
// through the per-file callbacks. A cancelled record or a file that cannot be opened returns
// without touching the connection or the callbacks.
int CUploadResTask::UploadAFile(NConnUploadFileInfo* file) {
  if (LoadFlag(&file->delete_flag)) return kCancelled;
  platform::UniqueFile source = platform::OpenFile(file->path, "rb");
  if (!source) return kCannotOpen;

  std::string reply;
  if (!SendNetCmd_BeginAFile(file, reply)) {
    if (m_file_ended) m_file_ended(m_context, m_userid, m_task_id, 0, file, m_user, m_name.c_str());
    return kFailed;
  }
  const ResBeginReply begun = ReadResBeginReply(reply.c_str());
  const int64_t offset = begun.offset;
  if (!begun.accepted) {
    if (m_file_ended) m_file_ended(m_context, m_userid, m_task_id, 0, file, m_user, m_name.c_str());
    return kRefused;
  }
  // The server's resume offset must lie within the file. For example, 0 to 5000 is valid for a
  // 5000-byte file.
  if (offset < 0 || offset > file->filesize) {
    LogMessage("CUploadResTask::UploadAFile bad offset %" PRId64 " filesize=%d filename=%s",
               offset, file->filesize, file->path);
    if (m_file_ended) m_file_ended(m_context, m_userid, m_task_id, 0, file, m_user, m_name.c_str());
    return kFailed;
  }
  // The resid that the server returns replaces the record's resid, so a retry's begin sends it
  // back.
  SafeStrCopy(file->resid, begun.resid.c_str(), sizeof file->resid);
  if (m_file_begun) m_file_begun(m_context, m_userid, m_task_id, 1, file, m_user, m_name.c_str());

  // held counts from the offset. Resuming at 1000 of a 5000-byte file and sending 4000 more gives
  // 5000.
  int32_t held = SendNetCmd_FileData(file, source.get(), int32_t(offset));
  int64_t size = 0;
  // The size is read again after sending, so complete compares against the file as it is now. If
  // that read fails, the old size stays.
  if (RegularFileSize(file->path, &size)) file->filesize = int32_t(size);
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

bool CUploadResTask::SendNetCmd_BeginAFile(NConnUploadFileInfo* file, std::string& reply) {
  std::string userid = std::to_string(m_userid);
  std::string target = std::to_string(file->target);
  std::string size = std::to_string(file->filesize);
  char name[sizeof file->path];
  // Only the file-name part of the path is sent.
  common::GetFileNameFromPath(file->path, name, sizeof name);
  // The seven texts go as one string list in this order: user id, session key, type, target, name,
  // size and resid.
  const char* texts[7] = {userid.c_str(), m_session_key.c_str(), file->type, target.c_str(),
                          name, size.c_str(), file->resid};
  // Sized from the texts, so no text can overflow the frame.
  uint32_t list_size = GetStringListSize(texts, 7);
  // The frame's payload length is a 16-bit field.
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
  // A result under 4 means no reply head arrived: -1 means not sent or stopped, and 0 means the
  // connection failed or went silent.
  if (got < 4) {
    LogMessage("CUploadResTask::SendNetCmd_BeginAFile no reply, filename=%s", file->path);
    return false;
  }
  // The reply text runs from after the 4-byte head to its first zero, or to the end of the bytes
  // kept.
  reply.assign(reinterpret_cast<const char*>(answer + 4), strnlen(reinterpret_cast<const char*>(answer + 4), size_t(got - 4)));
  return true;
}

// The file is read in blocks of kResReadBuffer bytes, and each block is sent as DATA frames of up
// to kResDataChunk bytes with no reply awaited. The result is the byte position reached, which
// starts at the offset.
int32_t CUploadResTask::SendNetCmd_FileData(NConnUploadFileInfo* file, FILE* source,
                                            int32_t offset) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kResReadBuffer]);
  if (!buffer) {
    LogMessage("CUploadResTask::SendNetCmd_FileData: no memory for the read buffer");
    return 0;
  }
  file->sent = offset;
  // A failed seek returns the offset itself. With an offset equal to the size, the first read gets
  // 0, and the file still counts as complete.
  if (std::fseek(source, long(offset), SEEK_SET) != 0) return file->sent;
  // Room for the largest chunk plus the head. 63484 + 4 stays under the 65535-byte payload limit.
  std::vector<uint8_t> frame(kResDataChunk + 4);
  size_t filled = 0;
  size_t used = 0;
  // A stop or a cancellation ends the loop early, and the result is the position reached so far.
  while (!BeManualStop() && !LoadFlag(&file->delete_flag)) {
    if (used == filled) {
      filled = std::fread(buffer.get(), 1, kResReadBuffer, source);
      used = 0;
      if (filled == 0) break;
    }
    // For example, a 100000-byte block goes out as 63484 bytes and then 36516.
    int chunk = int(std::min<size_t>(filled - used, kResDataChunk));
    int length = MakeResNetCmdFrame(RESNETCMD_DATA, buffer.get() + used, chunk, frame.data(),
                                    int(frame.size()));
    int sent = SendCmdAndWaitReply(frame.data(), length, nullptr, 0, file);
    // A chunk that was not sent whole is not counted, so file->sent stays at the end of the last
    // whole chunk.
    if (sent < length) {
      LogMessage("CUploadResTask::SendNetCmd_FileData Fail: sendlen(%d) < packlen(%d) ", sent,
                 length);
      break;
    }
    used += size_t(chunk);
    file->sent += chunk;
    m_done += uint32_t(chunk);
    if (m_progress) {
      m_progress(m_context, m_userid, m_task_id, m_total.load(), m_done.load(), file, m_user,
                 m_name.c_str());
    }
  }
  return file->sent;
}

bool CUploadResTask::SendNetCmd_EndAFile(NConnUploadFileInfo* file, bool complete) {
  bool last;
  {
    platform::MutexLock hold(m_file_lock);
    // Whether this is the last file is judged from m_current under the lock. Once it is,
    // m_no_more_files refuses later files, because the server is about to be told that nothing
    // follows.
    auto next = m_current;
    ++next;
    last = next == m_files.end();
    if (last) m_no_more_files = true;
  }
  // Complete and last gives 3, complete with more to come gives 5, incomplete with more gives 6,
  // and incomplete and last gives 99.
  uint8_t command = complete ? (last ? RESNETCMD_END_LAST : RESNETCMD_END_MORE)
                             : (last ? RESNETCMD_CANCEL : RESNETCMD_END_MORE_INCOMPLETE);
  uint8_t frame[8];
  int length = MakeResNetCmdFrame(command, nullptr, 0, frame, sizeof frame);
  bool success;
  // No reply is awaited for a cancel, so success only means the frame went out whole.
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
      const ResEndReply ended = ReadResEndReply(reply.c_str());
      SafeStrCopy(file->resid, ended.resid.c_str(), sizeof file->resid);
      // A complete file also needs the server's received count to equal the file size. For an
      // incomplete file any reply head counts, but UploadAFile then fails the file anyway.
      if (complete) success = ended.received == file->filesize;
    }
  }
  // After the last end or a cancel the connection is closed, and the next attempt or file
  // reconnects through MakeSocket.
  if (command == RESNETCMD_END_LAST || command == RESNETCMD_CANCEL) m_socket.close();
  return success;
}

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
  // Returns 1 once count bytes are in, -1 when the task is stopped, and 0 on a receive error or
  // after silence_ms with no bytes, closing the socket. Every received byte restarts the silence
  // clock.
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
  // The payload length is big-endian in head bytes 2 and 3, so 01 00 gives 256.
  int payload = (int(reply[2]) << 8) | reply[3];
  // One byte is kept back for the terminator. A 1024-byte buffer keeps at most 1019 payload bytes,
  // and the rest is drained below so that the next read starts at a frame head.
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
  // The result is the head plus the bytes kept, not the full payload the server sent.
  return kept + 4;
}

}  // namespace talvo
