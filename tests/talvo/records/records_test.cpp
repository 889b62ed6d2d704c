// Decoders of the host records, the request text writer, the multi-download
// key and the record arrays, against hand-written items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "net_layer/talvo/core/list_text.h"
#include "net_layer/talvo/records/record_array.h"
#include "net_layer/talvo/records/records.h"
#include "talvo/udp_gate_server.h"

namespace talvo {
namespace {

TEST(TalvoRecords, BaseAndFriendItems) {
  NConnUserBaseInfo base;
  // Fields are comma-separated and text fields are percent-decoded: "Ann%20Lee" gives "Ann Lee",
  // and "T%2Cx" gives "T,x", so a comma can travel inside a field.
  DecodeUserBaseInfo("77,2,Ann%20Lee,face.png,5,6,7,8,nine,T%2Cx,11,0", &base);
  EXPECT_EQ(base.userid, 77);
  EXPECT_EQ(base.f2, 2);
  EXPECT_STREQ(base.name, "Ann Lee");
  EXPECT_STREQ(base.face, "face.png");
  EXPECT_EQ(base.f5_8[3], 8);
  EXPECT_STREQ(base.f9, "nine");
  EXPECT_STREQ(base.f10, "T,x");
  EXPECT_EQ(base.f11, 11);
  EXPECT_EQ(base.status, 9);  // 0 reads as 9
  // A one-field item still clears the rest of the record: the name from the previous decode is
  // gone, and a missing status also reads as 9.
  DecodeUserBaseInfo("5", &base);
  EXPECT_EQ(base.status, 9);
  EXPECT_STREQ(base.name, "");

  NConnFriendInfo f;
  // The friend item has sixteen fields; "%41" and "%42" decode to "A" and "B", so "N%41" gives
  // "NA" and "A%42" gives "AB".
  DecodeFriendInfo("9,2,N%41,fc,5,6,7,8,t9,10,11,A%42,C,14,15,16", &f);
  EXPECT_EQ(f.userid, 9);
  EXPECT_STREQ(f.name, "NA");
  EXPECT_EQ(f.f10, 10);
  EXPECT_EQ(f.f11, 11);
  EXPECT_STREQ(f.f12, "AB");
  EXPECT_STREQ(f.f13, "C");
  EXPECT_EQ(f.f15, 15);
  EXPECT_EQ(f.status, 16);
}

TEST(TalvoRecords, SchoolApplyAndLinkItems) {
  std::string classes;
  // Builds 45 class entries "i*2*3*4*5" joined by '#', so entry i carries i as its school id.
  for (int i = 0; i < 45; ++i) classes += (i ? "#" : "") + std::to_string(i) + "*2*3*4*5";
  NConnUserSchoolInfo school;
  // The school item is '~'-separated: the sixth field is the '#' class list, then f7, f8 and a
  // single '*'-separated teach class entry as f9.
  DecodeUserSchoolInfo(("8~1~2~3~4~" + classes + "~7~8~12*7*3*3001*2").c_str(), &school);
  EXPECT_EQ(school.userid, 8);
  EXPECT_EQ(school.classes[39].schoolid, 39);
  EXPECT_EQ(school.f7, 7);
  EXPECT_EQ(school.f9.classid, 3001);
  // With "##" the second entry is empty. The third entry still reads 0, though the decode above
  // had set it to 2, so the record is cleared before each decode.
  DecodeUserSchoolInfo("8~1~2~3~4~1*1*1*1*1##3*3*3*3*3", &school);
  EXPECT_EQ(school.classes[0].schoolid, 1);
  EXPECT_EQ(school.classes[1].schoolid, 0);  // an empty entry ends the list
  EXPECT_EQ(school.classes[2].schoolid, 0);

  NConnApplyInfo apply;
  // The apply item is ':'-separated, and its text fields keep their spaces.
  DecodeApplyInfo("5:6:text3:4:long text 5:66", &apply);
  EXPECT_EQ(apply.f1, 5);
  EXPECT_EQ(apply.f2, 6);
  EXPECT_STREQ(apply.f3, "text3");
  EXPECT_EQ(apply.f4, 4);
  EXPECT_STREQ(apply.f5, "long text 5");
  EXPECT_EQ(apply.f6, 66);

  NConnUserLinkInfo link;
  // Byte 0x07 decodes to '&' and 0x08 to ','. The two empty fields leave f6_10[2] and [3] empty,
  // so "e" lands in f6_10[4].
  DecodeUserLinkInfo("1,2,true,4,5,a\x07" "b,c\x08" "d,,,e", &link);
  EXPECT_EQ(link.f3, 1);
  EXPECT_STREQ(link.f6_10[0], "a&b");
  EXPECT_STREQ(link.f6_10[1], "c,d");
  EXPECT_STREQ(link.f6_10[4], "e");
}

TEST(TalvoRecords, SchoolChannelNames) {
  NConnSchoolChannelInfo c;
  // Kinds 1 to 3 get a composed channel name. Kind 1 takes the school name from the second
  // argument, and kind 2 takes it from the sixth field "S". Kind 4 yields empty names, ignoring
  // the "x" argument.
  DecodeSchoolChannelInfo("1,900,,3,5,,", "No.1 School", &c);
  EXPECT_EQ(c.channelid, 900);
  EXPECT_STREQ(c.schoolname, "No.1 School");
  EXPECT_STREQ(c.channelname, "三年级5班群");
  DecodeSchoolChannelInfo("2,901,,0,0,S,", "x", &c);
  EXPECT_STREQ(c.schoolname, "S");
  EXPECT_STREQ(c.channelname, "学校教师群");
  DecodeSchoolChannelInfo("3,902,,11,0,,", "x", &c);
  EXPECT_STREQ(c.channelname, "高一教师群");
  DecodeSchoolChannelInfo("4,903,,11,0,,", "x", &c);
  EXPECT_STREQ(c.channelname, "");
  EXPECT_STREQ(c.schoolname, "");
}

TEST(TalvoRecords, SpeakTextsAttachmentsAndAudio) {
  NConnSpeakInfo s;
  // Field ten holds the attachments, separated by '*', each as "resid;filename". An entry with no
  // ';' gets an empty filename. Field eleven, -9, becomes reserved.
  DecodeSpeakInfoText(
      "11,1700000000,5,6,7,n\x08m,f,3,4,R1;a.jpg*R2,-9,ud,file1,res1", &s);
  EXPECT_EQ(s.msgtype, 11);
  EXPECT_EQ(s.sendtime, 1700000000u);
  EXPECT_EQ(s.fromuserid, 7);
  EXPECT_STREQ(s.username, "n,m");
  EXPECT_STREQ(s.content, "");  // attachment text: cleared
  EXPECT_STREQ(s.attachments[0].resid, "R1");
  EXPECT_STREQ(s.attachments[0].filename, "a.jpg");
  EXPECT_STREQ(s.attachments[1].resid, "R2");
  EXPECT_STREQ(s.attachments[1].filename, "");
  EXPECT_EQ(s.reserved, -9);

  // For message type 12, field ten "15;RA" splits into reserved 15 and the content "RA".
  DecodeSpeakInfoText("12,0,0,0,0,,,0,0,15;RA", &s);
  EXPECT_EQ(s.reserved, 15);
  EXPECT_STREQ(s.content, "RA");
  std::string long_audio(200, 'z');
  // A type 22 text of 200 characters keeps reserved at 0 and its content is cut to 159 characters.
  DecodeSpeakInfoText(("22,0,0,0,0,,,0,0," + long_audio).c_str(), &s);
  EXPECT_EQ(s.reserved, 0);
  EXPECT_EQ(std::strlen(s.content), 159u);
}

TEST(TalvoRecords, PeerMessagesAndHeaders) {
  // EncodePeerHeader writes the 88-byte header and StringList appends three texts: the content,
  // the attachments and the user data. querytype becomes msgtype, p2p_taskid becomes itemid,
  // target becomes sendto, sender becomes fromuserid and peer_os becomes reserved.
  talvo_test::PeerHeader h;
  h.sender = 1001;
  h.target = 2002;
  h.p2p_taskid = 0x01020304;
  h.querytype = 200;
  h.defaultface = 7;
  h.sendtime = 1700000001;
  h.peer_os = 99;
  h.name = std::string(30, 'N');  // longer than the field: cut at 23
  h.face = "face";
  std::string data = talvo_test::EncodePeerHeader(h) +
                     talvo_test::StringList({"hello", "R9;b.png", "user data"});
  NConnSpeakInfo s;
  DecodeSpeakInfo(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &s);
  EXPECT_EQ(s.msgtype, 200);
  EXPECT_EQ(s.itemid, 0x01020304);
  EXPECT_EQ(s.sendto, 2002);
  EXPECT_EQ(s.fromuserid, 1001);
  EXPECT_EQ(std::strlen(s.username), 23u);
  EXPECT_STREQ(s.face, "face");
  EXPECT_EQ(s.defaultface, 7);
  EXPECT_EQ(s.reserved, 99);
  EXPECT_STREQ(s.content, "hello");  // not cleared by the attachments
  EXPECT_STREQ(s.attachments[0].resid, "R9");
  EXPECT_STREQ(s.userdata, "user data");

  TransmitHeader back;
  // A round trip from wire to host order and back reproduces the first 88 bytes exactly. One byte
  // fewer is refused.
  ASSERT_TRUE(TransmitHeaderToHostOrder(reinterpret_cast<const uint8_t*>(data.data()), 88, &back));
  uint8_t wire[88];
  TransmitHeaderToNetworkOrder(back, wire);
  EXPECT_EQ(std::memcmp(wire, data.data(), 88), 0);
  EXPECT_FALSE(TransmitHeaderToHostOrder(wire, 87, &back));
  // Forty bytes cannot hold the header, so the record comes back empty instead of keeping the
  // earlier values.
  DecodeSpeakInfo(wire, 40, &s);  // too short: an empty record
  EXPECT_EQ(s.fromuserid, 0);
}

TEST(TalvoListText, WriterEscapesAndBounds) {
  char buffer[64] = {};
  // '&' is written as 0x07 and ',' as 0x08, then the separator is added. The returned 6 is the
  // next write position.
  int pos = AppendListFieldText(buffer, sizeof buffer, 0, "a&b,c", ',', false);
  ASSERT_EQ(pos, 6);
  EXPECT_EQ(std::string(buffer, 6), std::string("a\x07" "b\x08" "c,"));
  char small[12] = {};
  // Ten characters need a 12-byte buffer and fail with 11, the same one spare byte seen in
  // MakeSeatWorkText. The returned 10 shows no separator was written here.
  EXPECT_EQ(AppendListField(small, 11, 0, "0123456789", ',', false, true), -1);
  EXPECT_EQ(AppendListField(small, 12, 0, "0123456789", ',', false, true), 10);
  // Writes "-42" with no separator, so the returned position is 3.
  EXPECT_EQ(AppendListFieldInt64(buffer, sizeof buffer, 0, -42, ',', true), 3);

  NConnTeachClassInfo entry{12, 7, 3, 3001, 2};
  // The five fields are joined by '*' and the call returns the length, 13.
  EXPECT_EQ(MakeTeachClassInfoText(entry, buffer, sizeof buffer), 13);
  EXPECT_STREQ(buffer, "12*7*3*3001*2");
  ClassIdsRequest request{};
  request.schoolid = 4294967295u;
  std::strcpy(request.classids, "1,2");
  std::strcpy(request.questionids, "9");
  char ids[200];
  ASSERT_GT(MakeClassIdsText(request, ids, sizeof ids), 0);
  // The school id is written unsigned as the third of ten '*' fields. The comma in classids is
  // escaped to 0x08, and the question ids come last.
  EXPECT_STREQ(ids, "0*0*4294967295*0*0*0*0*0*0*1\x08" "2*9");
  // A 10-byte buffer cannot hold the text, so the call returns -1.
  EXPECT_EQ(MakeClassIdsText(request, ids, 10), -1);

  char key[80];
  NewMultiDownloadKey("3,5", key, sizeof key);
  // The key is the prefix, one character, then 38 more.
  EXPECT_EQ(std::strlen(key), 3u + 1 + 38);
  char prefix[80];
  EXPECT_STREQ(GetMultiDownloadKeyPrefix(key, prefix, sizeof prefix), "3,5");
  // A text that is not in key form yields an empty prefix.
  EXPECT_STREQ(GetMultiDownloadKeyPrefix("plain", prefix, sizeof prefix), "");
  NewMultiDownloadKey("", key, sizeof key);
  // With an empty prefix the key starts with '@'.
  EXPECT_EQ(key[0], '@');
  char other[80];
  NewMultiDownloadKey("", other, sizeof other);
  // Two calls with the same prefix give different keys.
  EXPECT_STRNE(key, other);
}

// Writes a value into a record at a byte offset of its layout.
template <typename Record, typename T>
void Put(Record* record, size_t offset, T value) {
  // memcpy of raw bytes is only meaningful for trivially copyable types.
  static_assert(std::is_trivially_copyable_v<T>);
  // The offset must leave room for sizeof value inside the record; the tests take offsets from the
  // record layouts.
  std::memcpy(reinterpret_cast<char*>(record) + offset, &value, sizeof value);
}
template <typename Record>
void PutText(Record* record, size_t offset, const std::string& text) {
  // No terminator is copied: the zero-initialized record supplies it, unless the text fills its
  // whole array.
  std::memcpy(reinterpret_cast<char*>(record) + offset, text.data(), text.size());
}

TEST(TalvoListText, SeatWorkAndCourseTexts) {
  NConnSeatWorkInfo work{};
  Put(&work, 0, int64_t{-9000000000});
  PutText(&work, 8, "a&b,c");
  PutText(&work, 40, "t");
  // The same bit pattern is written unsigned in the text (4294967295), while offset 136 goes the
  // other way.
  Put(&work, 120, int32_t{-1});  // written unsigned
  Put(&work, 124, int32_t{5});
  Put(&work, 128, uint32_t{6});
  Put(&work, 132, uint32_t{1700000000});
  Put(&work, 136, uint32_t{4294967295u});  // written signed
  Put(&work, 140, int32_t{1});
  PutText(&work, 144, std::string(16, 'x'));  // fills its array, no terminator
  Put(&work, 160, int32_t{-2});
  PutText(&work, 164, "11,12");
  PutText(&work, 484, "question");  // not part of the text
  PutText(&work, 2224, "math");
  // Seven integers at 2304 end the text as 20 through 26. The "math" text at 2224 comes just
  // before them.
  for (int i = 0; i < 7; ++i) Put(&work, 2304 + 4 * size_t(i), int32_t{20 + i});
  const std::string expected = "-9000000000,a\x07" "b\x08" "c,t,4294967295,5,6,1700000000,-1,1,"
                               "xxxxxxxxxxxxxxxx,-2,11\x08" "12,math,20,21,22,23,24,25,26";
  char buffer[1024];
  // The writer returns the text length, not counting the terminator.
  ASSERT_EQ(MakeSeatWorkText(work, buffer, sizeof buffer), int(expected.size()));
  EXPECT_EQ(buffer, expected);
  // The writer keeps one byte free beyond the terminator.
  EXPECT_EQ(MakeSeatWorkText(work, buffer, int(expected.size()) + 1), -1);
  // Two bytes beyond the length are enough.
  EXPECT_EQ(MakeSeatWorkText(work, buffer, int(expected.size()) + 2), int(expected.size()));

  NConnCourseInfo course{};
  Put(&course, 0, int64_t{12345678901});
  Put(&course, 8, int64_t{-7});
  Put(&course, 336, int32_t{3});
  Put(&course, 340, int32_t{-4});
  PutText(&course, 1484, "p5,raw&text");  // written as it stands
  for (int i = 0; i < 4; ++i) Put(&course, 1564 + 4 * size_t(i), int32_t{6 + i});
  Put(&course, 1580, int32_t{99});  // between the two groups: not written
  for (int i = 0; i < 3; ++i) Put(&course, 1584 + 4 * size_t(i), int32_t{10 + i});
  PutText(&course, 344, "subject");
  // Only the text at 1484 is copied unescaped. The "subject" text at 344 does not appear.
  EXPECT_EQ(MakeCourseText(course), "12345678901,-7,3,-4,p5,raw&text,6,7,8,9,10,11,12");
  PutText(&course, 1484, std::string(80, 'y'));  // no terminator
  // An unterminated 80-byte field is written in full, so the writer stops at the array's size
  // rather than overrunning it.
  EXPECT_EQ(MakeCourseText(course),
            "12345678901,-7,3,-4," + std::string(80, 'y') + ",6,7,8,9,10,11,12");
}

TEST(TalvoRecordArray, GrowsKeepsAndCaps) {
  // The array starts with room for 100 records. The 101st add doubles the capacity to 200 and
  // keeps the earlier records in place.
  CRecordArray<NConnUserBaseInfo> array(100);
  NConnUserBaseInfo r{};
  for (int i = 0; i < 101; ++i) {
    r.userid = i;
    ASSERT_TRUE(array.add(r));
  }
  EXPECT_EQ(array.capacity(), 200);
  EXPECT_EQ(array.count(), 101);
  EXPECT_EQ(array.data()[99].userid, 99);
  // byte_size is count times the record size, 248 bytes here.
  EXPECT_EQ(array.byte_size(), 101 * 248);
  CRecordArray<NConnTeachClassInfo> big(5000);
  NConnTeachClassInfo c{};
  int added = 0;
  while (big.add(c) && added < kMaxRecordArrayCount + 10) ++added;
  // Once kMaxRecordArrayCount records are held, add returns false, even though the array started
  // at 5000.
  EXPECT_EQ(added, kMaxRecordArrayCount);

  DownloadCaches caches;
  // Caches are keyed by text. Adding under an existing key appends to that key's array, so "k2"
  // holds two records.
  caches.AddToDownLoadCache_UserBase("k1", r);
  caches.AddToDownLoadCache_UserBase("k2", r);
  caches.AddToDownLoadCache_UserBase("k2", r);
  EXPECT_EQ(caches.FindDownLoadCache_UserBase("k1")->count(), 1);
  EXPECT_EQ(caches.FindDownLoadCache_UserBase("k2")->count(), 2);
  caches.RemoveDownLoadCache_UserBase("k1");
  // Removing an unknown key does nothing.
  caches.RemoveDownLoadCache_UserBase("none");
  EXPECT_EQ(caches.FindDownLoadCache_UserBase("k1"), nullptr);
}

}  // namespace
}  // namespace talvo
