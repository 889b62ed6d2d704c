// Older speaks of a channel or a chat, and a school's informs, read as web
// list pages.
#include <cstring>
#include <string>
#include <vector>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/records/records.h"
#include "net_layer/talvo/records/reply_reader.h"
#include "net_layer/talvo/requests/school_inform_page.h"
#include "net_layer/talvo/requests/web_lists.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

namespace talvo {
namespace {

// Caps both the requested page size and the number of items decoded from a reply.
constexpr int32_t kMaxHistorySpeaks = 100;
constexpr int32_t kTargetChannel = 1;
// GetHistorySpeaks checks only for chat; any other target type gets the channel event.
constexpr int32_t kTargetChat = 2;

void DecodeHistorySpeak(const std::string& item, NConnSpeakInfo* out) {
  // Zeroed first so fields the item lacks stay 0 or empty.
  std::memset(out, 0, sizeof *out);
  // Reads the item as comma-separated fields; indexes 1 to 9 are used below.
  ItemFields f(item.c_str(), ',');
  out->itemid = int64_t(f.Int(1));
  out->sendto = f.Int64(2);
  out->msgtype = f.Int(3);
  const int64_t time = ParseTimeText(f.Text(4).c_str());
  // A time that does not parse to a positive value leaves sendtime at 0.
  out->sendtime = time > 0 ? uint32_t(time) : 0;
  out->fromuserid = f.Int64(5);
  f.Copy(6, out->face, sizeof out->face);
  f.CopyUrlDecoded(7, out->username, sizeof out->username);
  f.CopyUrlDecoded(8, out->content, sizeof out->content);
  // Field 9 equal to 1 gives number 1; any other value gives 5.
  out->number = f.Int(9) == 1 ? 1 : 5;
  // The decoders write into out, which holds content, so they are given a copy of the text.
  const std::string content = out->content;
  switch (out->msgtype) {
    case 12:
    case 22: DecodeSpeakAudio(content.c_str(), out); break;
    case 11:
    case 21: DecodeSpeakAttachments(content.c_str(), true, out); break;
    default: break;
  }
}

void OnFinishHistorySpeaks(int32_t, int64_t, int32_t, uint8_t ok, const char* url,
                           const char* text, void* user, const char*) {
  // Takes ownership of the request made in GetHistorySpeaks, so it is freed on every path.
  std::unique_ptr<WebRequest> request = TakeWebRequest(user);
  if (!ok) {
    LogMessage("FileTask_OnFinishDownloadChannelSpeaks: download Fail url=%s",
               url != nullptr ? url : "");
    return PostWebEvent(*request, 2, request->target, "", nullptr, 0, 0);
  }
  std::vector<NConnSpeakInfo> records;
  WebListItems items(text);
  std::string item;
  // Stops at 100 records, at the end of the list, or at the first empty item.
  while (int32_t(records.size()) < kMaxHistorySpeaks && items.Next(item, 2047) && !item.empty()) {
    records.emplace_back();
    DecodeHistorySpeak(item, &records.back());
  }
  // Posted in the reverse of the reply's order: items A, B, C are sent as C, B, A.
  std::vector<NConnSpeakInfo> newest_first(records.rbegin(), records.rend());
  PostWebEvent(*request, 1, request->target, "", newest_first.data(), newest_first.size(),
               sizeof(NConnSpeakInfo));
}

bool GetHistorySpeaks(NConnHandle handle, int32_t target_type, int64_t target_id,
                      int32_t current_speakid, int32_t limit_count) {
  // Only values above 100 are lowered; zero and negative limits are sent as given.
  if (limit_count > kMaxHistorySpeaks) limit_count = kMaxHistorySpeaks;
  auto request = std::make_unique<WebRequest>();
  request->event = target_type == kTargetChat ? NConnEvent_OnWebChatSpeaks
                                              : NConnEvent_OnWebChannelSpeaks;
  request->target = target_id;
  request->kind = target_type;
  const WebParams values = {{"targettype", std::to_string(target_type)},
                            {"targetid", std::to_string(target_id)},
                            {"localspeakid", std::to_string(current_speakid)}};
  const WebParams after = {{"pagesize", std::to_string(limit_count)}};
  std::string url = MakeWebOperationUrl(handle, "download", "gethistoryspeaks", values, after,
                                        &request->userid);
  // An empty url returns false, and the request is freed when it goes out of scope.
  if (url.empty()) return false;
  LogMessage("NConnGetHistorySpeaks url=%s", url.c_str());
  return StartWebRequest(url, std::move(request), &OnFinishHistorySpeaks,
                         "NConnGetHistorySpeaks");
}

void OnFinishSchoolInforms(int32_t, int64_t, int32_t, uint8_t ok, const char* url,
                           const char* text, void* user, const char*) {
  std::unique_ptr<WebRequest> request = TakeWebRequest(user);
  if (!ok) {
    LogMessage("FileTask_OnFinishDownloadSchoolInforms: download Fail url=%s",
               url != nullptr ? url : "");
    // A failure posts result 2 with target 0, not the channel or chat id.
    return PostWebEvent(*request, 2, 0, "", nullptr, 0, 0);
  }
  const SchoolInformPage page = ReadSchoolInformPage(text);
  // The target field carries the page's total count, and the message tells whether more pages
  // follow.
  PostWebEvent(*request, 1, page.total, page.more ? "hasmore" : "finish", page.informs.data(),
               page.informs.size(), sizeof(NConnSchoolInformInfo));
}

}  // namespace
}  // namespace talvo

using namespace talvo;

extern "C" {

TALVO_API bool NConnGetChannelSpeaks(NConnHandle handle, int64_t channelid,
                                     int32_t current_speakid, int32_t limit_count) {
  return platform::GuardExport(&LogText, "NConnGetChannelSpeaks", bool(false), [&]() -> bool {
    return GetHistorySpeaks(handle, kTargetChannel, channelid, current_speakid, limit_count);
  });
}

TALVO_API bool NConnGetChatSpeaks(NConnHandle handle, int64_t friendid, int32_t current_speakid,
                                  int32_t limit_count) {
  return platform::GuardExport(&LogText, "NConnGetChatSpeaks", bool(false), [&]() -> bool {
    return GetHistorySpeaks(handle, kTargetChat, friendid, current_speakid, limit_count);
  });
}

TALVO_API bool NConnGetSchoolInforms(NConnHandle handle, const char* schoolid,
                                     bool be_coaching_class, int32_t offset) {
  return platform::GuardExport(&LogText, "NConnGetSchoolInforms", bool(false), [&]() -> bool {
    auto request = std::make_unique<WebRequest>();
    request->event = NConnEvent_OnWebSchoolInforms;
    // A null schoolid is sent as an empty value.
    const WebParams values = {{"schoolid", schoolid != nullptr ? schoolid : ""},
                              {"offset", std::to_string(offset)},
                              {"be_coaching_class", be_coaching_class ? "true" : "false"}};
    std::string url = MakeWebOperationUrl(handle, "edu", "search_school_inform_list", values, {},
                                          &request->userid);
    if (url.empty()) return false;
    LogMessage("NConnGetSchoolInforms url=%s", url.c_str());
    return StartWebRequest(url, std::move(request), &OnFinishSchoolInforms,
                           "NConnGetSchoolInforms");
  });
}

}  // extern "C"
