// pelliq's record files users.db and userconfig.db, through the library's
// exports as a host calls them. The first byte picks the file and the layer:
// the raw file as it lies on disk, or deciphered records that the target
// enciphers (with OpenSSL) and places in a well-formed file. A login or a
// setting written afterwards reads back equal.
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net_layer/pelliq/pelliq.h"
#include "pelliq/record_codec.h"

namespace {

using pelliq_test::Des3Ecb;

std::string DataFolder() { return std::string(getenv("HOME")) + "/Documents/ZarvikFiles/allusers/"; }

std::string CText(std::string_view bytes, size_t size) {
  bytes = bytes.substr(0, size - 1);
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// Deciphered login records, 400 bytes each, placed in slots 1.. with their
// accounts in the index and slot 1 as the last login.
std::string UsersFileOf(std::string_view plain) {
  pelliq_test::UsersDb db;
  for (int slot = 1; slot <= 100 && !plain.empty(); ++slot) {
    std::string record(plain.substr(0, 400));
    plain.remove_prefix(record.size());
    record.resize(400, '\0');
    const uint32_t offset = pelliq_test::UsersDb::SlotOffset(slot);
    std::string data = db.bytes();
    if (data.size() < offset + 400) data.resize(offset + 400, '\0');
    data.replace(offset, 400, Des3Ecb(pelliq_test::kUsersKey, record, true));
    db = pelliq_test::UsersDb(data);
    db.PutEntry(slot, pelliq_test::GetText(record, 24, 80), pelliq_test::Today(), offset);
    if (slot == 1) db.CopyEntryToLast(1);
  }
  return db.bytes();
}

// Deciphered settings records, 224 bytes each (user id plain, key and value
// enciphered), behind their count.
std::string UserConfigFileOf(std::string_view plain) {
  std::string file(4, '\0');
  uint32_t count = 0;
  while (!plain.empty()) {
    std::string record(plain.substr(0, 224));
    plain.remove_prefix(record.size());
    record.resize(224, '\0');
    record.replace(8, 216, Des3Ecb(pelliq_test::kUserConfigKey, record.substr(8), true));
    file += record;
    ++count;
  }
  pelliq_test::PutBe32(file, 0, count);
  return file;
}

void Users(std::string_view file, std::string_view probe) {
  fuzz::WriteFile(DataFolder() + "users.db", file);
  ResUserLoginInfo list[100];
  const int n = Res_GetUserLoginInfoList(list, 100);
  FUZZ_CHECK(n >= 0 && n <= 100);
  for (int i = 0; i < n; ++i) {
    FUZZ_CHECK(strnlen(list[i].account, sizeof list[i].account) < sizeof list[i].account);
    ResUserLoginInfo found;
    Res_FindUserLoginInfo(list[i].account, &found);
  }
  ResUserLoginInfo last;
  Res_FindUserLoginInfo("0", &last);
  const std::string key = CText(probe, 80);
  Res_IsBeginer(n > 0 ? list[0].account : "someone", key.empty() ? "k" : key.c_str());

  ResUserLoginInfo info{};
  info.userid = 4242;
  std::strcpy(info.account, "fuzz-account");
  std::strcpy(info.text1, CText(probe, sizeof info.text1).c_str());
  info.flag2 = 1;
  if (Res_SetUserLoginInfo(&info) == 1) {
    ResUserLoginInfo back{};
    FUZZ_CHECK(Res_FindUserLoginInfo("fuzz-account", &back) == 1);
    FUZZ_CHECK(back.userid == 4242 && std::strcmp(back.text1, info.text1) == 0 && back.flag2 == 1);
    FUZZ_CHECK(Res_DeleteUserLoginInfo("fuzz-account") == 1);
    FUZZ_CHECK(Res_FindUserLoginInfo("fuzz-account", &back) == 0);
  }
}

void UserConfig(std::string_view file, std::string_view probe) {
  fuzz::WriteFile(DataFolder() + "userconfig.db", file);
  char out[168];
  const std::string key = CText(probe, 48);
  for (int64_t userid : {int64_t{1}, int64_t{0}, int64_t{-1}, int64_t{4242}}) {
    if (UserConfig_Read(userid, key.empty() ? "k" : key.c_str(), out, sizeof out) == 1) {
      FUZZ_CHECK(strnlen(out, sizeof out) < sizeof out);
    }
  }
  const std::string value = CText(probe, 168);
  if (UserConfig_Write(4242, "fuzz-key", value.c_str()) == 1) {
    FUZZ_CHECK(UserConfig_Read(4242, "fuzz-key", out, sizeof out) == 1);
    FUZZ_CHECK(value == out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateHome();
  std::filesystem::create_directories(DataFolder());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  const std::string_view bytes = in.Rest();
  // A text from the input for lookups and writes.
  const std::string_view probe = bytes.substr(bytes.size() / 2);
  switch (op % 4) {
    case 0: Users(bytes, probe); break;
    case 1: Users(UsersFileOf(bytes), probe); break;
    case 2: UserConfig(bytes, probe); break;
    default: UserConfig(UserConfigFileOf(bytes), probe); break;
  }
  return 0;
}
