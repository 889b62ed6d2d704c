// Handlers of the group-0 replies whose rows need more than the plain fields.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/dispatch/dispatch_rows.h"
#include "net_layer/talvo/records/records.h"
#include "net_layer/talvo/records/work_records.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace talvo {

namespace {

// Copies up to size - 1 characters and terminates.
void CopyText(char* out, size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}

}  // namespace

void OnUserInfo(const PacketContext& packet, int32_t) {
  // The table is indexed by param.additional: 0 is base info (111), 1 is card (112), 2 is school
  // (200) and 3 is link (115). Because kind is unsigned, the single upper check covers every
  // invalid value.
  static const int32_t kEvents[] = {111, 112, 200, 115};
  const uint8_t kind = packet.param.additional;
  if (kind > 3) {
    LogMessage("ParseQueryResult: user information of unknown kind %d", kind);
    return;
  }
  const int32_t event = kEvents[kind];
  const int64_t target = packet.param.target;
  // Any result other than 1 posts the kind's event as failed without reading the body.
  if (packet.param.result != 1) {
    packet.conn.PostEvent(event, NCONN_CMDRESULT_FAIL, target, nullptr);
    return;
  }
  StringListReader strings = packet.Strings();
  switch (kind) {
    case 0: {
      NConnUserBaseInfo base;
      DecodeUserBaseInfo(strings.Next(kMaxReplyText).c_str(), &base);
      PostRecord(packet, event, 1, target, nullptr, base);
      break;
    }
    case 1: {
      NConnUserCardInfo card;
      // The card is decoded from the reader itself, which can consume several strings; the other
      // kinds read a single string.
      DecodeUserCardInfo(strings, &card);
      PostRecord(packet, event, 1, target, nullptr, card);
      break;
    }
    case 2: {
      NConnUserSchoolInfo school;
      DecodeUserSchoolInfo(strings.Next(kMaxReplyText).c_str(), &school);
      PostRecord(packet, event, 1, target, nullptr, school);
      break;
    }
    // This branch is reached only for kind 3, because larger kinds returned above.
    default: {
      NConnUserLinkInfo link;
      DecodeUserLinkInfo(strings.Next(kMaxReplyText).c_str(), &link);
      PostRecord(packet, event, 1, target, nullptr, link);
      break;
    }
  }
}

void OnAccountFigures(const PacketContext& packet, int32_t) {
  PostMoneyEvent(packet.Strings().Next(kMaxReplyText).c_str(), packet.conn);
}

void OnChannelInfo(const PacketContext& packet, int32_t event) {
  const int64_t target = packet.param.target;
  // Result 2 posts the bare event with result 2 and reads no strings.
  if (packet.param.result == 2) {
    packet.conn.PostEvent(event, 2, target, nullptr);
    return;
  }
  StringListReader strings = packet.Strings();
  // The strings must be read in this order. The balance text comes first and posts its own 9000
  // before the channel record; the list and three further texts for DecodeChannelInfo follow.
  PostMoneyEvent(strings.Next(kMaxReplyText).c_str(), packet.conn);
  std::string list = strings.Next(kMaxReplyText);
  std::string t1 = strings.Next(kMaxReplyText);
  std::string t2 = strings.Next(kMaxReplyText);
  std::string t3 = strings.Next(kMaxReplyText);
  NConnChannelInfo channel;
  DecodeChannelInfo(target, list.c_str(), t1.c_str(), t2.c_str(), t3.c_str(), &channel);
  PostRecord(packet, event, packet.param.result, target, nullptr, channel);
}

void OnChannelSpeakResult(const PacketContext& packet, int32_t) {
  LogMessage("CMD_CS_CHANNEL_SPEAK param->result=%d", packet.param.result);
  NConnSpeakInfo speak{};
  // The body is decoded only on success; otherwise a zeroed speak is posted with the failing
  // result.
  if (packet.param.result == 1) DecodeSpeakInfo(packet.data, packet.length, &speak);
  // Additional 21 posts nothing, 22 posts 1009 and every other value posts 1003.
  if (packet.param.additional == 21) {
    LogMessage("On UnUsed MsgType: SPEAK_TYPE_CHANNEL_FILE");
  } else {
    const int32_t event = packet.param.additional == 22 ? 1009 : 1003;
    PostRecord(packet, event, packet.param.result, packet.param.target, nullptr, speak);
  }
  // The own echo held back since the speak was sent follows its result.
  packet.conn.HoldSelfSpeakEvents(false);
}

void OnChatSpeakResult(const PacketContext& packet, int32_t) {
  LogMessage("CMD_CS_CHAT_SPEAK param->result=%d", packet.param.result);
  NConnSpeakInfo speak;
  // Unlike OnChannelSpeakResult, the body is decoded whatever the result, and no held self-speak
  // events are released here.
  DecodeSpeakInfo(packet.data, packet.length, &speak);
  if (packet.param.additional == 11) {
    LogMessage("On UnUsed MsgType: SPEAK_TYPE_CHAT_FILE");
    return;
  }
  // Additional 12 posts 1104, and every other value except 11 posts 1102.
  const int32_t event = packet.param.additional == 12 ? 1104 : 1102;
  PostRecord(packet, event, packet.param.result, packet.param.target, nullptr, speak);
}

void OnOneMail(const PacketContext& packet, int32_t event) {
  LogMessage("ParseQueryResult_GET_MAIL param->target=%" PRId64, packet.param.target);
  // Target 0 marks a failed fetch, and the mail id is then recovered from the stub text.
  if (packet.param.target == 0) {
    packet.conn.PostEvent(event, NCONN_CMDRESULT_FAIL, TextToInt64(packet.stub), nullptr);
    return;
  }
  NConnSpeakInfo speak;
  DecodeSpeakInfo(packet.data, packet.length, &speak);
  PostRecord(packet, event, 1, packet.param.target, nullptr, speak);
}

void OnFriendRecord(const PacketContext& packet, int32_t event) {
  NConnFriendInfo friend_info;
  DecodeFriendInfo(packet.Strings().Next(kMaxReplyText).c_str(), &friend_info);
  // The stub is passed through unchanged as the record's text.
  PostRecord(packet, event, packet.param.result, packet.param.target, packet.stub, friend_info);
}

void OnProfile(const PacketContext& packet, int32_t) {
  CUdpSvrConn& conn = packet.conn;
  const int32_t result = packet.param.result;
  // The target selects the profile kind. Kinds 1 and 6 carry base info, 2, 3 and 7 post bare
  // events (3 and 7 with the stub), and 8 carries school info. Any other kind is only logged.
  switch (packet.param.target) {
    case 1:
    case 6: {
      NConnUserBaseInfo base;
      DecodeUserBaseInfo(packet.Strings().Next(kMaxReplyText).c_str(), &base);
      // The own name and face are updated only on success, but record 1300 is posted with the
      // result either way.
      if (result == 1) {
        conn.SetOwnName(base.name);
        conn.SetOwnFace(base.face, -1);
      }
      PostRecord(packet, 1300, result, 0, nullptr, base);
      break;
    }
    case 2: conn.PostEvent(1301, result, 0, nullptr); break;
    case 3: conn.PostEvent(1302, result, 0, packet.stub); break;
    case 7: conn.PostEvent(1312, result, 0, packet.stub); break;
    case 8: {
      NConnUserSchoolInfo school;
      DecodeUserSchoolInfo(packet.Strings().Next(kMaxReplyText).c_str(), &school);
      PostRecord(packet, 1317, result, 0, packet.stub, school);
      break;
    }
    default:
      LogMessage("ParseQueryResult: profile answer of kind %" PRId64 " posts nothing",
                 packet.param.target);
      break;
  }
}

void OnOwnFace(const PacketContext& packet, int32_t event) {
  std::string face = packet.Strings().Next(79);
  // A face made only of digits is also stored by number: "007" becomes "7" with number 7. Any
  // other face is stored as text with -1.
  if (common::IsAllDigits(face.c_str())) {
    int32_t number = TextToInt(face.c_str());
    packet.conn.SetOwnFace(std::to_string(number).c_str(), number);
  } else {
    packet.conn.SetOwnFace(face.c_str(), -1);
  }
  // The resid field gets the face text and path gets the stub, both truncated to their field
  // sizes.
  NConnResFileInfo info{};
  CopyText(info.resid, sizeof info.resid, face);
  CopyText(info.path, sizeof info.path, packet.stub);
  PostRecord(packet, event, packet.param.result, 0, face.c_str(), info);
}

void OnKindByTarget(const PacketContext& packet, int32_t) {
  const int32_t result = packet.param.result;
  switch (packet.param.target) {
    // Kinds 1 and 3 parse the stub as the id and also pass it as text, while kind 2 passes id 0.
    case 1: packet.conn.PostEvent(1310, result, TextToInt64(packet.stub), packet.stub); break;
    case 2: packet.conn.PostEvent(1309, result, 0, packet.stub); break;
    case 3: packet.conn.PostEvent(1311, result, TextToInt64(packet.stub), packet.stub); break;
    default:
      LogMessage("ParseQueryResult: answer 84 of kind %" PRId64 " posts nothing",
                 packet.param.target);
      break;
  }
}

void OnSeatWork(const PacketContext& packet, int32_t event) {
  StringListReader strings = packet.Strings();
  // String 1 is the item, up to 2047 characters, and string 2 is the message, up to 1023
  // characters.
  std::string item = strings.Next(2047);
  std::string message = strings.Next(1023);
  NConnSeatWorkInfo work;
  DecodeSeatWorkInfo(item.c_str(), true, &work);
  PostRecord(packet, event, packet.param.result, packet.param.target, message.c_str(), work);
}

namespace {

// Up to cap questions of the items of string 1, split at separator; an
// empty item is skipped, or ends the list when stop_at_empty.
int ReadQuestions(const std::string& text, const char* separator, bool stop_at_empty, int cap,
                  NConnSeatWorkQuestion* out) {
  // Only decoded questions count toward n, so skipped empty tokens do not use up the cap. Items
  // beyond the cap are ignored.
  int n = 0;
  const char* cursor = text.c_str();
  char item[1024];
  while (*cursor != '\0' && n < cap) {
    GetNextToken(&cursor, separator, item, sizeof item);
    if (item[0] == '\0') {
      if (stop_at_empty) break;
      continue;
    }
    DecodeSeatWorkQuestion(item, &out[n++]);
  }
  return n;
}

}  // namespace

void OnSortedQuestions(const PacketContext& packet, int32_t event) {
  NConnSeatWorkQuestion questions[kMaxQuestionsSorted];
  int n = ReadQuestions(packet.Strings().Next(2047), "&", false, kMaxQuestionsSorted, questions);
  // Questions are sorted by the first element of f1_6, compared as unsigned, so a negative key
  // such as -1 (4294967295) sorts after every non-negative one. stable_sort keeps the received
  // order among equal keys.
  std::stable_sort(questions, questions + n,
                   [](const NConnSeatWorkQuestion& a, const NConnSeatWorkQuestion& b) {
                     return uint32_t(a.f1_6[0]) < uint32_t(b.f1_6[0]);
                   });
  // With no questions the payload pointer is null and its size is 0; otherwise the size is n times
  // the size of one question.
  packet.conn.PostEvent(event, packet.param.result, packet.param.target, packet.stub,
                        n > 0 ? questions : nullptr, n,
                        int32_t(n * sizeof(NConnSeatWorkQuestion)));
}

void OnTestQuestions(const PacketContext& packet, int32_t event) {
  StringListReader strings = packet.Strings();
  std::string items = strings.Next(2047);
  std::string message = strings.Next(1023);
  NConnSeatWorkQuestion questions[kMaxQuestionsOfTest];
  // Test questions are split at '#', and the list ends at the first empty token.
  int n = ReadQuestions(items, "#", true, kMaxQuestionsOfTest, questions);
  packet.conn.PostEvent(event, packet.param.result, packet.param.target, message.c_str(),
                        n > 0 ? questions : nullptr, n,
                        int32_t(n * sizeof(NConnSeatWorkQuestion)));
}

void OnFlag(const PacketContext& packet, int32_t event) {
  // Additional 1 gives "true"; every other value, including 0, gives "false".
  packet.conn.PostEvent(event, packet.param.result, packet.param.target,
                        packet.param.additional == 1 ? "true" : "false");
}

void OnNumberPairs(const PacketContext& packet, int32_t event) {
  std::string text = packet.Strings().Next(1023);
  int32_t pairs[kMaxNumberPairs][2];
  int n = 0;
  const char* cursor = text.c_str();
  char item[80];
  // Each ';'-separated token has the form "a,b". A token whose first field is empty is skipped and
  // not counted, so "3,4;;5,6" gives the pairs {3,4} and {5,6} with n = 2.
  while (*cursor != '\0' && n < kMaxNumberPairs) {
    GetNextToken(&cursor, ";", item, sizeof item);
    char a[40] = "";
    char b[40] = "";
    GetSplitField(item, ',', 0, a, sizeof a);
    if (a[0] == '\0') continue;
    GetSplitField(item, ',', 1, b, sizeof b);
    pairs[n][0] = TextToInt(a);
    pairs[n][1] = TextToInt(b);
    ++n;
  }
  // The size n * 8 is the byte size of n pairs of two int32_t values; for two pairs the payload is
  // 16 bytes.
  packet.conn.PostEvent(event, packet.param.result, 0, nullptr, n > 0 ? pairs : nullptr, n,
                        n * 8);
}

void OnTransmitAnswer(const PacketContext& packet, int32_t) {
  // Only answers whose stub is "303", the e-board querytype of OnTransmitPush, post anything. All
  // others are ignored without a log line.
  if (std::strcmp(packet.stub, "303") != 0) return;
  // The table is indexed by additional from 1 to 7, with 2 and 3 crossed as in the e-board push
  // table (2 posts 5002 and 3 posts 5001). Slot 0 is never used.
  static const int32_t kEvents[] = {0, 5000, 5002, 5001, 5003, 5004, 5005, 5006};
  uint8_t kind = packet.param.additional;
  if (kind < 1 || kind > 7) return;
  packet.conn.PostEvent(kEvents[kind], packet.param.result, packet.param.target, packet.stub);
}

}  // namespace talvo
