// The upload task: its thread, and its work (files, file-server exchange, events).
#include "wirra/fileupload/file_uploader.h"

#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "common/path_utils.h"
#include "common/process_utils.h"
#include "wirra/fileupload/file_server_messages.h"
#include "wirra/utils/cipher.h"
#include "wirra/utils/net_packet.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

// A server that names another server may be followed this many times for
// one file; a longer chain is a broken exchange.
constexpr int kMaxServerShifts = 2;

// This keeps a prefix of the whole path, folder included, bounded by kUploadInfoNameBytes.
std::string CutName(const std::string& path) {
  return path.substr(0, std::min(path.size(), kUploadInfoNameBytes));
}

// The file name without its folder, as the server is told.
std::string FileNameOf(const std::string& path) {
  // The buffer is one byte longer than the path, so any name taken from it still fits with its
  // terminator. Resizing to strlen drops the unused zeros: for "a/b.txt" the buffer holds 8 bytes
  // and the name ends with 5.
  std::string name(path.size() + 1, '\0');
  common::GetFileNameFromPath(path.c_str(), name.data(), name.size());
  name.resize(std::strlen(name.c_str()));
  return name;
}

// FileData packets a read block makes.
constexpr size_t kUploadPacketsPerBlock =
    (kUploadReadBlockBytes + kFileDataPacketBytes - 1) / kFileDataPacketBytes;

// The packets of one read block as send parts, a header and its piece each:
// part 2k is packet k's header, part 2k + 1 its bytes. Gathered by the
// socket, the pieces are sent from the block where they were read.
struct BlockParts {
  // The headers live in the block itself, so the header parts point at memory that stays valid
  // until the block is sent.
  uint8_t headers[kUploadPacketsPerBlock][kNetPacketHeaderSize];
  iovec parts[2 * kUploadPacketsPerBlock];
  size_t count = 0;  // parts in use
  size_t next = 0;   // the first part the socket has not wholly taken

  // Each packet is two parts, so packet k counts as sent once part 2k + 1 is taken. For example,
  // next = 5 means two packets are whole and the third's header is out.
  size_t packets_sent() const { return next / 2; }
  // The socket took n bytes from part next on.
  void Advance(size_t n) {
    // A part taken in part has its base and length moved on, so the next send starts at its first
    // unsent byte. For example, with lengths 16 and 65516, n = 100 finishes part 0 and leaves part
    // 1 at base + 84 with 65432 bytes. n must not exceed the bytes left in the block.
    while (n > 0) {
      iovec& part = parts[next];
      const size_t used = std::min(n, part.iov_len);
      part.iov_base = static_cast<uint8_t*>(part.iov_base) + used;
      part.iov_len -= used;
      n -= used;
      if (part.iov_len == 0) ++next;
    }
  }
};

// The blocks of the next bytes of a file, each read on a thread of its own
// while the one before it is sent, so that the disk and the socket work at
// once. Two buffers: the one handed out, and the next, being read. Bytes
// that fit one block are read on the caller's thread. The file is the
// reader's until the reader is destroyed, which stops and joins its thread.
class BlockReader {
 public:
  // The buffer size is the smaller of a block and the bytes wanted. When everything fits one
  // block, there is a single buffer and no thread.
  BlockReader(common::LocalFile& file, int64_t bytes) : file_(file), left_(bytes) {
    const size_t size = size_t(std::min<int64_t>(int64_t(kUploadReadBlockBytes), bytes));
    buffers_[0] = std::make_unique_for_overwrite<uint8_t[]>(size);
    if (bytes <= int64_t(kUploadReadBlockBytes)) return;
    buffers_[1] = std::make_unique_for_overwrite<uint8_t[]>(size);
    // When no thread can be made, Next reads each block on the caller's thread.
    thread_.Start("upload_read", [this](std::stop_token) { ReadAll(); });
  }
  // stop_ is set under the lock and waiters are woken, so ReadAll leaves its wait. The join
  // happens before any member goes, and before the caller may use the file again.
  ~BlockReader() {
    {
      platform::MutexLock hold(lock_);
      stop_ = true;
    }
    changed_.NotifyAll();
    thread_.Join();
  }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next block, valid until the next call; its size is 0 when the file
  // ended early or could not be read.
  std::pair<const uint8_t*, size_t> Next() {
    // Without a thread, each call reads the next block into buffer 0. The block returned before is
    // overwritten.
    if (!thread_.Joinable()) {
      const size_t got = ReadBlock(buffers_[0].get());
      return {buffers_[0].get(), got};
    }
    platform::MutexLock hold(lock_);
    // filled_ counts blocks read and not given back, at most two. Releasing the previous block
    // lets ReadAll refill its slot.
    if (taken_ > 0) {
      --filled_;  // the block handed out last is free again
      changed_.NotifyAll();
    }
    while (filled_ == 0) changed_.Wait(lock_);
    // Slots alternate as in ReadAll (block k in slot k % 2), so blocks come out in file order. For
    // example, the first call returns slot 0; the second frees slot 0 and returns slot 1.
    const size_t slot = taken_++ % 2;
    return {buffers_[slot].get(), sizes_[slot]};
  }

 private:
  size_t ReadBlock(uint8_t* into) {
    const size_t want = size_t(std::min<int64_t>(int64_t(kUploadReadBlockBytes), left_));
    const size_t got = want == 0 ? 0 : file_.Read(into, want);
    left_ -= int64_t(got);
    return got;
  }
  void ReadAll() {
    for (size_t block = 0;; ++block) {
      {
        platform::MutexLock hold(lock_);
        while (!stop_ && filled_ == 2) changed_.Wait(lock_);
        if (stop_) return;
      }
      const size_t slot = block % 2;
      // The read runs outside the lock, so Next can hand out the other slot meanwhile. left_ is
      // touched only by this thread once it runs.
      const size_t got = ReadBlock(buffers_[slot].get());
      platform::MutexLock hold(lock_);
      sizes_[slot] = got;
      ++filled_;
      changed_.NotifyAll();
      // A zero-size block is still published so that Next returns it instead of waiting forever.
      if (got == 0) return;  // the end, or a failed read: nothing follows
    }
  }

  common::LocalFile& file_;
  int64_t left_;  // the reader's
  std::unique_ptr<uint8_t[]> buffers_[2];
  platform::Mutex lock_;
  platform::CondVar changed_;
  size_t sizes_[2] GUARDED_BY(lock_) = {0, 0};
  size_t filled_ GUARDED_BY(lock_) = 0;  // blocks read and not given back
  size_t taken_ GUARDED_BY(lock_) = 0;   // blocks handed out
  bool stop_ GUARDED_BY(lock_) = false;
  platform::OwnedThread thread_;  // last: joined before the state above goes
};

}  // namespace

// The non-error states map to empty text. This text goes into the end_file and all_finish events.
const char* UploadErrorText(int32_t code) {
  switch (code) {
    case UploadFileResult_Waiting:
    case UploadFileResult_Uploading:
    case UploadFileResult_Ok:
    case UploadFileResult_ShiftServer:
      return "";
    case UploadFileResult_NetErr:
      return "net error";
    case UploadFileResult_ServerRefuse:
      return "server refuse";
    case RESULT_SPACE_FULL:
      return "space is not enough";
    case UploadFileResult_Canceled:
      return "canceled";
    case UploadFileResult_FileErr:
      return "file error";
    case UploadFileResult_TokenErr:
      return "token error";
    default:
      return "unkown";
  }
}

// ---- ServerConnection ----

FileUploader::ServerConnection::ServerConnection(int64_t userid_in, std::string token_in,
                                                 std::string address_in)
    : userid(userid_in), token(std::move(token_in)), address(std::move(address_in)) {
  set_timeout(kFileServerTimeoutSeconds);
}

bool FileUploader::ServerConnection::login() {
  // The userid goes as decimal text. Any result other than kLoginOk is logged with the token
  // masked and gives false.
  const int32_t result =
      ClientLogin::login(address, std::to_string(userid), token, 1, 0, "", "", "", "");
  if (result == kLoginOk) return true;
  WLOG(ERROR) << "FileUploader::ServerConnection::login fail ,  userid=" << userid
              << " token=" << MaskSecret(token) << " re=" << result;
  return false;
}

// ---- Task ----

int32_t FileUploader::NextTaskId() {
  // One counter serves every uploader. Ids start at 100000000 and rise by one per task, and
  // fetch_add keeps ids distinct when tasks are made at once.
  static std::atomic<int32_t> next{100000000};
  return next.fetch_add(1);
}

FileUploader::FileUploader(std::shared_ptr<std::atomic<int>> running, int64_t userid,
                           std::string token, std::string server_address, std::string userdata,
                           int32_t user_value, const std::vector<UploadFileParam>& params,
                           UploadEvents events)
    : taskid_(NextTaskId()),
      running_(std::move(running)),
      userid_(userid),
      token_(std::move(token)),
      server_address_(std::move(server_address)),
      userdata_(std::move(userdata)),
      user_value_(user_value),
      events_(std::move(events)) {
  WLOG(TRACE) << "FileUploader::FileUploader  m_taskid=" << taskid_
              << "  muti file count=" << params.size();
  // A task with no files, or with a file that cannot be opened, carries FileErr, so StartUpload
  // refuses it. Files after the first unopenable one are not added.
  if (params.empty()) {
    SetError(UploadFileResult_FileErr, "filenum must big than zero");
    return;
  }
  for (const UploadFileParam& param : params) {
    if (!AddFile(param)) {
      SetError(UploadFileResult_FileErr, "can not open file: ", param.filename);
      break;
    }
  }
}

void FileUploader::CutUntilEnded() {
  // A login that starts after a cut clears its cancel flag.
  platform::MutexLock hold(ended_lock_);
  // The lock is dropped around the cut because CutConnections takes connections_lock_. The wait
  // ends early on UploadThread's notify, and otherwise the loop cuts again every 50 ms until
  // ended_ is set.
  while (!ended_) {
    hold.Unlock();
    CutConnections();
    hold.Lock();
    if (!ended_) ended_cv_.WaitFor(ended_lock_, std::chrono::milliseconds(50));
  }
}

bool FileUploader::ended() {
  platform::MutexLock hold(ended_lock_);
  return ended_;
}

void FileUploader::Stop() {
  // stopping_ is set before the cut, so AddConnection refuses every connection from now on and the
  // loops stop at their next check.
  stopping_.store(true);
  CutConnections();
}

bool FileUploader::AddFile(const UploadFileParam& param) {
  common::LocalFile file;
  // The file is opened here only to learn its size. UploadAFile reopens it and fails the file if
  // the size has changed since.
  if (!file.Open(param.filename.c_str(), common::LocalFile::kRead)) {
    WLOG(ERROR) << "FileUploader::AddFile return false, can not open file: " << param.filename;
    return false;
  }
  auto record = std::make_unique<UploadFile>();
  record->restype = param.restype;
  record->belongtype = param.belongtype;
  record->belongto = param.belongto;
  record->filename = param.filename;
  record->taskid = taskid_;
  // A negative size from Size() is recorded as 0.
  record->filesize = std::max<int64_t>(file.Size(), 0);
  file.Close();
  files_.push_back(std::move(record));
  return true;
}

void FileUploader::SetError(int32_t code, const std::string& description,
                            const std::string& description2) {
  platform::MutexLock hold(error_lock_);
  // Only the first error stands. Once the code is above UploadFileResult_Ok, later errors are only
  // logged.
  if (err_code_.load() <= UploadFileResult_Ok) {
    err_code_.store(code);
    err_description_ = description + description2;
    WLOG(TRACE) << "FileUploader::SetError, taskid=" << taskid_ << " err_code=" << code
                << " description=" << err_description_;
  } else {
    WLOG(TRACE) << "FileUploader::SetError when has error, taskid=" << taskid_
                << " err_code=" << code << " description=" << description << description2;
  }
}

std::string FileUploader::m_err_description() const {
  platform::MutexLock hold(error_lock_);
  return err_description_;
}

bool FileUploader::StartUpload(platform::OwnedThread& thread) {
  if (has_error()) {
    WLOG(ERROR) << "FileUploader::StartUpload return false, because is_err  taskid=" << taskid_;
    return false;
  }
  // The count covers the thread from before it exists and is taken back if the start fails.
  // UploadThread takes it back when the work ends.
  ++*running_;
  // The body holds the work: the task may go before its thread ends.
  if (thread.Start("fileupload", [work = shared_from_this()](std::stop_token) {
        work->UploadThread();
      })) {
    return true;
  }
  --*running_;
  return false;
}

bool FileUploader::CancelUpload(const std::string& filename) {
  const bool all = filename.empty();
  WLOG(TRACE) << "FileUploader::CancelUpload taskid=" << taskid_ << " filename=" << filename
              << " stop_all=" << (all ? 1 : 0);
  bool found = false;
  // An empty name cancels every file; otherwise only the first file with exactly that path is
  // canceled. This only sets flags: FindNextFile and SendCmd_EndFile's more-files check skip
  // canceled files, and a file being sent is not cut here.
  for (auto& file : files_) {
    if (!all && file->filename != filename) continue;
    found = true;
    file->canceled.store(true);
    file->state.store(UploadFileResult_Canceled);
    if (!all) break;
  }
  if (!found) {
    WLOG(ERROR) << "FileUploader::CancelUpload taskid=" << taskid_ << " filename=" << filename
                << " but not find the file";
    return false;
  }
  return true;
}

bool FileUploader::AddConnection(ServerConnection* connection) {
  platform::MutexLock hold(connections_lock_);
  // The check and the push share CutConnections' lock with the list. A connection is therefore
  // either refused after Stop or still in the list when Stop's cut runs.
  if (stopping()) return false;
  connections_.push_back(connection);
  return true;
}

void FileUploader::RemoveConnection(ServerConnection* connection) {
  platform::MutexLock hold(connections_lock_);
  std::erase(connections_, connection);
}

void FileUploader::CutConnections() {
  platform::MutexLock hold(connections_lock_);
  for (ServerConnection* connection : connections_) {
    // This runs on the stopping thread while the upload thread may be inside a login or send on
    // the same connection.
    connection->Cancel();
    connection->Interrupt();
  }
}

// ---- Thread ----

void FileUploader::UploadThread() {
  WLOG(TRACE) << "UploadThread start, taskid=" << taskid_;
  // A false return means DoUpload ended by an exception; the task is still marked ended below.
  if (!common::RunWithCrashDump("fileupload", [this] { DoUpload(); })) {
    WLOG(ERROR) << "UploadThread exception occur, taskid=" << taskid_;
  }
  WLOG(TRACE) << "UploadThread end, taskid=" << taskid_;
  finished_.store(true);  // also after an exception
  // ended_ is set and the running count is taken back under ended_lock_, and the notify wakes
  // CutUntilEnded.
  platform::MutexLock hold(ended_lock_);
  ended_ = true;
  --*running_;
  ended_cv_.NotifyAll();
}

// This returns the first file, in the task's order, that is neither canceled nor done; once
// stopping, it returns none.
UploadFile* FileUploader::FindNextFile() {
  if (stopping()) return nullptr;
  for (auto& file : files_) {
    if (!file->canceled.load() && !file->done) return file.get();
  }
  return nullptr;
}

void FileUploader::DoUpload() {
  // info_ starts from the first file, so a task that fails before sending still reports a name and
  // size in all_finish.
  FillFileInfo(*files_.front());
  if (!has_error() && !stopping()) {
    // The connection lives on this thread's stack. It is registered so that Stop can cut it, and
    // removed before it goes out of scope.
    ServerConnection connection(userid_, token_, server_address_);
    if (AddConnection(&connection)) {
      if (!connection.login()) {
        SetError(UploadFileResult_NetErr, "login fail");
      } else {
        while (!has_error() && !stopping()) {
          UploadFile* file = FindNextFile();
          if (file == nullptr) break;
          if (UploadAFile(*file, connection, 0) != UploadFileResult_Ok) {
            SetError(UploadFileResult_NetErr, "uploadfile fail");  // the first error stands
            break;
          }
        }
      }
      connection.close();
      RemoveConnection(&connection);
    }
  }
  local_file_.Close();

  // The task is complete only if every file's state is Ok. A file never reached gets its end_file
  // here, with ok false.
  complete_upload_ = true;
  for (auto& file : files_) {
    if (file->state.load() != UploadFileResult_Ok) complete_upload_ = false;
    if (!file->reported) ReportEndFile(*file, false, InfoOf(*file));
  }
  WLOG(TRACE) << "FileUploader::DoUpload finish  , taskid=" << taskid_
              << " m_complete_upload=" << complete_upload_ << " is_err=" << has_error();
  // Over for the manager: a cancel now finds nothing to stop.
  finished_.store(true);
  if (events_.all_finish) {
    std::vector<UploadFileInfo> infos;
    // A one-file task reports info_, which carries the fileid and progress of the last attempt. A
    // task with more files reports each file's record.
    if (files_.size() == 1) {
      infos.push_back(info_);
    } else {
      for (const auto& file : files_) infos.push_back(InfoOf(*file));
    }
    events_.all_finish(taskid_, complete_upload_, UploadErrorText(m_err_code()), user_value_,
                       userdata_, infos);
  }
}

void FileUploader::FillFileInfo(const UploadFile& file) {
  info_ = UploadFileInfo();
  info_.name = CutName(file.filename);
  info_.taskid = taskid_;
  info_.filesize = file.filesize;
}

UploadFileInfo FileUploader::InfoOf(const UploadFile& file) const {
  UploadFileInfo info;
  info.name = CutName(file.filename);
  info.taskid = taskid_;
  info.fileid = file.fileid;
  info.filesize = file.filesize;
  info.uploaded = file.uploadsize;
  return info;
}

// reported keeps the final sweep in DoUpload from sending a second end_file for a file that
// UploadAFile already reported.
void FileUploader::ReportEndFile(UploadFile& file, bool ok, const UploadFileInfo& info) {
  file.reported = true;
  if (events_.end_file) {
    // The error text is the task's first error, which may belong to an earlier file.
    events_.end_file(taskid_, ok, UploadErrorText(m_err_code()), user_value_, userdata_, info);
  }
}

int32_t FileUploader::UploadAFile(UploadFile& file, ServerConnection& connection, int depth) {
  // begin_file fires before any check, so each attempted file gets a begin and then an end.
  file.state.store(UploadFileResult_Uploading);
  FillFileInfo(file);
  if (events_.begin_file) events_.begin_file(taskid_, 1, "", user_value_, userdata_, info_);

  int32_t result = UploadFileResult_Ok;
  if (connection.login_status() != kLoginStatusLoggedIn) {
    WLOG(ERROR) << "FileUploader::UploadAFile  !svr_conn.logined() == false, taskid=" << taskid_;
    result = UploadFileResult_NetErr;
  } else {
    // local_file_ is reopened for each file. SendCmd_BeginFile seeks this handle and
    // SendCmd_FileData reads from it.
    local_file_.Close();
    if (!local_file_.Open(file.filename.c_str(), common::LocalFile::kRead)) {
      WLOG(ERROR) << "FileUploader::UploadAFile  can not openfile, taskid=" << taskid_
                  << " file=" << file.filename;
      result = UploadFileResult_FileErr;
    } else if (local_file_.Size() != file.filesize) {
      // What would be sent no longer matches the size the task was made with.
      WLOG(ERROR) << "FileUploader::UploadAFile  file size changed, taskid=" << taskid_
                  << " file=" << file.filename << " size=" << file.filesize;
      result = UploadFileResult_FileErr;
    } else {
      ShiftRecord shift;
      result = SendCmd_BeginFile(file, connection, shift);
      // Shifts are followed at depths 0 and 1. A shift named at depth 2, the third in a chain,
      // ends the file with NetErr.
      if (result == UploadFileResult_ShiftServer) {
        if (depth >= kMaxServerShifts) {
          WLOG(ERROR) << "FileUploader::UploadAFile  too many server shifts, taskid=" << taskid_;
          result = UploadFileResult_NetErr;
        } else {
          ServerConnection other(userid_, token_, shift.server_addr);
          const bool added = AddConnection(&other);
          // When the other server logs in, the nested call repeats BeginFile there and its result
          // is returned unchanged, with no report of its own here.
          if (added && other.login()) {
            result = UploadAFile(file, other, depth + 1);  // reports the file itself
            other.close();
            RemoveConnection(&other);
            return result;
          }
          other.close();
          if (added) RemoveConnection(&other);
          // The whole file goes to this server, from its start.
          result = UploadFileResult_Ok;
        }
      }
      if (result == UploadFileResult_Ok) {
        result = SendCmd_FileData(file, connection);
        if (result == UploadFileResult_Ok) {
          // This reports progress before EndFile. For an "exist" file it is the only work event,
          // since no data was sent.
          if (events_.work) {
            events_.work(taskid_, info_.filesize, info_.uploaded, user_value_, userdata_,
                         info_.name);
          }
          result = SendCmd_EndFile(file, connection);
          local_file_.Close();
        } else {
          WLOG(ERROR) << "FileUploader::UploadAFile  SendCmd_FileData fail, taskid=" << taskid_
                      << " ret=" << result;
        }
      } else {
        WLOG(ERROR) << "FileUploader::UploadAFile  SendCmd_BeginFile fail, taskid=" << taskid_
                    << " ret=" << result;
      }
    }
  }
  // The state takes the result even for a file that CancelUpload marked as canceled meanwhile.
  file.state.store(result);
  if (result != UploadFileResult_Ok) SetError(result, "uploadafile fail");
  ReportEndFile(file, result == UploadFileResult_Ok, info_);
  return result;
}

int32_t FileUploader::SendCmd_BeginFile(UploadFile& file, ServerConnection& connection,
                                        ShiftRecord& shift) {
  if (connection.login_status() != kLoginStatusLoggedIn) {
    WLOG(ERROR) << "FileUploader::SendCmd_BeginFile fail with UploadFileResult_NetErr   taskid="
                << taskid_;
    return UploadFileResult_NetErr;
  }
  std::string crc, md5;
  // Both digests are computed from the file by its path; if either comes back empty, the file
  // fails with FileErr.
  FileUploadDigests(file.filename, crc, md5);
  if (crc.empty() || md5.empty()) {
    WLOG(ERROR) << "FileUploader::SendCmd_BeginFile fail, can not get file_crc32 or file_md5,"
                << "   taskid=" << taskid_ << "  crc=" << crc << " file_md5=" << md5;
    return UploadFileResult_FileErr;
  }
  file.crc32 = crc;
  file.md5 = md5;

  BeginFileRequest request;
  request.restype = file.restype;
  request.belongtype = file.belongtype;
  request.belongto = file.belongto;
  request.file_name = FileNameOf(file.filename);
  request.filesize = file.filesize;
  request.md5 = md5;
  request.crc32 = crc;
  std::string plain;
  if (!connection.SendCmdAndReadReply(kCmdBeginFile, BuildBeginFileBody(request), plain)) {
    WLOG(ERROR) << "FileUploader::SendCmd_BeginFile fail SendCmdAndReadReply fail   taskid="
                << taskid_;
    return UploadFileResult_NetErr;
  }
  const BeginFileReply reply = ReadBeginFileReply(plain);
  WLOG(TRACE) << "FileUploader::SendCmd_BeginFile taskid=" << taskid_ << " result=" << reply.result
              << " fileid=" << reply.fileid << " resume_offset=" << reply.resume_offset
              << " server_addr=" << reply.server_addr;
  // The shift test compares the reply's address list with this connection's hosts.
  const BeginFileStep step = DecideBeginFile(reply, file.filesize, connection.hosts());
  switch (step.kind) {
    case BeginFileStep::kShiftServer:
      file.fileid = reply.fileid;
      info_.fileid = reply.fileid;
      shift.fileid = reply.fileid;
      shift.offset = step.offset;
      shift.server_addr = reply.server_addr;
      WLOG(TRACE) << "FileUploader::SendCmd_BeginFile return UploadFileResult_ShiftServer  taskid="
                  << taskid_;
      return UploadFileResult_ShiftServer;
    case BeginFileStep::kBadOffset:
      file.fileid = reply.fileid;
      info_.fileid = reply.fileid;
      WLOG(ERROR) << "FileUploader::SendCmd_BeginFile resume_offset outside the file  taskid="
                  << taskid_ << " resume_offset=" << reply.resume_offset
                  << " filesize=" << file.filesize;
      return UploadFileResult_NetErr;
    case BeginFileStep::kSend:
      file.fileid = reply.fileid;
      info_.fileid = reply.fileid;
      // The upload resumes at the offset the server gave: both the count and the file position
      // move there. For "exist", this is the end of the file.
      file.uploadsize = step.offset;
      info_.uploaded = step.offset;
      return local_file_.Seek(step.offset) ? UploadFileResult_Ok : UploadFileResult_FileErr;
    case BeginFileStep::kSpaceFull:
      WLOG(ERROR) << "FileUploader::SendCmd_BeginFile fail with RESULT_SPACE_FULL  taskid="
                  << taskid_;
      return RESULT_SPACE_FULL;
    case BeginFileStep::kUnknown:
      break;
  }
  WLOG(ERROR) << "FileUploader SendCmd_BeginFile unkown response result= " << reply.result
              << " taskid=" << taskid_;
  return UploadFileResult_NetErr;
}

int32_t FileUploader::SendCmd_FileData(UploadFile& file, ServerConnection& connection) {
  // Nothing is left to send; this is the case for "exist" and for a resume at filesize.
  if (file.uploadsize == file.filesize) return UploadFileResult_Ok;
  // The reader is bounded by the bytes after the resume position that Seek set.
  BlockReader reader(local_file_, file.filesize - file.uploadsize);
  while (file.uploadsize < file.filesize) {
    const auto [data, got] = reader.Next();
    if (got == 0) {
      WLOG(ERROR) << "FileUploader::SendCmd_FileData file ended early  taskid=" << taskid_
                  << " uploadsize=" << file.uploadsize << " filesize=" << file.filesize;
      return UploadFileResult_FileErr;
    }
    BlockParts block;
    uint32_t pieces[kUploadPacketsPerBlock];
    // The block is split into packets of at most kFileDataPacketBytes. For example, got = 150000
    // gives pieces of 65516, 65516 and 18968, in six parts.
    for (size_t offset = 0, k = 0; offset < got; ++k) {
      pieces[k] = uint32_t(std::min<size_t>(kFileDataPacketBytes, got - offset));
      WriteFileDataHeader(block.headers[k], pieces[k]);
      block.parts[block.count++] = {block.headers[k], kNetPacketHeaderSize};
      block.parts[block.count++] = {const_cast<uint8_t*>(data + offset), pieces[k]};
      offset += pieces[k];
    }
    // The socket takes what fits of the block at once (one call for many
    // packets, not one per packet); when it is full, the rest of the current
    // packet waits for room, as its own send would. Each packet is counted,
    // reported and followed by the stop check once the socket took it whole.
    bool wait = false;
    size_t reported = 0;
    while (block.next < block.count) {
      // A waiting call goes only to the end of the packet holding part next. For example, next = 3
      // gives end = 4, the rest of packet 1.
      const size_t end = wait ? std::min(block.count, (block.next / 2 + 1) * 2) : block.count;
      size_t asked = 0;
      for (size_t i = block.next; i < end; ++i) asked += block.parts[i].iov_len;
      const int32_t sent = connection.send_parts(block.parts + block.next, end - block.next, wait);
      if (sent < 0) {
        // A stop cuts the connection: the packet the stop ended.
        if (stopping()) return StoppedInData();
        WLOG(ERROR) << "FileUploader::SendCmd_FileData send fail  taskid=" << taskid_;
        return UploadFileResult_NetErr;
      }
      block.Advance(size_t(sent));
      // Calls alternate: after a short call that did not wait, the next one waits for the current
      // packet's rest. After a waiting call, the next one offers the whole remainder again.
      wait = !wait && size_t(sent) < asked;
      // Progress counts whole packets only, so reported trails packets_sent, and a packet's bytes
      // count once.
      for (; reported < block.packets_sent(); ++reported) {
        file.uploadsize += pieces[reported];
        info_.uploaded = file.uploadsize;
        if (events_.work) {
          events_.work(taskid_, info_.filesize, info_.uploaded, user_value_, userdata_,
                       info_.name);
        }
        if (stopping()) return StoppedInData();
      }
    }
  }
  WLOG(TRACE) << "FileUploader::SendCmd_FileData success finish   taskid=" << taskid_;
  return UploadFileResult_Ok;
}

int32_t FileUploader::StoppedInData() {
  WLOG(TRACE) << "FileUploader::SendCmd_FileData  user cancel upload   taskid=" << taskid_;
  return UploadFileResult_Canceled;
}

int32_t FileUploader::SendCmd_EndFile(UploadFile& file, ServerConnection& connection) {
  // done is set before the exchange, so FindNextFile skips this file even if EndFile fails. more
  // is true when any other file still waits, and false once stopping.
  file.done = true;
  bool more = false;
  if (!stopping()) {
    for (const auto& other : files_) {
      if (!other->canceled.load() && !other->done) more = true;
    }
  }
  std::string plain;
  if (connection.login_status() != kLoginStatusLoggedIn ||
      !connection.SendCmdAndReadReply(kCmdEndFile,
                                      BuildEndFileBody(file.fileid, file.filesize, file.md5, more),
                                      plain)) {
    WLOG(ERROR) << "FileUploader::SendCmd_EndFile fail SendCmdAndReadReply return false   taskid="
                << taskid_;
    return UploadFileResult_NetErr;
  }
  const std::string result = ReadEndFileResult(plain);
  // Any reply text other than kReplyOk, including an over-long field read as empty, fails the file
  // with NetErr.
  if (result == kReplyOk) {
    WLOG(TRACE) << "FileUploader::SendCmd_EndFile finish   taskid=" << taskid_
                << " result=" << result << " offset=" << file.uploadsize;
    return UploadFileResult_Ok;
  }
  WLOG(ERROR) << "FileUploader SendCmd_EndFile fail  taskid=" << taskid_
              << " response.result()= " << result;
  return UploadFileResult_NetErr;
}

// ---- UploadTask ----

UploadTask::UploadTask(std::shared_ptr<std::atomic<int>> running, int64_t userid,
                       std::string token, std::string server_address, std::string userdata,
                       int32_t user_value, const std::vector<UploadFileParam>& params,
                       UploadEvents events)
    : work_(std::make_shared<FileUploader>(std::move(running), userid, std::move(token),
                                           std::move(server_address), std::move(userdata),
                                           user_value, params, std::move(events))) {}

UploadTask::~UploadTask() {
  // Stop comes first, so that no new connection is accepted and the thread leaves at its next
  // check.
  work_->Stop();
  // On the upload thread itself a join is impossible. The thread keeps its own reference to the
  // work and runs on to its end, and the file is left open here.
  if (thread_.IsOwnThread()) {
    WLOG(TRACE) << "UploadTask::~UploadTask from its own thread, taskid=" << m_taskid();
    return;
  }
  if (thread_.Joinable()) {
    // The connections are cut until the thread has ended its work, then the thread is joined. Only
    // after that is the file closed.
    work_->CutUntilEnded();
    thread_.Join();
  }
  work_->CloseFile();
}

bool UploadTask::StartUpload() { return work_->StartUpload(thread_); }

void UploadTask::Stop() { work_->Stop(); }

bool UploadTask::CancelUpload(const std::string& filename) {
  return work_->CancelUpload(filename);
}

// A task whose thread never started counts as ended.
bool UploadTask::ended() { return !thread_.Joinable() || work_->ended(); }

}  // namespace wirra
