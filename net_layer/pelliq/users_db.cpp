// "users.db": the saved logins of up to 100 accounts. A plain index of 101
// entries (entry 0 is the login saved last) is followed by one enciphered
// 400-byte record per slot. Every call reads the file; a save replaces it
// whole, under the lock of this process and the lock file beside it, so a
// crash or a concurrent save, also of another process, never loses it.
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "net_layer/pelliq/des3_ecb.h"
#include "net_layer/pelliq/pelliq.h"
#include "net_layer/pelliq/record_files.h"
#include "net_layer/pelliq/res_frame.h"
#include "platform/sync/mutex.h"
#include "platform/text/text.h"

namespace pelliq {
namespace {

// The file's layout. Fields are read and written at these offsets in the
// file's bytes; numbers are big-endian.
struct UsersDbEntry {
  char account[80];
  uint8_t date[4];    // yyyymmdd of the save
  uint8_t offset[4];  // of the slot's record in the file
};
static_assert(sizeof(UsersDbEntry) == 88);
static_assert(offsetof(UsersDbEntry, date) == 80 && offsetof(UsersDbEntry, offset) == 84);

// One record as it is before it is enciphered: 307 bytes of content,
// zero-filled to 400.
struct UsersDbRecord {
  char userid[24];  // decimal text
  char account[80];
  char text1[40];
  char text2[40];
  char text3[40];
  char seen[80];  // the keys seen, joined by ","
  uint8_t flags[3];
  uint8_t reserved[93];
};
static_assert(sizeof(UsersDbRecord) == 400);
static_assert(offsetof(UsersDbRecord, account) == 24 && offsetof(UsersDbRecord, text1) == 104 &&
              offsetof(UsersDbRecord, text2) == 144 && offsetof(UsersDbRecord, text3) == 184 &&
              offsetof(UsersDbRecord, seen) == 224 && offsetof(UsersDbRecord, flags) == 304);

constexpr int kSlots = 100;
constexpr std::size_t kEntrySize = sizeof(UsersDbEntry);
constexpr std::size_t kIndexSize = kEntrySize * (kSlots + 1);  // entry 0 and one per slot
constexpr std::size_t kUsersRecordSize = sizeof(UsersDbRecord);
constexpr std::size_t kMaxUsersFileSize = 1 << 20;  // far above any file this library writes
constexpr int64_t kMaxUserId = INT64_MAX / 100;
static_assert(kIndexSize == 8888);

constexpr std::size_t kEntryAccount = offsetof(UsersDbEntry, account);
constexpr std::size_t kEntryDate = offsetof(UsersDbEntry, date);
constexpr std::size_t kEntryOffset = offsetof(UsersDbEntry, offset);
constexpr std::size_t kAccountSize = sizeof(UsersDbEntry::account);
constexpr std::size_t kRecUserId = offsetof(UsersDbRecord, userid);
constexpr std::size_t kRecAccount = offsetof(UsersDbRecord, account);
constexpr std::size_t kRecText1 = offsetof(UsersDbRecord, text1);
constexpr std::size_t kRecText2 = offsetof(UsersDbRecord, text2);
constexpr std::size_t kRecText3 = offsetof(UsersDbRecord, text3);
constexpr std::size_t kRecSeen = offsetof(UsersDbRecord, seen);
constexpr std::size_t kRecFlags = offsetof(UsersDbRecord, flags);
constexpr std::size_t kUserIdSize = sizeof(UsersDbRecord::userid);
constexpr std::size_t kTextSize = sizeof(UsersDbRecord::text1);
constexpr std::size_t kSeenSize = sizeof(UsersDbRecord::seen);

// Slot n's record follows the index at n - 1 records in: slot 1 starts at
// the index's end.
uint32_t RecordOffset(int slot) {
  return static_cast<uint32_t>(kIndexSize + kUsersRecordSize * (slot - 1));
}

platform::Mutex& UsersFileLock() {
  static platform::Mutex lock;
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
    return platform::FieldText(data_.data() + kEntrySize * n + kEntryAccount, kAccountSize);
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
           off + static_cast<int64_t>(kUsersRecordSize) <= static_cast<int64_t>(data_.size());
  }
  // The deciphered 400-byte record of entry n (which must be valid).
  std::string Record(int n) const {
    std::string rec = data_.substr(static_cast<std::size_t>(EntryOffset(n)), kUsersRecordSize);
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
  FileRead r = ReadRecordFile(UsersDbPath(), kMaxUsersFileSize, data);
  if (r == FileRead::kFailed) return std::nullopt;
  return UsersFile(std::move(data));
}

// Writes the fields of a record into out; its reserved bytes stay untouched.
void FillLoginInfo(const std::string& rec, ResUserLoginInfo* out) {
  const char* r = rec.data();
  out->userid = platform::ParseLeadingInt64(platform::FieldText(r + kRecUserId, kUserIdSize));
  platform::CopyBounded(out->account, platform::FieldText(r + kRecAccount, kAccountSize));
  platform::CopyBounded(out->text1, platform::FieldText(r + kRecText1, kTextSize));
  platform::CopyBounded(out->text2, platform::FieldText(r + kRecText2, kTextSize));
  platform::CopyBounded(out->text3, platform::FieldText(r + kRecText3, kTextSize));
  out->flag1 = static_cast<uint8_t>(r[kRecFlags]);
  out->flag2 = static_cast<uint8_t>(r[kRecFlags + 1]);
  out->flag3 = static_cast<uint8_t>(r[kRecFlags + 2]);
}

// Saves one login, with an optional key to record as seen. The caller holds
// UsersFileLock() and the file lock.
int SaveLocked(const ResUserLoginInfo* info, const char* key) {
  if (!info) return 0;
  const std::string_view account = platform::FieldText(info->account);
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
      } else if (slotAccount.substr(0, kAccountSize - 1) == account.substr(0, kAccountSize - 1) && file->EntryValid(n)) {
        seen = std::string(platform::FieldText(file->Record(n).data() + kRecSeen, kSeenSize));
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

  std::string rec(kUsersRecordSize, '\0');
  platform::CopyBounded(rec.data() + kRecUserId, kUserIdSize, std::to_string(info->userid));
  platform::CopyBounded(rec.data() + kRecAccount, kAccountSize, account);
  platform::CopyBounded(rec.data() + kRecText1, kTextSize, platform::FieldText(info->text1));
  platform::CopyBounded(rec.data() + kRecText2, kTextSize, platform::FieldText(info->text2));
  platform::CopyBounded(rec.data() + kRecText3, kTextSize, platform::FieldText(info->text3));
  platform::CopyBounded(rec.data() + kRecSeen, kSeenSize, seen);
  rec[kRecFlags] = static_cast<char>(info->flag1);
  rec[kRecFlags + 1] = static_cast<char>(info->flag2);
  rec[kRecFlags + 2] = static_cast<char>(info->flag3);
  Des3EcbEncryptBuffer(UsersDbKey(), reinterpret_cast<uint8_t*>(rec.data()), rec.size());

  std::string& data = file->data();
  const uint32_t offset = RecordOffset(slot);
  if (data.size() < offset + kUsersRecordSize) data.resize(offset + kUsersRecordSize, '\0');
  data.replace(offset, kUsersRecordSize, rec);

  char entry[kEntrySize] = {};
  platform::CopyBounded(entry + kEntryAccount, kAccountSize, account);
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
  platform::MutexLock lock(UsersFileLock());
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
  platform::MutexLock lock(UsersFileLock());
  const platform::FileLock file_lock = LockRecordFile(UsersDbPath());
  if (!file_lock.ok()) return 0;
  return SaveLocked(info, nullptr);
}

PELLIQ_API int Res_FindUserLoginInfo(const char* account, ResUserLoginInfo* out) {
  if (!out) return 0;
  platform::MutexLock lock(UsersFileLock());
  std::optional<UsersFile> file = ReadUsers();
  if (!file) return 0;
  std::optional<int> entry = file->FindEntry(account);
  if (!entry) return 0;
  FillLoginInfo(file->Record(*entry), out);
  return 1;
}

PELLIQ_API int Res_DeleteUserLoginInfo(const char* account) {
  if (!account) return 1;
  platform::MutexLock lock(UsersFileLock());
  const platform::FileLock file_lock = LockRecordFile(UsersDbPath());
  if (!file_lock.ok()) return 1;
  std::optional<UsersFile> file = ReadUsers();
  if (!file || !file->HasIndex()) return 1;
  for (int n = 1; n <= kSlots; ++n) {
    if (file->EntryAccount(n) != account || !file->EntryValid(n)) continue;
    std::string& data = file->data();
    data.replace(static_cast<std::size_t>(file->EntryOffset(n)), kUsersRecordSize, kUsersRecordSize,
                 '\0');
    std::memset(file->Entry(n), 0, kEntrySize);
    if (file->EntryAccount(0) == account) std::memset(file->Entry(0), 0, kEntrySize);
    ReplaceRecordFile(UsersDbPath(), data);
    break;
  }
  return 1;
}

PELLIQ_API int Res_IsBeginer(const char* account, const char* key) {
  if (!key || !*key) return 1;
  platform::MutexLock lock(UsersFileLock());
  // The answer may be saved: the read and the save hold the file lock.
  const platform::FileLock file_lock = LockRecordFile(UsersDbPath());
  std::optional<UsersFile> file = ReadUsers();
  if (!file) return 1;
  std::optional<int> entry = file->FindEntry(account);
  if (!entry) return 1;
  const std::string rec = file->Record(*entry);
  if (platform::FieldText(rec.data() + kRecSeen, kSeenSize).find(key) != std::string_view::npos) return 0;
  ResUserLoginInfo info;
  std::memset(&info, 0, sizeof info);
  FillLoginInfo(rec, &info);
  if (file_lock.ok()) SaveLocked(&info, key);
  return 1;
}
