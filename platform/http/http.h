// HTTP layer: every HTTP request of the client libraries, over libcurl's easy
// interface, one owned handle per transfer. The libraries keep their own task
// classes, threads, retries, callbacks and log lines; this layer only makes
// transfers and tells how each one went. It logs nothing.
//
// Every transfer: connect time-out kConnectTimeoutSeconds; redirects followed,
// to http and https only (at most 10); no signals; a transfer slower than
// Options::low_speed_bytes per second for low_speed_seconds fails; a set stop
// flag ends a transfer within about a second, also while no data flows, and
// the outcome is then curl code 23 (an aborted write) with stopped set.
//
// Outcome::completed: libcurl completed the transfer, whatever the status;
// Outcome::ok: completed with a 2xx status. A page keeps the body of any
// status; a file download never writes the body of a non-2xx reply. Sizes
// are 64-bit.
//
// A reply is read as libcurl took it (its status, version, lengths and
// codings: each Transfer-Encoding line alone, each coding as libcurl cuts it
// out of the list), and fails with curl code 8 (a weird server reply) when
// its status line does not read as libcurl took it (libcurl takes any case,
// and a line it cannot read as status 200) or when it states two lengths.
//
// A HEAD request (RequestHeadLength) tells the file's length, or that the
// server states none (0); one that did not complete (no answer, a reset, a
// redirect it may not follow, a reply refused as above) tells nothing (-1).
//
// File downloads (FileDownload) go to "<target>.downloading", never through a
// link at that name, and reach the target only through PutInPlace once
// complete: as long as the reply told (its Content-Length, also one sent
// beside chunks, of which libcurl keeps none; a 206's whole length); a body
// that may end short unnoticed (NeedsHeadLength: one that ends where the
// connection closes, or a 206 that tells no whole length) also at least as
// long as a HEAD request of this download told (SetHeadLength), else, when
// none was asked or it told nothing, one asked after that body, whose failure
// fails the attempt. A 204 brings no file; a page takes its body, and a text
// a program acts on (CheckWholeText) is held to the same lengths, whatever
// its status. libcurl itself fails a body short of its Content-Length or its
// chunks. A shorter or longer file fails the attempt with curl code 18 and
// keeps its bytes. Later attempts of one FileDownload continue at the bytes
// it wrote, with Range, and If-Range when the first reply carried a validator
// (strong ETag or Last-Modified); the bytes are kept only for a 206 at the
// asked byte of the same file (length and validators as the first reply's,
// where both are told). A 200 starts the file again; another 206 or a 416
// empties it and fails the attempt. Across downloads, only a FileDownload
// made with keep_validator resumes an earlier one's working file: it keeps
// the validator and length in "<target>.downloading.validator", and a working
// file without a usable one starts over. A failed or stopped attempt keeps
// what it wrote.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/handles.h"

namespace platform::http {

inline constexpr long kConnectTimeoutSeconds = 10;
inline constexpr long kDefaultLowSpeedBytes = 1;
inline constexpr long kDefaultLowSpeedSeconds = 60;
// The largest page FetchText keeps by default.
inline constexpr size_t kMaxTextBytes = 16u << 20;
// The curl code of a transfer ended by its stop flag or by its receiver.
inline constexpr int kAbortedWriteCode = 23;
// The curl code of a body shorter than the file (libcurl's partial file).
inline constexpr int kPartialFileCode = 18;

struct Options {
  long low_speed_bytes = kDefaultLowSpeedBytes;
  long low_speed_seconds = kDefaultLowSpeedSeconds;  // 0: no speed limit
  const std::atomic<uint8_t>* stop = nullptr;        // may be null
};

struct Outcome {
  int curl_code = -1;     // libcurl's result; -1 when no handle could be made
  int setup_code = 0;     // the first option libcurl refused (0: all taken)
  long status = 0;        // HTTP status of the last reply; 0 when none came
  bool stopped = false;   // ended by the stop flag
  bool too_large = false; // a page longer than its bound
  int64_t range_start = -1;  // first byte of the last reply's Content-Range
  int64_t length = -1;       // the whole file's length the last reply told (its
                             // Content-Range's, else its Content-Length); -1: none
  bool until_close = false;  // the last reply's body had neither a length nor
                             // chunks nor HTTP/2's frames: it ended where the
                             // connection closed
  bool completed() const { return curl_code == 0; }
  bool ok() const { return completed() && status >= 200 && status < 300; }
};

// GET, or POST of post_body when it is not empty. The body of the reply is
// appended to out whatever its status, up to max_bytes; a longer one ends
// the transfer with too_large set (another attempt would fare no better).
Outcome FetchText(const std::string& url, const std::string& post_body, const Options& options,
                  std::string& out, size_t max_bytes = kMaxTextBytes);

// Header-only request: the Content-Length of a 2xx reply; 0 when the reply
// completed without one (or with another status); -1 when the request did
// not complete, which tells nothing of the file. outcome (may be null) tells
// how it went. A size reported to a host is 0 for both.
int64_t RequestHeadLength(const std::string& url, const Options& options, Outcome* outcome = nullptr);

// What a receiver knows of the reply when its first chunk comes.
struct ReplyHead {
  long status = 0;
  int64_t range_start = -1;    // first byte of the Content-Range, -1 without one
  int64_t full_length = -1;    // the whole file's length (Content-Range's, else
                               // a 200's Content-Length); -1 when not told
  std::string etag;            // a strong ETag as sent, quotes included; "" else
  std::string last_modified;   // as sent; "" without one
};
// Gets every chunk of the body; false ends the transfer (curl code 23).
using BodySink = std::function<bool(const ReplyHead& head, std::string_view chunk)>;

// One transfer whose body goes to sink; resume_from > 0 asks for the bytes
// from there on (Range), only while the file still has the validator
// if_range (If-Range) when that is not empty. The building block of the
// others.
Outcome Fetch(const std::string& url, const std::string& post_body, int64_t resume_from,
              const Options& options, const BodySink& sink, const std::string& if_range = {});

// The first byte of a "Content-Range: bytes N-M/L" header line (name and
// unit in any case); -1 for any other line or a start that is no number.
int64_t ContentRangeStart(std::string_view header_line);
// L of the same line; -1 for any other line, "*" or no number.
int64_t ContentRangeLength(std::string_view header_line);
// The value of a header line "name: value" (name in any case), without the
// blanks around it and the line end; nullopt for a line of another name.
std::optional<std::string_view> HeaderValue(std::string_view header_line, std::string_view name);

// What identifies the file a working file's bytes came from.
struct Validator {
  std::string etag;           // strong ETag, quotes included
  std::string last_modified;
  int64_t length = -1;        // the whole file's length
  // A later download can ask to resume: a validator and a length.
  bool usable() const { return (!etag.empty() || !last_modified.empty()) && length > 0; }
  bool operator==(const Validator&) const = default;
};
// The validator file's text, and back; nullopt for a text that is not one.
std::string EncodeValidator(const Validator& validator);
std::optional<Validator> DecodeValidator(std::string_view text);

// A 2xx reply whose body may have ended short of its file unnoticed: one
// that told no whole length of the file and ended where the connection
// closed or was a 206. Only such a body is held to the length a HEAD told.
bool NeedsHeadLength(const Outcome& outcome);
// A 2xx transfer that brought the whole file: bytes as many as the reply
// told; for a body that NeedsHeadLength, at least head_length, the whole
// file's length a HEAD request of this download was told (none: 0 or
// less). A 204 never does.
bool HoldsWholeFile(const Outcome& outcome, int64_t bytes, int64_t head_length);
// HoldsWholeFile for a download of url, asking the HEAD when the body
// NeedsHeadLength and head_length is still unknown (below 0); head_length
// then holds the answer (RequestHeadLength). A completed 2xx outcome that
// brought no whole file gets curl code 18, or the HEAD's own failure when
// that did not complete (unknown then stays).
bool CheckWholeFile(const std::string& url, const Options& options, int64_t bytes, int64_t& head_length,
                    Outcome& outcome);
// The same for the body of a text fetched from url whatever its status (a
// 204's empty one too), a HEAD asked only after a body that ended where the
// connection closed. A completed outcome whose body is not whole gets curl
// code 18, or the HEAD's own failure.
bool CheckWholeText(const std::string& url, const Options& options, int64_t bytes, Outcome& outcome);

// target + ".downloading", unless target already ends so.
std::string DownloadingName(const std::string& target);
// Removes what a download of target left for a resume: its working file and
// the validator file beside it.
void RemovePartialDownload(const std::string& target);

// Which file a working file is.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
};
// Opens a download's working file for writing, without waiting: only a
// regular file, reached through no symbolic link (ELOOP) and with no other
// name (EMLINK), so the writes never change a file known by another name.
// flags are open(2)'s (O_WRONLY and O_NOFOLLOW are added); O_TRUNC empties
// the file only once it passed, and only when it holds bytes. nullptr (errno
// set) when refused; else id tells which file it is.
UniqueFile OpenWorkingFile(const std::string& path, int flags, const char* mode, FileId& id);
// Renames the working file onto target, replacing an existing target, only
// while working still names the file opened as id and that file has no
// other name: 0, EINVAL when a link, another file or a second name stands
// there now, else the errno of the failure.
int PutWorkingFileInPlace(const std::string& working, const std::string& target, const FileId& id);

class FileDownload {
 public:
  // Called after each chunk written: bytes now in the working file, bytes of
  // this attempt. False ends the transfer (curl code 23).
  using Progress = std::function<bool(int64_t file_bytes, int64_t attempt_bytes)>;

  // keep_validator: the validator is kept beside the working file too, so a
  // later FileDownload of the target may resume its bytes (Open(true));
  // without it the validator file is never touched.
  FileDownload(std::string url, std::string target, bool keep_validator = true);
  ~FileDownload();
  FileDownload(const FileDownload&) = delete;
  FileDownload& operator=(const FileDownload&) = delete;

  // Opens the working file for writing, created when missing. resume keeps
  // its bytes: after an attempt of this download, those it wrote; before,
  // an earlier download's, when their kept validator is usable. Otherwise
  // the file is emptied. False (errno set) when it cannot be opened, as
  // OpenWorkingFile refuses it.
  bool Open(bool resume);
  // The whole file's length a HEAD request of this download was told
  // (RequestHeadLength: 0 none was stated, -1 the HEAD did not complete), or
  // that the server stated otherwise for this very file (an update server's
  // offer). A size from anywhere else (a caller, a record, a bound) is no
  // length of this file and is not set here. While it is unknown (-1),
  // Attempt asks the HEAD itself when a body needs it.
  void SetHeadLength(int64_t length) { head_length_ = length; }
  // One transfer into the open working file (rules above); curl code -1
  // when the file is not open.
  Outcome Attempt(const Options& options, const Progress& progress);
  // Flushes and closes the working file; false when its data could not all
  // be written.
  bool Close();
  // Closes the working file and puts it in place (PutWorkingFileInPlace)
  // as Open opened it: 0, or the errno of the failure. A target that already
  // ends ".downloading" is its own working file and stays where it is.
  int PutInPlace();

  // Bytes in the working file.
  int64_t file_bytes() const { return file_bytes_; }
  const std::string& working_path() const { return working_; }
  const std::string& target() const { return target_; }
  // The working file's validator file.
  const std::string& validator_path() const { return validator_path_; }

 private:
  bool Restart();
  // Reads the validator file of an earlier download's working file.
  bool ReadKeptValidator();
  // Keeps the validator of a reply whose body starts the working file.
  void KeepValidator(const ReplyHead& head);
  // A 206 for the asked range of the file the kept validator names.
  bool ContinuesKeptFile(const ReplyHead& head, int64_t from) const;

  std::string url_;
  std::string target_;
  std::string working_;
  std::string validator_path_;
  bool keep_validator_;
  UniqueFile file_;
  // The working file Open opened.
  FileId file_id_;
  int64_t file_bytes_ = 0;
  int64_t head_length_ = -1;  // -1: not known yet
  // What the reply that began the working file told of the file; known_:
  // the working file's bytes are those of the file validator_ describes.
  Validator validator_;
  bool known_ = false;
};

}  // namespace platform::http
