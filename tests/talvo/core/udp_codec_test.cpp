// UDP packet codec against packets built here byte by byte, with triple DES
// from OpenSSL's libcrypto; hostile datagrams; the client key and the device
// identifier file.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "net_layer/talvo/core/string_list.h"
#include "net_layer/talvo/core/udp_codec.h"
#include "net_layer/talvo/core/user_folders.h"
#include "support/fifo_reader.h"
#include "support/test_files.h"
#include "talvo/test_home.h"

namespace talvo {
namespace {

// 24 characters is the key length triple DES takes, three 8-byte keys. The same key goes to the
// codec and to the OpenSSL reference.
const char kKey[] = "k3Y9aZbQ7mN2pR5sT8uV1wX4";  // 24 characters

using Bytes = std::vector<uint8_t>;

// Reference cipher is triple DES (EDE) in ECB mode with padding turned off, so the input must be
// whole 8-byte blocks.
Bytes OpenSslDes3(const Bytes& in, const char* key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The 16 spare bytes give room for the final call; the vector is trimmed to the bytes actually
  // written.
  Bytes out(in.size() + 16);
  int n1 = 0, n2 = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr,
                              reinterpret_cast<const unsigned char*>(key), nullptr, encrypt ? 1 : 0),
            1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), int(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n1 + n2));
  return out;
}

// Appends value in big-endian order using its low `bytes` bytes; e.g. 0x21222324 with 4 gives 21
// 22 23 24.
void PutBe(Bytes& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

struct Fields {
  // 0x99 is the default symbol, which the decoder turns away ("client symbol" below); server
  // packets in these tests use 0x88.
  uint8_t symbol = 0x99;
  uint8_t flags = 0;
  uint8_t attempt = 0;
  uint32_t sequence = 0;
  uint64_t userid = 0;
  uint64_t target = 0;
  uint32_t session = 0;
  uint8_t group = 0, cmd = 0, result = 0, additional = 0;
};

// The packet as the wire layout gives it; the enciphered part done by OpenSSL.
Bytes BuildPacket(const Fields& f, const Bytes& payload, const char* cipher_key) {
  // m is the 16-byte parameter block plus the payload, rounded up to whole 8-byte blocks, and pad
  // is the fill added. For a 5-byte payload, m = (5 + 23) / 8 * 8 = 24 and pad = 3, so the packet
  // is 16 + 24 + 1 = 41 bytes.
  size_t m = (payload.size() + 16 + 7) / 8 * 8;
  size_t pad = m - payload.size() - 16;
  // The 16-byte header stays in clear: symbol, a zero byte, flags, attempt in the low nibble with
  // pad in the high nibble, the 4-byte sequence and the 8-byte user id.
  Bytes out = {f.symbol, 0, f.flags, uint8_t((f.attempt & 0x0F) | (pad << 4))};
  PutBe(out, f.sequence, 4);
  PutBe(out, f.userid, 8);
  Bytes body;
  PutBe(body, f.target, 8);
  PutBe(body, f.session, 4);
  body.insert(body.end(), {f.group, f.cmd, f.result, f.additional});
  body.insert(body.end(), payload.begin(), payload.end());
  body.resize(m, 0);
  // Only the part from offset 16 (the parameters, payload and fill) is enciphered; a null key
  // leaves it clear.
  if (cipher_key != nullptr) body = OpenSslDes3(body, cipher_key, true);
  out.insert(out.end(), body.begin(), body.end());
  // Each packet ends with one trailer byte, 0x06.
  out.push_back(0x06);
  return out;
}

UdpPacketParam Param(uint64_t target, uint32_t session, uint8_t group, uint8_t cmd,
                     uint8_t additional) {
  // Value-initialised, so every field not set here is zero.
  UdpPacketParam p{};
  p.target = int64_t(target);
  p.sessionid = session;
  p.commandgroup = group;
  p.cmd = cmd;
  p.additional = additional;
  return p;
}

TEST(UdpCodec, EncodesTheWireLayoutAndEnciphersFromOffset16) {
  Bytes payload = {'h', 'e', 'l', 'l', 'o'};
  // The encoder gets the key in every row, but the expected packet is enciphered only for flags 1
  // with sequence 2 or more. Sequence 0, and sequence 1 even when flagged, are sent clear.
  struct Row {
    uint32_t sequence;
    uint8_t flags;
    bool enciphered;
  } rows[] = {{0, 0, false}, {1, 1, false}, {2, 1, true}, {0xA1B2C3D4, 1, true}};
  for (const auto& row : rows) {
    Fields f;
    f.flags = row.flags;
    f.attempt = 0x13;  // only the low nibble travels
    f.sequence = row.sequence;
    f.userid = 0x0102030405060708ULL;
    f.target = 0x1112131415161718ULL;
    f.session = 0x21222324;
    f.group = 1;
    f.cmd = 7;
    f.additional = 3;
    Bytes want = BuildPacket(f, payload, row.enciphered ? kKey : nullptr);
    uint8_t buffer[kUdpPacketBufferSize];
    int n = EncodeUdpPacket(buffer, sizeof buffer, int64_t(f.userid), f.sequence, 0x13,
                            Param(f.target, f.session, 1, 7, 3), payload.data(), 5, kKey);
    // 41 = 16 header bytes + 24 enciphered bytes (16 + 5, rounded up to 8) + 1 trailer byte.
    ASSERT_EQ(n, 41) << row.sequence;
    EXPECT_EQ(Bytes(buffer, buffer + n), want) << row.sequence;
  }
}

TEST(UdpCodec, LengthsPaddingAndTheBufferLimit) {
  // Length is 16 + round8(16 + payload) + 1. Payload 0 gives 33 with pad 0, 1 gives 41 with pad 7,
  // 8 gives 41 with pad 0, and 1360 gives 1393. 1361 is refused with 0.
  struct Row {
    int payload;
    int length;
    int pad;
  } rows[] = {{0, 33, 0}, {1, 41, 7}, {8, 41, 0}, {1360, 1393, 0}, {1361, 0, 0}};
  Bytes payload(1400, 0x5A);
  for (const auto& row : rows) {
    uint8_t buffer[kUdpPacketBufferSize];
    int n = EncodeUdpPacket(buffer, sizeof buffer, 5, 7, 1, UdpPacketParam{}, payload.data(),
                            row.payload, nullptr);
    EXPECT_EQ(n, row.length) << row.payload;
    if (n > 0) {
      EXPECT_EQ(buffer[3] >> 4, row.pad) << row.payload;
      EXPECT_EQ(buffer[n - 1], 0x06);
    }
  }
  uint8_t small[kUdpPacketBufferSize];
  // A length near INT_MAX is refused with 0 rather than encoded.
  EXPECT_EQ(EncodeUdpPacket(small, sizeof small, 1, 2, 0, UdpPacketParam{}, payload.data(),
                            0x7FFFFFFF, nullptr),
            0);
  uint8_t probe[64];
  // A probe is a 33-byte packet with attempt 1 and an empty payload, every other field zero or
  // default. A 32-byte buffer is too small and gives 0.
  ASSERT_EQ(EncodeUdpProbePacket(probe, sizeof probe), kUdpProbeLength);
  Fields f;
  f.attempt = 1;
  EXPECT_EQ(Bytes(probe, probe + 33), BuildPacket(f, {}, nullptr));
  EXPECT_EQ(EncodeUdpProbePacket(probe, 32), 0);
}

TEST(UdpCodec, StringPayloadsThatDoNotFitGoEmpty) {
  const char* texts[] = {"ab", "c"};
  uint8_t buffer[kUdpPacketBufferSize];
  // The list {"ab","c"} takes 7 bytes, so 16 + 7 = 23 rounds up to 24 and the packet is 17 + 24 =
  // 41 bytes. The list starts at offset 32, after the header and parameters.
  int n = EncodeUdpPacketStrings(buffer, sizeof buffer, 1, 0, 0, UdpPacketParam{}, texts, 2,
                                 nullptr);
  Bytes list = {0, 2, 'a', 'b', 0, 1, 'c'};
  ASSERT_EQ(n, 17 + 24);
  EXPECT_EQ(Bytes(buffer + 32, buffer + 39), list);

  std::string big(1400, 'x');
  const char* huge[] = {big.c_str()};
  // A 1400-byte text does not fit, so the packet is still made but with an empty payload: 33
  // bytes.
  EXPECT_EQ(EncodeUdpPacketStrings(buffer, sizeof buffer, 1, 0, 0, UdpPacketParam{}, huge, 1,
                                   nullptr),
            33);
}

TEST(UdpCodec, DecodesServerPacketsInPlace) {
  Fields f;
  f.symbol = 0x88;
  f.flags = 1;
  f.sequence = 77;
  f.userid = 123456789012345ULL;
  f.target = 42;
  f.session = 9;
  f.group = 0;
  f.cmd = 11;
  f.result = 1;
  f.additional = 1;
  Bytes payload = {0, 3, 'a', 'b', 'c'};
  Bytes packet = BuildPacket(f, payload, kKey);
  // Decoding deciphers in place, so on success the same buffer can be read through the header and
  // parameter structs.
  ASSERT_TRUE(DecodeUdpPacket(packet.data(), int(packet.size()), kKey));
  // The header sits at offset 0, the parameters at 16 and the payload at 32.
  auto* header = reinterpret_cast<UdpPacketHeader*>(packet.data());
  auto* param = reinterpret_cast<UdpPacketParam*>(packet.data() + 16);
  EXPECT_EQ(header->sequence, 77u);
  EXPECT_EQ(header->userid, 123456789012345LL);
  EXPECT_EQ(param->target, 42);
  EXPECT_EQ(param->sessionid, 9u);
  EXPECT_EQ(param->cmd, 11);
  EXPECT_EQ(param->result, 1);
  EXPECT_EQ(Bytes(packet.begin() + 32, packet.begin() + 37), payload);

  // A datagram received at an odd address decodes the same.
  Bytes again = BuildPacket(f, payload, kKey);
  Bytes shifted(again.size() + 1);
  std::copy(again.begin(), again.end(), shifted.begin() + 1);
  // Decoding from an odd address must give the same bytes as the aligned decode above.
  ASSERT_TRUE(DecodeUdpPacket(shifted.data() + 1, int(again.size()), kKey));
  EXPECT_TRUE(Bytes(shifted.begin() + 1, shifted.end()) == packet);

  // An unflagged packet is taken as it stands, whatever its sequence.
  f.flags = 0;
  // Flags 0 means nothing was enciphered, so a null key is enough to decode.
  Bytes clear = BuildPacket(f, payload, nullptr);
  EXPECT_TRUE(DecodeUdpPacket(clear.data(), int(clear.size()), nullptr));
}

TEST(UdpCodec, RejectsHostileDatagrams) {
  Fields f;
  f.symbol = 0x88;
  f.flags = 1;
  f.sequence = 5;
  Bytes good = BuildPacket(f, {0, 1, 'z'}, kKey);
  struct Row {
    const char* name;
    Bytes packet;
    const char* key;
  };
  std::vector<Row> rows;
  // 32 bytes is one short of the smallest packet, 33.
  rows.push_back({"short", Bytes(good.begin(), good.begin() + 32), kKey});
  rows.push_back({"empty", Bytes(), kKey});
  Bytes odd = good;
  // Inserting a byte before the trailer leaves the part after the header no longer a whole number
  // of 8-byte blocks.
  odd.insert(odd.end() - 1, 0);
  rows.push_back({"length not whole blocks", odd, kKey});
  Bytes trailer = good;
  trailer.back() = 0x07;
  rows.push_back({"bad trailer", trailer, kKey});
  Bytes symbol = good;
  symbol[0] = 0x99;
  rows.push_back({"client symbol", symbol, kKey});
  // A flagged packet needs a key, and a key shorter than 24 characters is refused as well.
  rows.push_back({"flagged without key", good, nullptr});
  rows.push_back({"flagged with short key", good, "short"});
  for (auto& row : rows) {
    EXPECT_FALSE(DecodeUdpPacket(row.packet.empty() ? nullptr : row.packet.data(),
                                 int(row.packet.size()), row.key))
        << row.name;
  }
}

TEST(UdpCodec, WrongKeyAndBadPaddingStayInsideTheDatagram) {
  // Triple DES in ECB carries no integrity check: a wrong key deciphers to
  // noise. The payload reader must still stay inside the received bytes.
  Fields f;
  f.symbol = 0x88;
  f.flags = 1;
  f.sequence = 5;
  Bytes packet = BuildPacket(f, {0, 2, 'o', 'k'}, kKey);
  packet[3] = 0x70 | (packet[3] & 0x0F);  // padding nibble that lies
  Bytes wrong = packet;
  // With a wrong key the decode still reports success, because the test relies on no integrity
  // check.
  ASSERT_TRUE(DecodeUdpPacket(wrong.data(), int(wrong.size()), "AAAAAAAAAAAAAAAAAAAAAAAA"));
  auto* param = reinterpret_cast<UdpPacketParam*>(wrong.data() + 16);
  // The parameters of the packet as built are all zero, so this checks that the wrong key really
  // changed them.
  EXPECT_NE(param->sessionid == 0 && param->target == 0, true);
  std::vector<uint8_t> copy(wrong.begin() + 32, wrong.end());  // exact-size heap copy
  const uint8_t* cursor = copy.data();
  uint32_t remaining = uint32_t(copy.size());
  char text[2048];
  // Up to eight reads over deciphered noise, with a padding nibble claiming 7 where the real value
  // is 4. The cursor must not pass the end of the copy.
  for (int i = 0; i < 8; ++i) ReadListString(&cursor, &remaining, text, sizeof text);
  EXPECT_LE(cursor, copy.data() + copy.size());

  ASSERT_TRUE(DecodeUdpPacket(packet.data(), int(packet.size()), kKey));
  const uint8_t* ok = packet.data() + 32;
  remaining = uint32_t(packet.size() - 32);
  EXPECT_STREQ(ReadListString(&ok, &remaining, text, sizeof text), "ok");
}

TEST(UdpCodec, CipherHelpersMatchOpenSsl) {
  Bytes plain(24);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7);
  Bytes mine = plain;
  // The buffer helpers return 0 on success. A 12-byte length is not whole blocks, so it gives -1
  // and leaves the buffer unchanged.
  ASSERT_EQ(DES3_EncodeBuffer(mine.data(), 24, kKey), 0);
  EXPECT_EQ(mine, OpenSslDes3(plain, kKey, true));
  ASSERT_EQ(DES3_DecodeBuffer(mine.data(), 24, kKey), 0);
  EXPECT_EQ(mine, plain);
  EXPECT_EQ(DES3_EncodeBuffer(mine.data(), 12, kKey), -1);
  EXPECT_EQ(mine, plain);

  char hex[64];
  // "123456789" is zero-filled to 16 bytes, which gives 32 hex digits plus a terminator. That
  // needs 33 bytes, so a limit of 32 fails with 1.
  EXPECT_EQ(DES3_EncryptStringToHex("123456789", hex, 32, kKey), 1);
  ASSERT_EQ(DES3_EncryptStringToHex("123456789", hex, 33, kKey), 0);
  Bytes block = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0, 0, 0, 0, 0, 0};
  Bytes cipher = OpenSslDes3(block, kKey, true);
  std::string want;
  for (uint8_t b : cipher) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    want += two;
  }
  EXPECT_EQ(std::string(hex), want);
  // A 23-character key is refused with 1.
  EXPECT_EQ(DES3_EncryptStringToHex("x", hex, 64, "23-characters-key-12345"), 1);
  // An empty string enciphers to an empty hex text.
  ASSERT_EQ(DES3_EncryptStringToHex("", hex, 64, kKey), 0);
  EXPECT_STREQ(hex, "");
}

TEST(UdpCodec, ClientKeysAreRandomAlphanumerics) {
  std::string a = MakeClientKey();
  std::string b = MakeClientKey();
  // Each key is 24 characters, every one a letter or digit, and two calls are expected to differ.
  ASSERT_EQ(a.size(), 24u);
  for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << a;
  EXPECT_NE(a, b);
}

TEST(DeviceId, ShortFilesAreReplacedLongOnesKept) {
  std::string folder = zv_test::MakeTempFolder("talvo-sn");
  std::string path = folder + "/machinesn.dat";
  char host[80] = {};
  gethostname(host, sizeof host - 1);

  // A 59-byte file is too short to keep, so a new value replaces it.
  std::ofstream(path, std::ios::binary) << std::string(59, 'a');
  std::string made = ReadOrMakeMachineSN(path);
  const std::string stored = zv_test::ReadFile(path);
  // The stored value is 77 bytes long, with '{' at 0, ';' at 38 and '}' at 76. The returned id is
  // that stored text followed by the host name.
  ASSERT_EQ(stored.size(), 77u);
  EXPECT_EQ(stored[0], '{');
  EXPECT_EQ(stored[38], ';');
  EXPECT_EQ(stored[76], '}');
  EXPECT_EQ(made, stored + host);

  std::string kept(77, 'k');
  // A 77-byte file is kept as it stands, whatever its contents.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << kept;
  EXPECT_EQ(ReadOrMakeMachineSN(path), kept + host);

  std::remove(path.c_str());
  std::string fresh = ReadOrMakeMachineSN(path);
  // With no file, a fresh value is made, 77 bytes plus the host name, capped at 199 characters.
  EXPECT_EQ(fresh.size(), std::min<size_t>(77 + std::strlen(host), 199));
  EXPECT_NE(fresh.substr(0, 77), stored);

  // A FIFO in the file's place is not waited for: a new value is made (and
  // the FIFO, which is no file of ours, left as it is).
  std::remove(path.c_str());
  {
    // Opening a FIFO with no writer for reading would block. EndsWithin checks that the call
    // returns while the FIFO is in place.
    test_support::Fifo fifo(path);
    ASSERT_TRUE(fifo.ok());
    std::string made_again;
    EXPECT_TRUE(test_support::EndsWithin([&] { made_again = ReadOrMakeMachineSN(path); }, {&fifo}));
    EXPECT_EQ(made_again.size(), fresh.size());
    EXPECT_NE(made_again.substr(0, 77), fresh.substr(0, 77));
  }
  zv_test::RemoveTree(folder);

  // The kept value lives in the user-data folder.
  std::string id = GetMachineSN();
  // Repeated calls return the same id.
  EXPECT_EQ(id, std::string(GetMachineSN()));
  // The id file lives under the test home's Documents folder.
  std::ifstream kept_file(talvo_test::TestHome() + "/Documents/ZarvikFiles/machinesn.dat");
  EXPECT_TRUE(kept_file.good());
}

}  // namespace
}  // namespace talvo
