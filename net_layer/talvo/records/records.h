// talvo/records: the bounded readers of reply data and the host records
// read from replies, pushes and web pages, with their arrays and the
// multi-download caches. Uses core/ only.
//
// Decoders of the host records of people, messages and channels, and the
// byte order of the peer-message header. Every decoder zero-fills its record
// first and never fails: a missing field reads as zero or empty, a number
// that does not parse as 0, a text is cut to its array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net_layer/talvo/records/reply_reader.h"
#include "net_layer/talvo/talvo.h"

namespace talvo {

inline constexpr size_t kTransmitHeaderSize = sizeof(TransmitHeader);

// The 24-byte block after a channel speak header: two int64, four uint16.
struct SpeakExtra {
  int64_t a = 0;
  int64_t b = 0;
  uint16_t c = 0, d = 0, e = 0, f = 0;
};
inline constexpr size_t kSpeakExtraSize = 24;

// Reads a header in network order from data (false, zero header, when
// fewer than 88 bytes arrived); the two texts end inside their arrays.
bool TransmitHeaderToHostOrder(const uint8_t* data, size_t length, TransmitHeader* out);
// The header in network order, as it is sent.
void TransmitHeaderToNetworkOrder(const TransmitHeader& header, uint8_t out[88]);
bool ConvertSpeakExtraToHostOrder(const uint8_t* data, size_t length, SpeakExtra* out);

void DecodeUserBaseInfo(const char* item, NConnUserBaseInfo* out);
void DecodeFriendInfo(const char* item, NConnFriendInfo* out);
void DecodeUserLinkInfo(const char* item, NConnUserLinkInfo* out);
void DecodeUserSchoolInfo(const char* item, NConnUserSchoolInfo* out);
void DecodeApplyInfo(const char* item, NConnApplyInfo* out);
void DecodeSchoolChannelInfo(const char* item, const char* request_school_name,
                             NConnSchoolChannelInfo* out);
// The class entry "schoolid*grade*class_no*classid*subjectid".
void DecodeTeachClassInfo(const char* text, NConnTeachClassInfo* out);

// A speak item of a list (recent contacts, offline items, mail).
void DecodeSpeakInfoText(const char* item, NConnSpeakInfo* out);
// A received peer message: header, then content, attachment text and user data.
void DecodeSpeakInfo(const uint8_t* data, size_t length, NConnSpeakInfo* out);
// The header part of a speak record (header in host order).
void SpeakInfoFromHeader(const TransmitHeader& header, NConnSpeakInfo* out);
// "resid;filename*resid;filename..." into the five slots; with clear set and
// at least one item read, the content becomes empty.
void DecodeSpeakAttachments(const char* text, bool clear, NConnSpeakInfo* out);
// "seconds;resource" into reserved and content.
void DecodeSpeakAudio(const char* text, NConnSpeakInfo* out);
void ChannelSpeakBriefFrom(const TransmitHeader& header, const SpeakExtra& extra,
                           const char* content, NConnChannelSpeakBrief* out);

// The 23 strings of the gate's login answer into the login record (the
// loginid, credential and session key fields are left as they are).
void FillLoginInfoFromGate(StringListReader& strings, NConnLoginInfo* out);
// The user card of a reply's string list.
void DecodeUserCardInfo(StringListReader& strings, NConnUserCardInfo* out);
// Channel information: the list text and the three strings after it.
void DecodeChannelInfo(int64_t channelid, const char* list, const char* text1,
                       const char* text2, const char* text3, NConnChannelInfo* out);

}  // namespace talvo
