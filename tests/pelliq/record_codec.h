// The record-file layouts of users.db and userconfig.db, built and read by
// the tests on their own (with OpenSSL's triple DES), independent of the
// library's code.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace pelliq_test {

// Built-in users.db key, used by every UsersDb method when no key is given; Des3Ecb reads 24 bytes
// from a key, the length DES-EDE3 takes, and this string holds exactly 24.
inline const char kUsersKey[] = "w7kd2mqz9rx4pt6vb3nh8cye";
// Built-in userconfig.db key; KeysFromSettings expects records to still decrypt with it when the
// userconfig_key setting is invalid.
inline const char kUserConfigKey[] = "R8nK2vLp7WqT5xHd9ZmC4jFa";

// DES-EDE3 in ECB mode, no padding; data must be whole blocks.
inline std::string Des3Ecb(std::string_view key, std::string_view data, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr,
                    reinterpret_cast<const unsigned char*>(key.data()), nullptr, encrypt ? 1 : 0);
  // With padding off, ciphertext keeps the plaintext's length: 400, 48 and 168 are all whole
  // 8-byte DES blocks, so file offsets computed from plain sizes stay valid.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // Sixteen spare bytes give room past the input; the resize below trims the string to what Update
  // and Final wrote, e.g. 400 bytes in gives 400 bytes out.
  std::string out(data.size() + 16, '\0');
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(data.data()),
                   static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

// Writes v most significant byte first into s[at] to s[at+3]; s must already hold at+4 bytes,
// because operator[] does not grow it. Example: 8888 (0x22B8) becomes 00 00 22 B8.
inline void PutBe32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// Inverse of PutBe32; each byte is cast to unsigned char first, so a byte such as 0xB8 is not
// sign-extended into the high bits.
inline uint32_t GetBe32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
// Copies the text without a terminator into a field that is already zero-filled; the zeros after
// the text end it when GetText reads it back, and a text that fills the whole field leaves none.
inline void PutText(std::string& s, std::size_t at, std::string_view text) {
  std::memcpy(s.data() + at, text.data(), text.size());
}
// Cuts the fixed-size field at its first zero byte; when there is none, find returns npos and
// substr(0, npos) keeps the whole field.
inline std::string GetText(const std::string& s, std::size_t at, std::size_t size) {
  std::string t = s.substr(at, size);
  return t.substr(0, t.find('\0'));
}

// Local date as the decimal number year*10000 + month*100 + day, the form stored in users.db index
// entries; tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
inline int Today() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
}

// ---- users.db: 101 index entries of 88 bytes, then 400-byte records ----

struct Login {
  // Stored as decimal text in the record's first 24 bytes, not as a binary number.
  int64_t userid = 0;
  // Widths in the plain record: account 80 bytes at 24, text1 to text3 40 bytes each at 104, 144
  // and 184, seen 80 bytes at 224.
  std::string account, text1, text2, text3, seen;
  // One byte each at 304, 305 and 306; bytes 307 to 399 stay zero.
  uint8_t flag1 = 0, flag2 = 0, flag3 = 0;
};

// Builds the 400-byte plaintext; UsersDb::PutSlot encrypts it before it goes into the file.
inline std::string PlainLoginRecord(const Login& l) {
  std::string r(400, '\0');
  PutText(r, 0, std::to_string(l.userid));
  PutText(r, 24, l.account);
  PutText(r, 104, l.text1);
  PutText(r, 144, l.text2);
  PutText(r, 184, l.text3);
  PutText(r, 224, l.seen);
  r[304] = static_cast<char>(l.flag1);
  r[305] = static_cast<char>(l.flag2);
  r[306] = static_cast<char>(l.flag3);
  return r;
}

// Reads a decrypted record back; std::stoll throws on an id field that holds no digits, such as
// one from an all-zero record.
inline Login ParseLoginRecord(const std::string& plain) {
  Login l;
  l.userid = std::stoll(GetText(plain, 0, 24));
  l.account = GetText(plain, 24, 80);
  l.text1 = GetText(plain, 104, 40);
  l.text2 = GetText(plain, 144, 40);
  l.text3 = GetText(plain, 184, 40);
  l.seen = GetText(plain, 224, 80);
  l.flag1 = static_cast<uint8_t>(plain[304]);
  l.flag2 = static_cast<uint8_t>(plain[305]);
  l.flag3 = static_cast<uint8_t>(plain[306]);
  return l;
}

// Holds a users.db image in memory: 101 index entries of 88 bytes (80-byte account, big-endian
// date at 80, big-endian record offset at 84) fill bytes 0 to 8487, and 400-byte encrypted records
// follow. Entry 0 mirrors the last login; entries 1 to 100 pair with the slots at SlotOffset(n).
class UsersDb {
 public:
  // An empty image is the index plus one zeroed 400-byte record: 8488 + 400 = 8888 bytes, which is
  // where slot 1 starts.
  UsersDb() : data_(8888, '\0') {}
  explicit UsersDb(std::string data) : data_(std::move(data)) {}

  // Slot 1 lies at 8888 and slot 2 at 9288, the offsets TestReadsFileWrittenByLibrary expects from
  // the library.
  static uint32_t SlotOffset(int slot) { return 8488 + 400 * static_cast<uint32_t>(slot); }

  // Replaces entry n alone. The offset is stored as given, without any check, so tests can point
  // an entry past the end of the file.
  void PutEntry(int n, std::string_view account, int date, uint32_t offset) {
    std::string e(88, '\0');
    PutText(e, 0, account);
    PutBe32(e, 80, static_cast<uint32_t>(date));
    PutBe32(e, 84, offset);
    data_.replace(88 * static_cast<std::size_t>(n), 88, e);
  }
  // Grows the image if needed, writes the encrypted record and points entry slot at it; entry 0 is
  // left alone until CopyEntryToLast sets it.
  void PutSlot(int slot, const Login& l, int date, std::string_view key = kUsersKey) {
    uint32_t off = SlotOffset(slot);
    if (data_.size() < off + 400) data_.resize(off + 400, '\0');
    data_.replace(off, 400, Des3Ecb(key, PlainLoginRecord(l), true));
    PutEntry(slot, l.account, date, off);
  }
  // Entry 0 becomes a byte copy of entry slot, so it names that slot's account and points at the
  // same record.
  void CopyEntryToLast(int slot) { data_.replace(0, 88, data_.substr(88 * slot, 88)); }

  std::string EntryAccount(int n) const { return GetText(data_, 88 * n, 80); }
  int EntryDate(int n) const { return static_cast<int>(GetBe32(data_, 88 * n + 80)); }
  uint32_t EntryOffset(int n) const { return GetBe32(data_, 88 * n + 84); }
  // substr throws out_of_range if the entry's offset lies past the end, and returns fewer than 400
  // bytes for a record cut short.
  Login SlotLogin(int n, std::string_view key = kUsersKey) const {
    return ParseLoginRecord(Des3Ecb(key, data_.substr(EntryOffset(n), 400), false));
  }
  const std::string& bytes() const { return data_; }

 private:
  std::string data_;
};

// ---- userconfig.db: big-endian count, then 224-byte records ----

inline std::string UserConfigRecordBytes(int64_t userid, std::string_view key,
                                         std::string_view value,
                                         std::string_view cipherKey = kUserConfigKey) {
  // Key and value fields of 48 and 168 bytes, 6 and 21 DES blocks, zero-filled; r holds the 8-byte
  // id.
  std::string k(48, '\0'), v(168, '\0'), r(8, '\0');
  PutText(k, 0, key);
  PutText(v, 0, value);
  // The id goes in clear as two big-endian 32-bit halves: 42 gives seven zero bytes then 0x2A, and
  // -7 gives FF FF FF FF FF FF FF F9.
  PutBe32(r, 0, static_cast<uint32_t>(static_cast<uint64_t>(userid) >> 32));
  PutBe32(r, 4, static_cast<uint32_t>(userid));
  // One record is 8 + 48 + 168 = 224 bytes; the record count at the start of the file is left to
  // the caller.
  return r + Des3Ecb(cipherKey, k, true) + Des3Ecb(cipherKey, v, true);
}

struct ConfigEntry {
  int64_t userid;
  std::string key, value;
};

// Record i starts at 4 + 224*i, past the count; a file too short for it makes substr return less
// or throw.
inline ConfigEntry ParseUserConfigRecord(const std::string& file, uint32_t i,
                                         std::string_view cipherKey = kUserConfigKey) {
  std::string r = file.substr(4 + 224 * static_cast<std::size_t>(i), 224);
  // Joins the two halves and casts back to int64, which restores negative ids such as -7.
  uint64_t id = (uint64_t{GetBe32(r, 0)} << 32) | GetBe32(r, 4);
  return {static_cast<int64_t>(id), GetText(Des3Ecb(cipherKey, r.substr(8, 48), false), 0, 48),
          GetText(Des3Ecb(cipherKey, r.substr(56, 168), false), 0, 168)};
}

}  // namespace pelliq_test
