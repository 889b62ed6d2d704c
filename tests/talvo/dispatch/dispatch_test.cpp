// Replies and pushes as the host sees them: for every command of both
// groups and every push kind, the test gate sends bytes built from the
// packet layout and the host's callback must receive the events of the
// golden table (id, result, target, message, records). Then the multi-packet
// exchanges (paged lists, offline items, offline mail) and hostile replies
// and pushes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

// kUser is the logged-in account that receives events; kPeer is the sender named in the peer
// headers.
constexpr int64_t kUser = 1001;
constexpr int64_t kPeer = 2002;

// The expected message: a text, none (a null message), or not looked at.
struct Msg {
  // kAny is the default, so Expect rows that give no message skip the message check.
  enum Kind { kText, kNull, kAny } kind = kAny;
  std::string text;
};
Msg Text(const std::string& text) { return {Msg::kText, text}; }
const Msg kNoMsg{Msg::kNull, ""};
const Msg kAnyMsg{Msg::kAny, ""};

// id, result and target must match the posted event exactly. count is the number of records and
// length their total bytes, and check may inspect the decoded records.
struct Expect {
  int32_t id;
  int32_t result;
  int64_t target;
  Msg msg = kAnyMsg;
  int32_t count = 0;
  int32_t length = 0;
  // Null unless One, Money or a table row supplies a record check.
  std::function<void(const Event&)> check = nullptr;
};

// What the test server answers with: the result byte, the target, the additional byte and the raw
// payload bytes.
struct ReplySpec {
  uint8_t result = 1;
  int64_t target = 0;
  uint8_t additional = 0;
  std::string payload;
};

struct ReplyCase {
  std::string name;
  uint8_t group;
  uint8_t cmd;
  // The text passed to AddTask with the request; many commands echo it back as the event message
  // or read fields from it.
  std::string stub;
  ReplySpec reply;
  std::vector<Expect> events;  // empty: the reply only ends its task
};

struct PushCase {
  std::string name;
  PushSpec push;
  std::vector<Expect> events;
};

// Short name used throughout the tables for a length-prefixed string list.
std::string S(const std::vector<std::string>& texts) { return StringList(texts); }

// Defaults shared by every peer message: sent by kPeer to target, with fixed name, face, face
// number, send time and peer_os, so records can be checked against them.
PeerHeader Header(uint16_t querytype, int64_t target = kUser) {
  PeerHeader h;
  h.sender = kPeer;
  h.target = target;
  h.querytype = querytype;
  h.defaultface = 4;
  h.sendtime = 1700000000;
  h.peer_os = 3;
  h.name = "bob";
  h.face = "face-bob";
  return h;
}

// A peer message as it travels: the header, then its string list.
std::string PeerMessage(const PeerHeader& h, const std::vector<std::string>& strings) {
  return EncodePeerHeader(h) + StringList(strings);
}

// The 24 bytes after a channel speak's header: two int64, four uint16.
std::string SpeakExtraBytes(int64_t a, int64_t b) {
  // Two int64 values high byte first, then 8 zero bytes for the four uint16 fields: 24 bytes in
  // all, placed between a channel speak's header and its strings.
  std::string out;
  for (int64_t v : {a, b})
    for (int i = 7; i >= 0; --i) out.push_back(char(uint64_t(v) >> (8 * i)));
  out.append(8, '\0');
  return out;
}

template <typename Rec>
Expect One(int32_t id, int32_t result, int64_t target, Msg msg,
           std::function<void(const Rec&)> check = nullptr) {
  // A single record of exactly sizeof(Rec) bytes; the check, if given, sees it decoded through
  // Record<Rec>.
  Expect e{id, result, target, msg, 1, int32_t(sizeof(Rec))};
  if (check) e.check = [check](const Event& ev) { check(ev.Record<Rec>()); };
  return e;
}

// No records: count and length stay 0.
Expect Plain(int32_t id, int32_t result, int64_t target, Msg msg) {
  return {id, result, target, msg};
}

Expect Money(int32_t a, int32_t b) {
  // Event 9000 with result 1 and no message. The target takes the first figure, and the data is
  // the two int32 values a and b, 8 bytes.
  Expect e{9000, 1, a, kNoMsg, 0, 8};
  e.check = [a, b](const Event& ev) {
    int32_t v[2];
    ASSERT_EQ(ev.data.size(), 8u);
    std::memcpy(v, ev.data.data(), 8);
    EXPECT_EQ(v[0], a);
    EXPECT_EQ(v[1], b);
  };
  return e;
}

class DispatchTest : public SessionTest {
 protected:
  // Registers alice with the test server, starts the library with the given timings and logs in;
  // conn_ is the handle every AddTask below uses.
  void LogInUser(const std::string& timings = kTestTimings) {
    server_.AddUser(User("alice", kUser));
    Start(timings);
    conn_ = LogIn(User("alice", kUser));
    ASSERT_NE(conn_, nullptr);
  }

  // The events since the last mark, up to the sentinel (excluded).
  std::vector<Event> EventsUntil(int32_t sentinel_id, const std::string& sentinel_msg) {
    // Blocks until the sentinel event appears in the log. Sentinel texts are unique, so the first
    // match is the right one.
    Event end = EventLog::Get().WaitFor([&](const Event& e) {
      return e.id == sentinel_id && e.msg == sentinel_msg;
    });
    EXPECT_EQ(end.id, sentinel_id) << "sentinel " << sentinel_msg << " never came";
    std::vector<Event> out;
    auto all = EventLog::Get().Events();
    size_t i = seen_;
    for (; i < all.size(); ++i) {
      if (all[i].id == sentinel_id && all[i].msg == sentinel_msg) break;
      // Only this user's events are kept, and ids of 9 and below are left out of the slice.
      if (all[i].userid == kUser && all[i].id > 9) out.push_back(all[i]);
    }
    // The mark moves past the sentinel, so the next call starts with the events that follow it.
    seen_ = i + 1;
    return out;
  }

  // Queues every case's command, each followed by a plain command (28 ->
  // 306) with a unique stub, all at once (the queue runs them in order), and
  // returns each case's events. A case's request carries its index as target
  // so that the server answers it with the case's reply.
  std::vector<std::vector<Event>> RunReplies(const std::vector<ReplyCase>& cases) {
    std::set<std::pair<uint8_t, uint8_t>> commands;
    for (const ReplyCase& c : cases) commands.insert({c.group, c.cmd});
    // One handler per distinct group and command serves every case that uses it. The handler
    // copies the cases vector, so it does not depend on the caller's copy.
    for (auto [group, cmd] : commands)
      server_.On(group, cmd, [cases](const Request& r, Responder& out) {
        // The request's target is the case index passed to AddTask, which picks that case's reply;
        // .at throws on an index no case has.
        const ReplySpec& reply = cases.at(size_t(r.packet.target)).reply;
        out.Reply(reply.result, reply.target, reply.additional, reply.payload);
      });
    std::vector<std::string> ends;
    for (size_t i = 0; i < cases.size(); ++i) {
      const ReplyCase& c = cases[i];
      // The case index travels as the request target and the stub as the request text; event 0 is
      // passed so the task names no event of its own.
      EXPECT_TRUE(Talvo().AddTask(conn_, c.group, c.cmd, int64_t(i), 0, nullptr, nullptr, 0,
                                  c.stub.c_str(), "test", 0));
      ends.push_back("end-" + std::to_string(++sentinels_));
      // Command 28 of group 0 maps to event 306 with the stub as its message (see the first
      // table), so each unique "end-N" closes the events of the case before it.
      EXPECT_TRUE(Talvo().AddTask(conn_, 0, 28, 0, 0, nullptr, nullptr, 0, ends.back().c_str(),
                                  "test", 0));
    }
    std::vector<std::vector<Event>> out;
    // Sentinels are awaited in queue order, so each slice holds exactly the events between two
    // consecutive sentinels.
    for (const std::string& end : ends) out.push_back(EventsUntil(306, end));
    // Clearing the handlers means later runs or tests register the same commands afresh instead of
    // reusing these replies.
    for (auto [group, cmd] : commands) server_.On(group, cmd, nullptr);
    return out;
  }

  // Sends a push and a notice (179) after it; the events in between.
  std::vector<Event> RunPush(const PushSpec& push) {
    server_.Push(kUser, push);
    std::string end = "end-" + std::to_string(++sentinels_);
    PushSpec notice;
    // A notice (179) carrying the sentinel text arrives as NConnEvent_OnServerNotice with that
    // text, which marks the end of the push's events.
    notice.cmd = 179;
    notice.strings = {end};
    server_.Push(kUser, notice);
    return EventsUntil(NConnEvent_OnServerNotice, end);
  }

  // The sizes must match before any event is compared; ASSERT ends this comparison on a mismatch.
  static void Compare(const std::string& name, const std::vector<Event>& got,
                      const std::vector<Expect>& want) {
    SCOPED_TRACE(name);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const Event& e = got[i];
      const Expect& x = want[i];
      SCOPED_TRACE("event " + std::to_string(i));
      EXPECT_EQ(e.id, x.id);
      EXPECT_EQ(e.result, x.result);
      EXPECT_EQ(e.target, x.target);
      // For kNull the event must have no message at all; an empty text would not pass.
      if (x.msg.kind == Msg::kNull) {
        EXPECT_FALSE(e.has_msg) << e.msg;
      }
      if (x.msg.kind == Msg::kText) {
        EXPECT_TRUE(e.has_msg);
        EXPECT_EQ(e.msg, x.msg.text);
      }
      EXPECT_EQ(e.count, x.count);
      EXPECT_EQ(e.length, x.length);
      // The byte count must agree with the announced length, so a record check never reads past
      // the data.
      EXPECT_EQ(e.data.size(), size_t(x.length));
      if (x.check) x.check(e);
    }
  }

  // Set by LogInUser; null until then.
  NConnHandle conn_ = nullptr;
  // Index into the event log of the first event not yet handed out by EventsUntil.
  size_t seen_ = 0;
  // Counter that makes each sentinel text unique within a test.
  int sentinels_ = 0;
};

// ---- The golden table of replies ----

std::vector<ReplyCase> PlainReplyCases() {
  std::vector<ReplyCase> cases;
  // Each pair maps a group 0 command to its event id. The reply's result 3 and target 42 come back
  // unchanged, with the stub as the message.
  const std::pair<uint8_t, int32_t> group0[] = {
      {28, 306},   {29, 308},   {32, 1002},  {60, 1100},  {73, 1202},  {74, 1203},  {75, 1204},
      {76, 1205},  {77, 1206},  {78, 1207},  {82, 1306},  {102, 2110}, {103, 2111}, {114, 2001},
      {115, 2002}, {118, 2003}, {119, 2004}, {120, 1209}, {126, 2016}, {133, 1315}, {135, 2019},
      {138, 2022}, {180, 3900}};
  for (auto [cmd, event] : group0)
    cases.push_back({"g0 plain " + std::to_string(cmd), 0, cmd, "stub-p", {3, 42, 0, ""},
                     {Plain(event, 3, 42, Text("stub-p"))}});
  // These three commands post target 0 whatever the reply's target is.
  for (auto [cmd, event] : {std::pair<uint8_t, int32_t>{131, 1313}, {132, 1314}, {134, 1316}})
    cases.push_back({"g0 target0 " + std::to_string(cmd), 0, cmd, "stub-t", {2, 42, 0, ""},
                     {Plain(event, 2, 0, Text("stub-t"))}});
  // Group 1 commands that likewise pass through the reply's result and target (2 and 43) with the
  // stub as the message.
  const std::pair<uint8_t, int32_t> group1[] = {
      {33, 2306}, {45, 2105}, {46, 2107}, {47, 2108}, {48, 2115}, {50, 2200},
      {54, 2203}, {55, 2204}, {57, 2206}, {61, 2504}, {62, 2505}, {63, 2506},
      {64, 2507}, {65, 2508}, {66, 2509}, {68, 2512}};
  for (auto [cmd, event] : group1)
    cases.push_back({"g1 plain " + std::to_string(cmd), 1, cmd, "stub-e", {2, 43, 0, ""},
                     {Plain(event, 2, 43, Text("stub-e"))}});
  return cases;
}

std::vector<ReplyCase> Group0Cases() {
  // Comma fields of a user base item; "%20" is expected to decode to a space, giving the name
  // "carol c".
  const std::string base_item = "3001,2,carol%20c,face-c,5,6,7,8,t9,t10,11,4";
  const std::string friend_item = "3002,2,dave,face-d";
  // Question fields separated by '*'; several of them are joined with '#' in the seat work case
  // below.
  const std::string question1 = "7*2*3*4*5*6*q\x07one*q2*u%20rl*u2*11";
  // Query type 10 is the type the offline mail case expects back as msgtype.
  PeerHeader mail = Header(10);
  // For command 21 the reply's additional byte selects the kind: 0 base (111), 1 card (112), 2
  // school (200), 3 link (115). A failing result posts result 2, and unknown kind 9 posts nothing.
  return {
      // 21: user information by kind.
      {"21 base", 0, 21, "", {1, 3001, 0, S({base_item})},
       {One<NConnUserBaseInfo>(111, 1, 3001, kNoMsg, [](const NConnUserBaseInfo& r) {
         // The status of 4 comes from the item's last field.
         EXPECT_EQ(r.userid, 3001);
         EXPECT_STREQ(r.name, "carol c");
         EXPECT_STREQ(r.face, "face-c");
         EXPECT_EQ(r.status, 4);
       })}},
      {"21 card", 0, 21, "", {1, 3001, 1, S({base_item, "1,2,3,4,5,6", "s3"})},
       {One<NConnUserCardInfo>(112, 1, 3001, kNoMsg, [](const NConnUserCardInfo& r) {
         // The second string holds the six comma numbers s2_1 to s2_6, and the third becomes s3.
         EXPECT_EQ(r.base.userid, 3001);
         EXPECT_EQ(r.s2_1, 1);
         EXPECT_EQ(r.s2_6, 6);
         EXPECT_STREQ(r.s3, "s3");
       })}},
      {"21 school", 0, 21, "", {1, 3001, 2, S({"3001~1~2~3~4~5*6*7*8*9#~70~80"})},
       {One<NConnUserSchoolInfo>(200, 1, 3001, kNoMsg, [](const NConnUserSchoolInfo& r) {
         // School fields are separated by '~', and the seventh field, 70, lands in f7.
         EXPECT_EQ(r.userid, 3001);
         EXPECT_EQ(r.f7, 70);
       })}},
      {"21 link", 0, 21, "", {1, 3001, 3, S({"3001,2,true,4,5,a,b"})},
       {One<NConnUserLinkInfo>(115, 1, 3001, kNoMsg, [](const NConnUserLinkInfo& r) {
         // The text "true" reads as 1, and the trailing texts fill f6_10 in order, so "b" is the
         // second.
         EXPECT_EQ(r.f3, 1);
         EXPECT_STREQ(r.f6_10[1], "b");
       })}},
      {"21 failed", 0, 21, "", {5, 3001, 1, ""}, {Plain(112, 2, 3001, kNoMsg)}},
      {"21 unknown kind", 0, 21, "", {1, 3001, 9, S({base_item})}, {}},
      {"22 text", 0, 22, "s", {3, 5, 0, S({"hello"})}, {Plain(100, 1, 0, Text("hello"))}},
      {"22 text running past the data reads empty", 0, 22, "s",
       {1, 5, 0, std::string("\x05\x00" "ab", 4)}, {Plain(100, 1, 0, Text(""))}},
      {"26 figures", 0, 26, "", {1, 0, 0, S({"12,34"})}, {Money(12, 34)}},
      {"30 channel", 0, 30, "", {1, 555, 0, S({"1,2", "1,2,3,4,5,66,77,1,9,0", "a", "b", "c"})},
       {Money(1, 2), One<NConnChannelInfo>(1000, 1, 555, kNoMsg, [](const NConnChannelInfo& r) {
          // The first string "1,2" posts a money event before the channel record. The record's
          // channel id comes from the reply target 555.
          EXPECT_EQ(r.channelid, 555);
          EXPECT_EQ(r.f6, 66);
          EXPECT_EQ(r.f8_is_1, 1);
          EXPECT_STREQ(r.texts[2], "c");
        })}},
      {"31 channel failed", 0, 31, "", {2, 556, 0, S({"1,2"})}, {Plain(1001, 2, 556, kNoMsg)}},
      {"33 channel speak", 0, 33, "", {1, 9, 0, PeerMessage(Header(0, 9), {"hi", "", "ud"})},
       {One<NConnSpeakInfo>(1003, 1, 9, kNoMsg, [](const NConnSpeakInfo& r) {
         // The strings after the header are the content, an empty one, then the user data.
         EXPECT_STREQ(r.content, "hi");
         EXPECT_STREQ(r.userdata, "ud");
       })}},
      {"33 channel speak failed: zero record", 0, 33, "",
       {3, 9, 0, PeerMessage(Header(0, 9), {"hi"})},
       {One<NConnSpeakInfo>(1003, 3, 9, kNoMsg, [](const NConnSpeakInfo& r) {
         // A result other than 1 still posts 1003 with that result, but its record is zeroed, with
         // no sender and empty content.
         EXPECT_EQ(r.fromuserid, 0);
         EXPECT_STREQ(r.content, "");
       })}},
      {"33 channel audio", 0, 33, "", {1, 9, 22, PeerMessage(Header(22, 9), {"5;aud"})},
       {One<NConnSpeakInfo>(1009, 1, 9, kNoMsg)}},
      {"33 channel file", 0, 33, "", {1, 9, 21, PeerMessage(Header(21, 9), {"x"})}, {}},
      {"61 no mail posts nothing", 0, 61, "", {1, 0, 0, ""}, {}},
      {"62 one mail", 0, 62, "77", {1, 12, 0, PeerMessage(mail, {"letter"})},
       {One<NConnSpeakInfo>(1101, 1, 12, kNoMsg, [](const NConnSpeakInfo& r) {
         // msgtype comes from the header's query type (10) and fromuserid from its sender.
         EXPECT_EQ(r.msgtype, 10);
         EXPECT_EQ(r.fromuserid, kPeer);
         EXPECT_STREQ(r.content, "letter");
       })}},
      {"62 no mail", 0, 62, "77", {1, 0, 0, ""}, {Plain(1101, 2, 77, kNoMsg)}},
      {"66 chat speak result 3", 0, 66, "", {3, 8, 0, PeerMessage(Header(10), {"yo"})},
       {One<NConnSpeakInfo>(1102, 3, 8, kNoMsg,
                            [](const NConnSpeakInfo& r) { EXPECT_STREQ(r.content, "yo"); })}},
      {"66 chat audio", 0, 66, "", {1, 8, 12, PeerMessage(Header(12), {"3;a"})},
       {One<NConnSpeakInfo>(1104, 1, 8, kNoMsg)}},
      {"66 chat file", 0, 66, "", {1, 8, 11, PeerMessage(Header(11), {"f"})}, {}},
      {"68 text", 0, 68, "", {4, 8, 0, S({"t68"})}, {Plain(1107, 4, 0, Text("t68"))}},
      {"70 friend", 0, 70, "st", {2, 8, 0, S({friend_item})},
       {One<NConnFriendInfo>(1201, 2, 8, Text("st"), [](const NConnFriendInfo& r) {
         // The stub "st" returns as the message and the friend item fills the record.
         EXPECT_EQ(r.userid, 3002);
         EXPECT_STREQ(r.name, "dave");
       })}},
      {"71 friend", 0, 71, "st", {1, 8, 0, S({friend_item})},
       {One<NConnFriendInfo>(1208, 1, 8, Text("st"))}},
      {"80 base", 0, 80, "st", {1, 1, 0, S({base_item})},
       {One<NConnUserBaseInfo>(1300, 1, 0, kNoMsg,
                               [](const NConnUserBaseInfo& r) { EXPECT_EQ(r.userid, 3001); })}},
      {"80 kind 6", 0, 80, "st", {2, 6, 0, S({base_item})},
       {One<NConnUserBaseInfo>(1300, 2, 0, kNoMsg)}},
      {"80 kind 2", 0, 80, "st", {1, 2, 0, ""}, {Plain(1301, 1, 0, kNoMsg)}},
      {"80 kind 3", 0, 80, "st", {1, 3, 0, ""}, {Plain(1302, 1, 0, Text("st"))}},
      {"80 kind 7", 0, 80, "st", {1, 7, 0, ""}, {Plain(1312, 1, 0, Text("st"))}},
      {"80 kind 8", 0, 80, "st", {1, 8, 0, S({"3001~1~2~3~4~~9"})},
       {One<NConnUserSchoolInfo>(1317, 1, 0, Text("st"),
                                 [](const NConnUserSchoolInfo& r) { EXPECT_EQ(r.f7, 9); })}},
      {"80 kind 5", 0, 80, "st", {1, 5, 0, ""}, {}},
      {"81 face", 0, 81, "C:/faces/me.png", {1, 0, 0, S({"12"})},
       {One<NConnResFileInfo>(1305, 1, 0, Text("12"), [](const NConnResFileInfo& r) {
         // The stub is the local file path, and the reply's string is the resource id, used both
         // as the message and in the record.
         EXPECT_STREQ(r.resid, "12");
         EXPECT_STREQ(r.path, "C:/faces/me.png");
         EXPECT_EQ(r.taskid, 0);
       })}},
      {"84 kind 1", 0, 84, "41", {1, 1, 0, ""}, {Plain(1310, 1, 41, Text("41"))}},
      {"84 kind 2", 0, 84, "41", {2, 2, 0, ""}, {Plain(1309, 2, 0, Text("41"))}},
      {"84 kind 3", 0, 84, "42", {1, 3, 0, ""}, {Plain(1311, 1, 42, Text("42"))}},
      {"84 kind 4", 0, 84, "42", {1, 4, 0, ""}, {}},
      {"122 seat work", 0, 122, "",
       {1, 70, 0,
        S({"70,t\x07" "2,t3,4,5,0x10,1700000000,600,1,t10,11,c1\x08" "c2,math,14,15,16,17," +
               question1 + "#" + question1 + "##x,18,19,20",
           "sent"})},
       {One<NConnSeatWorkInfo>(2011, 1, 70, Text("sent"), [](const NConnSeatWorkInfo& r) {
         // The test expects 0x07 in the text to read back as '&' and 0x08 as ','. "0x10" reads as
         // 16, questions split on '#', and the empty question from "##" ends the list before "x".
         EXPECT_EQ(r.id, 70);
         EXPECT_STREQ(r.f2, "t&2");
         EXPECT_EQ(r.f6, 16u);
         EXPECT_EQ(r.time, 1700000000u);
         EXPECT_STREQ(r.classes, "c1,c2");
         EXPECT_STREQ(r.subject, "math");
         EXPECT_EQ(r.knowledge_point, 14);
         EXPECT_EQ(r.questions[0].f1_6[0], 7);
         EXPECT_STREQ(r.questions[1].f7, "q&one");
         EXPECT_STREQ(r.questions[1].f9, "u rl");
         EXPECT_EQ(r.questions[1].f11, 11);
         EXPECT_EQ(r.questions[2].f1_6[0], 0);  // an empty question ends the list
         EXPECT_EQ(r.f18_20[0], 18);
         EXPECT_EQ(r.f18_20[2], 20);
       })}},
      {"124 seat work", 0, 124, "", {2, 71, 0, S({"71"})},
       {One<NConnSeatWorkInfo>(2014, 2, 71, Text(""))}},
      {"125 seat work", 0, 125, "", {1, 72, 0, S({"72", "m"})},
       {One<NConnSeatWorkInfo>(2015, 1, 72, Text("m"))}},
      {"123 sorted questions", 0, 123, "st", {1, 5, 0, S({"7*1&3*2&&7*3&1*4"})},
       {{2012, 1, 5, Text("st"), 4, 4 * 348, [](const Event& e) {
          // Empty items between '&' are skipped, and the four 348-byte records are expected in
          // order of their first two fields: (7,1),(3,2),(7,3),(1,4) become
          // (1,4),(3,2),(7,1),(7,3).
          int order[4][2] = {{1, 4}, {3, 2}, {7, 1}, {7, 3}};
          for (int i = 0; i < 4; ++i) {
            auto q = e.Record<NConnSeatWorkQuestion>(size_t(i));
            EXPECT_EQ(q.f1_6[0], order[i][0]);
            EXPECT_EQ(q.f1_6[1], order[i][1]);
          }
        }}}},
      {"127 test questions", 0, 127, "st", {1, 5, 0, S({"1*1#2*2##3*3", "note"})},
       {{2017, 1, 5, Text("note"), 2, 2 * 348, nullptr}}},
      {"129 flag", 0, 129, "", {1, 5, 1, ""}, {Plain(1210, 1, 5, Text("true"))}},
      {"129 flag off", 0, 129, "", {1, 5, 2, ""}, {Plain(1210, 1, 5, Text("false"))}},
      {"130 text", 0, 130, "", {2, 5, 0, S({"t130"})}, {Plain(113, 1, 0, Text("t130"))}},
      {"136 text", 0, 136, "", {2, 5, 0, S({"t136"})}, {Plain(2020, 2, 0, Text("t136"))}},
      {"137 pairs", 0, 137, "", {1, 5, 0, S({"1,2;;,9;3,4;5"})},
       {{2021, 1, 0, kNoMsg, 3, 24, [](const Event& e) {
          // Pairs are split on ';'. The empty ones and ",9" (no first value) are dropped, and a
          // lone "5" gives (5,0), so three pairs and 24 bytes come out.
          int32_t v[6];
          std::memcpy(v, e.data.data(), 24);
          EXPECT_EQ(std::vector<int32_t>(v, v + 6), (std::vector<int32_t>{1, 2, 3, 4, 5, 0}));
        }}}},
      {"139 text", 0, 139, "", {2, 5, 0, S({"t139"})}, {Plain(2036, 1, 0, Text("t139"))}},
      {"158 e-board answer", 0, 158, "303", {1, 2002, 3, ""},
       {Plain(5001, 1, 2002, Text("303"))}},
      {"158 other query type", 0, 158, "302", {1, 2002, 3, ""}, {}},
      {"182 plain without message", 0, 182, "st", {1, 5, 0, ""}, {Plain(3901, 1, 5, kNoMsg)}},
      {"16 has no row", 0, 16, "st", {1, 5, 0, S({"x"})}, {}},
      {"unknown 200", 0, 200, "st", {1, 5, 0, S({"x"})}, {}},
  };
}

std::vector<ReplyCase> Group1Cases() {
  std::vector<std::string> record_course;
  for (int i = 1; i <= 20; ++i) record_course.push_back("r" + std::to_string(i));
  // Entry i is string i + 1. s1 is 11, s15 to s17 read as flags ("true" and "TRUE" give 1, "0"
  // gives 0), s18 and s19 are numbers, and the rest stay "rN" texts.
  record_course[0] = "11";
  record_course[14] = "true";
  record_course[15] = "0";
  record_course[16] = "TRUE";
  record_course[17] = "7";
  record_course[18] = "19";
  std::vector<std::string> good;
  // 31 strings: the first, 21, is the course id, and the fourteenth, 14, is expected as
  // s13_20[0].number.
  for (int i = 1; i <= 31; ++i) good.push_back("g" + std::to_string(i));
  good[0] = "21";
  good[13] = "14";
  // Thirteen strings: "true" gives join_appraise 1, "260" is kept whole as power, and the eleventh
  // string becomes the message.
  std::vector<std::string> simplify = {"31", "32", "3",  "sub", "title", "sum", "res",
                                       "logo", "4", "true", "string 11", "260", "13"};
  return {
      {"21 answer", 1, 21, "17", {1, 99, 0, ""}, {Plain(2600, 1, 17, Text("99"))}},
      {"23 brief", 1, 23, "", {1, 5, 0, S({"1,2,t%20x,u,5", "m23"})},
       {One<NConnCourseBrief>(2301, 1, 5, Text("m23"), [](const NConnCourseBrief& r) {
         // "%20" in the third field decodes to a space.
         EXPECT_EQ(r.f1, 1);
         EXPECT_EQ(r.f2, 2);
         EXPECT_STREQ(r.f3, "t x");
         EXPECT_EQ(r.f5, 5);
       })}},
      {"23 no brief", 1, 23, "", {1, 0, 0, ""}, {Plain(2301, 2, 0, kNoMsg)}},
      {"25 brief and figures", 1, 25, "", {1, 5, 0, S({"1,2", "7,8", "m25"})},
       {Money(7, 8), One<NConnCourseBrief>(2303, 1, 5, Text("m25"))}},
      {"25 failed", 1, 25, "st", {2, 5, 0, ""}, {Plain(2303, 2, 5, Text("st"))}},
      {"26 question", 1, 26, "", {1, 5, 0, S({"61", "62", "a", "b", "c", "d", "67"})},
       {One<NConnQuestionInfo>(2601, 1, 62, kNoMsg, [](const NConnQuestionInfo& r) {
         // The event's target is the second string (62), not the reply's target 5.
         EXPECT_EQ(r.s1, 61);
         EXPECT_EQ(r.s7, 67);
         EXPECT_STREQ(r.s4, "b");
         EXPECT_STREQ(r.s6, "d");
       })}},
      {"26 failed", 1, 26, "", {3, 5, 0, ""}, {Plain(2601, 2, 5, kNoMsg)}},
      {"31 none", 1, 31, "", {1, 5, 0, S({"0", "0", ""})}, {Plain(2304, 1, 0, kNoMsg)}},
      {"31 list", 1, 31, "", {1, 5, 0, S({"3", "3", "1,2&&3,4&5,6"})},
       {{2304, 1, 0, kNoMsg, 3, 3 * 136, [](const Event& e) {
          // '&' separates the course items, and the empty item between "&&" is skipped. Three
          // records of 136 bytes result, and the third one's f1 is 5.
          EXPECT_EQ(e.Record<NConnCourseBrief>(2).f1, 5);
        }}}},
      {"32 course", 1, 32, "",
       {1, 5, 0, S({"1,2,3,4,five,6,7,8,9,10,11,12", "subj", "ti", "su", "sp", "cov", "grp"})},
       {One<NConnCourseInfo>(2305, 1, 5, kNoMsg, [](const NConnCourseInfo& r) {
         // Seven strings fill the record through cover and group; the next case shows a reply with
         // only five still parses.
         EXPECT_EQ(r.courseid, 1);
         EXPECT_STREQ(r.p5, "five");
         EXPECT_EQ(r.p10_12[2], 12);
         EXPECT_STREQ(r.speaker_resume, "sp");
         EXPECT_STREQ(r.res_groupid, "grp");
       })}},
      {"32 course without cover", 1, 32, "", {1, 5, 0, S({"1", "subj", "ti", "su", "sp"})},
       {One<NConnCourseInfo>(2305, 1, 5, kNoMsg, [](const NConnCourseInfo& r) {
         // A missing cover string leaves cover_img empty.
         EXPECT_STREQ(r.speaker_resume, "sp");
         EXPECT_STREQ(r.cover_img, "");
       })}},
      {"32 failed", 1, 32, "", {2, 5, 0, ""}, {Plain(2305, 2, 0, kNoMsg)}},
      {"40 set", 1, 40, "1*123*done", {1, 5, 0, ""}, {Plain(2106, 1, 123, Text("done"))}},
      {"40 other", 1, 40, "0*5*x", {2, 6, 0, ""}, {Plain(2101, 2, 6, Text("x"))}},
      {"41 record course", 1, 41, "", {1, 5, 0, S(record_course)},
       {One<NConnRecordCourseInfo>(2102, 1, 5, kNoMsg, [](const NConnRecordCourseInfo& r) {
         // Flags read "true" and "TRUE" as 1 and "0" as 0; see the entries set above.
         EXPECT_EQ(r.s1, 11);
         EXPECT_STREQ(r.s5, "r5");
         EXPECT_STREQ(r.s6, "r6");
         EXPECT_EQ(r.s15_17[0], 1);
         EXPECT_EQ(r.s15_17[1], 0);
         EXPECT_EQ(r.s15_17[2], 1);
         EXPECT_EQ(r.s18, 7);
         EXPECT_EQ(r.s19, 19);
         EXPECT_STREQ(r.s20, "r20");
       })}},
      {"41 failed", 1, 41, "", {2, 5, 0, ""}, {Plain(2102, 2, 0, kNoMsg)}},
      {"43 bought", 1, 43, "st", {1, 5, 0, S({"3,4"})},
       {Money(3, 4), Plain(2104, 1, 5, Text("st"))}},
      {"43 failed", 1, 43, "st", {2, 5, 0, S({"3,4"})}, {Plain(2104, 2, 5, Text("st"))}},
      {"51 echo", 1, 51, "D:\\a.png*R-1", {1, 5, 2, ""},
       {One<NConnResFileInfo>(2202, 1, 5, kNoMsg, [](const NConnResFileInfo& r) {
         // The stub splits at '*' into the path and the resource id, and taskid comes from the
         // reply's additional byte (2).
         EXPECT_EQ(r.taskid, 2);
         EXPECT_STREQ(r.path, "D:\\a.png");
         EXPECT_STREQ(r.resid, "R-1");
       })}},
      {"52 good course", 1, 52, "", {1, 5, 0, S(good)},
       {One<NConnGoodCourseInfo>(2201, 1, 5, kNoMsg, [](const NConnGoodCourseInfo& r) {
         // bookname is string 12, and the last string, "g31", is the tenth of s22_31.
         EXPECT_EQ(r.courseid, 21);
         EXPECT_STREQ(r.bookname, "g12");
         EXPECT_EQ(r.s13_20[0].number, 14);
         EXPECT_STREQ(r.s22_31[9], "g31");
       })}},
      {"52 failed", 1, 52, "", {2, 5, 0, ""}, {Plain(2201, 2, 0, kNoMsg)}},
      {"53 school text", 1, 53, "", {1, 5, 0, S({"a", "b", "c"})},
       {Plain(2000, 1, 0, Text("a#b#c"))}},
      {"53 failed", 1, 53, "", {2, 5, 0, ""}, {Plain(2000, 2, 0, kNoMsg)}},
      {"56 simplified", 1, 56, "", {1, 5, 0, S(simplify)},
       {One<NConnGoodCourseSimplifyInfo>(
           2205, 1, 5, Text("string 11"), [](const NConnGoodCourseSimplifyInfo& r) {
             // activeid is expected to stay 0 here.
             EXPECT_EQ(r.courseid, 31);
             EXPECT_EQ(r.join_appraise, 1);
             EXPECT_EQ(r.activeid, 0);
             EXPECT_EQ(r.power, 260);  // the whole number
             EXPECT_EQ(r.chapterid, 13);
           })}},
      {"60 user resource", 1, 60, "RES*name.txt*10*20*30*40*grp", {2, 5, 0, ""},
       {One<NConnUserResInfo>(4102, 1, 0, kNoMsg, [](const NConnUserResInfo& r) {
         // Every field comes from the '*'-separated stub; the event carries result 1 and target 0
         // although the reply has result 2 and target 5.
         EXPECT_STREQ(r.resid, "RES");
         EXPECT_STREQ(r.name, "name.txt");
         EXPECT_EQ(r.filesize, 10);
         EXPECT_EQ(r.grouptype, 40);
         EXPECT_STREQ(r.group, "grp");
       })}},
      {"67 additional 0", 1, 67, "st", {1, 5, 0, ""}, {Plain(2510, 1, 5, Text("st"))}},
      {"67 additional 5", 1, 67, "st", {1, 5, 5, ""}, {Plain(2511, 1, 5, Text("st"))}},
      {"24 has no row", 1, 24, "st", {1, 5, 0, ""}, {}},
  };
}

TEST_F(DispatchTest, EveryReplyRowPostsItsGoldenEvents) {
  LogInUser();
  std::vector<ReplyCase> cases = PlainReplyCases();
  // All three tables run through one queue and one log, so each case's slice is bounded by its own
  // sentinel.
  for (const auto& list : {Group0Cases(), Group1Cases()})
    cases.insert(cases.end(), list.begin(), list.end());
  auto got = RunReplies(cases);
  for (size_t i = 0; i < cases.size(); ++i) Compare(cases[i].name, got[i], cases[i].events);
}

// ---- The golden table of pushes ----

PushSpec Push(uint8_t cmd, int64_t target, uint8_t additional, std::string raw) {
  PushSpec p;
  p.cmd = cmd;
  p.target = target;
  p.additional = additional;
  p.raw = std::move(raw);
  // Two zero bytes form a string list holding one empty text, so an empty raw payload is still a
  // well-formed list.
  if (p.raw.empty()) p.raw = std::string(2, '\0');  // one empty text
  return p;
}

// A peer message as the server relays it: the push's target is the
// receiver; the sender is the one the header names.
PushSpec Relayed(uint16_t querytype, const std::string& message) {
  // The push is addressed to kUser while the header names kPeer as sender, so relayed events carry
  // kPeer as their target. The message is followed by an empty second string.
  return Push(159, kUser, 0, PeerMessage(Header(querytype), {message, ""}));
}

// Synchronisation notices travel as push 173 with one "key=value" text, lines separated by CRLF.
PushSpec Sync(const std::string& text) { return Push(173, 0, 0, S({text})); }

std::vector<PushCase> PushCases() {
  auto speak = [](uint16_t type, std::string content, int64_t target = kUser) {
    PeerHeader h = Header(type, target);
    // peer_os doubles as the reserved field here, which is why the type 103 case expects target
    // 55.
    h.peer_os = 55;  // the speak's reserved field
    return PeerMessage(h, {content, "", ""});
  };
  const std::string base_item = "3001,2,carol,face-c";
  const std::string friend_item = "3002,2,dave,face-d";
  return {
      {"159 text", Relayed(200, "hello"),
       {One<NConnSpeakInfo>(9108, 0, kPeer, kNoMsg, [](const NConnSpeakInfo& r) {
         // Relayed type 200 posts 9108 with result 0, the sender as target, and the content and
         // user name from the message and header.
         EXPECT_STREQ(r.content, "hello");
         EXPECT_STREQ(r.username, "bob");
       })}},
      {"159 shake", Relayed(302, ""), {One<NConnSpeakInfo>(9106, 0, kPeer, kNoMsg)}},
      {"159 e-board 3", Relayed(303, "3,1,9,123456789012,pw%21,2&see you"),
       {One<NConnEboardMsgInfo>(5011, 0, kPeer, kNoMsg, [](const NConnEboardMsgInfo& r) {
         // Message "fields&text": the comma fields are infotype, agree, question id, room id,
         // password ("%21" decodes to '!') and os, and the text after '&' is msg. Without '&', or
         // with an unknown infotype, nothing is posted.
         EXPECT_EQ(r.fromuserid, kPeer);
         EXPECT_STREQ(r.username, "bob");
         EXPECT_STREQ(r.userface, "face-bob");
         EXPECT_EQ(r.defaultface, 4);
         EXPECT_EQ(r.infotype, 3);
         EXPECT_EQ(r.agree, 1);
         EXPECT_EQ(r.questionid, 9);
         EXPECT_EQ(r.roomid, 123456789012);
         EXPECT_STREQ(r.roompassword, "pw!");
         EXPECT_STREQ(r.msg, "see you");
         EXPECT_EQ(r.os, 2);
       })}},
      {"159 e-board 7", Relayed(303, "7&"), {One<NConnEboardMsgInfo>(5016, 0, kPeer, kNoMsg)}},
      {"159 e-board without &", Relayed(303, "3,1,9"), {}},
      {"159 e-board unknown infotype", Relayed(303, "9,1&x"), {}},
      {"159 file offer", Relayed(305, "taskid=T1 filesize=1234567890123 filename=a.bin tasktype=1"),
       {One<NConnP2pFileInfo>(5100, 0, kPeer, kNoMsg, [](const NConnP2pFileInfo& r) {
         // Offer fields are space-separated key=value pairs. Tasktype 1 is a file offer, 2 a
         // folder offer, and 0 posts nothing; a 13-digit size is kept whole.
         EXPECT_EQ(r.state, NCONN_P2PFILE_FILE_OFFERED);
         EXPECT_EQ(r.peer, kPeer);
         EXPECT_STREQ(r.taskid, "T1");
         EXPECT_STREQ(r.filename, "a.bin");
         EXPECT_EQ(r.filesize, 1234567890123);
       })}},
      {"159 folder offer", Relayed(305, "taskid=T2 tasktype=2"),
       {One<NConnP2pFileInfo>(5100, 0, kPeer, kNoMsg, [](const NConnP2pFileInfo& r) {
         // Tasktype 2 yields the folder state, with the same event id 5100.
         EXPECT_EQ(r.state, NCONN_P2PFILE_DIR_OFFERED);
       })}},
      {"159 offer tasktype 0", Relayed(305, "taskid=T3 tasktype=0"), {}},
      {"159 accepted", Relayed(306, "taskid=T1 accept=true tasktype=1"),
       {One<NConnP2pFileInfo>(5102, 0, kPeer, kNoMsg, [](const NConnP2pFileInfo& r) {
         // "accept=true" gives the accepted state and "accept=0" the refused one. Tasktype 0 posts
         // nothing whatever accept says.
         EXPECT_EQ(r.state, NCONN_P2PFILE_ACCEPTED);
         EXPECT_STREQ(r.taskid, "T1");
       })}},
      {"159 refused", Relayed(306, "taskid=T1 accept=0 tasktype=2"),
       {One<NConnP2pFileInfo>(5102, 0, kPeer, kNoMsg, [](const NConnP2pFileInfo& r) {
         EXPECT_EQ(r.state, NCONN_P2PFILE_REFUSED);
       })}},
      {"159 answer tasktype 0", Relayed(306, "taskid=T1 accept=1 tasktype=0"), {}},
      {"159 file data", Relayed(307, "taskid=T1"), {}},
      {"159 stop", Relayed(308, "taskid=T1 tasktype=1"),
       {Plain(5109, 0, kPeer, Text("taskid=T1 tasktype=1"))}},
      {"159 stop tasktype 3", Relayed(308, "taskid=T1 tasktype=3"), {}},
      {"159 unknown query type", Relayed(999, "x"), {}},
      {"159 shorter than its header", Push(159, kPeer, 0, std::string(40, 'x')), {}},
      {"161 money", Push(161, 1, 0, S({"5,6"})), {Money(5, 6)}},
      {"161 kind 3", Push(161, 3, 0, S({"77"})), {Plain(9404, 0, 77, kNoMsg)}},
      {"161 kind 2", Push(161, 2, 0, S({"77"})), {}},
      {"162 kind 1", Push(162, 50, 1, S({"t", "3"})), {Plain(9200, 3, 50, Text("t"))}},
      {"162 kind 2", Push(162, 50, 2, S({"t", "1"})), {Plain(9202, 1, 50, Text("t"))}},
      {"162 kind 3", Push(162, 50, 3, S({"t"})), {Plain(9201, 0, 50, Text("t"))}},
      {"162 kind 4", Push(162, 50, 4, S({"t"})), {Plain(9204, 0, 50, Text("t"))}},
      {"162 kind 5", Push(162, 50, 5, S({"t"})), {Plain(9203, 0, 50, Text("t"))}},
      {"162 kind 7", Push(162, 50, 7, S({"t"})), {Plain(9207, 0, 50, Text("t"))}},
      {"162 kind 6", Push(162, 50, 6, S({"1:2:three:4:five:6", "1"})),
       {One<NConnApplyInfo>(9205, 0, 50, Text("2:three:4:five:6"),
                            [](const NConnApplyInfo& r) { EXPECT_EQ(r.f1, 1); })}},
      {"162 kind 8", Push(162, 50, 8, S({"t"})), {}},
      {"167 speak", Push(167, 0, 0, speak(10, "s")),
       {One<NConnSpeakInfo>(9102, 0, kPeer, kNoMsg)}},
      {"167 type 90", Push(167, 0, 0, speak(90, "s")),
       {One<NConnSpeakInfo>(9103, 0, kPeer, kNoMsg)}},
      {"167 type 103", Push(167, 0, 0, speak(103, "s")),
       {One<NConnSpeakInfo>(9111, 0, 55, kNoMsg)}},
      {"168 channel text",
       Push(168, 0, 0, EncodePeerHeader(Header(3, 900)) + SpeakExtraBytes(11, 12) + S({"all"})),
       {One<NConnChannelSpeakBrief>(9100, 0, kPeer, kNoMsg, [](const NConnChannelSpeakBrief& r) {
         // The channel id comes from the header's target (900), extra1 is the first int64 of the
         // 24 extra bytes, and the strings follow them.
         EXPECT_EQ(r.channelid, 900);
         EXPECT_EQ(r.extra1, 11);
         EXPECT_STREQ(r.content, "all");
       })}},
      {"168 channel audio",
       Push(168, 0, 0, EncodePeerHeader(Header(22, 900)) + SpeakExtraBytes(0, 0) + S({"4;aud"})),
       {One<NConnSpeakInfo>(9116, 0, 900, kNoMsg, [](const NConnSpeakInfo& r) {
         // For audio, the number before ';' goes into reserved and the rest becomes the content.
         EXPECT_EQ(r.reserved, 4);
         EXPECT_STREQ(r.content, "aud");
       })}},
      {"168 channel file",
       Push(168, 0, 0,
            EncodePeerHeader(Header(21, 900)) + SpeakExtraBytes(0, 0) + S({"R1;a.txt"})),
       {One<NConnSpeakInfo>(9117, 0, 900, kNoMsg, [](const NConnSpeakInfo& r) {
         // For a file, "R1;a.txt" puts R1 into the first attachment and leaves the content empty.
         EXPECT_STREQ(r.attachments[0].resid, "R1");
         EXPECT_STREQ(r.content, "");
       })}},
      {"168 other type",
       Push(168, 0, 0, EncodePeerHeader(Header(5, 900)) + SpeakExtraBytes(0, 0) + S({"x"})), {}},
      {"168 short", Push(168, 0, 0, EncodePeerHeader(Header(3, 900)) + "short"), {}},
      {"170 type 1", Push(170, 0, 0, PeerMessage([] {
                            // For type 1 the event target is the header's p2p_taskid instead of
                            // the sender.
                            PeerHeader h = Header(1);
                            h.p2p_taskid = 4242;
                            return h;
                          }(), {"x"})),
       {One<NConnSpeakInfo>(9900, 0, 4242, kNoMsg)}},
      {"170 chat", Push(170, 0, 0, speak(10, "hey")),
       {One<NConnSpeakInfo>(9104, 0, kPeer, kNoMsg,
                            [](const NConnSpeakInfo& r) { EXPECT_STREQ(r.content, "hey"); })}},
      {"171 audio", Push(171, 0, 0, speak(12, "6;voice")),
       {One<NConnSpeakInfo>(9105, 0, kPeer, kNoMsg,
                            [](const NConnSpeakInfo& r) { EXPECT_EQ(r.reserved, 6); })}},
      {"170 file", Push(170, 0, 0, speak(11, "R2;b.txt")),
       {One<NConnSpeakInfo>(9115, 0, kPeer, kNoMsg, [](const NConnSpeakInfo& r) {
         // Type 11 is a file speak, its resource id taken from before the ';'.
         EXPECT_STREQ(r.attachments[0].resid, "R2");
       })}},
      {"170 other type", Push(170, 0, 0, speak(13, "x")), {}},
      {"174 base info", Push(174, 61, 0, S({"t174", base_item})),
       {One<NConnUserBaseInfo>(9110, 1, 61, Text("t174"),
                               [](const NConnUserBaseInfo& r) { EXPECT_EQ(r.userid, 3001); })}},
      {"175 apply", Push(175, 62, 0, S({"1:2:three:4:five:6"})),
       {One<NConnApplyInfo>(9206, 0, 62, Text("three,4,five,6"))}},
      {"177 apply", Push(177, 63, 0, S({"1:2:x:4:y:6"})),
       {One<NConnApplyInfo>(9206, 0, 63, Text("x,4,y,6"))}},
      {"176 speak", Push(176, 0, 0, speak(10, "s")),
       {One<NConnSpeakInfo>(9118, 0, kPeer, kNoMsg)}},
      {"178 friend deleted", Push(178, 64, 0, ""), {Plain(9210, 0, 64, kNoMsg)}},
      {"unknown push 165", Push(165, 64, 0, S({"x"})), {}},
      {"group 1 push", [] {
         // Command 174 is known in group 0, but the same command pushed as group 1 posts nothing.
         PushSpec p = Push(174, 61, 0, S({"t", "1"}));
         p.group = 1;
         return p;
       }(), {}},
      // Synchronisation notices.
      {"sync money", Sync("cmd=money\r\nvalue=12,34"), {Money(12, 34)}},
      {"sync money without value", Sync("cmd=money"), {}},
      {"sync score", Sync("cmd=score\r\nvalue=1,2,3"),
       {{9008, 1, 2, kNoMsg, 0, 12, [](const Event& e) {
          // The three figures travel as 12 bytes of data, and the first two also give the event's
          // result (1) and target (2).
          int32_t v[3];
          std::memcpy(v, e.data.data(), 12);
          EXPECT_EQ(v[0], 1);
          EXPECT_EQ(v[2], 3);
        }}}},
      {"sync baseinfo", Sync("cmd=baseinfo\r\nvalue=" + base_item),
       {One<NConnUserBaseInfo>(9001, 0, 0, kNoMsg)}},
      {"sync realname",
       Sync("cmd=realname\r\nbaseinfo=" + base_item +
            "\r\nauthentic_level=3\r\nmail=m@x\r\nrealname=R\r\nbind_mobile=555"),
       {One<NConnUserCardInfo>(9002, 0, 0, kNoMsg, [](const NConnUserCardInfo& r) {
         // authentic_level goes to s2_5, and mail, realname and bind_mobile go to s8_14 slots 0, 1
         // and 6.
         EXPECT_EQ(r.base.userid, 3001);
         EXPECT_EQ(r.s2_5, 3);
         EXPECT_STREQ(r.s8_14[0], "m@x");
         EXPECT_STREQ(r.s8_14[1], "R");
         EXPECT_STREQ(r.s8_14[6], "555");
       })}},
      {"sync face", Sync("cmd=face\r\nvalue=f9"), {Plain(9004, 0, 0, Text("f9"))}},
      {"sync mobile", Sync("cmd=mobile\r\nvalue=555"), {Plain(9005, 0, 0, Text("555"))}},
      {"sync mail", Sync("cmd=mail\r\nvalue=a@b"), {Plain(9006, 0, 0, Text("a@b"))}},
      {"sync signin", Sync("cmd=signin_onlinecourse\r\nid=12\r\ntitle=T\r\ntype=3\r\nye=1,2"),
       {Plain(9307, 3, 12, Text("T")), Money(1, 2)}},
      {"sync signin bad id", Sync("cmd=signin_onlinecourse\r\nid=12a\r\nye=1,2"), {Money(1, 2)}},
      {"sync buy", Sync("cmd=buy_recordcourse\r\nid=13\r\ntitle=B"),
       {Plain(9308, 0, 13, Text("B"))}},
      {"sync e-board cancel", Sync("cmd=eboard_invention_cancel\r\nfriendid=5\r\ntype=group"),
       {Plain(5016, 0, 5, Text("disposed"))}},
      {"sync e-board cancel single", Sync("cmd=eboard_invention_cancel\r\nfriendid=5"),
       {Plain(5015, 0, 5, Text("disposed"))}},
      {"sync friend reply", Sync("cmd=addfriendreply\r\nuserid=6\r\nusername=U\r\naction=1\r\n"
                                 "userinfo=" + friend_item),
       {One<NConnFriendInfo>(9109, 1, 6, Text("U"),
                             [](const NConnFriendInfo& r) { EXPECT_EQ(r.userid, 3002); })}},
      {"sync friend refused", Sync("cmd=addfriendreply\r\nuserid=6\r\nusername=U\r\naction=2"),
       {Plain(9109, 2, 6, Text("U"))}},
      {"sync friend other", Sync("cmd=addfriendreply\r\nuserid=6\r\naction=3"), {}},
      {"sync student apply", Sync("cmd=student_apply_dispose\r\nstudentid=7\r\nnewstatus=1:2:a:3:b:4"),
       {One<NConnApplyInfo>(9114, 0, 7, Text("a,3,b,4"))}},
      {"sync delete recent", Sync("cmd=delete_recent\r\nuserid=8"), {Plain(9213, 0, 8, kNoMsg)}},
      {"sync delete friends", Sync("cmd=delete_friends\r\nuserid=8"),
       {Plain(9210, 0, 8, kNoMsg)}},
      {"sync add ignore", Sync("cmd=add_ignore\r\ninfo=" + base_item),
       {One<NConnUserBaseInfo>(9214, 0, 3001, kNoMsg)}},
      {"sync has add friend", Sync("cmd=has_add_friend\r\nuserid=9\r\nuserinfo=" + friend_item),
       {One<NConnFriendInfo>(9208, 0, 9, kNoMsg)}},
      {"sync friend query", Sync("cmd=has_dispose_friendquery\r\nuserid=9\r\nresult=ok"),
       {Plain(9215, 0, 9, Text("ok"))}},
      {"sync seat work", Sync("cmd=has_submit_seatwork\r\nid=-5\r\nscore=90"),
       {Plain(9401, 0, -5, Text("90"))}},
      {"sync record course", Sync("cmd=has_view_recordcourse\r\nid=10"),
       {Plain(9402, 0, 10, kNoMsg)}},
      {"sync school inform", Sync("cmd=has_read_schoolinform\r\nunread_count=3"),
       {Plain(9405, 0, 3, kNoMsg)}},
      {"sync pingke", Sync("cmd=pingke_inform_count\r\nunread_count=4"),
       {Plain(9406, 0, 4, kNoMsg)}},
      {"sync class activity", Sync("cmd=class_activity_count\r\nunread_count=5\r\nclassid=c"),
       {Plain(9407, 0, 5, Text("c"))}},
      {"sync withdrawn", Sync("cmd=chexiao\r\nitemtype=1\r\nitemid=2\r\nsendto=3"),
       {Plain(9403, 0, 0, Text("1,2,3"))}},
      {"sync teacher apply", Sync("cmd=teacher_apply_result\r\nschoolid=4\r\nresult=2"),
       {Plain(9216, 0, 4, Text("refuse"))}},
      {"sync teacher apply unknown", Sync("cmd=teacher_apply_result\r\nschoolid=4\r\nresult=5"),
       {Plain(9216, 0, 4, Text("unknown"))}},
      {"sync leave school", Sync("cmd=leave_school\r\nschoolid=4"), {Plain(9217, 0, 4, kNoMsg)}},
      {"sync chat", Sync("cmd=send_chat\r\ntype=10\r\ntime=5\r\nid=-2\r\nsendto=1001\r\nfrom=2002"
                         "\r\ndface=1\r\nface=F\r\nname=N\r\nmsg=M"),
       {One<NConnSpeakInfo>(9120, 0, kPeer, kNoMsg, [](const NConnSpeakInfo& r) {
         // A negative id stays negative as itemid, and from, name and msg fill the sender, user
         // name and content.
         EXPECT_EQ(r.itemid, -2);
         EXPECT_STREQ(r.content, "M");
         EXPECT_STREQ(r.username, "N");
       })}},
      {"sync chat audio", Sync("cmd=send_chat\r\ntype=12\r\nfrom=2002\r\nmsg=9;v"),
       {One<NConnSpeakInfo>(9121, 0, kPeer, kNoMsg,
                            [](const NConnSpeakInfo& r) { EXPECT_EQ(r.reserved, 9); })}},
      {"sync chat file", Sync("cmd=send_chat\r\ntype=11\r\nfrom=2002\r\nmsg=R;f"),
       {One<NConnSpeakInfo>(9122, 0, kPeer, kNoMsg)}},
      {"sync chat other", Sync("cmd=send_chat\r\ntype=13\r\nfrom=2002"), {}},
      {"sync unknown kind", Sync("cmd=nothing_known\r\nvalue=1"), {}},
      {"sync without kind", Sync("value=1"), {}},
  };
}

TEST_F(DispatchTest, EveryPushRowPostsItsGoldenEvents) {
  LogInUser();
  // Pushes run one at a time, each closed by its own notice sentinel.
  for (const PushCase& c : PushCases()) Compare(c.name, RunPush(c.push), c.events);
  // A push for another user is dropped.
  PushSpec other = Push(178, 64, 0, "");
  // The header's user id names someone else, so the push must post nothing.
  other.header_userid = 4444;
  EXPECT_TRUE(RunPush(other).empty());
}

// ---- Hostile replies and pushes ----

TEST_F(DispatchTest, HostileRepliesAndPushesAreReadWithinTheirBytes) {
  // Every payload is sent as the reply to each listed command and as each listed push. None may
  // produce more than two events, the most any golden row posts.
  LogInUser();
  // Texts whose lengths run past the data, a header cut short, counts that
  // promise more than comes, and bytes that are no string list at all.
  const std::vector<std::string> payloads = {
      std::string("\xff\xff", 2),
      std::string("\x00\x05" "ab", 4),
      std::string(40, '\x07'),
      S({"99999", "99999", "&&&,,,&*#*#;;;"}) + std::string("\x7f", 1),
      EncodePeerHeader(Header(303)).substr(0, 87),
  };
  // Group 0 commands whose replies are parsed, including the paged and chained ones, which get a
  // key-shaped stub below.
  const uint8_t group0[] = {15, 17, 20, 21, 24, 26, 27, 30, 33, 61, 62, 66, 70, 80, 81,
                            84, 113, 116, 117, 122, 123, 127, 137, 158};
  // Group 1 commands, which get a '*'-separated stub so that stub parsing runs too.
  const uint8_t group1[] = {21, 23, 25, 26, 31, 32, 40, 41, 43, 51, 52, 53, 56, 60, 67};
  int n = 0;
  for (const std::string& payload : payloads) {
    std::vector<ReplyCase> cases;
    // A shared "hostile" name is enough here, since failures are reported by command number.
    for (uint8_t cmd : group0)
      cases.push_back({"hostile", 0, cmd, "k,1,2,3@{x}", {1, 0, 0, payload}, {}});
    for (uint8_t cmd : group1)
      cases.push_back({"hostile", 1, cmd, "a*b*c", {1, 5, 1, payload}, {}});
    // A fresh RunReplies per payload re-registers the handlers with that payload.
    auto got = RunReplies(cases);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_LE(got[i].size(), 2u) << int(cases[i].cmd);
    for (uint8_t cmd : {159, 161, 162, 167, 168, 170, 173, 174, 175, 176}) {
      // n cycles the additional byte through 0 to 7 across pushes, so the kind-selecting branches
      // see the payloads too.
      auto events = RunPush(Push(cmd, kPeer, uint8_t(n++ % 8), payload));
      EXPECT_LE(events.size(), 2u) << int(cmd);
    }
  }
}

// ---- Multi-packet exchanges ----

std::string Items(int first, int n) {
  std::string out;
  // n items "id,2,u" joined by '&', numbered from first; Items(1, 2) is "1,2,u&2,2,u".
  for (int i = 0; i < n; ++i) out += (i ? "&" : "") + std::to_string(first + i) + ",2,u";
  return out;
}

// Only first attempts count, so resends by the retry logic do not repeat targets.
std::vector<int64_t> RequestTargets(UdpGateServer& server, uint8_t cmd) {
  std::vector<int64_t> out;
  for (const Request& r : server.Requests())
    if (r.packet.cmd == cmd && r.packet.attempt == 1) out.push_back(r.packet.target);
  return out;
}

TEST_F(DispatchTest, PagedListsGatherTheirPagesIntoOneEvent) {
  LogInUser();
  // Three pages of users: 5, 5 and 2 items.
  server_.On(0, 15, [](const Request& r, Responder& out) {
    // The request target is the number of items gathered so far, so pages are asked for at 0, 5
    // and 10.
    int64_t at = r.packet.target;
    int n = at < 10 ? 5 : 2;
    // Each reply holds the total 12, this page's count and its items; the last argument keeps
    // asking for more while target < 10, so the page at 10 brings 2 and stops.
    out.ReplyStrings(1, 0, {"12", std::to_string(n), Items(int(at) + 1, n)}, at < 10 ? 1 : 0);
  });
  // The text before '@' is returned as the event message; the part in braces follows it.
  const char* key = "p1,p2,p3@{0F0E0D0C-0000-0000-0000-000000000001}";
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 15, 0, 0, nullptr, nullptr, 0, key, "test", 102));
  Event e = EventLog::Get().WaitForId(102);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.msg, "p1,p2,p3");
  EXPECT_EQ(e.count, 12);
  // 2976 bytes are 12 records of 248 bytes.
  EXPECT_EQ(e.length, 2976);
  EXPECT_EQ(e.Record<NConnUserBaseInfo>(11).userid, 12);
  EXPECT_EQ(RequestTargets(server_, 15), (std::vector<int64_t>{0, 5, 10}));

  // Continue requests: 113 carries the key's first three fields, 117 four,
  // 20 an empty string list; an items text "&&a&" holds one item.
  for (uint8_t cmd : {113, 117, 20}) {
    server_.On(0, cmd, [](const Request& r, Responder& out) {
      // The first page sends 2 as the total and "&&item&", which holds one item; the page at
      // target 1 brings the second and ends.
      out.ReplyStrings(1, 0, {"2", "1", "&&" + Items(int(r.packet.target) + 1, 1) + "&"},
                       r.packet.target == 0 ? 1 : 0);
    });
  }
  const char* fields = "a,b,c,d,e@{0F0E0D0C-0000-0000-0000-000000000002}";
  // Each continue command posts its own event id: 113 gives 305, 117 gives 107, 20 gives 101.
  for (auto [cmd, event] : {std::pair<uint8_t, int32_t>{113, 305}, {117, 107}, {20, 101}}) {
    ASSERT_TRUE(Talvo().AddTask(conn_, 0, cmd, 0, 0, nullptr, nullptr, 0, fields, "test", event));
    Event list = EventLog::Get().WaitForId(event);
    EXPECT_EQ(list.count, 2) << int(cmd);
    EXPECT_EQ(list.msg, "a,b,c,d,e");
  }
  std::map<uint8_t, std::vector<std::string>> continued;
  // Target 1 marks the second-page request, whose strings show what each command carries on.
  for (const Request& r : server_.Requests())
    if (r.packet.target == 1) continued[r.packet.cmd] = r.strings;
  EXPECT_EQ(continued[113], (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(continued[117], (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(continued[20].empty());
  // Confirms the continue request for 20 really reached the server, though it carries no strings.
  EXPECT_TRUE(server_.WaitForRequest(
      [](const Request& r) { return r.packet.cmd == 20 && r.packet.target == 1; }));

  // A list of none, and a last page whose records never came: that one
  // finds no cache entry and posts nothing.
  server_.On(0, 24, [](const Request&, Responder& out) { out.ReplyStrings(1, 0, {"0", "0", ""}); });
  // Total 3 but no items: this list finds no entry to fill, posts nothing and leaves the log line
  // checked below.
  server_.On(0, 27, [](const Request&, Responder& out) { out.ReplyStrings(1, 0, {"3", "0", ""}); });
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 24, 0, 0, nullptr, nullptr, 0, "k@{x}", "test", 104));
  // 27 queues after 24 and before 116, so by the time 116 has posted, 27 has been handled.
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 27, 0, 0, nullptr, nullptr, 0, "k@{y}", "test", 103));
  Event none = EventLog::Get().WaitForId(104);
  EXPECT_EQ(none.result, 1);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.msg, "k");

  // School channels carry the request's school name into every record.
  server_.On(0, 116, [](const Request&, Responder& out) {
    // Strings are total, count, school name, then the item; "North" goes into every record.
    out.ReplyStrings(1, 0, {"1", "1", "North", "1,77,x,3,4,s,c"});
  });
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 116, 0, 0, nullptr, nullptr, 0, "s@{z}", "test", 106));
  Event schools = EventLog::Get().WaitForId(NConnEvent_OnGet_MySchoolChannel);
  EXPECT_EQ(schools.count, 1);
  EXPECT_EQ(schools.Record<NConnSchoolChannelInfo>().channelid, 77);
  // The list of 27 ended before it (one queue, in order).
  EXPECT_TRUE(EventLog::Get().Events(103).empty());
  // The failed list is recorded in the debug log with its event type.
  EXPECT_NE(DebugLog().find("ParseQueryResult_Catch_MultiItems Fail:  eventtype=103  "
                            "multi_download_key="),
            std::string::npos);
}

TEST_F(DispatchTest, APagedListEndsWhenTheServerNeverStops) {
  LogInUser();
  // Every page says "more": the list ends at its page bound with what came.
  server_.On(0, 15, [](const Request& r, Responder& out) {
    // The total is far above what comes and every page says "more", so only the library's own page
    // bound ends the list.
    out.ReplyStrings(1, 0, {"99999", "1", Items(int(r.packet.target) + 1, 1)}, 1);
  });
  // Pages that bring nothing new end the list at once.
  server_.On(0, 24, [](const Request& r, Responder& out) {
    // The first page brings two items and every later one none; an empty page ends the list at
    // once.
    out.ReplyStrings(1, 0, {"5", "0", r.packet.target == 0 ? Items(1, 2) : ""}, 1);
  });
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 15, 0, 0, nullptr, nullptr, 0, "a@{1}", "test", 102));
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 24, 0, 0, nullptr, nullptr, 0, "b@{2}", "test", 104));
  // The generous wait covers the 200 round trips this list takes before it ends.
  Event endless = EventLog::Get().WaitForId(102, 1, std::chrono::seconds(30));
  EXPECT_EQ(endless.result, 1);
  // One item per page, so the bound shows as 200 items.
  EXPECT_EQ(endless.count, 200);
  Event stalled = EventLog::Get().WaitForId(104);
  EXPECT_EQ(stalled.result, 1);
  EXPECT_EQ(stalled.count, 2);
  // The second request, at target 2, brings nothing new, so no third request follows.
  EXPECT_EQ(RequestTargets(server_, 24), (std::vector<int64_t>{0, 2}));
  // The list posts exactly one event when it ends at the bound.
  EXPECT_EQ(EventLog::Get().Events(102).size(), 1u);
}

TEST_F(DispatchTest, OfflineItemsAndMailComeOneAtATime) {
  LogInUser();
  // Items 11 and 12 of kind 1, then the end; a text speak and an audio one.
  // Kind 5 is unknown: its chain still runs (31, then the end).
  server_.On(0, 17, [](const Request& r, Responder& out) {
    // The reply's target names the item just sent, and the next request asks after it; a reply
    // target of 0 ends the chain.
    int64_t at = r.packet.target;
    // Kind 5 sends one item (31), then the end.
    if (r.packet.additional == 5)
      return at == 0 ? out.Reply(1, 31, 5, PeerMessage(Header(10), {"odd"})) : out.Reply(1, 0, 5, "");
    // Item 11 is a text speak, and item 12 below is audio "8;aud", whose 8 goes into reserved.
    if (at == 0) return out.Reply(1, 11, r.packet.additional, PeerMessage(Header(10), {"first"}));
    if (at == 11) return out.Reply(1, 12, r.packet.additional, PeerMessage(Header(12), {"8;aud"}));
    // A server that answers 99 with 99 again.
    if (at == 99) return out.Reply(1, 99, r.packet.additional, PeerMessage(Header(10), {"again"}));
    // Any other target ends the chain.
    out.Reply(1, 0, r.packet.additional, "");
  });
  // The fifth argument is the kind, which the request carries as its additional byte.
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 17, 0, 1, nullptr, nullptr, 0, "o@{1}", "test", 300));
  Event items = EventLog::Get().WaitForId(300);
  EXPECT_EQ(items.result, 1);
  EXPECT_FALSE(items.has_msg);
  ASSERT_EQ(items.count, 2);
  // Each offline record is an NConnSpeakInfo of 3504 bytes.
  EXPECT_EQ(items.length, 2 * 3504);
  EXPECT_STREQ(items.Record<NConnSpeakInfo>(0).content, "first");
  EXPECT_EQ(items.Record<NConnSpeakInfo>(1).reserved, 8);
  // Requests go out at 0, 11 and 12, each one naming the item last received.
  EXPECT_EQ(RequestTargets(server_, 17), (std::vector<int64_t>{0, 11, 12}));
  // The request after item 11 carries one string, a time stamp.
  std::vector<std::string> when;
  for (const Request& r : server_.Requests())
    if (r.packet.cmd == 17 && r.packet.target == 11 && r.packet.attempt == 1) when = r.strings;
  ASSERT_EQ(when.size(), 1u);
  EXPECT_EQ(when[0].size(), 19u);  // "YYYY-MM-DD hh:mm:ss"

  // Lists that post nothing: a server that names the same item again from
  // the start (the chain ends, no item came), no items at all, and an
  // unknown kind, whose chain runs to its end all the same.
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 17, 99, 2, nullptr, nullptr, 0, "o@{2}", "test", 301));
  // Starting at 12 gets an immediate end, so no item ever came, and event 302 only leaves the
  // failure log line.
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 17, 12, 3, nullptr, nullptr, 0, "o@{3}", "test", 302));
  // Event 0: this chain may post nothing, yet its requests (0, then 31) must still go out.
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 17, 0, 5, nullptr, nullptr, 0, "o@{4}", "test", 0));

  // Mail: two letters, then the end; then a server that repeats itself, and
  // no mail at all: both post nothing.
  server_.On(0, 61, [](const Request& r, Responder& out) {
    // Mail follows the same chain rule as offline items: the reply target names the letter, and
    // the next request asks after it.
    int64_t at = r.packet.target;
    if (at == 0) return out.Reply(1, 21, 0, PeerMessage(Header(10), {"letter 1"}));
    if (at == 21) return out.Reply(1, 22, 0, PeerMessage(Header(10), {"letter 2"}));
    // Answering 50 with 50 makes the chain stop after one request.
    if (at == 50) return out.Reply(1, 50, 0, PeerMessage(Header(10), {"loop"}));
    out.Reply(1, 0, 0, "");
  });
  // The empty text is passed as the request's key; the mail list posts event 304.
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 61, 0, 0, nullptr, nullptr, 0, "", "test", 304));
  Event mail = EventLog::Get().WaitForId(304);
  ASSERT_EQ(mail.count, 2);
  EXPECT_STREQ(mail.Record<NConnSpeakInfo>(1).content, "letter 2");
  // Started at 50 the server repeats itself; started at 22 it ends at once. Neither may post a
  // second 304.
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 61, 50, 0, nullptr, nullptr, 0, "", "test", 304));
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 61, 22, 0, nullptr, nullptr, 0, "", "test", 304));
  // The 28 sentinel runs after both in the one queue, so once 306 arrives every mail request has
  // been handled.
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 28, 0, 0, nullptr, nullptr, 0, "end", "test", 306));
  EventLog::Get().WaitForId(306);
  // First list 0, 21, 22; then 50 stops after one request, and 22 ends at once.
  EXPECT_EQ(RequestTargets(server_, 61), (std::vector<int64_t>{0, 21, 22, 50, 22}));
  // First list 0, 11, 12; then 99 stops after a repeat, 12 ends at once, and kind 5 runs 0 then
  // 31.
  EXPECT_EQ(RequestTargets(server_, 17), (std::vector<int64_t>{0, 11, 12, 99, 12, 0, 31}));
  EXPECT_EQ(EventLog::Get().Events(300).size(), 1u);
  EXPECT_EQ(EventLog::Get().Events(304).size(), 1u);
  // Event 0 must never be posted, nor 301 and 302, whose chains brought no item, nor 307, which no
  // task in this test uses.
  for (int32_t id : {0, 301, 302, 307}) EXPECT_TRUE(EventLog::Get().Events(id).empty()) << id;
  // The list started at 12 brought no items and leaves this failure line.
  EXPECT_NE(DebugLog().find("ParseQueryResult_GET_OFFLINE_PENDING Fail:  eventtype=302  "
                            "multi_download_key="),
            std::string::npos);
  // The unknown kind is logged with its additional byte; its requests were checked above.
  EXPECT_NE(DebugLog().find("ParseQueryResult_GET_OFFLINE_PENDING: unkown type "
                            "param->additional=5 "),
            std::string::npos);
}

TEST_F(DispatchTest, AFollowUpCutByTheSessionsEndAddsNoEvent) {
  // Short heartbeat and retry limits let the dropped session be noticed and a new login follow
  // quickly.
  LogInUser(std::string(kTestTimings) + ",heartbeat=100,retry_limit=3,resend_max=150");
  // The first item comes; the session is lost before the second. The
  // follow-up request carries no event, so its drop posts none.
  server_.On(0, 17, [this](const Request& r, Responder& out) {
    // Only the first request is answered; the follow-up is left to the session's end.
    if (r.packet.target != 0) return;
    // The session is dropped before the reply is sent, so the follow-up request for item 11 is
    // queued on a session that is gone.
    server_.DropSession(kUser);
    out.Reply(1, 11, r.packet.additional, PeerMessage(Header(10), {"first"}));
  });
  // Event 307 is the list's own event; the follow-up request carries none.
  ASSERT_TRUE(Talvo().AddTask(conn_, 0, 17, 0, 4, nullptr, nullptr, 0, "o@{1}", "test", 307));
  // The library logs in again on its own, and the test waits for that before checking.
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnReLoginResult).result, 1);
  // The follow-up for item 11 is among the tasks cleared when the session ends.
  EXPECT_NE(DebugLog().find("ClearAllTask() task cmd=17  cmdgroup=0 target=11 "), std::string::npos);
  EXPECT_TRUE(EventLog::Get().Events(307).empty());
}

}  // namespace
}  // namespace talvo_test
