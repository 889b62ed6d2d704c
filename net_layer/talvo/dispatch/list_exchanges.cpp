// The multi-packet exchanges of group 0: paged lists (one table of rows, one
// mechanism), offline items and offline mail fetched one per reply.
//
// Bounds: a list or chain ends when the server repeats itself (a page that
// brings no new record, an item chain that names the same continuation
// again) or when its array is full (kMaxRecordArrayCount); what came is
// posted then. A list whose records never came (no cache entry at its end)
// posts nothing, and so does offline mail when no mail came. A follow-up that
// cannot be queued (the session is ending) leaves its list unfinished: what
// came is dropped and nothing is posted. The follow-up pages of a paged list
// carry the list's event; the follow-ups of offline items and mail carry none.
#include <cinttypes>
#include <cstring>
#include <span>
#include <string>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/list_text.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/dispatch/dispatch_rows.h"
#include "net_layer/talvo/records/record_array.h"
#include "net_layer/talvo/records/records.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace talvo {

namespace {

// ---- Paged lists ----

// One record type's cache, as the paged-list rows use it.
struct ListCacheOps {
  const char* name;  // for the log lines: "UserBase", "SpeakInfo", ...
  bool (*add)(DownloadCaches& caches, const std::string& key, const char* item,
              const char* school);
  int32_t (*count)(DownloadCaches& caches, const std::string& key);  // -1: no entry
  // Posts the whole array (and removes it); false when there is no entry.
  bool (*post)(CUdpSvrConn& conn, const std::string& key, int32_t event, const char* message);
  void (*remove)(DownloadCaches& caches, const std::string& key);
};

template <typename Rec, CDownloadCache<Rec> DownloadCaches::*kCache,
          void (*kDecode)(const char*, const char*, Rec*)>
struct CacheOf {
  static bool Add(DownloadCaches& caches, const std::string& key, const char* item,
                  const char* school) {
    Rec record;
    kDecode(item, school, &record);
    return (caches.*kCache).Add(key, record);
  }
  static int32_t Count(DownloadCaches& caches, const std::string& key) {
    CRecordArray<Rec>* array = (caches.*kCache).Find(key);
    return array != nullptr ? array->count() : -1;
  }
  static bool Post(CUdpSvrConn& conn, const std::string& key, int32_t event,
                   const char* message) {
    CRecordArray<Rec>* array = (conn.Caches().*kCache).Find(key);
    if (array == nullptr) return false;
    conn.PostEvent(event, 1, 0, message, array->data(), array->count(), array->byte_size());
    (conn.Caches().*kCache).Remove(key);
    return true;
  }
  static void Remove(DownloadCaches& caches, const std::string& key) {
    (caches.*kCache).Remove(key);
  }
  static constexpr ListCacheOps Ops(const char* name) { return {name, Add, Count, Post, Remove}; }
};

void UserBaseItem(const char* item, const char*, NConnUserBaseInfo* out) {
  DecodeUserBaseInfo(item, out);
}
void SpeakTextItem(const char* item, const char*, NConnSpeakInfo* out) {
  DecodeSpeakInfoText(item, out);
}
void FriendItem(const char* item, const char*, NConnFriendInfo* out) {
  DecodeFriendInfo(item, out);
}

constexpr ListCacheOps kUserBase =
    CacheOf<NConnUserBaseInfo, &DownloadCaches::user_base, UserBaseItem>::Ops("UserBase");
constexpr ListCacheOps kSpeakInfo =
    CacheOf<NConnSpeakInfo, &DownloadCaches::speak_info, SpeakTextItem>::Ops("SpeakInfo");
constexpr ListCacheOps kFriend =
    CacheOf<NConnFriendInfo, &DownloadCaches::friends, FriendItem>::Ops("Friend");
constexpr ListCacheOps kSchoolChannel =
    CacheOf<NConnSchoolChannelInfo, &DownloadCaches::school_channel,
            DecodeSchoolChannelInfo>::Ops("SchoolChannel");

// How the next page is asked for: no data, an empty string list, or the
// first n ","-fields of the key's prefix as strings.
enum class NextPage : int8_t { kNoData = -1, kEmptyList = 0, kThreeFields = 3, kFourFields = 4 };

struct PagedListRow {
  uint8_t cmd;
  int32_t event;
  const ListCacheOps* cache;
  NextPage next;
  bool school_name;  // string 3 is the request's school name
};

constexpr PagedListRow kPagedLists[] = {
    {15, 102, &kUserBase, NextPage::kNoData, false},
    {20, 101, &kFriend, NextPage::kEmptyList, false},
    {24, 104, &kUserBase, NextPage::kNoData, false},
    {27, 103, &kSpeakInfo, NextPage::kNoData, false},
    {113, 305, &kUserBase, NextPage::kThreeFields, false},
    {116, NConnEvent_OnGet_MySchoolChannel, &kSchoolChannel, NextPage::kNoData, true},
    {117, 107, &kFriend, NextPage::kFourFields, false},
};

const PagedListRow* FindPagedList(uint8_t cmd) {
  for (const PagedListRow& row : kPagedLists)
    if (row.cmd == cmd) return &row;
  return nullptr;
}

bool QueueNextPage(const PacketContext& packet, const PagedListRow& row, int32_t have,
                   const char* prefix) {
  CUdpSvrConn& conn = packet.conn;
  if (row.next == NextPage::kNoData)
    return conn.AddTask(0, row.cmd, have, 0, nullptr, nullptr, 0, packet.stub,
                        "ParseQueryResult_Catch_MultiItems", row.event);
  int n = int(row.next);
  char fields[4][100] = {};
  const char* texts[4] = {};
  for (int i = 0; i < n; ++i) {
    GetSplitField(prefix, ',', i, fields[i], sizeof fields[i]);
    texts[i] = fields[i];
  }
  return conn.AddTaskStrData(0, row.cmd, have, 0, nullptr, texts, n, packet.stub,
                             "ParseQueryResult_Catch_MultiItems", row.event);
}

}  // namespace

int32_t GetMultiItemsEventType(uint8_t cmd) {
  const PagedListRow* row = FindPagedList(cmd);
  return row != nullptr ? row->event : 0;
}

void OnPagedList(const PacketContext& packet, int32_t) {
  const PagedListRow* row = FindPagedList(packet.param.cmd);
  if (row == nullptr) return;
  CUdpSvrConn& conn = packet.conn;
  const std::string key = packet.stub;
  char prefix[200];
  GetMultiDownloadKeyPrefix(packet.stub, prefix, sizeof prefix);

  StringListReader strings = packet.Strings();
  std::string all = strings.Next(49);
  std::string this_page = strings.Next(49);
  std::string school = row->school_name ? strings.Next(199) : std::string();
  std::string items = strings.Next(kMaxReplyText);
  LogMessage("GetEventMsgFromMuitiDownloadKey : cmd=%d multi_download_key=%s szAllNum=%s  "
             "szThisNum=%s",
             row->cmd, packet.stub, all.c_str(), this_page.c_str());
  if (TextToInt(all.c_str()) == 0) {
    conn.PostEvent(row->event, 1, 0, prefix);
    return;
  }

  DownloadCaches& caches = conn.Caches();
  const int32_t before = row->cache->count(caches, key);
  bool full = false;
  const char* cursor = items.c_str();
  char item[kMaxReplyText + 1];
  while (*cursor != '\0' && !full) {
    GetNextToken(&cursor, "&", item, sizeof item);
    if (item[0] == '\0') continue;
    full = !row->cache->add(caches, key, item, school.c_str());
  }
  const int32_t have = row->cache->count(caches, key);

  int32_t& pages = caches.pages[key];
  ++pages;
  if (packet.param.additional != 0 && !full && have > before && have > 0 &&
      pages < kMaxListPages) {
    LogMessage("ParseQueryResult_Catch_MultiItems:  continue download, cmd=%d ", row->cmd);
    if (!QueueNextPage(packet, *row, have, prefix)) {
      caches.pages.erase(key);
      row->cache->remove(caches, key);
    }
    return;
  } else if (packet.param.additional != 0) {
    LogMessage("ParseQueryResult_Catch_MultiItems: list ends early, cmd=%d records=%d pages=%d "
               "(no new record on a continued page, or the list is full)",
               row->cmd, have, pages);
  }
  caches.pages.erase(key);
  if (!row->cache->post(conn, key, row->event, prefix)) {
    if (row->event == NConnEvent_OnGet_MySchoolChannel)
      LogMessage("ParseQueryResult_Catch_MultiItems Fail:  eventtype=NConnEvent_OnGet_"
                 "MySchoolChannel  multi_download_key=%s  FindDownLoadCache_SchoolChannel==NULL",
                 packet.stub);
    else
      LogMessage("ParseQueryResult_Catch_MultiItems Fail:  eventtype=%d  multi_download_key=%s  "
                 "FindDownLoadCache_%s==NULL",
                 row->event, packet.stub, row->cache->name);
  }
}

// ---- Offline items ----

namespace {

// True when a reply names a next item to fetch: a target other than 0 and
// other than the one just asked for (a server naming it again would loop).
bool NamesNextItem(const PacketContext& packet, const char* caller, const char* what) {
  const int64_t target = packet.param.target;
  if (target == 0) return false;
  if (target != packet.request_target) return true;
  LogMessage("%s: the server names the same %s again, target=%" PRId64, caller, what, target);
  return false;
}

}  // namespace

int32_t GetOfflinePendingEventType(uint8_t kind) {
  switch (kind) {
    case 1: return 300;
    case 2: return 301;
    case 3: return 302;
    case 4: return 307;
    default: return 0;
  }
}

void OnOfflineItem(const PacketContext& packet, int32_t) {
  CUdpSvrConn& conn = packet.conn;
  const UdpPacketParam& param = packet.param;
  const std::string key = packet.stub;
  LogMessage("ParseQueryResult_GET_OFFLINE_PENDING param->target=%" PRId64, param.target);
  const int32_t event = GetOfflinePendingEventType(param.additional);
  if (NamesNextItem(packet, "ParseQueryResult_GET_OFFLINE_PENDING", "item")) {
    NConnSpeakInfo speak;
    DecodeSpeakInfo(packet.data, packet.length, &speak);
    if (speak.msgtype == 12 || speak.msgtype == 22) DecodeSpeakAudio(speak.content, &speak);
    else if (speak.msgtype == 11 || speak.msgtype == 21)
      DecodeSpeakAttachments(speak.content, true, &speak);
    if (conn.Caches().AddToDownLoadCache_SpeakInfo(key, speak)) {
      LogMessage("ParseQueryResult_GET_OFFLINE_PENDING:  continue download ");
      char when[20];
      FormatTime64(int64_t(speak.sendtime), when);
      const char* texts[] = {when};
      if (!conn.AddTaskStrData(0, 17, param.target, param.additional, nullptr, texts, 1,
                               packet.stub, "ParseQueryResult_GET_OFFLINE_PENDING", 0))
        conn.Caches().RemoveDownLoadCache_SpeakInfo(key);
      return;
    }
  }
  if (event == 0) {
    LogMessage("ParseQueryResult_GET_OFFLINE_PENDING: unkown type param->additional=%d ",
               param.additional);
    conn.Caches().RemoveDownLoadCache_SpeakInfo(key);
    return;
  }
  CRecordArray<NConnSpeakInfo>* array = conn.Caches().FindDownLoadCache_SpeakInfo(key);
  if (array == nullptr) {
    LogMessage("ParseQueryResult_GET_OFFLINE_PENDING Fail:  eventtype=%d  multi_download_key=%s  "
               "FindDownLoadCache_SpeakInfo==NULL",
               event, packet.stub);
    return;
  }
  conn.PostEvent(event, 1, 0, nullptr, array->data(), array->count(), array->byte_size());
  conn.Caches().RemoveDownLoadCache_SpeakInfo(key);
}

// ---- Offline mail ----

void OnOfflineMail(const PacketContext& packet, int32_t) {
  CUdpSvrConn& conn = packet.conn;
  const UdpPacketParam& param = packet.param;
  LogMessage("ParseQueryResult_GET_NEXT_MAIL param->target=%" PRId64, param.target);
  CRecordArray<NConnSpeakInfo>& mail = conn.MailArray();
  if (NamesNextItem(packet, "ParseQueryResult_GET_NEXT_MAIL", "mail")) {
    NConnSpeakInfo speak;
    DecodeSpeakInfo(packet.data, packet.length, &speak);
    if (mail.add(speak)) {
      LogMessage("ParseQueryResult_GET_NEXT_MAIL:  continue download");
      if (!conn.AddTask(0, 61, param.target, 0, nullptr, nullptr, 0, "",
                        "ParseQueryResult_GET_NEXT_MAIL", 0))
        mail.clear();
      return;
    }
  }
  if (mail.count() == 0) return;  // no mail came
  conn.PostEvent(304, 1, 0, nullptr, mail.data(), mail.count(), mail.byte_size());
  mail.clear();
}

}  // namespace talvo
