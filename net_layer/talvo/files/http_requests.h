// talvo's synchronous HTTP requests on the calling thread: the size of a file
// behind a URL, a text request and a file download, and the working name of
// a download.
#pragma once

#include <cstdint>
#include <string>

#include "platform/http/http.h"

namespace talvo {

// Progress of the synchronous download: (total, done, URL, save path), on
// the downloading thread.
using HttpDownloadProgressProc = void (*)(int32_t total, int32_t done, const char* url,
                                          const char* save_path);

// Size from a header-only request (64-bit); 0 on failure or without a length.
int64_t GetFileSizeWithUrl(const char* url);
// The same request with the given speed limit and stop flag, telling the
// two apart (the downloads' form): the length (0: none stated), or -1 when
// the request did not complete (platform::http::RequestHeadLength).
int64_t GetHeadLengthWithUrl(const char* url, const platform::http::Options& options);
// One request on the calling thread (POST when body is not empty); true when
// libcurl completed it, whatever the HTTP status. out holds the reply body.
bool HttpDownloadTextInCurrentThread(const char* url, const char* body, std::string& out);
// One download on the calling thread into save_path, through its working
// file (MakeDownloadingFileName) renamed onto it; true for a 2xx reply whose
// body was written whole and put in place. Whole: as long as the reply told,
// or, for a body ended by the close or a 206 without a whole length, at
// least the length a HEAD tells (asked first when size is 0, else then). A
// failed download leaves the file at save_path as it was and no working
// file. A size that does not fit in 32 bits fails the download.
bool HttpDownloadFileInCurrentThread(const char* url, const char* save_path, uint32_t size,
                                     HttpDownloadProgressProc progress);
// path + ".downloading", unless it already ends so.
std::string MakeDownloadingFileName(const std::string& path);

}  // namespace talvo
