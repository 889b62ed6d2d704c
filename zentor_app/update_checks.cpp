// The big and small update checks against novaq, and the updater's start.
#define ZLOG_NAMESPACE_PREFIX "zentor::"
#include "zentor_app/update_checks.h"

#include "common/logging.h"
#include "common/text_utils.h"
#include "common/update_texts.h"
#include "novaq/novaq.h"
#include "platform/process/process.h"
#include "zentor_app/app_config.h"
#include "zentor_app/version_compare.h"

namespace zentor {

namespace {

constexpr char kUpdaterName[] = "Update";

// The updater's arguments for an offer: its URL, its size and the digest the
// updater holds the installer to before it runs it.
std::vector<std::string> BigUpdateArguments(const common::InstallerOffer& offer) {
  return {"update_big_version", offer.url, offer.size, offer.digest};
}

}  // namespace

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
  // The same rule novaq applied before it handed the offer on: a cut or
  // malformed field would name another installer.
  common::InstallerOffer offer;
  const bool four_fields = common::SplitInstallerOffer(offer_text, offer);
  if (offer.version.empty() || offer.url.empty() || offer.size.empty()) {
    ZLOG_DEBUG << "no big update.";
    return false;
  }
  const char* fault = four_fields ? common::InstallerOfferFault(offer) : "not four fields";
  // The updater runs no installer without a digest: such an offer could
  // only end in its error, and the client would never start.
  if (fault == nullptr && offer.digest.empty()) fault = "no digest";
  if (fault != nullptr) {
    ZLOG_ERROR << "offer refused (" << fault << "): " << offer_text;
    ZLOG_DEBUG << "no big update.";
    return false;
  }
  if (!is_big_update(get_local_version().c_str(), offer.version.c_str())) {
    ZLOG_DEBUG << "no big update.";
    return false;
  }
  ZLOG_DEBUG << "exist big udpate.";
  return start_update_process(BigUpdateArguments(offer));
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
