// Handlers of the group-1 replies whose rows need more than the plain fields.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/dispatch/dispatch_rows.h"
#include "net_layer/talvo/records/record_array.h"
#include "net_layer/talvo/records/work_records.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace talvo {

namespace {

// Passes the reply's own result, target and raw stub straight through, for replies whose fields
// need no decoding.
void PostPlain(const PacketContext& packet, int32_t event) {
  packet.conn.PostEvent(event, packet.param.result, packet.param.target, packet.stub);
}

// Field k (from 1) of a "*"-separated text, at most max characters.
std::string StarField(const char* text, int k, size_t max) {
  // The buffer holds max characters plus a terminator, and k is counted from 1 while GetSplitField
  // counts from 0. For example, StarField("1*42*hi", 2, 29) asks for split index 1 and yields
  // "42".
  std::string out(max + 1, '\0');
  GetSplitField(text, '*', k - 1, out.data(), out.size());
  // Cuts the string at the terminator GetSplitField wrote, so the trailing zero bytes do not count
  // in size() or in comparisons such as flag == "1".
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A reply whose result is not 1 is posted as a failure; true when it was.
bool PostedFailure(const PacketContext& packet, int32_t event) {
  if (packet.param.result == 1) return false;
  // The failure event carries target 0 and no text, whatever else the reply held.
  packet.conn.PostEvent(event, NCONN_CMDRESULT_FAIL, 0, nullptr);
  return true;
}

// A reply carrying one record: its failure, or the record decoded from the
// strings with the reply's target.
template <typename Rec, typename Decode>
void PostDecodedRecord(const PacketContext& packet, int32_t event, Decode decode) {
  if (PostedFailure(packet, event)) return;
  Rec record;
  // decode may be a plain function or a lambda that takes the string reader and a Rec pointer, as
  // OnRecordCourse shows.
  decode(packet.Strings(), &record);
  PostRecord(packet, event, 1, packet.param.target, nullptr, record);
}

}  // namespace

void OnQuestionAnswer(const PacketContext& packet, int32_t event) {
  // The reply's target is sent as decimal text and the stub is parsed as a 64-bit number, so the
  // two values change places compared with PostPlain.
  std::string target = std::to_string(packet.param.target);
  packet.conn.PostEvent(event, 1, TextToInt64(packet.stub), target.c_str());
}

void OnCourseBrief(const PacketContext& packet, int32_t event) {
  // A zero target counts as failure here, whatever the result field says.
  if (packet.param.target == 0) {
    packet.conn.PostEvent(event, NCONN_CMDRESULT_FAIL, 0, nullptr);
    return;
  }
  StringListReader strings = packet.Strings();
  NConnCourseBrief brief;
  // The first string is the encoded brief of up to 499 characters; the second, of up to 49,
  // becomes the event's message text.
  DecodeCourseBrief(strings.Next(499).c_str(), &brief);
  std::string message = strings.Next(49);
  PostRecord(packet, event, 1, packet.param.target, message.c_str(), brief);
}

void OnCourseBriefFigures(const PacketContext& packet, int32_t event) {
  if (packet.param.result != 1) {
    PostPlain(packet, event);
    return;
  }
  StringListReader strings = packet.Strings();
  NConnCourseBrief brief;
  DecodeCourseBrief(strings.Next(499).c_str(), &brief);
  // The second string is handed to PostMoneyEvent, which posts its own event before this reply's
  // event is posted.
  PostMoneyEvent(strings.Next(59).c_str(), packet.conn);
  std::string message = strings.Next(59);
  PostRecord(packet, event, packet.param.result, packet.param.target, message.c_str(), brief);
}

void OnQuestion(const PacketContext& packet, int32_t event) {
  if (packet.param.result != 1) {
    // Unlike PostedFailure, this failure post keeps the reply's target.
    packet.conn.PostEvent(event, NCONN_CMDRESULT_FAIL, packet.param.target, nullptr);
    return;
  }
  NConnQuestionInfo question;
  DecodeQuestionInfo(packet.Strings(), &question);
  // The posted target is the decoded question's s2 field, not the reply header's target.
  PostRecord(packet, event, 1, question.s2, nullptr, question);
}

void OnCourseBriefList(const PacketContext& packet, int32_t event) {
  StringListReader strings = packet.Strings();
  // The strings come in this order: a total, a second string that is read and dropped, then all
  // briefs joined by '&'.
  std::string all = strings.Next(49);
  strings.Next(49);
  std::string items = strings.Next(kMaxReplyText);
  // A zero total posts success with no records, and the item text is never parsed.
  if (TextToInt(all.c_str()) == 0) {
    packet.conn.PostEvent(event, 1, 0, nullptr);
    return;
  }
  CRecordArray<NConnCourseBrief> briefs(100);
  const char* cursor = items.c_str();
  char item[kMaxReplyText + 1];
  while (*cursor != '\0') {
    GetNextToken(&cursor, "&", item, sizeof item);
    // Empty tokens, such as the one between two adjacent '&', are skipped.
    if (item[0] == '\0') continue;
    NConnCourseBrief brief;
    DecodeCourseBrief(item, &brief);
    // Once add reports false, the remaining items are not decoded and only the briefs added so far
    // are posted.
    if (!briefs.add(brief)) break;
  }
  packet.conn.PostEvent(event, 1, 0, nullptr, briefs.data(), briefs.count(), briefs.byte_size());
}

void OnCourseInfo(const PacketContext& packet, int32_t event) {
  PostDecodedRecord<NConnCourseInfo>(packet, event, DecodeCourseInfo);
}

void OnRecordCourseSet(const PacketContext& packet, int32_t) {
  // The stub is "flag*id*text". Flag "1" posts event 2106 with the id from the stub as its target;
  // any other flag posts 2101 with the reply's target. The event argument is not used.
  std::string flag = StarField(packet.stub, 1, 29);
  std::string id = StarField(packet.stub, 2, 29);
  std::string text = StarField(packet.stub, 3, 599);
  if (flag == "1")
    packet.conn.PostEvent(2106, packet.param.result, TextToInt64(id.c_str()), text.c_str());
  else
    packet.conn.PostEvent(2101, packet.param.result, packet.param.target, text.c_str());
}

void OnRecordCourse(const PacketContext& packet, int32_t event) {
  PostDecodedRecord<NConnRecordCourseInfo>(
      packet, event, [](StringListReader strings, NConnRecordCourseInfo* course) {
        // The lambda fits the three-argument decoder, with 3 as its extra argument, to the
        // two-argument shape that PostDecodedRecord calls.
        DecodeRecordCourseInfo(strings, 3, course);
      });
}

void OnBuyRecordCourse(const PacketContext& packet, int32_t event) {
  // Money text is read only from a successful reply, but the plain reply is posted in either case.
  if (packet.param.result == 1) PostMoneyEvent(packet.Strings().Next(99).c_str(), packet.conn);
  PostPlain(packet, event);
}

void OnUploadedResEcho(const PacketContext& packet, int32_t event) {
  NConnResFileInfo info{};
  info.taskid = packet.param.additional;
  // The stub is "path*resid": the text before the first '*' becomes path and the text after it
  // becomes resid. Without a '*' both stay empty, because info is zero-initialised.
  const char* star = std::strchr(packet.stub, '*');
  if (star != nullptr) {
    std::snprintf(info.resid, sizeof info.resid, "%s", star + 1);
    // The %.*s precision copies only the bytes before the star, and snprintf cuts the result to
    // the field's size.
    std::snprintf(info.path, sizeof info.path, "%.*s", int(star - packet.stub), packet.stub);
  }
  PostRecord(packet, event, packet.param.result, packet.param.target, nullptr, info);
}

void OnGoodCourse(const PacketContext& packet, int32_t event) {
  PostDecodedRecord<NConnGoodCourseInfo>(packet, event, DecodeGoodCourseInfo);
}

void OnSchoolText(const PacketContext& packet, int32_t event) {
  if (PostedFailure(packet, event)) return;
  StringListReader strings = packet.Strings();
  std::string a = strings.Next(49);
  std::string b = strings.Next(49);
  std::string c = strings.Next(199);
  char text[299];
  // The three strings are joined with '#', and snprintf truncates the result to fit the 299-byte
  // buffer.
  std::snprintf(text, sizeof text, "%s#%s#%s", a.c_str(), b.c_str(), c.c_str());
  packet.conn.PostEvent(event, 1, 0, text);
}

void OnGoodCourseSimplify(const PacketContext& packet, int32_t event) {
  if (PostedFailure(packet, event)) return;
  NConnGoodCourseSimplifyInfo course;
  char text[1024];
  // The decoder also fills text, which becomes the event message; 2 is passed as its extra
  // argument.
  DecodeGoodCourseSimplifyInfo(packet.Strings(), text, sizeof text, 2, &course);
  PostRecord(packet, event, 1, packet.param.target, text, course);
}

void OnUserResEcho(const PacketContext& packet, int32_t event) {
  NConnUserResInfo info{};
  // The stub holds seven '*'-separated fields in fixed order: resid, name, filesize, sent, fileid,
  // grouptype and group. The numeric fields go through TextToInt.
  std::snprintf(info.resid, sizeof info.resid, "%s", StarField(packet.stub, 1, 79).c_str());
  std::snprintf(info.name, sizeof info.name, "%s", StarField(packet.stub, 2, 319).c_str());
  info.filesize = TextToInt(StarField(packet.stub, 3, 39).c_str());
  info.sent = TextToInt(StarField(packet.stub, 4, 39).c_str());
  info.fileid = TextToInt(StarField(packet.stub, 5, 39).c_str());
  info.grouptype = TextToInt(StarField(packet.stub, 6, 39).c_str());
  std::snprintf(info.group, sizeof info.group, "%s", StarField(packet.stub, 7, 79).c_str());
  // The result is always posted as 1 and the target as 0, whatever the reply header held.
  PostRecord(packet, event, 1, 0, nullptr, info);
}

void OnPlainByAdditional(const PacketContext& packet, int32_t) {
  // additional 0 selects event 2510 and any other value selects 2511; the event argument is not
  // used.
  PostPlain(packet, packet.param.additional == 0 ? 2510 : 2511);
}

}  // namespace talvo
