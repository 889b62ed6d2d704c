// Likes, recalls and their read marks, device and machine reports, the
// front flag, class activity counts, and named debug logs.
#include <cstdio>
#include <string>
#include <vector>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/web_api.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

// There is one row for each export below, under that export's name, and it is handed to
// QueueCommandRow or QueueCommandRowOn.
constexpr CommandRow kDianZan{"NConnDianZan", 0, 102, 2110};
constexpr CommandRow kCheXiao{"NConnCheXiao", 0, 103, 2111};
constexpr CommandRow kSetCheXiaoMsgReaded{"NConnSetCheXiaoMsgReaded", 0, 63, 0};
constexpr CommandRow kSetMyMobileDeviceToken{"NConnSetMyMobileDeviceToken", 0, 131, 1313};
constexpr CommandRow kUploadMyMachineInfo{"NConnUploadMyMachineInfo", 0, 132, 1314};
constexpr CommandRow kSetMyAppRunAtFront{"NConnSetMyAppRunAtFront", 0, 134, 1316};
constexpr CommandRow kGetUnreadSchoolClassActivityCount{"NConnGetUnreadSchoolClassActivityCount",
                                                        0, 137, 2021};
constexpr CommandRow kSetAllSchoolClassActivityReaded{"NConnSetAllSchoolClassActivityReaded", 0,
                                                      138, 2022};

// The events posted by the two web finish callbacks, with result 2 on failure and 1 on success.
constexpr int32_t kEduActiveListEvent = 2207;
constexpr int32_t kUnreadPingkeCountEvent = 309;

// Every event goes out through ConnPostEvent. A post without data leaves data, count and length
// empty.
void Post(int32_t context, int64_t userid, int32_t event, int32_t result, int64_t target,
          const char* msg, const void* data = nullptr, int32_t count = 0, int32_t length = 0) {
  ConnPostEvent(context, userid, event, result, target, msg, data, count, length);
}

// The failure text of a web reply: a reply that is not JSON answers with the
// task's name text (empty).
const char* FailureText(const WebReply& reply) {
  // The pointer is into reply, so it is valid only while reply lives.
  return reply.status == WebReply::kNotJson ? "" : reply.msg.c_str();
}

// Reads the reply with the kKeys convention. On success, each object in the data array becomes one
// NConnEduActiveInfo.
void FileTask_OnFinishGetEduActiveList(int32_t context, int64_t userid, int32_t, uint8_t ok,
                                       const char* url, const char* text, void*, const char*) {
  WebReply reply = ReadWebReply(ok != 0, text, WebReplyConvention::kKeys);
  if (!reply.ok()) {
    if (reply.status == WebReply::kNotJson)
      LogMessage("FileTask_OnFinishGetEduActiveList: not json url=%s", url != nullptr ? url : "");
    Post(context, userid, kEduActiveListEvent, 2, 0, FailureText(reply));
    return;
  }
  const Json::Value& data = reply.root["data"];
  std::vector<NConnEduActiveInfo> records;
  if (data.isArray()) {
    for (const Json::Value& item : data) {
      if (!item.isObject()) continue;  // a member of anything else cannot be looked up
      NConnEduActiveInfo record{};
      // A missing or non-integral activeid reads as 0.
      record.activeid = item["activeid"].isIntegral() ? item["activeid"].asInt() : 0;
      // The title is cut to 199 characters so it always fits with its zero.
      std::snprintf(record.title, sizeof record.title, "%.199s", JsonText(item["title"]).c_str());
      records.push_back(record);
    }
  }
  // With no usable record, for example an empty list or a data field that is not an array, the
  // success event carries the raw reply text instead of records.
  if (records.empty()) {
    Post(context, userid, kEduActiveListEvent, 1, 0, text != nullptr ? text : "");
    return;
  }
  // The event carries the records with their count and total byte size. Three records give count 3
  // and three times sizeof(NConnEduActiveInfo).
  Post(context, userid, kEduActiveListEvent, 1, 0, nullptr, records.data(),
       int32_t(records.size()), int32_t(records.size() * sizeof(NConnEduActiveInfo)));
}

// The unread count is posted in the target field with no message text. A missing or non-integral
// num gives 0.
void FileTask_OnFinishGetUnreadPingkeInformCount(int32_t context, int64_t userid, int32_t,
                                                 uint8_t ok, const char*, const char* text,
                                                 void*, const char*) {
  WebReply reply = ReadWebReply(ok != 0, text, WebReplyConvention::kKey);
  if (!reply.ok()) {
    Post(context, userid, kUnreadPingkeCountEvent, 2, 0, FailureText(reply));
    return;
  }
  const Json::Value& num = reply.root["num"];
  int64_t count = num.isIntegral() ? num.asInt64() : 0;
  Post(context, userid, kUnreadPingkeCountEvent, 1, count, nullptr);
}

// A GET of (section, key) with the session's user parameters.
bool StartUserWebRequest(NConnHandle handle, const char* section, const char* key,
                         FileTaskTextFinishProc finish, const char* caller) {
  // An unknown handle fails before any URL is built.
  std::shared_ptr<CUdpSvrConn> conn = FindSession(handle);
  if (!conn) return false;
  std::string url;
  {
    // The manager is held only while the URL is built and is let go before the task is queued.
    ManagerRef manager = AcquireManager();
    if (!manager) return false;
    url = MakeUserWebUrl(*manager.get(), *conn, section, key);
  }
  // An empty URL means the section and key have no configured address.
  if (url.empty()) {
    LogMessage("%s: url not configured", caller);
    return false;
  }
  // A null body makes this a GET, and the reply reaches finish from the task. The result is true
  // when AddDownloadTextTask returns nonzero.
  return GetFileTaskManager()->AddDownloadTextTask(conn->GetHostContext(), url.c_str(), nullptr,
                                                   finish, "") != 0;
}

}  // namespace

extern "C" {

// Each export runs its body inside GuardExport, which is given the export's name and false.
TALVO_API bool NConnDianZan(NConnHandle conn, int32_t itemtype, int64_t itemid) {
  return platform::GuardExport(&LogText, "NConnDianZan", bool(false), [&]() -> bool {
    // itemtype goes both into the one-byte field and, as decimal text, into the row's text.
    return QueueCommandRow(conn, kDianZan, itemid, uint8_t(itemtype), {}, Dec(itemtype));
  });
}
TALVO_API bool NConnCheXiao(NConnHandle conn, int32_t itemtype, int64_t itemid, int64_t sendto) {
  return platform::GuardExport(&LogText, "NConnCheXiao", bool(false), [&]() -> bool {
    uint16_t querytype = 0;
    // Item types 1 and 401 both become 401, and 2 and 402 become 402. Any other type is refused
    // before the session is looked up.
    if (itemtype == 1 || itemtype == 401) querytype = 401;
    if (itemtype == 2 || itemtype == 402) querytype = 402;
    if (querytype == 0) {
      LogMessage("NConnCheXiao: unknown itemtype=%d", itemtype);
      return false;
    }
    std::shared_ptr<CUdpSvrConn> session = FindSession(conn);
    if (!session) return false;
    NConnLoginInfo login = session->GetLoginInfo();
    // The text is "querytype,itemid,sendto,name", for example "401,55,7," followed by the login
    // name.
    std::string stub = Dec(querytype) + "," + Dec(itemid) + "," + Dec(sendto) + "," + login.name;
    // The row header carries the query type and the recipient. The row is queued on the session
    // that was already found, instead of looking it up again by handle.
    const RowHeader header{querytype, sendto};
    return QueueCommandRowOn(*session, kCheXiao, itemid, uint8_t(querytype), {}, stub, &header);
  });
}
TALVO_API bool NConnSetCheXiaoMsgReaded(NConnHandle conn, int64_t msgid) {
  return platform::GuardExport(&LogText, "NConnSetCheXiaoMsgReaded", bool(false), [&]() -> bool {
    return QueueCommandRow(conn, kSetCheXiaoMsgReaded, msgid, 11, {});
  });
}
TALVO_API bool NConnSetMyMobileDeviceToken(NConnHandle conn, int32_t tokentype,
                                           const char* token) {
  return platform::GuardExport(&LogText, "NConnSetMyMobileDeviceToken", bool(false), [&]() -> bool {
    // The token is sent both as a row string and as the row's text.
    return QueueCommandRow(conn, kSetMyMobileDeviceToken, tokentype, 0, {token},
                           RowText(token).text);
  });
}
TALVO_API bool NConnUploadMyMachineInfo(NConnHandle conn, const char* info) {
  return platform::GuardExport(&LogText, "NConnUploadMyMachineInfo", bool(false), [&]() -> bool {
    return QueueCommandRow(conn, kUploadMyMachineInfo, 0, 0, {info}, RowText(info).text);
  });
}
TALVO_API bool NConnSetMyAppRunAtFront(NConnHandle conn, int32_t at_front) {
  return platform::GuardExport(&LogText, "NConnSetMyAppRunAtFront", bool(false), [&]() -> bool {
    return QueueCommandRow(conn, kSetMyAppRunAtFront, at_front, 0, {});
  });
}
TALVO_API bool NConnGetUnreadSchoolClassActivityCount(NConnHandle conn) {
  return platform::GuardExport(
      &LogText, "NConnGetUnreadSchoolClassActivityCount", bool(false), [&]() -> bool {
        return QueueCommandRow(conn, kGetUnreadSchoolClassActivityCount, 0, 0, {});
      });
}
TALVO_API bool NConnSetAllSchoolClassActivityReaded(NConnHandle conn, int32_t classid) {
  return platform::GuardExport(&LogText, "NConnSetAllSchoolClassActivityReaded", bool(false),
                               [&]() -> bool {
                                 return QueueCommandRow(conn, kSetAllSchoolClassActivityReaded,
                                                        classid, 0, {}, Dec(classid));
                               });
}
TALVO_API bool NConnGetEduActiveList(NConnHandle conn) {
  return platform::GuardExport(&LogText, "NConnGetEduActiveList", bool(false), [&]() -> bool {
    // Both web requests ask the "search" section with the session's user parameters.
    return StartUserWebRequest(conn, "search", "getActiveList", &FileTask_OnFinishGetEduActiveList,
                               "NConnGetEduActiveList");
  });
}
TALVO_API bool NConnGetUnreadPingkeInformCount(NConnHandle conn) {
  return platform::GuardExport(
      &LogText, "NConnGetUnreadPingkeInformCount", bool(false), [&]() -> bool {
        return StartUserWebRequest(conn, "search", "get_pingke_infrom_count",
                                   &FileTask_OnFinishGetUnreadPingkeInformCount,
                                   "NConnGetUnreadPingkeInformCount");
      });
}
TALVO_API bool NConnWriteDebugLog(const char* log_spec, const char* text) {
  return platform::GuardExport(&LogText, "NConnWriteDebugLog", bool(false), [&]() -> bool {
    // The result of WriteNamedDebugLog is returned as it is.
    return WriteNamedDebugLog(log_spec, text);
  });
}

}  // extern "C"
