// Synchronous requests over the HTTP layer.
#include "net_layer/talvo/files/http_requests.h"

#include <fcntl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string_view>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/files/file_task_base.h"
#include "platform/files/files.h"

namespace talvo {

namespace {

// The working file was just removed: it is made anew, and whatever another
// hand put at its name since (a link above all) is refused, not written
// through.
platform::UniqueFile CreateWorkingFile(const std::string& working, platform::http::FileId& id) {
  return platform::http::OpenWorkingFile(working, O_CREAT | O_EXCL, "wb", id);
}

}  // namespace

int64_t GetFileSizeWithUrl(const char* url) {
  return std::max<int64_t>(GetHeadLengthWithUrl(url, platform::http::Options()), 0);
}

int64_t GetHeadLengthWithUrl(const char* url, const platform::http::Options& options) {
  if (url == nullptr || *url == '\0') return -1;
  platform::http::Outcome outcome;
  const int64_t length = platform::http::RequestHeadLength(url, options, &outcome);
  if (outcome.curl_code != 0) {
    LogMessage("GetFileSizeWithUrl curl_easy_perform  fail:url=%s, ret=%d ", url,
               outcome.curl_code);
  }
  return length;
}

bool HttpDownloadTextInCurrentThread(const char* url, const char* body, std::string& out) {
  out.clear();
  if (url == nullptr || *url == '\0') return false;
  platform::http::Outcome outcome = platform::http::FetchText(
      url, body != nullptr ? body : "", platform::http::Options(), out, kMaxTextReplyBytes);
  LogMessage("HttpDownloadTextInCurrentThread:  url_ret=%d  url=%s  get=%s", outcome.curl_code,
             url, out.c_str());
  return outcome.completed();
}

bool HttpDownloadFileInCurrentThread(const char* url, const char* save_path, uint32_t size,
                                     HttpDownloadProgressProc progress) {
  if (url == nullptr || *url == '\0' || save_path == nullptr || *save_path == '\0') return false;
  // Only the server's own answer binds the length; a size the caller gave
  // feeds the progress alone, and a body that needs a length asks it then,
  // as it does when the first HEAD told nothing.
  int64_t head_length = size == 0 ? GetHeadLengthWithUrl(url, platform::http::Options()) : -1;
  const int64_t total = size != 0 ? int64_t(size) : std::max<int64_t>(head_length, 0);
  if (total > int64_t(UINT32_MAX)) {
    LogMessage("HttpDownloadFileInCurrentThread: size %" PRId64 " too large, url=%s", total, url);
    return false;
  }
  // The file is written beside the save path and renamed onto it once whole,
  // so a failed download keeps the file that was there. It is never resumed:
  // what a background download left for a resume goes first.
  std::string working = MakeDownloadingFileName(save_path);
  if (working == save_path) working += ".downloading";  // also a save path that ends so keeps its file
  platform::http::RemovePartialDownload(working);
  platform::UniqueFile file;
  platform::http::FileId file_id;
  uint64_t written = 0;
  platform::http::Outcome outcome = platform::http::Fetch(
      url, std::string(), 0, platform::http::Options(),
      [&](const platform::http::ReplyHead& head, std::string_view chunk) {
        if (!file) {
          if (head.status < 200 || head.status >= 300) return false;
          if (chunk.find("<html>") != std::string_view::npos &&
              chunk.find("404") != std::string_view::npos) {
            return false;
          }
          file = CreateWorkingFile(working, file_id);
          if (!file) {
            LogMessage("HttpDownloadFileInCurrentThread: can not create file:%s", working.c_str());
            return false;
          }
        }
        size_t n = std::fwrite(chunk.data(), 1, chunk.size(), file.get());
        written += n;
        if (progress != nullptr) progress(int32_t(total), int32_t(written), url, save_path);
        return n == chunk.size();
      });
  bool ok = outcome.ok();
  if (ok && !platform::http::CheckWholeFile(url, platform::http::Options(), int64_t(written), head_length,
                                            outcome)) {
    LogMessage("HttpDownloadFileInCurrentThread: body ended at %" PRIu64 " of %" PRId64
               " bytes, url=%s",
               written, outcome.length >= 0 ? outcome.length : head_length, url);
    ok = false;
  }
  if (ok && !file) file = CreateWorkingFile(working, file_id);  // an empty body: an empty file
  const bool made = file != nullptr;
  if (made && !platform::CloseFile(file)) ok = false;
  ok = ok && made;
  // Only the file written here, never what another hand put at its name since.
  const int error = ok ? platform::http::PutWorkingFileInPlace(working, save_path, file_id) : 0;
  if (error != 0) {
    LogMessage("HttpDownloadFileInCurrentThread: rename fail error=%d  from:%s   to:%s ", error,
               working.c_str(), save_path);
    ok = false;
  }
  if (!ok && made) platform::RemoveFile(working);
  LogMessage("HttpDownloadFileInCurrentThread: url=%s ret=%d status=%ld file=%s", url,
             outcome.curl_code, outcome.status, save_path);
  return ok;
}

std::string MakeDownloadingFileName(const std::string& path) {
  return platform::http::DownloadingName(path);
}

}  // namespace talvo
