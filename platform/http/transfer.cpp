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

// What libcurl read of the reply whose body comes, or came, last.
struct State {
  CURL* curl = nullptr;
  const Spec* spec = nullptr;
  std::string status_line;  // the reply's first line, as sent
  bool chunked = false;     // a Transfer-Encoding line of that reply names chunked
  bool at_status = true;    // the next header line begins a reply
  ReplyHead head;
  bool head_read = false;   // head and the fields below are the reply's
  int64_t body_length = -1; // the reply's Content-Length as libcurl keeps to it
  bool until_close = false;
  bool unsound = false;     // a reply libcurl misread or whose lengths conflict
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

std::string_view TrimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether a Transfer-Encoding list names chunked, as libcurl reads it: the
// elements between commas, blanks (space, tab) skipped before each and any
// white space (also LF, VT, FF, CR) cut after it.
bool NamesChunked(std::string_view list) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto white = [&](char c) { return blank(c) || (c >= '\n' && c <= '\r'); };
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view coding = list.substr(0, comma);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    while (!coding.empty() && blank(coding.front())) coding.remove_prefix(1);
    while (!coding.empty() && white(coding.back())) coding.remove_suffix(1);
    if (coding.size() == 7 && StartsWithNoCase(coding, "chunked")) return true;
  }
  return false;
}

// Calls each(element) for the elements of every instance of the reply's
// header name, a comma list (empty elements skipped), until it returns false.
template <typename Each>
void ForEachListElement(CURL* curl, const char* name, Each each) {
  curl_header* header = nullptr;
  for (size_t index = 0;
       curl_easy_header(curl, name, index, CURLH_HEADER, -1, &header) == CURLHE_OK; ++index) {
    std::string_view list = header->value;
    while (!list.empty()) {
      const size_t comma = list.find(',');
      const std::string_view element = TrimBlanks(list.substr(0, comma));
      list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
      if (!element.empty() && !each(element)) return;
    }
  }
}

// The value of the reply's last header of that name; "" without one.
std::string_view LastHeader(CURL* curl, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
  if (header->amount > 1 &&
      curl_easy_header(curl, name, header->amount - 1, CURLH_HEADER, -1, &header) != CURLHE_OK) {
    return {};
  }
  return header->value;
}

// N of a Content-Range value "bytes N-M/L" (unit in any case); -1 for
// another value or a start that is no number.
int64_t RangeStart(std::string_view value) {
  static constexpr std::string_view kUnit = "bytes ";
  if (!StartsWithNoCase(value, kUnit)) return -1;
  value.remove_prefix(kUnit.size());
  int64_t start = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), start);
  if (error != std::errc() || end == value.data() || end == value.data() + value.size() ||
      *end != '-' || start < 0) {
    return -1;
  }
  return start;
}

// L of the same value; -1 for another value, "*" or no number.
int64_t RangeLength(std::string_view value) {
  if (RangeStart(value) < 0) return -1;
  const size_t slash = value.rfind('/');
  return slash == std::string_view::npos ? -1 : ParseCount(TrimBlanks(value.substr(slash + 1)));
}

// The status line reads as libcurl took it: its version as sent (libcurl
// takes any case, and a line it cannot read as status 200) and its code.
bool StatusLineAgrees(std::string_view line, long version, long status) {
  std::string_view sent;
  switch (version) {
    case CURL_HTTP_VERSION_1_0: sent = "HTTP/1.0"; break;
    case CURL_HTTP_VERSION_1_1: sent = "HTTP/1.1"; break;
    case CURL_HTTP_VERSION_2_0: sent = "HTTP/2"; break;
    case CURL_HTTP_VERSION_3: sent = "HTTP/3"; break;
    default: return false;
  }
  if (line.substr(0, sent.size()) != sent) return false;
  line.remove_prefix(sent.size());
  if (line.empty() || line.front() != ' ') return false;
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  char code[8];
  std::snprintf(code, sizeof code, "%03ld", status);
  return line.substr(0, 3) == code && (line.size() == 3 || line[3] < '0' || line[3] > '9');
}

// Reads the reply from what libcurl made of it, once its head is complete.
void ReadReply(State& state) {
  CURL* curl = state.curl;
  ReplyHead& head = state.head;
  head = ReplyHead();
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
  long version = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  state.body_length = int64_t(length);
  // Every length the reply states is the same one.
  int64_t stated = -1;
  bool conflict = false;
  ForEachListElement(curl, "Content-Length", [&](std::string_view element) {
    const int64_t value = ParseCount(element);
    conflict = value < 0 || (stated >= 0 && value != stated);
    stated = value;
    return !conflict;
  });
  // libcurl counts no body where none may come (a HEAD, a 204, a 304).
  const bool bodyless = state.spec->head_only || head.status < 200 || head.status == 204 || head.status == 304;
  if (!bodyless && length >= 0 && stated >= 0 && length != stated) conflict = true;
  const bool chunked = state.chunked;
  // A status line saying HTTP/2 on an HTTP/1 connection gets no pseudo
  // headers: only a real HTTP/2 or later stream frames every body.
  curl_header* pseudo = nullptr;
  const bool framed_stream = version >= CURL_HTTP_VERSION_2_0 &&
                             curl_easy_header(curl, ":status", 0, CURLH_PSEUDO, -1, &pseudo) == CURLHE_OK;
  state.until_close = !framed_stream && !chunked && length < 0 && !bodyless;
  state.unsound = conflict || !StatusLineAgrees(state.status_line, version, head.status);
  const std::string_view range = LastHeader(curl, "Content-Range");
  head.range_start = RangeStart(range);
  if (head.status == 206) {
    head.full_length = RangeLength(range);
  } else if (state.body_length >= 0) {
    head.full_length = state.body_length;
  } else if (chunked && !bodyless) {
    // libcurl keeps no length for a body in chunks, which ends with its
    // last chunk; a length sent beside the chunks binds the body all the same.
    head.full_length = stated;
  }
  // A weak ETag cannot stand for the bytes (If-Range takes strong ones only).
  if (const std::string_view etag = LastHeader(curl, "ETag"); !StartsWithNoCase(etag, "W/")) {
    head.etag = std::string(etag);
  }
  head.last_modified = std::string(LastHeader(curl, "Last-Modified"));
  state.head_read = true;
}

bool StopSet(const State& state) {
  const auto* stop = state.spec->options->stop;
  return stop != nullptr && stop->load() != 0;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<State*>(user);
  const size_t len = size * count;
  const std::string_view line(data, len);
  // A new reply, after a redirect or an interim reply, as libcurl finds it.
  if (state->at_status && StartsWithNoCase(line, "HTTP/")) {
    state->status_line.assign(line);
    state->head_read = false;
    state->chunked = false;
  }
  // libcurl takes the body in chunks when a line that begins so names
  // chunked, each line alone: the rest of a folded line, which its header
  // store joins to the value, is never a coding.
  static constexpr std::string_view kCodings = "Transfer-Encoding:";
  if (StartsWithNoCase(line, kCodings) && NamesChunked(line.substr(kCodings.size()))) state->chunked = true;
  state->at_status = TrimBlanks(line).empty();
  return len;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<State*>(user);
  const size_t len = size * count;
  if (StopSet(*state)) {
    state->stopped = true;
    return 0;
  }
  if (!state->head_read) {
    ReadReply(*state);
    if (state->unsound) return 0;  // nothing of it is handed on
  }
  if (state->spec->sink != nullptr &&
      !(*state->spec->sink)(state->head, std::string_view(data, len))) {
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
  // A reply without a body is read here.
  if (!state.head_read && outcome.status != 0) ReadReply(state);
  outcome.range_start = state.head.range_start;
  outcome.length = state.head.full_length;
  outcome.until_close = state.until_close;
  if (spec.content_length != nullptr) *spec.content_length = state.body_length;
  if (rc != CURLE_OK && state.stopped) {
    outcome.stopped = true;
    outcome.curl_code = kAbortedWriteCode;
  } else if (state.head_read && state.unsound && (rc == CURLE_OK || rc == CURLE_WRITE_ERROR)) {
    outcome.curl_code = CURLE_WEIRD_SERVER_REPLY;  // refused here, not by libcurl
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

int64_t RequestHeadLength(const std::string& url, const Options& options, Outcome* outcome) {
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
  if (!result.completed()) return -1;
  return result.ok() && length > 0 ? length : 0;
}

int64_t ContentRangeStart(std::string_view line) {
  const std::optional<std::string_view> value = HeaderValue(line, "Content-Range");
  return value ? RangeStart(*value) : -1;
}

int64_t ContentRangeLength(std::string_view line) {
  const std::optional<std::string_view> value = HeaderValue(line, "Content-Range");
  return value ? RangeLength(*value) : -1;
}

std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  if (!StartsWithNoCase(line, name) || line.substr(name.size(), 1) != ":") return std::nullopt;
  return TrimBlanks(line.substr(name.size() + 1));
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
