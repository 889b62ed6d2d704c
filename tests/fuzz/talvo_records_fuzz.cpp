// The host records talvo decodes from reply items and web list items, relayed peer messages and
// the gate's login answer. The first byte picks the decoder; every text of a
// record must end inside its array, and a peer-message header read and
// written again gives the same bytes.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/records/records.h"
#include "net_layer/talvo/records/work_records.h"

namespace {

// Fails unless the array holds a NUL within its N bytes: strnlen returns N when it finds none, so
// a text that fills the whole array and runs past it trips the check.
template <size_t N>
void Ends(const char (&text)[N]) {
  FUZZ_CHECK(strnlen(text, N) < N);
}

// Item holds no NUL (the entry point cuts it at the first one), so text is the whole item. op % 9
// picks one of nine decoders, and the default case takes 8.
void Item(uint8_t op, const std::string& item) {
  const char* text = item.c_str();
  switch (op % 9) {
    case 0: {
      NConnUserBaseInfo r;
      talvo::DecodeUserBaseInfo(text, &r);
      Ends(r.name), Ends(r.face), Ends(r.f9), Ends(r.f10);
      // Any text, even an empty one, must leave a nonzero status.
      FUZZ_CHECK(r.status != 0);
      break;
    }
    case 1: {
      NConnFriendInfo r;
      talvo::DecodeFriendInfo(text, &r);
      Ends(r.name), Ends(r.face), Ends(r.f9), Ends(r.f12), Ends(r.f13);
      break;
    }
    case 2: {
      NConnUserLinkInfo r;
      talvo::DecodeUserLinkInfo(text, &r);
      for (auto& t : r.f6_10) Ends(t);
      break;
    }
    case 3: {
      NConnUserSchoolInfo r;
      talvo::DecodeUserSchoolInfo(text, &r);
      break;
    }
    case 4: {
      NConnApplyInfo r;
      talvo::DecodeApplyInfo(text, &r);
      Ends(r.f3), Ends(r.f5);
      break;
    }
    case 5: {
      NConnSchoolChannelInfo r;
      talvo::DecodeSchoolChannelInfo(text, "school", &r);
      Ends(r.schoolname), Ends(r.channelname), Ends(r.f3);
      break;
    }
    case 6: {
      NConnSpeakInfo r;
      talvo::DecodeSpeakInfoText(text, &r);
      Ends(r.username), Ends(r.face), Ends(r.content), Ends(r.userdata);
      for (auto& a : r.attachments) Ends(a.filename), Ends(a.resid);
      break;
    }
    case 7: {
      NConnSeatWorkInfo r;
      talvo::DecodeWebSeatWorkInfo(text, &r);
      Ends(r.f2), Ends(r.f3), Ends(r.f10), Ends(r.classes), Ends(r.subject);
      for (auto& q : r.questions) Ends(q.f7), Ends(q.f8), Ends(q.f9), Ends(q.f10);
      break;
    }
    default: {
      NConnChannelInfo r;
      // The same text fills three of the text inputs and a null fills one more, so one input
      // string reaches several fields of the record.
      talvo::DecodeChannelInfo(5, text, text, nullptr, text, &r);
      for (auto& t : r.texts) Ends(t);
      break;
    }
  }
}

void Bytes(uint8_t op, std::string_view bytes) {
  // The one spare byte keeps the allocation nonzero when the input is empty. It is never written,
  // and the decoders are given only bytes.size().
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  const uint8_t* data = copy.get();
  switch (op % 4) {
    case 0: {
      NConnSpeakInfo r;
      talvo::DecodeSpeakInfo(data, bytes.size(), &r);
      Ends(r.username), Ends(r.face), Ends(r.content), Ends(r.userdata);
      for (auto& a : r.attachments) Ends(a.filename), Ends(a.resid);
      break;
    }
    case 1: {
      NConnLoginInfo r{};
      talvo::StringListReader strings(data, uint32_t(bytes.size()));
      talvo::FillLoginInfoFromGate(strings, &r);
      Ends(r.name), Ends(r.face), Ends(r.s14), Ends(r.s16);
      // item_count must stay within 0..20, since items is walked in full below.
      FUZZ_CHECK(r.item_count >= 0 && r.item_count <= 20);
      for (auto& e : r.items) Ends(e.name);
      break;
    }
    case 2: {
      NConnUserCardInfo r;
      talvo::StringListReader strings(data, uint32_t(bytes.size()));
      talvo::DecodeUserCardInfo(strings, &r);
      Ends(r.s3), Ends(r.s16_text), Ends(r.s19), Ends(r.base.name);
      for (auto& t : r.s8_14) Ends(t);
      break;
    }
    default: {
      TransmitHeader header;
      // The header may be refused only when the input is shorter than kTransmitHeaderSize.
      if (!talvo::TransmitHeaderToHostOrder(data, bytes.size(), &header)) {
        FUZZ_CHECK(bytes.size() < talvo::kTransmitHeaderSize);
        break;
      }
      Ends(header.sendername), Ends(header.senderface);
      // The header is encoded back into 88 bytes and compared with the first 88 input bytes. Bytes
      // 55 and 87 are the exception: the check expects zero there, whatever the input held.
      uint8_t back[88];
      talvo::TransmitHeaderToNetworkOrder(header, back);
      std::string expected(bytes.substr(0, 88));
      expected[55] = 0;
      expected[87] = 0;
      FUZZ_CHECK(std::memcmp(back, expected.data(), 88) == 0);
      break;
    }
  }
}

}  // namespace

// The op byte's high bit picks raw bytes (op % 4) or text (op % 9). For example, 0x85 goes to
// Bytes case 1, because 133 % 4 = 1, and reads a gate login. 0x07 goes to Item case 7.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  if (op & 0x80) {
    Bytes(op, in.Rest());
  } else {
    std::string item(in.Rest());
    // The text is cut at its first NUL: "ab\0cd" becomes "ab".
    item.resize(item.find('\0') == std::string::npos ? item.size() : item.find('\0'));
    Item(op, item);
  }
  return 0;
}
