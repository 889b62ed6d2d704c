// Resumable file downloads through a ".downloading" working file and the
// validator file beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "platform/files/files.h"
#include "platform/http/http.h"

namespace platform::http {

namespace {

// Fewer, larger writes for big files.
constexpr size_t kFileBufferBytes = 1 << 20;

constexpr std::string_view kValidatorSuffix = ".validator";
constexpr std::string_view kValidatorHeader = "zv-download-validator 1\n";
constexpr std::string_view kEtagKey = "etag ";
constexpr std::string_view kLastModifiedKey = "last-modified ";
constexpr std::string_view kLengthKey = "length ";
// Far above any header value the validator could hold.
constexpr off_t kMaxValidatorBytes = 64 << 10;

// A header value that fits one line of the validator file.
bool FitsOneLine(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

// The value of "<key><value>\n" at the front of text, which is cut behind it.
std::optional<std::string_view> TakeLine(std::string_view& text, std::string_view key) {
  if (text.substr(0, key.size()) != key) return std::nullopt;
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(key.size(), end - key.size());
  text.remove_prefix(end + 1);
  return value;
}

}  // namespace

std::string EncodeValidator(const Validator& validator) {
  std::string text(kValidatorHeader);
  if (!validator.etag.empty()) text.append(kEtagKey).append(validator.etag) += '\n';
  if (!validator.last_modified.empty()) text.append(kLastModifiedKey).append(validator.last_modified) += '\n';
  text.append(kLengthKey).append(std::to_string(validator.length)) += '\n';
  return text;
}

std::optional<Validator> DecodeValidator(std::string_view text) {
  if (text.substr(0, kValidatorHeader.size()) != kValidatorHeader) return std::nullopt;
  text.remove_prefix(kValidatorHeader.size());
  Validator validator;
  if (auto etag = TakeLine(text, kEtagKey)) validator.etag = std::string(*etag);
  if (auto modified = TakeLine(text, kLastModifiedKey)) validator.last_modified = std::string(*modified);
  const std::optional<std::string_view> length = TakeLine(text, kLengthKey);
  if (!length || !text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), validator.length);
  if (error != std::errc() || end != length->data() + length->size() || validator.length < -1 ||
      !FitsOneLine(validator.etag) || !FitsOneLine(validator.last_modified)) {
    return std::nullopt;
  }
  return validator;
}

void RemovePartialDownload(const std::string& target) {
  const std::string working = DownloadingName(target);
  RemoveFile(working);
  RemoveFile(working + std::string(kValidatorSuffix));
}

UniqueFile OpenWorkingFile(const std::string& path, int flags, const char* mode, FileId& id) {
  // Emptied only once it is known to be a file of its own.
  UniqueFile file = OpenRegularFile(path, (flags & ~O_TRUNC) | O_WRONLY | O_NOFOLLOW, mode);
  struct stat status;
  if (file == nullptr || ::fstat(fileno(file.get()), &status) != 0) return nullptr;
  if (status.st_nlink != 1) {
    errno = EMLINK;
    return nullptr;
  }
  // A file with no bytes (one this open made, above all) is not truncated:
  // on ext4 a truncate to zero has the close write back all the data
  // written after it.
  if ((flags & O_TRUNC) != 0 && status.st_size > 0 && ::ftruncate(fileno(file.get()), 0) != 0) {
    return nullptr;
  }
  id = FileId{status.st_dev, status.st_ino};
  return file;
}

int PutWorkingFileInPlace(const std::string& working, const std::string& target, const FileId& id) {
  // Only the file written there goes in place, never what another hand put
  // at its name since (a link would put the link there), nor a file another
  // name could change.
  struct stat status;
  if (::lstat(working.c_str(), &status) != 0) return errno;
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_dev != id.device ||
      status.st_ino != id.inode) {
    return EINVAL;
  }
  return std::rename(working.c_str(), target.c_str()) == 0 ? 0 : errno;
}

namespace {

// A completed reply whose body may have ended short unnoticed: it told no
// whole length and ended where the connection closed, or was a 206.
bool MayEndShort(const Outcome& outcome) {
  return outcome.completed() && outcome.length < 0 && (outcome.until_close || outcome.status == 206);
}

// Whatever the status: bytes as many as the reply told; for a body that
// MayEndShort, at least head_length (none: 0 or less).
bool HoldsWholeBody(const Outcome& outcome, int64_t bytes, int64_t head_length) {
  if (outcome.length >= 0) return bytes == outcome.length;
  // A body in chunks ends with its last chunk, which libcurl waits for, and
  // an HTTP/2 body with its stream's end.
  return !MayEndShort(outcome) || head_length <= 0 || bytes >= head_length;
}

// holds for a completed outcome, asking the HEAD of url first when the body
// MayEndShort and head_length is still unknown (below 0).
bool CheckWhole(const std::string& url, const Options& options, int64_t bytes, int64_t& head_length,
                Outcome& outcome, bool (*holds)(const Outcome&, int64_t, int64_t)) {
  if (head_length < 0 && MayEndShort(outcome)) {
    Outcome asked;
    head_length = RequestHeadLength(url, options, &asked);
    if (head_length < 0) {
      outcome.curl_code = asked.curl_code;
      outcome.stopped = asked.stopped;
      return false;
    }
  }
  if (holds(outcome, bytes, head_length)) return true;
  outcome.curl_code = kPartialFileCode;
  return false;
}

}  // namespace

bool NeedsHeadLength(const Outcome& outcome) { return outcome.ok() && MayEndShort(outcome); }

bool HoldsWholeFile(const Outcome& outcome, int64_t bytes, int64_t head_length) {
  return outcome.ok() && outcome.status != 204 && HoldsWholeBody(outcome, bytes, head_length);
}

bool CheckWholeFile(const std::string& url, const Options& options, int64_t bytes, int64_t& head_length,
                    Outcome& outcome) {
  return outcome.ok() && CheckWhole(url, options, bytes, head_length, outcome, &HoldsWholeFile);
}

bool CheckWholeText(const std::string& url, const Options& options, int64_t bytes, Outcome& outcome) {
  int64_t head_length = -1;  // asked only for a body ended by the close
  return outcome.completed() && CheckWhole(url, options, bytes, head_length, outcome, &HoldsWholeBody);
}

FileDownload::FileDownload(std::string url, std::string target, bool keep_validator)
    : url_(std::move(url)),
      target_(std::move(target)),
      working_(DownloadingName(target_)),
      validator_path_(working_ + std::string(kValidatorSuffix)),
      keep_validator_(keep_validator) {}

FileDownload::~FileDownload() = default;

bool FileDownload::ReadKeptValidator() {
  const std::optional<FileStatus> status = StatPath(validator_path_);
  std::optional<std::string> text;
  if (status && status->is_regular && status->size <= uint64_t(kMaxValidatorBytes)) {
    text = ReadWholeFile(validator_path_);
  }
  const std::optional<Validator> kept = text ? DecodeValidator(*text) : std::nullopt;
  if (!kept || !kept->usable()) return false;
  validator_ = *kept;
  return true;
}

bool FileDownload::Open(bool resume) {
  file_.reset();
  file_bytes_ = 0;
  // Only bytes whose file can be named to the server are resumed: this
  // download's own, or an earlier one's with a usable kept validator.
  if (!resume) known_ = false;
  if (resume && !known_ && keep_validator_) known_ = ReadKeptValidator();
  const bool fresh = !known_;
  if (fresh) validator_ = Validator();
  file_id_ = FileId();
  UniqueFile file = OpenWorkingFile(working_, O_CREAT | O_APPEND | (fresh ? O_TRUNC : 0), "a", file_id_);
  struct stat status;
  if (file == nullptr || ::fstat(fileno(file.get()), &status) != 0) return false;
  if (fresh && keep_validator_) RemoveFile(validator_path_);
  std::setvbuf(file.get(), nullptr, _IOFBF, kFileBufferBytes);
  file_ = std::move(file);
  file_bytes_ = int64_t(status.st_size);
  return true;
}

bool FileDownload::Restart() {
  if (std::fflush(file_.get()) != 0 || ::ftruncate(fileno(file_.get()), 0) != 0) return false;
  file_bytes_ = 0;
  known_ = false;
  if (keep_validator_) RemoveFile(validator_path_);
  return true;
}

void FileDownload::KeepValidator(const ReplyHead& head) {
  validator_.etag = FitsOneLine(head.etag) ? head.etag : std::string();
  validator_.last_modified = FitsOneLine(head.last_modified) ? head.last_modified : std::string();
  // A reply that tells no length is of the file the server's statement
  // describes, when there is one.
  validator_.length = head.full_length >= 0 ? head.full_length : head_length_ > 0 ? head_length_ : -1;
  known_ = true;
  if (!keep_validator_) return;
  // Written before the first byte: the working file's bytes never belong to
  // another file than the one named here.
  if (!validator_.usable() || !WriteFileAtomic(validator_path_, EncodeValidator(validator_), 0600)) {
    RemoveFile(validator_path_);
  }
}

bool FileDownload::ContinuesKeptFile(const ReplyHead& head, int64_t from) const {
  // Compared where both the reply and the kept validator tell it.
  auto same = [](const std::string& sent, const std::string& kept) {
    return sent.empty() || kept.empty() || sent == kept;
  };
  return head.status == 206 && head.range_start == from &&
         (validator_.length < 0 || head.full_length == validator_.length) &&
         same(head.etag, validator_.etag) && same(head.last_modified, validator_.last_modified);
}

Outcome FileDownload::Attempt(const Options& options, const Progress& progress) {
  if (!file_) return Outcome();
  // Bytes that cannot be named to the server are not resumed.
  if (file_bytes_ > 0 && !known_ && !Restart()) return Outcome();
  const int64_t from = file_bytes_;
  int64_t attempt_bytes = 0;
  bool checked = false;
  auto sink = [&](const ReplyHead& head, std::string_view chunk) {
    if (!checked) {
      checked = true;
      if (head.status < 200 || head.status >= 300) return false;  // never saved
      if (from > 0 && !ContinuesKeptFile(head, from)) {
        // Another file, or the server ignored or changed the range: start
        // the file again; a part of it from elsewhere is of no use.
        if (!Restart() || head.status == 206) return false;
      }
      if (file_bytes_ == 0) KeepValidator(head);
    }
    size_t written = std::fwrite(chunk.data(), 1, chunk.size(), file_.get());
    file_bytes_ += int64_t(written);
    attempt_bytes += int64_t(written);
    if (written != chunk.size()) return false;
    return !progress || progress(file_bytes_, attempt_bytes);
  };
  // Without a validator the rest is asked for plainly.
  const std::string if_range = !validator_.etag.empty() ? validator_.etag : validator_.last_modified;
  Outcome outcome = Fetch(url_, std::string(), from, options, sink, if_range);
  if (from > 0 && !checked && outcome.curl_code == 0) {
    // No body came: only a 206 for the asked range keeps what is there.
    const bool resumed = outcome.status == 206 && outcome.range_start == from;
    if (!resumed && outcome.status >= 200 && outcome.status < 300) {
      if (!Restart() || outcome.status == 206) outcome.curl_code = kAbortedWriteCode;
    }
  }
  if (outcome.status == 416) Restart();  // the range lies past the file: start over
  // A file not whole keeps its bytes for the next attempt. A length asked
  // now is of this reply's file only: the file may change before the next.
  int64_t head_length = head_length_;
  if (outcome.ok()) CheckWholeFile(url_, options, file_bytes_, head_length, outcome);
  return outcome;
}

bool FileDownload::Close() {
  FILE* file = file_.release();
  return file == nullptr || std::fclose(file) == 0;
}

int FileDownload::PutInPlace() {
  if (!Close()) return errno != 0 ? errno : EIO;
  if (working_ != target_) {
    if (int error = PutWorkingFileInPlace(working_, target_, file_id_); error != 0) return error;
  }
  known_ = false;
  if (keep_validator_) RemoveFile(validator_path_);  // a whole file resumes nothing
  return 0;
}

}  // namespace platform::http
