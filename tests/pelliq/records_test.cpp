// users.db and userconfig.db: the library reads what the tests wrote with
// their own cipher and layout, the tests read what the library wrote, and
// damaged files, full disks and concurrent saves lose nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net_layer/pelliq/pelliq.h"
#include "pelliq/program_folder.h"
#include "pelliq/record_codec.h"
#include "support/fifo_reader.h"

using namespace pelliq_test;

namespace {

std::string UsersDbPath() { return UserDataDir() + "allusers/users.db"; }
std::string UserConfigPath() { return UserDataDir() + "allusers/userconfig.db"; }

// memset clears every byte, the reserved ones included, and strncpy with size minus 1 keeps a
// terminating zero; text2 "second", text3 "third" and flag3 7 are checked after round trips.
ResUserLoginInfo MakeInfo(int64_t userid, const std::string& account, const char* text1 = "t1",
                          uint8_t flag = 1) {
  ResUserLoginInfo info;
  std::memset(&info, 0, sizeof info);
  info.userid = userid;
  std::strncpy(info.account, account.c_str(), sizeof info.account - 1);
  std::strncpy(info.text1, text1, sizeof info.text1 - 1);
  std::strcpy(info.text2, "second");
  std::strcpy(info.text3, "third");
  info.flag1 = flag;
  info.flag2 = 0;
  info.flag3 = 7;
  return info;
}

// Members are initialized in declaration order, so lib exists before the PELLIQ_FN lookups that
// use it.
struct Users {
  Library lib;
  decltype(&Res_GetUserLoginInfoList) list = PELLIQ_FN(lib, Res_GetUserLoginInfoList);
  decltype(&Res_SetUserLoginInfo) set = PELLIQ_FN(lib, Res_SetUserLoginInfo);
  decltype(&Res_FindUserLoginInfo) find = PELLIQ_FN(lib, Res_FindUserLoginInfo);
  decltype(&Res_DeleteUserLoginInfo) del = PELLIQ_FN(lib, Res_DeleteUserLoginInfo);
  decltype(&Res_IsBeginer) isBeginer = PELLIQ_FN(lib, Res_IsBeginer);
};

// Takes info by value so calls can pass a temporary; the library gets a pointer to this copy.
int Save(Users& u, ResUserLoginInfo info) { return u.set(&info); }

TEST(PelliqUsersDb, LibraryReadsFileWrittenByTest) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  UsersDb db;
  // "guide" is already in alice's seen list, so isBeginer returns 0 for it further down.
  db.PutSlot(1, {1001, "alice", "a1", "a2", "a3", ",guide", 1, 0, 1}, 20240101);
  db.PutSlot(3, {3003, "bob", "b1", "", "b3", "", 0, 1, 0}, 20240202);
  // Entry 4's offset lies past the end of the file, so eve is neither listed nor found.
  db.PutEntry(4, "eve", 20240303, 999999);  // record outside the file
  // Entry 5 points at slot 1's valid record but names no account, and the two-login count shows it
  // is skipped.
  db.PutEntry(5, "", 20240303, UsersDb::SlotOffset(1));
  // Entry 0 copies slot 3, making bob the last login that "0", an empty name and null look up.
  db.CopyEntryToLast(3);
  WriteFile(UsersDbPath(), db.bytes());

  Users u;
  // A null buffer asks only for the count.
  EXPECT_EQ(u.list(nullptr, 0), 2);
  ResUserLoginInfo all[3];
  // The 0xEE fill shows which bytes the library leaves unwritten.
  std::memset(all, 0xEE, sizeof all);
  ASSERT_EQ(u.list(all, sizeof all), 2);
  EXPECT_EQ(all[0].userid, 1001);
  EXPECT_STREQ(all[0].account, "alice");
  EXPECT_STREQ(all[0].text3, "a3");
  EXPECT_EQ(all[0].flag3, 1);
  EXPECT_EQ(all[1].userid, 3003);
  EXPECT_STREQ(all[1].text2, "");
  EXPECT_EQ(all[1].flag2, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(all[0].reserved[i], 0xEE);  // never written
  EXPECT_EQ(static_cast<unsigned char>(all[2].account[0]), 0xEE);
  // A buffer one byte short of two records takes only one: 2*size - 1 bytes gives 1.
  EXPECT_EQ(u.list(all, sizeof(ResUserLoginInfo) * 2 - 1), 1);

  ResUserLoginInfo one;
  ASSERT_EQ(u.find("alice", &one), 1);
  EXPECT_STREQ(one.text1, "a1");
  for (const char* last : {"0", "", static_cast<const char*>(nullptr)}) {
    ASSERT_EQ(u.find(last, &one), 1);
    EXPECT_STREQ(one.account, "bob");
  }
  EXPECT_EQ(u.find("eve", &one), 0);
  EXPECT_EQ(u.find("carol", &one), 0);
  EXPECT_EQ(u.isBeginer("alice", "guide"), 0);
  EXPECT_EQ(db.bytes(), ReadFile(UsersDbPath()));  // reads change nothing
}

TEST(PelliqUsersDb, TestReadsFileWrittenByLibrary) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Users u;
  // A null record is refused.
  ASSERT_EQ(u.set(nullptr), 0);
  ASSERT_EQ(Save(u, MakeInfo(11, "A")) , 1);
  ASSERT_EQ(Save(u, MakeInfo(22, "B", "bee", 0)), 1);
  UsersDb db(ReadFile(UsersDbPath()));
  // Index, then the zeroed slot-0 area, then slots 1 and 2: 8488 + 3*400 = 9688 bytes.
  ASSERT_EQ(db.bytes().size(), 8488u + 400 * 3);
  EXPECT_EQ(db.EntryAccount(0), "B");
  EXPECT_EQ(db.EntryAccount(1), "A");
  EXPECT_EQ(db.EntryAccount(2), "B");
  // A went to the first free slot, 1 at 8888, and B to slot 2 at 9288; entry 0 mirrors B, the last
  // one saved.
  EXPECT_EQ(db.EntryOffset(1), 8888u);
  EXPECT_EQ(db.EntryOffset(2), 9288u);
  EXPECT_EQ(db.EntryOffset(0), 9288u);
  EXPECT_EQ(db.EntryDate(2), Today());
  Login b = db.SlotLogin(2);
  EXPECT_EQ(b.userid, 22);
  EXPECT_EQ(b.account, "B");
  EXPECT_EQ(b.text1, "bee");
  EXPECT_EQ(b.text2, "second");
  EXPECT_EQ(b.text3, "third");
  EXPECT_EQ(b.flag1, 0);
  EXPECT_EQ(b.flag3, 7);
  EXPECT_EQ(b.seen, "");
  // Trailing bytes of the plain record are zero.
  std::string plain = Des3Ecb(kUsersKey, db.bytes().substr(9288, 400), false);
  // Plain record bytes after the three flags at 304 to 306.
  EXPECT_EQ(plain.substr(307), std::string(93, '\0'));

  ResUserLoginInfo last;
  ASSERT_EQ(u.find("0", &last), 1);
  EXPECT_STREQ(last.account, "B");

  // A key seen by A survives a later save of A, which keeps its slot.
  EXPECT_EQ(u.isBeginer("A", "guide"), 1);
  // The first call recorded "guide", so this one finds it and returns 0.
  EXPECT_EQ(u.isBeginer("A", "guide"), 0);
  ASSERT_EQ(Save(u, MakeInfo(11, "A", "new")), 1);
  db = UsersDb(ReadFile(UsersDbPath()));
  // Saving A again makes it the last login in entry 0.
  EXPECT_EQ(db.EntryAccount(0), "A");
  // MakeInfo carries no seen list, yet the ",guide" recorded earlier is kept.
  EXPECT_EQ(db.SlotLogin(1).seen, ",guide");
  EXPECT_EQ(db.SlotLogin(1).text1, "new");
  EXPECT_EQ(u.list(nullptr, 0), 2);
  struct stat st {};
  ASSERT_EQ(stat(UsersDbPath().c_str(), &st), 0);
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PelliqUsersDb, SeenKeys) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  UsersDb db;
  // ",guide2" contains "guide", so A counts as having seen it.
  db.PutSlot(1, {1, "A", "", "", "", ",guide2", 0, 0, 0}, 20240101);
  db.PutSlot(2, {2, "B", "", "", "", std::string(75, 'k'), 0, 0, 0}, 20240101);
  db.CopyEntryToLast(1);
  WriteFile(UsersDbPath(), db.bytes());
  Users u;
  EXPECT_EQ(u.isBeginer("A", "guide"), 0);  // substring of a seen key
  EXPECT_EQ(u.isBeginer("B", "tips"), 1);   // 75 + 1 + 4 > 79: not recorded
  db = UsersDb(ReadFile(UsersDbPath()));
  EXPECT_EQ(db.SlotLogin(2).seen, std::string(75, 'k'));
  EXPECT_EQ(db.EntryAccount(0), "B");  // saved again all the same
  EXPECT_EQ(u.isBeginer("B", "tips"), 1);
  // "tip" is appended after a comma, giving ",guide2,tip", as the read-back below checks.
  EXPECT_EQ(u.isBeginer("A", "tip"), 1);
  EXPECT_EQ(u.isBeginer("A", "tip"), 0);
  EXPECT_EQ(UsersDb(ReadFile(UsersDbPath())).SlotLogin(1).seen, ",guide2,tip");
  // An account with no slot is reported as a beginner.
  EXPECT_EQ(u.isBeginer("nobody", "tip"), 1);
  EXPECT_EQ(u.isBeginer("A", ""), 1);
  EXPECT_EQ(u.isBeginer("A", nullptr), 1);
  EXPECT_EQ(u.isBeginer("", "tip2"), 1);  // the login saved last: A
  // "0" names the last login, A, which now has tip2 recorded by the call above.
  EXPECT_EQ(u.isBeginer("0", "tip2"), 0);
}

TEST(PelliqUsersDb, UserIdBoundsAndRefusals) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Users u;
  const int64_t max = 92233720368547758;
  // max is accepted and max + 1 refused, fixing the upper bound; -1 fixes the lower one.
  EXPECT_EQ(Save(u, MakeInfo(max, "max")), 1);
  EXPECT_EQ(Save(u, MakeInfo(max + 1, "over")), 0);
  EXPECT_EQ(Save(u, MakeInfo(-1, "neg")), 0);
  // An empty account is refused.
  EXPECT_EQ(Save(u, MakeInfo(5, "")), 0);
  ResUserLoginInfo got;
  ASSERT_EQ(u.find("max", &got), 1);
  EXPECT_EQ(got.userid, max);
  EXPECT_EQ(u.list(nullptr, 0), 1);
  // An account of 80 characters is kept as 79, both in the index and record.
  ResUserLoginInfo longer = MakeInfo(9, "");
  // All 80 bytes are 'x', with no terminator inside the field.
  std::memset(longer.account, 'x', sizeof longer.account);
  ASSERT_EQ(u.set(&longer), 1);
  UsersDb db(ReadFile(UsersDbPath()));
  // Slot 1 holds max, so the long account took slot 2.
  EXPECT_EQ(db.EntryAccount(2), std::string(79, 'x'));
  EXPECT_EQ(db.SlotLogin(2).account, std::string(79, 'x'));
}

TEST(PelliqUsersDb, FullFileReplacesOldestSlotOrRefuses) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  UsersDb db;
  // All 100 slots are filled; 37 and 60 share the earliest date.
  for (int n = 1; n <= 100; ++n)
    db.PutSlot(n, {n, "user" + std::to_string(n), "", "", "", "", 0, 0, 0},
               n == 37 || n == 60 ? 20200101 : 20210101 + n);
  WriteFile(UsersDbPath(), db.bytes());
  Users u;
  // A new account in a full file replaces slot 37.
  ASSERT_EQ(Save(u, MakeInfo(500, "newcomer")), 1);
  db = UsersDb(ReadFile(UsersDbPath()));
  EXPECT_EQ(db.EntryAccount(37), "newcomer");  // earliest date, first of equals
  EXPECT_EQ(db.EntryAccount(60), "user60");
  EXPECT_EQ(u.list(nullptr, 0), 100);

  UsersDb today;
  // Every slot dated today leaves no slot the save may replace.
  for (int n = 1; n <= 100; ++n)
    today.PutSlot(n, {n, "u" + std::to_string(n), "", "", "", "", 0, 0, 0}, Today());
  WriteFile(UsersDbPath(), today.bytes());
  // The refused save leaves the file byte for byte as written.
  EXPECT_EQ(Save(u, MakeInfo(501, "late")), 0);
  EXPECT_EQ(ReadFile(UsersDbPath()), today.bytes());
  EXPECT_EQ(Save(u, MakeInfo(55, "u55", "again")), 1);  // known account
}

TEST(PelliqUsersDb, DeleteClearsSlotAndLastLogin) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Users u;
  // Deleting when no file exists still reports success.
  EXPECT_EQ(u.del("A"), 1);  // no file
  ASSERT_EQ(Save(u, MakeInfo(1, "A")), 1);
  ASSERT_EQ(Save(u, MakeInfo(2, "B")), 1);
  EXPECT_EQ(u.del("A"), 1);
  UsersDb db(ReadFile(UsersDbPath()));
  // Slot 1's entry and its record at 8888 are zeroed.
  EXPECT_EQ(db.bytes().substr(88, 88), std::string(88, '\0'));
  EXPECT_EQ(db.bytes().substr(8888, 400), std::string(400, '\0'));
  // Entry 0 still mirrors B, because A was not the last login.
  EXPECT_EQ(db.EntryAccount(0), "B");
  EXPECT_EQ(u.del("B"), 1);
  db = UsersDb(ReadFile(UsersDbPath()));
  // Deleting the last login also zeroes entry 0, so "0" finds nothing below.
  EXPECT_EQ(db.bytes().substr(0, 88), std::string(88, '\0'));
  EXPECT_EQ(u.list(nullptr, 0), 0);
  ResUserLoginInfo got;
  EXPECT_EQ(u.find("0", &got), 0);
  ASSERT_EQ(Save(u, MakeInfo(3, "C")), 1);
  EXPECT_EQ(UsersDb(ReadFile(UsersDbPath())).EntryAccount(1), "C");  // first free slot
}

TEST(PelliqUsersDb, DamagedFiles) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Users u;
  ResUserLoginInfo got;
  // Truncated: counts as empty for reading and is not touched by reads.
  const std::string cut = UsersDb().bytes().substr(0, 100);
  WriteFile(UsersDbPath(), cut);
  EXPECT_EQ(u.list(nullptr, 0), 0);
  EXPECT_EQ(u.find("0", &got), 0);
  EXPECT_EQ(u.isBeginer("A", "k"), 1);
  // Deletion reports success, yet the check below shows the file untouched.
  EXPECT_EQ(u.del("A"), 1);
  EXPECT_EQ(ReadFile(UsersDbPath()), cut);
  // A record cut off by the end of the file is no valid slot.
  UsersDb db;
  db.PutSlot(1, {1, "A", "", "", "", "", 0, 0, 0}, 20240101);
  db.CopyEntryToLast(1);
  // The file ends 200 bytes into slot 1's 400-byte record.
  const std::string shortRecord = db.bytes().substr(0, 8888 + 200);
  WriteFile(UsersDbPath(), shortRecord);
  EXPECT_EQ(u.list(nullptr, 0), 0);
  EXPECT_EQ(u.find("A", &got), 0);
  EXPECT_EQ(u.find(nullptr, &got), 0);
  EXPECT_EQ(u.isBeginer("A", "k"), 1);
  EXPECT_EQ(ReadFile(UsersDbPath()), shortRecord);
  // Oversized beyond anything the library writes: refused, never rewritten.
  std::string huge = db.bytes();
  // 3 << 20 is 3145728 bytes.
  huge.resize(3 << 20, 'z');
  WriteFile(UsersDbPath(), huge);
  EXPECT_EQ(u.list(nullptr, 0), 0);
  EXPECT_EQ(Save(u, MakeInfo(1, "A")), 0);
  EXPECT_EQ(ReadFile(UsersDbPath()), huge);
  // A short file is rebuilt by a save, starting from slot 1.
  WriteFile(UsersDbPath(), cut);
  ASSERT_EQ(Save(u, MakeInfo(4, "D")), 1);
  UsersDb rebuilt(ReadFile(UsersDbPath()));
  // The rebuilt file is the index, the zeroed slot-0 area and slot 1: 8488 + 2*400 = 9288 bytes.
  EXPECT_EQ(rebuilt.bytes().size(), 9288u);
  EXPECT_EQ(rebuilt.SlotLogin(1).account, "D");
}

// A save that cannot be written whole (the file-size limit stands in for a
// full disk) fails and leaves the old file as it was.
TEST(PelliqRecordFiles, FailedWriteKeepsOldFiles) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Users u;
  auto write = PELLIQ_FN(u.lib, UserConfig_Write);
  auto read = PELLIQ_FN(u.lib, UserConfig_Read);
  ASSERT_EQ(Save(u, MakeInfo(1, "A")), 1);
  ASSERT_EQ(write(1, "k", "v"), 1);
  const std::string users = ReadFile(UsersDbPath());
  const std::string config = ReadFile(UserConfigPath());

  // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail with EFBIG instead of killing the test
  // process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 9000;  // below the 9688 bytes of a second slot
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_EQ(Save(u, MakeInfo(2, "B")), 0);
  small.rlim_cur = 300;  // below a second configuration record
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_EQ(write(1, "k2", "v2"), 0);
  // The old limit comes back before the files are read for comparison.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

  EXPECT_EQ(ReadFile(UsersDbPath()), users);
  EXPECT_EQ(ReadFile(UserConfigPath()), config);
  EXPECT_EQ(u.list(nullptr, 0), 1);
  char out[16];
  EXPECT_EQ(read(1, "k", out, sizeof out), 1);
  // No temporary file is left behind; the lock files stay.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(UserDataDir() + "allusers"))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"userconfig.db", "userconfig.db.lock", "users.db", "users.db.lock"}));
}

// Saves of two threads, or of two processes started at one moment, each
// reading, changing and replacing the same two files: every change stays.
TEST(PelliqRecordFiles, ConcurrentSavesLoseNothing) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Users u;
  auto write = PELLIQ_FN(u.lib, UserConfig_Write);
  auto read = PELLIQ_FN(u.lib, UserConfig_Read);
  // users.db holds 100 logins: 20 for each thread, 30 for each process.
  const std::map<int, int> saves = {{1000, 20}, {2000, 20}, {3000, 30}, {4000, 30}};
  // The number of saves that failed.
  auto worker = [&](int base) {
    // Each pass makes two calls, and each call that does not return 1 adds one.
    int failed = 0;
    for (int i = 0; i < saves.at(base); ++i) {
      ResUserLoginInfo info = MakeInfo(base + i, "acct" + std::to_string(base + i));
      failed += u.set(&info) == 1 ? 0 : 1;
      failed += write(base + i, "key", std::to_string(i).c_str()) == 1 ? 0 : 1;
    }
    return failed;
  };
  int failed_a = 0, failed_b = 0;
  // Both threads share u, and so one loaded library.
  std::thread a([&] { failed_a = worker(1000); });
  std::thread b([&] { failed_b = worker(2000); });
  a.join();
  b.join();
  EXPECT_EQ(failed_a + failed_b, 0);

  int start[2];
  // The pipe serves as a start gate for the two children.
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int base : {3000, 4000}) {
    // fork gives each child its own copy of the library, so the two saves race as separate
    // processes.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child closes its own write end; otherwise the pipe would never reach end of file and
      // the read below would not return.
      close(start[1]);
      char byte;
      (void)!::read(start[0], &byte, 1);  // returns when the parent closes its end
      // _exit skips atexit handlers and gtest teardown in the child; the exit status carries the
      // result.
      _exit(worker(base) == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  close(start[0]);
  // Closing the last write end releases both children together.
  close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // 20 + 20 + 30 + 30 = 100 logins fill every slot, so no save replaced another.
  EXPECT_EQ(u.list(nullptr, 0), 100);
  const std::string file = ReadFile(UserConfigPath());
  // 100 records: 4 + 224*100 = 22404 bytes.
  ASSERT_EQ(file.size(), 4u + 224 * 100);
  EXPECT_EQ(GetBe32(file, 0), 100u);
  char out[8];
  for (const auto& [base, count] : saves)
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(read(base + i, "key", out, sizeof out), 1) << base + i;
      EXPECT_EQ(std::string(out), std::to_string(i));
    }
}

struct Config {
  Library lib;
  decltype(&UserConfig_Write) write = PELLIQ_FN(lib, UserConfig_Write);
  decltype(&UserConfig_Read) read = PELLIQ_FN(lib, UserConfig_Read);
};

TEST(PelliqUserConfigDb, TestReadsFileWrittenByLibrary) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Config c;
  ASSERT_EQ(c.write(42, "theme", "dark"), 1);
  std::string file = ReadFile(UserConfigPath());
  // A 4-byte count plus one 224-byte record: 228 bytes.
  ASSERT_EQ(file.size(), 228u);
  EXPECT_EQ(GetBe32(file, 0), 1u);
  ASSERT_EQ(c.write(42, "lang", "en"), 1);
  file = ReadFile(UserConfigPath());
  ASSERT_EQ(file.size(), 452u);
  EXPECT_EQ(GetBe32(file, 0), 2u);
  // Rewriting an existing key changes its record in place, so after -7 is added there are three
  // records, not four.
  ASSERT_EQ(c.write(42, "theme", "light"), 1);
  ASSERT_EQ(c.write(-7, "theme", "neg"), 1);  // negative ids are stored
  file = ReadFile(UserConfigPath());
  ASSERT_EQ(file.size(), 4u + 224 * 3);
  // Records keep insertion order: theme for 42 stays first after its rewrite.
  ConfigEntry e0 = ParseUserConfigRecord(file, 0);
  EXPECT_EQ(e0.userid, 42);
  EXPECT_EQ(e0.key, "theme");
  EXPECT_EQ(e0.value, "light");
  EXPECT_EQ(ParseUserConfigRecord(file, 1).value, "en");
  ConfigEntry e2 = ParseUserConfigRecord(file, 2);
  EXPECT_EQ(e2.userid, -7);
  EXPECT_EQ(e2.value, "neg");
  EXPECT_EQ(file.substr(4, 8), std::string("\0\0\0\0\0\0\0\x2a", 8));  // plain big-endian id
}

TEST(PelliqUserConfigDb, LibraryReadsFileWrittenByTest) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  std::string file(4, '\0');
  PutBe32(file, 0, 3);
  file += UserConfigRecordBytes(5, "k", "for five");
  file += UserConfigRecordBytes(6, "k", "for six");
  // "K" is a separate key from "k", so lookup respects case.
  file += UserConfigRecordBytes(5, "K", "capital");
  WriteFile(UserConfigPath(), file);
  Config c;
  char out[32];
  ASSERT_EQ(c.read(5, "k", out, sizeof out), 1);
  EXPECT_STREQ(out, "for five");
  ASSERT_EQ(c.read(6, "k", out, sizeof out), 1);
  EXPECT_STREQ(out, "for six");
  ASSERT_EQ(c.read(5, "K", out, sizeof out), 1);
  EXPECT_STREQ(out, "capital");
  // A miss returns 0 and leaves out as an empty string.
  EXPECT_EQ(c.read(7, "k", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  char small[4];
  ASSERT_EQ(c.read(6, "k", small, sizeof small), 1);
  // A 4-byte buffer holds "for" plus its terminator.
  EXPECT_STREQ(small, "for");
  EXPECT_EQ(c.read(5, "k", nullptr, 4), 0);
  EXPECT_EQ(c.read(5, "k", out, 0), 0);
  EXPECT_EQ(c.read(5, "", out, sizeof out), 0);
  EXPECT_EQ(c.read(5, nullptr, out, sizeof out), 0);
  ASSERT_EQ(c.write(6, "k", "changed"), 1);
  std::string after = ReadFile(UserConfigPath());
  EXPECT_EQ(after.size(), file.size());
  EXPECT_EQ(ParseUserConfigRecord(after, 1).value, "changed");
  // Record 0 stays byte for byte as written; only record 1 was replaced.
  EXPECT_EQ(after.substr(4, 224), file.substr(4, 224));
}

TEST(PelliqUserConfigDb, LimitsAndDamage) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Config c;
  // Keys up to 47 bytes and values up to 167 are accepted, one short of the 48- and 168-byte
  // fields.
  EXPECT_EQ(c.write(1, std::string(47, 'k').c_str(), "v"), 1);
  EXPECT_EQ(c.write(1, std::string(48, 'k').c_str(), "v"), 0);
  EXPECT_EQ(c.write(1, "v167", std::string(167, 'v').c_str()), 1);
  EXPECT_EQ(c.write(1, "v168", std::string(168, 'v').c_str()), 0);
  // Id 0 is refused, though the earlier test stores -7.
  EXPECT_EQ(c.write(0, "k", "v"), 0);
  EXPECT_EQ(c.write(1, "", "v"), 0);
  EXPECT_EQ(c.write(1, nullptr, "v"), 0);
  EXPECT_EQ(c.write(1, "k", nullptr), 0);
  char out[200];
  ASSERT_EQ(c.read(1, std::string(47, 'k').c_str(), out, sizeof out), 1);
  ASSERT_EQ(c.read(1, "v167", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), std::string(167, 'v'));

  // Sizes 1 and 3 are shorter than the count, 100 ends inside the first record, and 229 is one
  // byte past a whole record.
  for (std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{100}, std::size_t{4 + 224 + 1}}) {
    std::string damaged(size, '\x01');
    WriteFile(UserConfigPath(), damaged);
    EXPECT_EQ(c.write(1, "k", "v"), 0) << size;
    EXPECT_EQ(c.read(1, "k", out, sizeof out), 0) << size;
    EXPECT_EQ(ReadFile(UserConfigPath()), damaged) << size;
  }
  // A count that claims more records than the file holds.
  std::string lying(4, '\0');
  // The count claims 0xFFFFFFFF records while one follows.
  PutBe32(lying, 0, 0xFFFFFFFFu);
  lying += UserConfigRecordBytes(1, "k", "v");
  WriteFile(UserConfigPath(), lying);
  EXPECT_EQ(c.read(1, "k", out, sizeof out), 0);
  EXPECT_EQ(c.write(1, "k", "v"), 0);
  EXPECT_EQ(ReadFile(UserConfigPath()), lying);
}

// A pelliq.xml that is no regular file (a FIFO would hold the library for
// ever) or is far too large is not read: the built-in keys stay, and the
// standard error says why.
void BuiltInKeysStayWhenPelliqXmlIsRefused(const char* why) {
  // Collects standard error so the reason can be checked at the end.
  StderrCapture errors;
  Users u;
  int saved = 0;
  if (std::string(why) == "not a regular file") {
    test_support::Fifo fifo(ProgramDir() + "config/pelliq.xml");
    ASSERT_TRUE(fifo.ok());
    EXPECT_TRUE(test_support::EndsWithin([&] { saved = Save(u, MakeInfo(77, "fifo")); }, {&fifo}));
  } else {
    saved = Save(u, MakeInfo(77, "fifo"));
  }
  ASSERT_EQ(saved, 1);
  // SlotLogin decrypts with the built-in key, so the record was written with it and not with a key
  // from the refused file.
  EXPECT_EQ(UsersDb(ReadFile(UsersDbPath())).SlotLogin(1).account, "fifo");
  EXPECT_NE(errors.Text().find(std::string("pelliq: config/pelliq.xml ") + why), std::string::npos)
      << errors.Text();
}

TEST(PelliqRecordFiles, BuiltInKeysStayWhenPelliqXmlIsAFifo) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  BuiltInKeysStayWhenPelliqXmlIsRefused("not a regular file");
}

TEST(PelliqRecordFiles, BuiltInKeysStayWhenPelliqXmlIsTooLarge) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{
      {"pelliq.xml", "<pelliq><recordfiles users_key=\"0123456789abcdefFEDCBA98\"/>" +
                         std::string(1 << 20, ' ') + "</pelliq>"}});
  BuiltInKeysStayWhenPelliqXmlIsRefused("larger than 1048576 bytes");
}

// The cipher keys are settings; the built-in ones are the defaults.
TEST(PelliqRecordFiles, KeysFromSettings) {
  const std::string usersKey = "0123456789abcdefFEDCBA98";
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{
      {"pelliq.xml", "<pelliq><recordfiles users_key=\"" + usersKey +
                         "\" userconfig_key=\"too short\"/></pelliq>"}});
  Users u;
  ASSERT_EQ(Save(u, MakeInfo(77, "keyed")), 1);
  UsersDb db(ReadFile(UsersDbPath()));
  // The record decrypts only with the key from the settings.
  EXPECT_EQ(db.SlotLogin(1, usersKey).account, "keyed");
  auto write = PELLIQ_FN(u.lib, UserConfig_Write);
  // The userconfig_key "too short" is not a 24-byte key.
  ASSERT_EQ(write(77, "k", "v"), 1);
  // The invalid setting leaves the built-in key in use.
  EXPECT_EQ(ParseUserConfigRecord(ReadFile(UserConfigPath()), 0).value, "v");
}

}  // namespace
