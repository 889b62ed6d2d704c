// The connection manager's second job: the web configuration. It downloads
// the three texts, checks and applies them to the stores, fetches the urls and
// api texts when the configuration names versions the stores lack, and
// reports the client's update section to the host.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "wirra/conn/wirra_manager.h"
#include "wirra/utils/http_download_manager.h"
#include "wirra/utils/net_packet.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

// The longest line of a web configuration text that is looked at.
constexpr size_t kLineMax = 2047;

// The limit identity whose client reads the students' update section.
constexpr std::string_view kStudentIdentity = "student";
constexpr const char* kUpdateSection = "pc_update";
constexpr const char* kUpdateSectionStudent = "pc_update_student";

using WebConfigKind = WirraManager::WebConfigKind;

// Carries a web-configuration text (or the empty text of a failed
// download) to the manager.
class WebconfigTaskObserver final : public HttpDownloadTaskObserver {
 public:
  WebconfigTaskObserver(std::string url, WebConfigKind kind) : url_(std::move(url)), kind_(kind) {}
  ~WebconfigTaskObserver() override {
    WLOG(TRACE) << "WebconfigTaskObserver::~WebconfigTaskObserver";
  }

  void OnGetTextFinish(int32_t taskid, const std::string& text) override {
    WLOG(TRACE) << "WebconfigTaskObserver::OnGetTextFinish  taskid=" << taskid << " text=" << text;
    WirraManager::Instance().OnDownloadWebConfig(text, kind_);
  }
  void OnGetTextFail(int32_t taskid, const std::string& errmsg) override {
    WLOG(TRACE) << "WebconfigTaskObserver::OnGetTextFail  taskid=" << taskid
                << " errmsg=" << errmsg;
    WirraManager::Instance().OnDownloadWebConfig(std::string(), kind_);
  }

 private:
  std::string url_;
  WebConfigKind kind_;
};

}  // namespace

bool IsValidWebConfigText(std::string_view text) {
  bool section = false, pair = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, std::min(end - pos, kLineMax));
    pos = end + 1;
    line = line.substr(0, line.find('#'));
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.find_first_of("<>") != std::string_view::npos) return false;
    if (line.front() == '[' && line.back() == ']') section = true;
    if (line.find('=') != std::string_view::npos) pair = true;
    if (section && pair) return true;
  }
  return false;
}

// ---- Web configuration ----

std::string_view WirraManager::WebConfigKindName(WebConfigKind kind) {
  switch (kind) {
    case WebConfigKind::kWebConfig:
      return "web_config";
    case WebConfigKind::kWebUrls:
      return "web_urls";
    case WebConfigKind::kWebApi:
      return "web_api";
  }
  return "";
}

void WirraManager::DownloadWebConfig(const std::string& url, WebConfigKind kind) {
  WLOG(TRACE) << "WirraManager::DownloadWebConfig config_url=" << url
              << " download_type=" << WebConfigKindName(kind);
  if (url.empty()) return;
  // An error page never replaces the last good text and its cache: a reply
  // that is not a 2xx arrives as a failed download.
  HttpDownloadManager::Instance().GetWebPage(
      url, std::make_shared<WebconfigTaskObserver>(url, kind), PageReplies::kSuccessOnly);
}

void WirraManager::OnDownloadWebConfig(const std::string& text, WebConfigKind kind) {
  const std::string_view download_type = WebConfigKindName(kind);
  WLOG(TRACE) << "WirraManager::OnDownloadWebConfig download_type=" << download_type;
  switch (kind) {
    case WebConfigKind::kWebConfig:
      break;
    case WebConfigKind::kWebUrls:
      if (IsValidWebConfigText(text)) stores_.ApplyWebUrls(text.c_str(), true);
      return;
    case WebConfigKind::kWebApi:
      if (IsValidWebConfigText(text)) stores_.ApplyWebApi(text.c_str(), true);
      return;
  }
  if (!IsValidWebConfigText(text)) {
    WLOG(ERROR) << "WirraManager::OnDownloadWebConfig text rejected, download_type="
                << download_type << " length=" << text.size();
    return;
  }
  stores_.ApplyWebConfig(text.c_str(), true);
  const std::string urls_held = stores_.GetWebUrl("base", "version");
  const std::string api_held = stores_.GetWebApi("base", "version");
  const std::string urls_wanted = stores_.GetWebConfig("urls", "version");
  const std::string api_wanted = stores_.GetWebConfig("api", "version");
  if (!urls_wanted.empty() && urls_held != urls_wanted)
    DownloadWebConfig(stores_.GetWebConfig("urls", "file"), WebConfigKind::kWebUrls);
  if (!api_wanted.empty() && api_held != api_wanted)
    DownloadWebConfig(stores_.GetWebConfig("api", "file"), WebConfigKind::kWebApi);
  std::string limit_identity;
  {
    platform::MutexLock guard(config_lock_);
    limit_identity = limit_identity_;
  }
  const char* section =
      limit_identity == kStudentIdentity ? kUpdateSectionStudent : kUpdateSection;
  const std::string version = stores_.GetWebConfig(section, "version");
  const std::string check_url = stores_.GetWebConfig(section, "check_url");
  const std::string download_url = stores_.GetWebConfig(section, "download_url");
  const std::string filesize = stores_.GetWebConfig(section, "filesize");
  const int64_t size = TextToInt64(filesize);
  const int size32 = size >= 0 && size <= INT32_MAX ? static_cast<int>(size) : 0;
  Post([&](NetEventObserver* observer) {
    WLOG(TRACE) << "PostNetEvent: OnGetVersionInfo version=" << version
                << " download_url=" << download_url << " filesize=" << filesize
                << " check_url=" << check_url;
    observer->OnGetVersionInfo(version.c_str(), download_url.c_str(), size32, check_url.c_str());
  });
}

}  // namespace wirra
