// One libcurl transfer with the layer's options, and the page and size
// requests made of it.
#include <curl/curl.h>
#include <strings.h>

#include <charconv>
#include <cinttypes>
#include <mutex>
#include <optional>

#include "platform/http/http.h"

namespace platform::http {

namespace {

// Larger receive chunks mean fewer write calls for big files.
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr long kMaxRedirects = 10;

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
// The owned easy handle of one transfer.
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// The owned list of extra request headers of one transfer.
using CurlHeaders = std::unique_ptr<curl_slist, CurlListFree>;

struct Spec {
  const std::string* url;
  const std::string* post_body;
  int64_t resume_from = 0;
  const std::string* if_range = nullptr;  // may be null
  bool head_only = false;
  const Options* options;
  const BodySink* sink;            // null: the body is dropped
  int64_t* content_length = nullptr;  // set to the reply's length (-1: none)
};

struct State {
  CURL* curl = nullptr;
  const Spec* spec = nullptr;
  HeaderReading reply;
  bool status_read = false;
  bool stopped = false;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// A decimal count that fills text; -1 for anything else.
int64_t ParseCount(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && !text.empty() && end == text.data() + text.size() && value >= 0 ? value : -1;
}

bool StopSet(const State& state) {
  const auto* stop = state.spec->options->stop;
  return stop != nullptr && stop->load() != 0;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<State*>(user);
  const size_t len = size * count;
  const std::string_view line(data, len);
  if (IsStatusLine(line)) state->status_read = false;
  ReadHeaderLine(line, state->reply);
  return len;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<State*>(user);
  const size_t len = size * count;
  if (StopSet(*state)) {
    state->stopped = true;
    return 0;
  }
  if (!state->status_read) {
    ReplyHead& head = state->reply.head;
    curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &head.status);
    head.full_length = head.status == 206 ? state->reply.range_length : state->reply.content_length;
    state->status_read = true;
  }
  if (state->spec->sink != nullptr &&
      !(*state->spec->sink)(state->reply.head, std::string_view(data, len))) {
    return 0;
  }
  return len;
}

// Called at least once a second, also while no data flows.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<State*>(user);
  if (!StopSet(*state)) return 0;
  state->stopped = true;
  return 1;
}

template <typename T>
void Set(CURL* curl, CURLoption option, T value, Outcome& outcome) {
  CURLcode rc = curl_easy_setopt(curl, option, value);
  if (rc != CURLE_OK && outcome.setup_code == 0) outcome.setup_code = int(rc);
}

Outcome Perform(const Spec& spec) {
  InitOnce();
  Outcome outcome;
  CurlHandle handle(curl_easy_init());
  if (!handle) return outcome;
  CURL* curl = handle.get();
  State state;
  state.curl = curl;
  state.spec = &spec;
  const Options& options = *spec.options;

  Set(curl, CURLOPT_URL, spec.url->c_str(), outcome);
  Set(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds, outcome);
  Set(curl, CURLOPT_NOSIGNAL, 1L, outcome);
  Set(curl, CURLOPT_FOLLOWLOCATION, 1L, outcome);
  Set(curl, CURLOPT_MAXREDIRS, kMaxRedirects, outcome);
  Set(curl, CURLOPT_PROTOCOLS_STR, "http,https", outcome);
  Set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", outcome);
  Set(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes, outcome);
  if (options.low_speed_bytes > 0 && options.low_speed_seconds > 0) {
    Set(curl, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes, outcome);
    Set(curl, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds, outcome);
  }
  if (options.stop != nullptr) {
    Set(curl, CURLOPT_NOPROGRESS, 0L, outcome);
    Set(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress, outcome);
    Set(curl, CURLOPT_XFERINFODATA, static_cast<void*>(&state), outcome);
  }
  Set(curl, CURLOPT_HEADERFUNCTION, &OnHeader, outcome);
  Set(curl, CURLOPT_HEADERDATA, static_cast<void*>(&state), outcome);
  Set(curl, CURLOPT_WRITEFUNCTION, &OnBody, outcome);
  Set(curl, CURLOPT_WRITEDATA, static_cast<void*>(&state), outcome);
  if (!spec.post_body->empty()) {
    Set(curl, CURLOPT_POST, 1L, outcome);
    Set(curl, CURLOPT_POSTFIELDS, spec.post_body->c_str(), outcome);
    Set(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(spec.post_body->size()), outcome);
  }
  char range[32];
  CurlHeaders headers;
  if (spec.resume_from > 0) {
    std::snprintf(range, sizeof range, "%" PRId64 "-", spec.resume_from);
    Set(curl, CURLOPT_RANGE, range, outcome);
    if (spec.if_range != nullptr && !spec.if_range->empty()) {
      headers.reset(curl_slist_append(nullptr, ("If-Range: " + *spec.if_range).c_str()));
      if (!headers) return outcome;
      Set(curl, CURLOPT_HTTPHEADER, headers.get(), outcome);
    }
  }
  if (spec.head_only) Set(curl, CURLOPT_NOBODY, 1L, outcome);

  CURLcode rc = curl_easy_perform(curl);
  outcome.curl_code = int(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.range_start = state.reply.head.range_start;
  outcome.length = outcome.status == 206 ? state.reply.range_length : state.reply.content_length;
  // HTTP/2 and later end every body by their framing.
  outcome.until_close = state.reply.http1 && !state.reply.chunked && state.reply.content_length < 0;
  if (spec.content_length != nullptr) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
      length = -1;
    }
    *spec.content_length = int64_t(length);
  }
  if (rc != CURLE_OK && state.stopped) {
    outcome.stopped = true;
    outcome.curl_code = kAbortedWriteCode;
  }
  return outcome;
}

}  // namespace

Outcome Fetch(const std::string& url, const std::string& post_body, int64_t resume_from,
              const Options& options, const BodySink& sink, const std::string& if_range) {
  Spec spec;
  spec.url = &url;
  spec.post_body = &post_body;
  spec.resume_from = resume_from;
  spec.if_range = &if_range;
  spec.options = &options;
  spec.sink = &sink;
  return Perform(spec);
}

Outcome FetchText(const std::string& url, const std::string& post_body, const Options& options,
                  std::string& out, size_t max_bytes) {
  bool too_large = false;
  Outcome outcome = Fetch(url, post_body, 0, options,
                          [&out, &too_large, max_bytes](const ReplyHead&, std::string_view chunk) {
                            if (out.size() + chunk.size() > max_bytes) {
                              too_large = true;
                              return false;
                            }
                            out.append(chunk);
                            return true;
                          });
  outcome.too_large = too_large;
  return outcome;
}

int64_t RequestSize(const std::string& url, const Options& options, Outcome* outcome) {
  const std::string no_body;
  Spec spec;
  spec.url = &url;
  spec.post_body = &no_body;
  spec.head_only = true;
  spec.options = &options;
  spec.sink = nullptr;
  int64_t length = -1;
  spec.content_length = &length;
  Outcome result = Perform(spec);
  if (outcome != nullptr) *outcome = result;
  return result.ok() && length > 0 ? length : 0;
}

bool IsStatusLine(std::string_view header_line) { return header_line.substr(0, 5) == "HTTP/"; }

void ReadHeaderLine(std::string_view line, HeaderReading& reading) {
  if (IsStatusLine(line)) {
    reading = HeaderReading();  // a new reply begins
    reading.http1 = line.substr(0, 7) == "HTTP/1.";
  }
  const int64_t start = ContentRangeStart(line);
  if (start >= 0) {
    reading.head.range_start = start;
    reading.range_length = ContentRangeLength(line);
  }
  if (auto value = HeaderValue(line, "Content-Length")) reading.content_length = ParseCount(*value);
  if (auto value = HeaderValue(line, "Transfer-Encoding")) {
    // The codings in the order applied: chunked, when used, comes last.
    const size_t comma = value->rfind(',');
    std::string_view last = comma == std::string_view::npos ? *value : value->substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    reading.chunked = last.size() == 7 && StartsWithNoCase(last, "chunked");
  }
  // A weak ETag cannot stand for the bytes (If-Range takes strong ones only).
  if (auto value = HeaderValue(line, "ETag"); value && !StartsWithNoCase(*value, "W/")) {
    reading.head.etag = std::string(*value);
  }
  if (auto value = HeaderValue(line, "Last-Modified")) reading.head.last_modified = std::string(*value);
}

int64_t ContentRangeStart(std::string_view line) {
  static constexpr std::string_view kName = "content-range:";
  static constexpr std::string_view kUnit = "bytes ";
  if (!StartsWithNoCase(line, kName)) return -1;
  line.remove_prefix(kName.size());
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (!StartsWithNoCase(line, kUnit)) return -1;
  line.remove_prefix(kUnit.size());
  int64_t start = 0;
  auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), start);
  if (error != std::errc() || end == line.data() || end == line.data() + line.size() ||
      *end != '-' || start < 0) {
    return -1;
  }
  return start;
}

int64_t ContentRangeLength(std::string_view line) {
  if (ContentRangeStart(line) < 0) return -1;
  std::optional<std::string_view> value = HeaderValue(line, "Content-Range");
  const size_t slash = value ? value->rfind('/') : std::string_view::npos;
  return slash == std::string_view::npos ? -1 : ParseCount(value->substr(slash + 1));
}

std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  if (!StartsWithNoCase(line, name) || line.substr(name.size(), 1) != ":") return std::nullopt;
  line.remove_prefix(name.size() + 1);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

std::string DownloadingName(const std::string& target) {
  static const std::string kSuffix = ".downloading";
  if (target.size() >= kSuffix.size() &&
      target.compare(target.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
    return target;
  }
  return target + kSuffix;
}

}  // namespace platform::http
