// "users.db": the saved logins of up to 100 accounts. A plain index of 101
// entries (entry 0 is the login saved last) is followed by one enciphered
// 400-byte record per slot. Every call reads the file; a save replaces it
// whole, under a lock, so a crash or a concurrent save never loses it.
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "net_layer/pelliq/des3_ecb.h"
#include "net_layer/pelliq/pelliq.h"
#include "net_layer/pelliq/record_files.h"
#include "net_layer/pelliq/res_frame.h"

namespace pelliq {
namespace {

constexpr int kSlots = 100;
constexpr std::size_t kEntrySize = 88;
constexpr std::size_t kIndexSize = kEntrySize * (kSlots + 1);  // 8888
constexpr std::size_t kRecordSize = 400;
constexpr std::size_t kMaxFileSize = 1 << 20;  // far above any file this library writes
constexpr int64_t kMaxUserId = INT64_MAX / 100;
static_assert(kIndexSize == 8888);

// Index entry fields.
constexpr std::size_t kEntryAccount = 0, kEntryDate = 80, kEntryOffset = 84;
// Record fields (plain content, 307 bytes, zero-filled to 400).
constexpr std::size_t kRecUserId = 0, kRecAccount = 24, kRecText1 = 104, kRecText2 = 144,
                      kRecText3 = 184, kRecSeen = 224, kRecFlags = 304;
constexpr std::size_t kSeenSize = 80;

uint32_t RecordOffset(int slot) { return static_cast<uint32_t>(8488 + kRecordSize * slot); }

std::mutex& FileLock() {
  static std::mutex lock;
  return lock;
}

std::string UsersDbPath() { return RecordFilePath("users.db"); }

class UsersFile {
 public:
  explicit UsersFile(std::string data) : data_(std::move(data)) {}

  bool HasIndex() const { return data_.size() >= kIndexSize; }
  std::string& data() { return data_; }

  char* Entry(int n) { return data_.data() + kEntrySize * n; }
  std::string_view EntryAccount(int n) const {
    return FieldText(data_.data() + kEntrySize * n + kEntryAccount, 80);
  }
  int32_t EntryDate(int n) const {
    return static_cast<int32_t>(LoadBe32(data_.data() + kEntrySize * n + kEntryDate));
  }
  int64_t EntryOffset(int n) const {
    return static_cast<int32_t>(LoadBe32(data_.data() + kEntrySize * n + kEntryOffset));
  }
  // A slot is valid when it names an account and its whole record lies in
  // the file.
  bool EntryValid(int n) const {
    int64_t off = EntryOffset(n);
    return !EntryAccount(n).empty() && off > 0 &&
           off + static_cast<int64_t>(kRecordSize) <= static_cast<int64_t>(data_.size());
  }
  // The deciphered 400-byte record of entry n (which must be valid).
  std::string Record(int n) const {
    std::string rec = data_.substr(static_cast<std::size_t>(EntryOffset(n)), kRecordSize);
    Des3EcbDecryptBuffer(UsersDbKey(), reinterpret_cast<uint8_t*>(rec.data()), rec.size());
    return rec;
  }
  // Entry of the account's slot, or entry 0 for a null, empty or "0" account.
  std::optional<int> FindEntry(const char* account) const {
    if (!HasIndex()) return std::nullopt;
    if (account && *account && std::strcmp(account, "0") != 0) {
      for (int n = 1; n <= kSlots; ++n)
        if (EntryAccount(n) == account && EntryValid(n)) return n;
      return std::nullopt;
    }
    if (EntryValid(0)) return 0;
    return std::nullopt;
  }

 private:
  std::string data_;
};

// Reads the file; nullopt when it cannot be read (missing counts as empty).
std::optional<UsersFile> ReadUsers() {
  std::string data;
  FileRead r = ReadRecordFile(UsersDbPath(), kMaxFileSize, data);
  if (r == FileRead::kFailed) return std::nullopt;
  return UsersFile(std::move(data));
}

// Writes the fields of a record into out; its reserved bytes stay untouched.
void FillLoginInfo(const std::string& rec, ResUserLoginInfo* out) {
  const char* r = rec.data();
  out->userid = ParseLeadingInt64(std::string(FieldText(r + kRecUserId, 24)).c_str());
  CopyField(out->account, FieldText(r + kRecAccount, 80));
  CopyField(out->text1, FieldText(r + kRecText1, 40));
  CopyField(out->text2, FieldText(r + kRecText2, 40));
  CopyField(out->text3, FieldText(r + kRecText3, 40));
  out->flag1 = static_cast<uint8_t>(r[kRecFlags]);
  out->flag2 = static_cast<uint8_t>(r[kRecFlags + 1]);
  out->flag3 = static_cast<uint8_t>(r[kRecFlags + 2]);
}

// Saves one login, with an optional key to record as seen. The caller holds
// FileLock().
int SaveLocked(const ResUserLoginInfo* info, const char* key) {
  if (!info) return 0;
  const std::string_view account = FieldText(info->account);
  if (account.empty() || info->userid < 0 || info->userid > kMaxUserId) return 0;
  const std::string path = UsersDbPath();
  std::optional<UsersFile> file = ReadUsers();
  if (!file || path.empty()) return 0;

  int slot = 0;
  std::string seen;
  if (file->HasIndex()) {
    const int today = TodayAsYmd();
    int firstFree = 0, oldest = 0;
    for (int n = 1; n <= kSlots && slot == 0; ++n) {
      std::string_view slotAccount = file->EntryAccount(n);
      if (slotAccount.empty()) {
        if (firstFree == 0) firstFree = n;
      } else if (slotAccount.substr(0, 79) == account.substr(0, 79) && file->EntryValid(n)) {
        seen = std::string(FieldText(file->Record(n).data() + kRecSeen, kSeenSize));
        slot = n;
        break;
      }
      int32_t date = file->EntryDate(n);
      if (date < today && (oldest == 0 || date < file->EntryDate(oldest))) oldest = n;
    }
    if (slot == 0) slot = firstFree ? firstFree : oldest;
    if (slot == 0) return 0;  // all slots taken today
  } else {
    file->data().assign(kIndexSize, '\0');
    slot = 1;
  }
  if (seen.size() > kSeenSize - 1) seen.resize(kSeenSize - 1);
  if (key && *key && seen.find(key) == std::string::npos &&
      seen.size() + 1 + std::strlen(key) <= kSeenSize - 1) {
    seen += ',';
    seen += key;
  }

  std::string rec(kRecordSize, '\0');
  CopyField(rec.data() + kRecUserId, 24, std::to_string(info->userid));
  CopyField(rec.data() + kRecAccount, 80, account);
  CopyField(rec.data() + kRecText1, 40, FieldText(info->text1));
  CopyField(rec.data() + kRecText2, 40, FieldText(info->text2));
  CopyField(rec.data() + kRecText3, 40, FieldText(info->text3));
  CopyField(rec.data() + kRecSeen, kSeenSize, seen);
  rec[kRecFlags] = static_cast<char>(info->flag1);
  rec[kRecFlags + 1] = static_cast<char>(info->flag2);
  rec[kRecFlags + 2] = static_cast<char>(info->flag3);
  Des3EcbEncryptBuffer(UsersDbKey(), reinterpret_cast<uint8_t*>(rec.data()), rec.size());

  std::string& data = file->data();
  const uint32_t offset = RecordOffset(slot);
  if (data.size() < offset + kRecordSize) data.resize(offset + kRecordSize, '\0');
  data.replace(offset, kRecordSize, rec);

  char entry[kEntrySize] = {};
  CopyField(entry + kEntryAccount, 80, account);
  StoreBe32(entry + kEntryDate, static_cast<uint32_t>(TodayAsYmd()));
  StoreBe32(entry + kEntryOffset, offset);
  std::memcpy(file->Entry(0), entry, kEntrySize);
  std::memcpy(file->Entry(slot), entry, kEntrySize);
  return ReplaceRecordFile(path, data) ? 1 : 0;
}

}  // namespace
}  // namespace pelliq

using namespace pelliq;

PELLIQ_API int Res_GetUserLoginInfoList(ResUserLoginInfo* buf, int len) {
  std::lock_guard<std::mutex> lock(FileLock());
  std::optional<UsersFile> file = ReadUsers();
  if (!file || !file->HasIndex()) return 0;
  const bool countOnly = !buf || len <= 0;
  const int capacity = countOnly ? 0 : len / static_cast<int>(sizeof(ResUserLoginInfo));
  int count = 0;
  for (int n = 1; n <= kSlots; ++n) {
    if (!file->EntryValid(n)) continue;
    if (!countOnly) {
      if (count >= capacity) break;
      FillLoginInfo(file->Record(n), &buf[count]);
    }
    ++count;
  }
  return count;
}

PELLIQ_API int Res_SetUserLoginInfo(const ResUserLoginInfo* info) {
  std::lock_guard<std::mutex> lock(FileLock());
  return SaveLocked(info, nullptr);
}

PELLIQ_API int Res_FindUserLoginInfo(const char* account, ResUserLoginInfo* out) {
  if (!out) return 0;
  std::lock_guard<std::mutex> lock(FileLock());
  std::optional<UsersFile> file = ReadUsers();
  if (!file) return 0;
  std::optional<int> entry = file->FindEntry(account);
  if (!entry) return 0;
  FillLoginInfo(file->Record(*entry), out);
  return 1;
}

PELLIQ_API int Res_DeleteUserLoginInfo(const char* account) {
  if (!account) return 1;
  std::lock_guard<std::mutex> lock(FileLock());
  std::optional<UsersFile> file = ReadUsers();
  if (!file || !file->HasIndex()) return 1;
  for (int n = 1; n <= kSlots; ++n) {
    if (file->EntryAccount(n) != account || !file->EntryValid(n)) continue;
    std::string& data = file->data();
    data.replace(static_cast<std::size_t>(file->EntryOffset(n)), kRecordSize, kRecordSize, '\0');
    std::memset(file->Entry(n), 0, kEntrySize);
    if (file->EntryAccount(0) == account) std::memset(file->Entry(0), 0, kEntrySize);
    ReplaceRecordFile(UsersDbPath(), data);
    break;
  }
  return 1;
}

PELLIQ_API int Res_IsBeginer(const char* account, const char* key) {
  if (!key || !*key) return 1;
  std::lock_guard<std::mutex> lock(FileLock());
  std::optional<UsersFile> file = ReadUsers();
  if (!file) return 1;
  std::optional<int> entry = file->FindEntry(account);
  if (!entry) return 1;
  const std::string rec = file->Record(*entry);
  if (FieldText(rec.data() + kRecSeen, kSeenSize).find(key) != std::string_view::npos) return 0;
  ResUserLoginInfo info;
  std::memset(&info, 0, sizeof info);
  FillLoginInfo(rec, &info);
  SaveLocked(&info, key);
  return 1;
}
