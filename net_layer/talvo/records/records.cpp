// Decoders of the host records of people, messages and channels.
#include "net_layer/talvo/records/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/grade_utils.h"
#include "common/text_utils.h"
#include "common/url_utils.h"
#include "net_layer/talvo/core/list_text.h"
#include "net_layer/talvo/core/text_utils.h"

namespace talvo {

namespace {

// Reads bytes most significant first; for example bytes {0x01, 0x02} with bytes 2 give 0x0102,
// which is 258. More than 8 bytes would shift the earliest ones out of the result.
uint64_t LoadBe(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

// Fills from the last byte backwards, so 258 with bytes 2 writes {0x01, 0x02}. Bits above the
// requested width are dropped.
void StoreBe(uint8_t* p, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = uint8_t(value);
    value >>= 8;
  }
}

// Fields 1 to 9, which a user's base record and a friend record share.
template <typename Rec>
void DecodeUserHead(const ItemFields& f, Rec* out) {
  // Field numbers are 1-based. The name is URL-decoded, while the face and field 9 are copied as
  // they stand.
  out->userid = f.Int64(1);
  out->f2 = f.Int(2);
  f.CopyUrlDecoded(3, out->name, sizeof out->name);
  f.Copy(4, out->face, sizeof out->face);
  for (int i = 0; i < 4; ++i) out->f5_8[i] = f.Int(5 + i);
  f.Copy(9, out->f9, sizeof out->f9);
}

}  // namespace

bool TransmitHeaderToHostOrder(const uint8_t* data, size_t length, TransmitHeader* out) {
  // The record is zeroed before the length check, so a null or short buffer leaves an all-zero
  // header as well as a false result.
  ZeroRecord(out);
  if (data == nullptr || length < kTransmitHeaderSize) return false;
  out->sender = int64_t(LoadBe(data + 0, 8));
  out->target = int64_t(LoadBe(data + 8, 8));
  out->p2p_taskid = uint32_t(LoadBe(data + 16, 4));
  out->querytype = uint16_t(LoadBe(data + 20, 2));
  out->defaultface = uint16_t(LoadBe(data + 22, 2));
  out->sendtime = uint32_t(LoadBe(data + 24, 4));
  out->peer_os = uint32_t(LoadBe(data + 28, 4));
  // Layout: sender at byte 0, target at 8, task id at 16, querytype at 20, defaultface at 22,
  // sendtime at 24, peer_os at 28, the name from byte 32 and the face from byte 56.
  std::memcpy(out->sendername, data + 32, sizeof out->sendername);
  std::memcpy(out->senderface, data + 56, sizeof out->senderface);
  // The names are forced to end in a terminator, so a sender that fills a whole field cannot leave
  // the strings unterminated.
  out->sendername[sizeof out->sendername - 1] = '\0';
  out->senderface[sizeof out->senderface - 1] = '\0';
  return true;
}

void TransmitHeaderToNetworkOrder(const TransmitHeader& header, uint8_t out[88]) {
  // Zeroing first makes any unwritten byte, such as the space after a short name, go out as 0.
  std::memset(out, 0, kTransmitHeaderSize);
  StoreBe(out + 0, uint64_t(header.sender), 8);
  StoreBe(out + 8, uint64_t(header.target), 8);
  StoreBe(out + 16, header.p2p_taskid, 4);
  StoreBe(out + 20, header.querytype, 2);
  StoreBe(out + 22, header.defaultface, 2);
  StoreBe(out + 24, header.sendtime, 4);
  StoreBe(out + 28, header.peer_os, 4);
  std::memcpy(out + 32, header.sendername, sizeof header.sendername);
  std::memcpy(out + 56, header.senderface, sizeof header.senderface);
  // Bytes 55 and 87 are the last bytes of the two name fields; clearing them keeps each field
  // terminated on the wire even when the host-side name fills its array.
  out[55] = 0;
  out[87] = 0;
}

bool ConvertSpeakExtraToHostOrder(const uint8_t* data, size_t length, SpeakExtra* out) {
  *out = SpeakExtra{};
  if (data == nullptr || length < kSpeakExtraSize) return false;
  // The extra block is two 8-byte values at bytes 0 and 8, followed by four 2-byte values at bytes
  // 16 to 22.
  out->a = int64_t(LoadBe(data, 8));
  out->b = int64_t(LoadBe(data + 8, 8));
  out->c = uint16_t(LoadBe(data + 16, 2));
  out->d = uint16_t(LoadBe(data + 18, 2));
  out->e = uint16_t(LoadBe(data + 20, 2));
  out->f = uint16_t(LoadBe(data + 22, 2));
  return true;
}

void DecodeUserBaseInfo(const char* item, NConnUserBaseInfo* out) {
  ZeroRecord(out);
  ItemFields f(item, ',');
  DecodeUserHead(f, out);
  f.CopyUrlDecoded(10, out->f10, sizeof out->f10);
  out->f11 = f.Int(11);
  out->status = f.Int(12);
  // A status read as 0 becomes 9 here; friend records keep the status as read.
  if (out->status == 0) out->status = 9;
}

void DecodeFriendInfo(const char* item, NConnFriendInfo* out) {
  ZeroRecord(out);
  ItemFields f(item, ',');
  DecodeUserHead(f, out);
  out->f10 = f.Int(10);
  out->f11 = f.Int(11);
  f.CopyUrlDecoded(12, out->f12, sizeof out->f12);
  f.CopyUrlDecoded(13, out->f13, sizeof out->f13);
  out->f14 = f.Int(14);
  out->f15 = f.Int(15);
  out->status = f.Int(16);
}

void DecodeUserLinkInfo(const char* item, NConnUserLinkInfo* out) {
  ZeroRecord(out);
  ItemFields f(item, ',');
  out->userid = f.Int64(1);
  out->f2 = f.Int(2);
  // Field 3 is reduced by IsTrueText to exactly 1 or 0.
  out->f3 = IsTrueText(f.Text(3).c_str()) ? 1 : 0;
  out->f4 = f.Int(4);
  out->f5 = f.Int(5);
  for (int i = 0; i < 5; ++i) f.CopyRestored(6 + i, out->f6_10[i], sizeof out->f6_10[i]);
}

void DecodeTeachClassInfo(const char* text, NConnTeachClassInfo* out) {
  ZeroRecord(out);
  ItemFields f(text, '*');
  out->schoolid = f.Int(1);
  out->grade = f.Int(2);
  out->class_no = f.Int(3);
  out->classid = f.Int(4);
  out->subjectid = f.Int(5);
}

void DecodeUserSchoolInfo(const char* item, NConnUserSchoolInfo* out) {
  ZeroRecord(out);
  ItemFields f(item, '~');
  out->userid = f.Int64(1);
  for (int i = 0; i < 4; ++i) out->f2_5[i] = f.Int(2 + i);
  // Field 6 holds up to 40 '#'-separated class entries. Decoding stops at the first empty entry,
  // so "a#b##c" yields two classes and c is ignored.
  ItemFields classes(f.Text(6).c_str(), '#', 41);
  for (int i = 0; i < 40 && classes.Has(i + 1); ++i) {
    const std::string& entry = classes.Text(i + 1);
    if (entry.empty()) break;
    DecodeTeachClassInfo(entry.c_str(), &out->classes[i]);
  }
  out->f7 = f.Int(7);
  out->f8 = f.Int(8);
  // Field 9 is a single class entry, decoded only when present.
  if (f.Has(9)) DecodeTeachClassInfo(f.Text(9).c_str(), &out->f9);
}

void DecodeApplyInfo(const char* item, NConnApplyInfo* out) {
  ZeroRecord(out);
  ItemFields f(item, ':');
  out->f1 = f.Int64(1);
  out->f2 = f.Int(2);
  f.Copy(3, out->f3, sizeof out->f3);
  out->f4 = f.Int(4);
  f.Copy(5, out->f5, sizeof out->f5);
  out->f6 = f.Int(6);
}

void DecodeSchoolChannelInfo(const char* item, const char* request_school_name,
                             NConnSchoolChannelInfo* out) {
  ZeroRecord(out);
  ItemFields f(item, ',');
  out->channeltype = f.Int(1);
  out->channelid = f.Int64(2);
  f.CopyUrlDecoded(3, out->f3, sizeof out->f3);
  out->grade = f.Int(4);
  out->class_no = f.Int(5);
  f.CopyUrlDecoded(6, out->schoolname, sizeof out->schoolname);
  f.CopyUrlDecoded(7, out->channelname, sizeof out->channelname);
  int type = out->channeltype;
  // A type outside 1 to 3 keeps the fields exactly as decoded, with no defaults filled in.
  if (type < 1 || type > 3) return;
  // An empty school name falls back to the name the request asked about.
  if (out->schoolname[0] == '\0' && request_school_name != nullptr)
    CopyCut(out->schoolname, sizeof out->schoolname, request_school_name);
  // A name built from the grade is used only when the server sent an empty channel name.
  if (out->channelname[0] != '\0') return;
  const char* grade = common::GradeName(out->grade);
  char name[79] = {};
  if (type == 2) {
    std::snprintf(name, sizeof name, "%s", common::Utf8ToAnsiString("学校教师群").c_str());
  } else if (type == 1) {
    // For a class channel the name is the grade name, then the class number, then a fixed suffix;
    // class 3 of grade name G gives G3 followed by the suffix. snprintf cuts the result at 78
    // characters, and CopyCut then cuts it to the field size.
    std::snprintf(name, sizeof name, "%s%d%s", grade, out->class_no,
                  common::Utf8ToAnsiString("班群").c_str());
  } else {
    std::snprintf(name, sizeof name, "%s%s", grade, common::Utf8ToAnsiString("教师群").c_str());
  }
  CopyCut(out->channelname, sizeof out->channelname, name);
}

void DecodeSpeakAttachments(const char* text, bool clear, NConnSpeakInfo* out) {
  if (text == nullptr) return;
  std::string copy = text;  // the text may be the record's own content
  const char* cursor = copy.c_str();
  char item[1024];
  int taken = 0;
  // At most five '*'-separated items are taken. Slots past the last item are left as they were.
  while (taken < 5 && GetNextToken(&cursor, "*", item, sizeof item) != nullptr) {
    NConnSpeakAttachment& slot = out->attachments[taken++];
    std::memset(&slot, 0, sizeof slot);
    // An item is "resid;filename" or a bare resid; for example "r1;a.txt*r2" gives slot 0 resid r1
    // with filename a.txt, and slot 1 resid r2 with an empty filename.
    const char* semicolon = std::strchr(item, ';');
    if (semicolon == nullptr) {
      CopyCut(slot.resid, sizeof slot.resid, item);
    } else {
      CopyCut(slot.resid, sizeof slot.resid, std::string(item, size_t(semicolon - item)));
      CopyCut(slot.filename, sizeof slot.filename, semicolon + 1);
    }
  }
  // When called with clear set, the content that held the list is emptied once at least one
  // attachment was taken.
  if (clear && taken > 0) out->content[0] = '\0';
}

void DecodeSpeakAudio(const char* text, NConnSpeakInfo* out) {
  if (text == nullptr || *text == '\0') return;
  // The copy is needed because text is usually out->content itself, which is wiped below.
  std::string copy = text;
  size_t semicolon = copy.find(';');
  // "123;path" sets reserved to 123 and keeps "path" as content. Without ';', reserved is
  // untouched and the whole text stays as content.
  if (semicolon != std::string::npos) {
    out->reserved = int64_t(TextToInt(copy.substr(0, semicolon).c_str()));
    copy = copy.substr(semicolon + 1);
  }
  std::memset(out->content, 0, sizeof out->content);
  // The audio text is cut to 160 bytes as CopyCut counts them, not to the full content size.
  CopyCut(out->content, 160, copy);
}

void DecodeSpeakInfoText(const char* item, NConnSpeakInfo* out) {
  ZeroRecord(out);
  ItemFields f(item, ',');
  out->msgtype = f.Int(1);
  out->sendtime = f.Uint(2);
  out->itemid = f.Int64(3);
  out->sendto = f.Int64(4);
  out->fromuserid = f.Int64(5);
  // Fields 6 onward are read through CopyRestored, while numbers are read directly.
  f.CopyRestored(6, out->username, sizeof out->username);
  f.CopyRestored(7, out->face, sizeof out->face);
  out->defaultface = f.Int(8);
  out->number = f.Int(9);
  f.CopyRestored(10, out->content, sizeof out->content);
  out->reserved = f.Int64(11);
  f.CopyRestored(12, out->userdata, sizeof out->userdata);
  for (int i = 0; i < 5; ++i) {
    // In this text form each attachment is a filename field followed by its resid field, the
    // reverse of the "resid;filename" order parsed elsewhere.
    f.CopyRestored(13 + 2 * i, out->attachments[i].filename, sizeof out->attachments[i].filename);
    f.CopyRestored(14 + 2 * i, out->attachments[i].resid, sizeof out->attachments[i].resid);
  }
  if (out->msgtype == SPEAK_TYPE_CHAT_AUDIO || out->msgtype == SPEAK_TYPE_CHANNEL_AUDIO) {
    // Audio and file messages reinterpret the content. For file messages the attachments parsed
    // from the content overwrite slots filled from fields 13 to 22, and the content is then
    // cleared.
    DecodeSpeakAudio(out->content, out);
  } else if (out->msgtype == SPEAK_TYPE_CHAT_FILE || out->msgtype == SPEAK_TYPE_CHANNEL_FILE) {
    DecodeSpeakAttachments(out->content, true, out);
  }
}

// The record is not zeroed here; both callers in this file zero it first.
void SpeakInfoFromHeader(const TransmitHeader& header, NConnSpeakInfo* out) {
  out->msgtype = header.querytype;
  out->sendtime = header.sendtime;
  // The task id becomes the item id, and peer_os is stored in reserved.
  out->itemid = header.p2p_taskid;
  out->sendto = header.target;
  out->fromuserid = header.sender;
  CopyCut(out->username, sizeof out->username,
          std::string(header.sendername, strnlen(header.sendername, sizeof header.sendername)));
  CopyCut(out->face, sizeof out->face,
          std::string(header.senderface, strnlen(header.senderface, sizeof header.senderface)));
  out->defaultface = header.defaultface;
  out->reserved = header.peer_os;
}

void DecodeSpeakInfo(const uint8_t* data, size_t length, NConnSpeakInfo* out) {
  ZeroRecord(out);
  TransmitHeader header;
  // A short or null buffer returns the zeroed record.
  if (!TransmitHeaderToHostOrder(data, length, &header)) return;
  SpeakInfoFromHeader(header, out);
  // The subtraction cannot wrap, because the header conversion has already checked that length
  // covers the header. Three strings follow it, in the order content, attachment list, user data.
  StringListReader strings(data + kTransmitHeaderSize, uint32_t(length - kTransmitHeaderSize));
  strings.Next(out->content, sizeof out->content);
  char attachments[1024];
  strings.Next(attachments, sizeof attachments);
  strings.Next(out->userdata, sizeof out->userdata);
  // clear is false, so the content of a binary message is kept alongside its attachments.
  DecodeSpeakAttachments(attachments, false, out);
}

void ChannelSpeakBriefFrom(const TransmitHeader& header, const SpeakExtra& extra,
                           const char* content, NConnChannelSpeakBrief* out) {
  // Only the extra values a to d are copied; a null content leaves the content empty.
  ZeroRecord(out);
  out->channelid = header.target;
  out->itemid = int64_t(header.p2p_taskid);
  out->sendtime = int64_t(header.sendtime);
  out->sender = header.sender;
  CopyCut(out->sendername, sizeof out->sendername,
          std::string(header.sendername, strnlen(header.sendername, sizeof header.sendername)));
  CopyCut(out->senderface, sizeof out->senderface,
          std::string(header.senderface, strnlen(header.senderface, sizeof header.senderface)));
  out->defaultface = header.defaultface;
  out->extra1 = extra.a;
  out->extra2 = extra.b;
  out->extra3 = extra.c;
  out->extra4 = extra.d;
  if (content != nullptr) CopyCut(out->content, sizeof out->content, content);
}

void FillLoginInfoFromGate(StringListReader& strings, NConnLoginInfo* out) {
  // Index 0 is unused, so s[i] matches the position of the i-th string. All 23 strings are read,
  // which leaves the reader past them.
  std::string s[24];
  for (int i = 1; i <= 23; ++i) s[i] = strings.Next(kMaxReplyText);
  CopyCut(out->s1, sizeof out->s1, s[1]);
  CopyCut(out->name, sizeof out->name, s[2]);
  out->s3 = TextToInt(s[3].c_str());
  out->s4 = TextToInt(s[4].c_str());
  // String 5 holds two comma-separated numbers.
  ItemFields s5(s[5].c_str(), ',');
  out->s5_first = s5.Int(1);
  out->s5_second = s5.Int(2);
  CopyCut(out->face, sizeof out->face, s[6]);
  out->defaultface = TextToInt(s[7].c_str());
  CopyCut(out->s8, sizeof out->s8, s[8]);
  CopyCut(out->s9, sizeof out->s9, s[9]);
  out->s10 = TextToInt(s[10].c_str());
  std::memset(out->items, 0, sizeof out->items);
  out->item_count = 0;
  const char* cursor = s[11].c_str();
  char item[kMaxReplyText + 1];
  // String 11 is an '&'-separated list of "number,name" items with URL-decoded names. Empty items
  // are skipped, and at most 20 entries are kept.
  while (out->item_count < 20 && GetNextToken(&cursor, "&", item, sizeof item) != nullptr) {
    if (item[0] == '\0') continue;
    ItemFields f(item, ',');
    NConnLoginServerItem& entry = out->items[out->item_count++];
    entry.number = f.Int(1);
    f.CopyUrlDecoded(2, entry.name, sizeof entry.name);
  }
  CopyCut(out->s12, sizeof out->s12, s[12]);
  CopyCut(out->s14, sizeof out->s14, s[14]);
  out->s15 = TextToInt(s[15].c_str());
  CopyCut(out->s16, sizeof out->s16, s[16]);
  for (int i = 0; i < 5; ++i) CopyCut(out->s17_21[i], sizeof out->s17_21[i], s[17 + i]);
  out->s22 = TextToInt(s[22].c_str());
  out->s23 = TextToInt(s[23].c_str());
}

void DecodeUserCardInfo(StringListReader& strings, NConnUserCardInfo* out) {
  ZeroRecord(out);
  std::string s[20];
  // Exactly 19 strings are consumed. String 1 is a full user base record, so its status 0 also
  // becomes 9.
  for (int i = 1; i <= 19; ++i) s[i] = strings.Next(kMaxReplyText);
  DecodeUserBaseInfo(s[1].c_str(), &out->base);
  ItemFields s2(s[2].c_str(), ',');
  out->s2_1 = s2.Int(1);
  out->s2_2 = s2.Int(2);
  out->s2_3 = s2.Int(3);
  out->s2_4 = s2.Int(4);
  out->s2_5 = s2.Int(5);
  out->s2_6 = s2.Int(6);
  CopyCut(out->s3, sizeof out->s3, s[3]);
  CopyCut(out->s7, sizeof out->s7, s[7]);
  for (int i = 0; i < 7; ++i) CopyCut(out->s8_14[i], sizeof out->s8_14[i], s[8 + i]);
  // String 16 is "number:text"; "5:abc" gives 5 and "abc". Without a colon the whole string is
  // read as the number and the text stays empty.
  size_t colon = s[16].find(':');
  out->s16_number = TextToInt(s[16].substr(0, colon).c_str());
  if (colon != std::string::npos) CopyCut(out->s16_text, sizeof out->s16_text, s[16].substr(colon + 1));
  CopyCut(out->s17, sizeof out->s17, s[17]);
  CopyCut(out->s18, sizeof out->s18, s[18]);
  CopyCut(out->s19, sizeof out->s19, s[19]);
}

void DecodeChannelInfo(int64_t channelid, const char* list, const char* text1,
                       const char* text2, const char* text3, NConnChannelInfo* out) {
  ZeroRecord(out);
  ItemFields f(list, ',');
  out->channelid = channelid;
  for (int i = 0; i < 5; ++i) out->f1_5[i] = f.Int(1 + i);
  out->f6 = f.Int64(6);
  out->f7 = f.Int64(7);
  // Fields 8 and 10 become 1 only when they are exactly 1; a value such as 2 gives 0.
  out->f8_is_1 = f.Int(8) == 1 ? 1 : 0;
  out->f9 = f.Int(9);
  out->f10_is_1 = f.Int(10) == 1 ? 1 : 0;
  const char* texts[] = {text1, text2, text3};
  // A null text leaves its slot zeroed.
  for (int i = 0; i < 3; ++i)
    if (texts[i] != nullptr) CopyCut(out->texts[i], sizeof out->texts[i], texts[i]);
}

}  // namespace talvo
