// The big and small update checks against novaq, and the updater's start.
#define ZLOG_NAMESPACE_PREFIX "zentor::"
#include "zentor_app/update_checks.h"

#include <strings.h>

#include "common/logging.h"
#include "common/text_utils.h"
#include "novaq/novaq.h"
#include "platform/process/process.h"
#include "zentor_app/app_config.h"
#include "zentor_app/version_compare.h"

namespace zentor {

namespace {

constexpr char kUpdaterName[] = "Update";
constexpr size_t kMaxVersion = 49;
constexpr size_t kMaxSize = 49;
constexpr size_t kMaxMd5 = 199;
constexpr size_t kMaxUrl = 499;

bool IsPlainSize(const std::string& size) {
  // 18 digits always fit a signed 64-bit number, which the updater reads.
  if (size.empty() || size.size() > 18) return false;
  bool nonzero = false;
  for (char c : size) {
    if (c < '0' || c > '9') return false;
    nonzero = nonzero || c != '0';
  }
  return nonzero;
}

bool IsHttpUrl(const std::string& url) {
  size_t host;
  if (strncasecmp(url.c_str(), "http://", 7) == 0) {
    host = 7;
  } else if (strncasecmp(url.c_str(), "https://", 8) == 0) {
    host = 8;
  } else {
    return false;
  }
  if (url.size() <= host || url[host] == '/') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

InstallerOffer SplitInstallerOffer(const char* offer) {
  InstallerOffer o;
  const char* cursor = offer;
  common::NextTokenString(&cursor, "|", o.version);
  common::NextTokenString(&cursor, "|", o.size);
  common::NextTokenString(&cursor, "|", o.md5);
  common::NextTokenString(&cursor, "|", o.url);
  return o;
}

bool IsUsableOffer(const InstallerOffer& offer) {
  if (offer.version.size() > kMaxVersion || offer.size.size() > kMaxSize || offer.md5.size() > kMaxMd5 ||
      offer.url.size() > kMaxUrl) {
    return false;
  }
  return !offer.version.empty() && IsPlainSize(offer.size) && IsHttpUrl(offer.url);
}

bool exist_udpate_big() {
  if (!load_appconfig()) {
    ZLOG_ERROR << "load config fail.";
    return false;
  }
  const std::string url = common::Utf8ToAnsiString(GetUpdateUrl());
  const char* offer_text = GetNewVersionAndDownloadUrl(url.c_str());
  ZLOG_DEBUG << "GetNewVersionAndDownloadUrl=" << offer_text;
  if (offer_text == nullptr || *offer_text == '\0') {
    ZLOG_DEBUG << "no big update.";
    return false;
  }
  const InstallerOffer offer = SplitInstallerOffer(offer_text);
  if (offer.version.empty() || offer.url.empty() || offer.size.empty()) {
    ZLOG_DEBUG << "no big update.";
    return false;
  }
  if (!IsUsableOffer(offer)) {
    ZLOG_ERROR << "offer refused: " << offer_text;
    ZLOG_DEBUG << "no big update.";
    return false;
  }
  if (!is_big_update(get_local_version().c_str(), offer.version.c_str())) {
    ZLOG_DEBUG << "no big update.";
    return false;
  }
  ZLOG_DEBUG << "exist big udpate.";
  return start_update_process({"update_big_version", offer.url, offer.size});
}

bool exist_udpate_small() {
  const char* ready_text = UpdateGetNewReadyVersion();
  ZLOG_DEBUG << "UpdateGetNewReadyVersion=" << ready_text;
  // The library rewrites its buffer on every call; keep a copy.
  const std::string ready = ready_text != nullptr ? ready_text : "";
  if (ready_text == nullptr || !is_small_update(get_local_version().c_str(), ready.c_str())) {
    ZLOG_DEBUG << "no small update.";
    return false;
  }
  ZLOG_DEBUG << "exist small update.";
  return start_update_process({"update_little_version", ready});
}

bool run_update_checks() { return exist_udpate_big() || exist_udpate_small(); }

bool start_update_process(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    ZLOG_ERROR << "start_update_process cmd empty.";
    return false;
  }
  // Without the program folder a bare name would be looked up in PATH.
  if (GetProgramDir().empty()) {
    ZLOG_ERROR << "start_update_process failed.returnvalue:" << -1 << " no program folder";
    return false;
  }
  std::string parameters = " ";
  for (const std::string& a : arguments) parameters += a + " ";
  const std::string program = GetProgramDir() + kUpdaterName;
  ZLOG_TRACE << "start " << program << " parameters:" << parameters;
  // An argument vector: the offered texts reach the updater unchanged and
  // are never read by a shell.
  if (!platform::SpawnDetached(program, arguments)) {
    ZLOG_ERROR << "start_update_process failed.returnvalue:" << -1 << " program=" << program;
    return false;
  }
  return true;
}

}  // namespace zentor
