// "userconfig.db": small text settings per user. A big-endian record count is
// followed by 224-byte records whose key and value fields are enciphered and
// whose user id stays plain. A damaged file (length not fitting its count) is
// never written; a save replaces the file whole, under the lock of this
// process and the lock file beside it.
#include <cstring>
#include <string>

#include "net_layer/pelliq/des3_ecb.h"
#include "net_layer/pelliq/pelliq.h"
#include "net_layer/pelliq/record_files.h"
#include "net_layer/pelliq/res_frame.h"
#include "platform/sync/mutex.h"
#include "platform/text/text.h"

namespace pelliq {
namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kConfigRecordSize = sizeof(UserConfigRecord);
constexpr std::size_t kKeyOffset = offsetof(UserConfigRecord, key);
constexpr std::size_t kKeySize = sizeof(UserConfigRecord::key);
constexpr std::size_t kValueOffset = offsetof(UserConfigRecord, value);
constexpr std::size_t kValueSize = sizeof(UserConfigRecord::value);
constexpr std::size_t kMaxConfigFileSize = 64u << 20;

platform::Mutex& ConfigFileLock() {
  static platform::Mutex lock;
  return lock;
}

std::string UserConfigPath() { return RecordFilePath("userconfig.db"); }

// The record count, when the length fits it exactly.
std::optional<uint32_t> ValidCount(const std::string& data) {
  if (data.size() < kHeaderSize) return std::nullopt;
  uint32_t n = LoadBe32(data.data());
  if (data.size() != kHeaderSize + uint64_t{kConfigRecordSize} * n) return std::nullopt;
  return n;
}

// Index of the first record of userid whose deciphered key equals key.
std::optional<uint32_t> FindRecord(const std::string& data, uint32_t count, int64_t userid,
                                   std::string_view key, Des3Ecb& cipher,
                                   std::string* value = nullptr) {
  for (uint32_t i = 0; i < count; ++i) {
    const char* rec = data.data() + kHeaderSize + std::size_t{kConfigRecordSize} * i;
    if (static_cast<int64_t>(LoadBe64(rec)) != userid) continue;
    char plain[kKeySize + kValueSize];
    std::memcpy(plain, rec + kKeyOffset, sizeof plain);
    cipher.Decrypt(reinterpret_cast<uint8_t*>(plain), kKeySize);
    if (platform::FieldText(plain, kKeySize) != key) continue;
    if (value) {
      cipher.Decrypt(reinterpret_cast<uint8_t*>(plain + kKeySize), kValueSize);
      *value = std::string(platform::FieldText(plain + kKeySize, kValueSize));
    }
    return i;
  }
  return std::nullopt;
}

}  // namespace
}  // namespace pelliq

using namespace pelliq;

PELLIQ_API int UserConfig_Write(int64_t userid, const char* key, const char* value) {
  if (!key || !*key || !value || userid == 0) return 0;
  if (std::strlen(key) > kKeySize - 1 || std::strlen(value) > kValueSize - 1) return 0;

  char rec[kConfigRecordSize] = {};
  StoreBe64(rec, static_cast<uint64_t>(userid));
  platform::CopyBounded(rec + kKeyOffset, kKeySize, key);
  platform::CopyBounded(rec + kValueOffset, kValueSize, value);
  Des3Ecb cipher(UserConfigDbKey());
  cipher.Encrypt(reinterpret_cast<uint8_t*>(rec + kKeyOffset), kKeySize);
  cipher.Encrypt(reinterpret_cast<uint8_t*>(rec + kValueOffset), kValueSize);

  platform::MutexLock lock(ConfigFileLock());
  const std::string path = UserConfigPath();
  const platform::FileLock file_lock = LockRecordFile(path);
  if (!file_lock.ok()) return 0;
  std::string data;
  if (ReadRecordFile(path, kMaxConfigFileSize, data) == FileRead::kFailed) return 0;
  uint32_t count = 0;
  if (!data.empty()) {
    std::optional<uint32_t> n = ValidCount(data);
    if (!n) return 0;  // damaged: left as it is
    count = *n;
  } else {
    data.assign(kHeaderSize, '\0');
  }
  std::optional<uint32_t> at = FindRecord(data, count, userid, key, cipher);
  if (at) {
    data.replace(kHeaderSize + std::size_t{kConfigRecordSize} * *at, kConfigRecordSize, rec,
                 kConfigRecordSize);
  } else {
    if (count == UINT32_MAX) return 0;
    data.append(rec, kConfigRecordSize);
    ++count;
  }
  StoreBe32(data.data(), count);
  return ReplaceRecordFile(path, data) ? 1 : 0;
}

PELLIQ_API int UserConfig_Read(int64_t userid, const char* key, char* out, int outlen) {
  if (!key || !*key || !out || outlen <= 0) return 0;
  std::memset(out, 0, static_cast<std::size_t>(outlen));
  platform::MutexLock lock(ConfigFileLock());
  std::string data;
  if (ReadRecordFile(UserConfigPath(), kMaxConfigFileSize, data) != FileRead::kOk) return 0;
  std::optional<uint32_t> count = ValidCount(data);
  if (!count) return 0;
  Des3Ecb cipher(UserConfigDbKey());
  std::string value;
  if (!FindRecord(data, *count, userid, key, cipher, &value)) return 0;
  platform::CopyBounded(out, static_cast<std::size_t>(outlen), value);
  return 1;
}
