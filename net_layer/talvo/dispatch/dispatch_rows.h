// talvo/dispatch: the reply and push tables of the session loop, their
// handlers and the list exchanges (the table format is in
// session/dispatch.h). Uses core/, files/, records/ and session/.
//
// The handlers that the reply and push tables of dispatch.cpp name: the rows
// whose handling is more than "post the event with these fields". Each runs
// on the session's thread and posts its events through the session.
#pragma once

#include <cstdint>

#include "net_layer/talvo/session/dispatch.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace talvo {

// Posts one host record with the event.
template <typename Rec>
void PostRecord(CUdpSvrConn& conn, int32_t event, int32_t result, int64_t target,
                const char* message, const Rec& record) {
  conn.PostEvent(event, result, target, message, &record, 1, int32_t(sizeof(Rec)));
}
template <typename Rec>
void PostRecord(const PacketContext& packet, int32_t event, int32_t result, int64_t target,
                const char* message, const Rec& record) {
  PostRecord(packet.conn, event, result, target, message, record);
}

// No list, chain or reply-held array grows beyond these, whatever the server
// announces.
inline constexpr int kMaxQuestionsSorted = 30;  // reply 123
inline constexpr int kMaxQuestionsOfTest = 5;   // reply 127
inline constexpr int kMaxNumberPairs = 200;     // reply 137
inline constexpr int32_t kMaxListPages = 200;   // pages of one paged list

// Account notices: "a,b" (9000, target a) and "a,b,c" (9008, target b).
void PostMoneyEvent(const char* text, CUdpSvrConn& conn);
void PostScoreEvent(const char* text, CUdpSvrConn& conn);

// Multi-packet exchanges of group 0 (list_exchanges.cpp).
void OnPagedList(const PacketContext& packet, int32_t event);
void OnOfflineItem(const PacketContext& packet, int32_t event);
void OnOfflineMail(const PacketContext& packet, int32_t event);
// The event of a paged-list command (0 for none).
int32_t GetMultiItemsEventType(uint8_t cmd);
int32_t GetOfflinePendingEventType(uint8_t kind);

// Group 0 replies (reply_group0.cpp).
void OnUserInfo(const PacketContext& packet, int32_t event);          // 21
void OnAccountFigures(const PacketContext& packet, int32_t event);    // 26
void OnChannelInfo(const PacketContext& packet, int32_t event);       // 30, 31
void OnChannelSpeakResult(const PacketContext& packet, int32_t event);  // 33
void OnOneMail(const PacketContext& packet, int32_t event);           // 62
void OnChatSpeakResult(const PacketContext& packet, int32_t event);   // 66
void OnFriendRecord(const PacketContext& packet, int32_t event);      // 70, 71
void OnProfile(const PacketContext& packet, int32_t event);           // 80
void OnOwnFace(const PacketContext& packet, int32_t event);           // 81
void OnKindByTarget(const PacketContext& packet, int32_t event);      // 84
void OnSeatWork(const PacketContext& packet, int32_t event);          // 122, 124, 125
void OnSortedQuestions(const PacketContext& packet, int32_t event);   // 123
void OnTestQuestions(const PacketContext& packet, int32_t event);     // 127
void OnFlag(const PacketContext& packet, int32_t event);              // 129
void OnNumberPairs(const PacketContext& packet, int32_t event);       // 137
void OnTransmitAnswer(const PacketContext& packet, int32_t event);    // 158

// Group 1 replies (reply_group1.cpp).
void OnQuestionAnswer(const PacketContext& packet, int32_t event);    // 21
void OnCourseBrief(const PacketContext& packet, int32_t event);       // 23
void OnCourseBriefFigures(const PacketContext& packet, int32_t event);  // 25
void OnQuestion(const PacketContext& packet, int32_t event);          // 26
void OnCourseBriefList(const PacketContext& packet, int32_t event);   // 31
void OnCourseInfo(const PacketContext& packet, int32_t event);        // 32
void OnRecordCourseSet(const PacketContext& packet, int32_t event);   // 40
void OnRecordCourse(const PacketContext& packet, int32_t event);      // 41
void OnBuyRecordCourse(const PacketContext& packet, int32_t event);   // 43
void OnUploadedResEcho(const PacketContext& packet, int32_t event);   // 51
void OnGoodCourse(const PacketContext& packet, int32_t event);        // 52
void OnSchoolText(const PacketContext& packet, int32_t event);        // 53
void OnGoodCourseSimplify(const PacketContext& packet, int32_t event);  // 56
void OnUserResEcho(const PacketContext& packet, int32_t event);       // 60
void OnPlainByAdditional(const PacketContext& packet, int32_t event);  // 67

// Pushes (push_rows.cpp).
void OnTransmitPush(const PacketContext& packet, int32_t event);      // 159
void OnAccountPush(const PacketContext& packet, int32_t event);       // 161
void OnApplyResultPush(const PacketContext& packet, int32_t event);   // 162
void OnSpeakPush(const PacketContext& packet, int32_t event);         // 167
void OnChannelSpeakPush(const PacketContext& packet, int32_t event);  // 168
void OnChatSpeakPush(const PacketContext& packet, int32_t event);     // 170, 171
void OnSynchronizePush(const PacketContext& packet, int32_t event);   // 173
void OnBaseInfoPush(const PacketContext& packet, int32_t event);      // 174
void OnApplyPush(const PacketContext& packet, int32_t event);         // 175, 177
void OnSpeak176Push(const PacketContext& packet, int32_t event);      // 176

}  // namespace talvo
