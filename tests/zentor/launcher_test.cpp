// The launcher as a whole: zentor_app and libnovaq.so copied into a fresh
// program folder with its config files, a local HTTP server answering the
// update URL, a ready version written into update.db, and stand-ins for
// "Update" and "tovira" that record their argument vector.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fifo_reader.h"
#include "http_fault_server.h"
#include "nginx_server.h"
#include "support/secret_forms.h"
#include "temp_dir.h"
#include "test_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Writes its argument vector ($0 first), one per line, then renames the
// record into place so that a reader never sees half of it.
constexpr char kStandIn[] =
    "#!/bin/sh\n"
    "out=\"$0.args\"\n"
    ": > \"$out.part\"\n"
    "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.part\"; done\n"
    "mv \"$out.part\" \"$out\"\n";

// appconfig.xml: pointing at the test server, at a closed port, missing,
// not XML, or missing the root element, the hosts element, the update element or its url.
enum class Config { kServer, kServerDown, kMissing, kNotXml, kNoRoot, kNoHosts, kNoUpdate, kNoUrl };

// The install journal ".copy-journal" an interrupted install left in the
// program folder: none; one naming a file outside through ".." or through a
// link in the folder; garbage; a FIFO; one whose rename target is a folder.
enum class Journal { kNone, kThroughParent, kThroughLink, kGarbage, kFifo, kTargetIsAFolder };

struct Case {
  const char* name;
  const char* local;       // [version] version of ver.ini; null: no ver.ini
  Config config;
  const char* offer;       // reply to the update URL ("{base}": the server, "{md5}": kDigest); null: 404
  const char* ready;       // ready version in update.db; null: no database
  bool updater;            // the "Update" stand-in is present
  const char* started;     // "Update" or "tovira"
  std::vector<std::string> args;  // expected arguments after the program path
  std::vector<std::string> log;   // texts the log must hold
  Journal journal = Journal::kNone;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The offered installer's digest.
constexpr char kDigest[] = "0123456789abcdef0123456789abcdef";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

using zv_test::ReadFile;

void WriteFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  ASSERT_TRUE(out.good()) << path;
}

// The journal's text form, written here by hand: a header line, a record
// per folder and per temporary file and target ("<tag> <length>\n<bytes>\n"),
// an end line.
std::string JournalText(const std::vector<std::string>& folders,
                        const std::vector<std::pair<std::string, std::string>>& renames) {
  std::string text = "zv-copy-journal 1\n";
  auto record = [&](const char* tag, const std::string& value) {
    text += std::string(tag) + " " + std::to_string(value.size()) + "\n" + value + "\n";
  };
  for (const std::string& folder : folders) record("folder", folder);
  for (const auto& [temporary, target] : renames) {
    record("temp", temporary);
    record("target", target);
  }
  return text + "end\n";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// update.db as novaq lays it out, written with SQLite itself.
void WriteReadyVersion(const fs::path& db_path, const std::string& version) {
  fs::create_directories(db_path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  const char* schema =
      "CREATE TABLE tbl_update_version (_ID INTEGER PRIMARY KEY, fld_ver TEXT NOT NULL, "
      "fld_filennum INTEGER NOT NULL, fld_time INTEGER NOT NULL);"
      "CREATE TABLE tbl_update_files (_ID INTEGER PRIMARY KEY, fld_ver TEXT NOT NULL, "
      "fld_updatever TEXT NOT NULL, fld_src TEXT NOT NULL, fld_dest TEXT NOT NULL, fld_md5 TEXT NOT NULL, "
      "fld_size INTEGER NOT NULL, fld_need_regist INTEGER NOT NULL);";
  EXPECT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "INSERT INTO tbl_update_version VALUES (1, ?1, 1, 0)", -1, &st, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(st, 1, version.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  EXPECT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO tbl_update_files VALUES (1, ?1, ?1, 'http://127.0.0.1:1/a.so', "
                               "'a.so', '0123456789abcdef0123456789abcdef', 4, 0)",
                               -1, &st, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(st, 1, version.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

class Launcher : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = fs::canonical(temp_.path());
    prog_ = root_ / "prog";
    home_ = root_ / "home";
    fs::create_directories(prog_ / "config");
    fs::create_directories(home_ / "Documents");
    for (const char* file : {ZENTOR_APP_FILE, NOVAQ_LIBRARY_FILE})
      fs::copy_file(file, prog_ / fs::path(file).filename());
  }

  void AddStandIn(const char* name) {
    WriteFile(prog_ / name, kStandIn);
    fs::permissions(prog_ / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // Runs the launcher with a private HOME and the root as its working
  // folder; returns its exit status (-1 when it did not exit normally).
  int RunLauncher(const std::vector<std::string>& extra_args, const std::string& console = "/dev/null") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      if (key == "HOME" || key.rfind("XDG_", 0) == 0 || key.rfind("LOGFILE_", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back("HOME=" + home_.string());
    env.push_back("XDG_CONFIG_HOME=" + (home_ / ".config").string());
    const std::string program = (prog_ / "zentor_app").string();
    std::vector<std::string> args{program};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // The record of whichever stand-in was started; the launcher does not wait
  // for it, so its record may come a little after the launcher ended.
  std::string WaitForStart(std::vector<std::string>* record) {
    for (int i = 0; i < 3000; ++i) {
      for (const char* name : {"Update", "tovira"}) {
        const fs::path rec = prog_ / (std::string(name) + ".args");
        if (fs::exists(rec)) {
          *record = Lines(ReadFile(rec));
          return name;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  std::string LogText() {
    std::string text;
    const fs::path folder = home_ / "Documents" / "ToviraFiles" / "logfile";
    if (!fs::is_directory(folder)) return text;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("zentor_app", 0) == 0 && name.size() == 22 && name.ends_with(".txt"))
        text += ReadFile(entry.path());
    }
    return text;
  }

  test_support::TempDir temp_{"zentor-test"};
  fs::path root_, prog_, home_;
};

TEST_P(Launcher, StartsTheUpdaterOrTheClient) {
  const Case& c = GetParam();
  zv_test::HttpFaultServer server;
  ASSERT_TRUE(server.Start());
  const std::string base = server.Url("");
  if (c.offer != nullptr) {
    server.AddRoute(
        zv_test::HttpRoute::Body("/setup/version", Replace(Replace(c.offer, "{base}", base), "{md5}", kDigest) + "\n"));
  }
  std::string update_url = server.Url("/setup/version");
  if (c.config == Config::kServerDown)
    update_url = "http://127.0.0.1:" + std::to_string(zv_test::PickFreeLoopbackPort()) + "/setup/version";

  if (c.local != nullptr)
    WriteFile(prog_ / "config" / "ver.ini", std::string("[version]\r\nversion=") + c.local + "\r\n");
  std::string hosts = "<hosts>\n    <login url=\"http://127.0.0.1:1/login\"/>\n    <update url=\"" + update_url +
                      "\"/>\n  </hosts>";
  if (c.config == Config::kNoHosts) hosts = "<servers/>";
  if (c.config == Config::kNoUpdate) hosts = "<hosts><login url=\"" + update_url + "\"/></hosts>";
  if (c.config == Config::kNoUrl) hosts = "<hosts><update/></hosts>";
  if (c.config == Config::kNotXml) {
    WriteFile(prog_ / "config" / "appconfig.xml", "<config><hosts><update url=\"" + update_url + "\">");
  } else if (c.config == Config::kNoRoot) {
    WriteFile(prog_ / "config" / "appconfig.xml", "<?xml version=\"1.0\"?>\n<!-- hosts follow -->\n");
  } else if (c.config != Config::kMissing) {
    WriteFile(prog_ / "config" / "appconfig.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n  " + hosts + "\n</config>\n");
  }
  if (c.ready != nullptr)
    WriteReadyVersion(home_ / "Documents" / "ZarvikFiles" / "update" / "update.db", c.ready);
  if (c.updater) AddStandIn("Update");
  AddStandIn("tovira");

  // A victim outside the program folder, with a temporary file of the
  // layer's form beside it.
  const fs::path outside = root_ / "outside";
  WriteFile(outside / "victim", "victim");
  WriteFile(outside / ".victim.copy-AbC123", "planted");
  const fs::path journal = prog_ / ".copy-journal";
  std::optional<test_support::Fifo> fifo;
  switch (c.journal) {
    case Journal::kNone:
      break;
    case Journal::kThroughParent: {
      const std::string folder = prog_.string() + "/../outside";
      WriteFile(journal, JournalText({folder}, {{folder + "/.victim.copy-AbC123", folder + "/victim"}}));
      break;
    }
    case Journal::kThroughLink: {
      fs::create_directory_symlink(outside, prog_ / "lib");
      const std::string folder = (prog_ / "lib").string();
      WriteFile(journal, JournalText({folder}, {{folder + "/.victim.copy-AbC123", folder + "/victim"}}));
      break;
    }
    case Journal::kGarbage:
      WriteFile(journal, "zv-copy-journal 1\nfolder 99\n");
      break;
    case Journal::kFifo:
      fifo.emplace(journal.string());
      ASSERT_TRUE(fifo->ok());
      break;
    case Journal::kTargetIsAFolder:
      fs::create_directories(prog_ / "plugins");
      WriteFile(prog_ / ".plugins.copy-AbC123", "new");
      WriteFile(journal, JournalText({prog_.string()}, {{(prog_ / ".plugins.copy-AbC123").string(),
                                                         (prog_ / "plugins").string()}}));
      break;
  }

  // Arguments are logged and change nothing. A FIFO in the journal's place
  // never holds the launcher.
  int status = -1;
  auto run = [&] { status = RunLauncher({"--stray", "update_big_version"}); };
  if (fifo) {
    EXPECT_TRUE(test_support::EndsWithin(run, {&*fifo}));
  } else {
    run();
  }
  ASSERT_EQ(status, 0);

  std::vector<std::string> record;
  const std::string started = WaitForStart(&record);
  // Nothing outside the folder was touched.
  EXPECT_EQ(ReadFile(outside / "victim"), "victim");
  EXPECT_EQ(ReadFile(outside / ".victim.copy-AbC123"), "planted");
  ASSERT_EQ(started, c.started);
  std::vector<std::string> expected{(prog_ / c.started).string()};
  for (const std::string& a : c.args) expected.push_back(Replace(Replace(a, "{base}", base), "{md5}", kDigest));
  EXPECT_EQ(record, expected);

  const std::string log = LogText();
  EXPECT_NE(log.find("argc_1=--stray"), std::string::npos) << log;
  EXPECT_NE(log.find("argc_2=update_big_version"), std::string::npos) << log;
  for (const std::string& text : c.log)
    EXPECT_NE(log.find(Replace(text, "{base}", base)), std::string::npos) << text << "\n" << log;
  // Exactly one program was started: the client only when no updater did.
  const bool updater_ran =
      (log.find("exist ") != std::string::npos || log.find("install incomplete") != std::string::npos) &&
      log.find("start_update_process failed") == std::string::npos;
  EXPECT_EQ(log.find("exedir=") != std::string::npos, !updater_ran) << log;
  EXPECT_EQ(started == "Update", updater_ran);
  // No text of the offer was ever run by a shell.
  EXPECT_FALSE(fs::exists(root_ / "PWNED"));
  EXPECT_FALSE(fs::exists(prog_ / "PWNED"));
  // Without an update URL from the file, nothing is asked.
  if (c.config != Config::kServer) {
    EXPECT_TRUE(server.Requests("/setup/version").empty());
  }
}

const Case kCases[] = {
    // The offer's digest goes to the updater, which holds the installer to it.
    {"BigUpdateByMinor", "2.3.4", Config::kServer,
     "2.4.0|1048576|0123456789abcdef0123456789abcdef|{base}/tovira_setup.exe", nullptr, true, "Update",
     {"update_big_version", "{base}/tovira_setup.exe", "1048576", "0123456789abcdef0123456789abcdef"},
     {"GetNewVersionAndDownloadUrl=2.4.0|1048576|", "exist big udpate."}},
    {"BigUpdateWithSha256", "2.3.4", Config::kServer,
     "2.4.0|7|bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
     "|{base}/tovira_setup.exe",
     nullptr, true, "Update",
     {"update_big_version", "{base}/tovira_setup.exe", "7", std::string(64, 'b')}, {"exist big udpate."}},
    // Numbers, not texts: 2.10 is newer than 2.9.
    {"BigUpdateComparedAsNumbers", "2.9.5", Config::kServer, "2.10.0|100|{md5}|{base}/s.exe", nullptr, true, "Update",
     {"update_big_version", "{base}/s.exe", "100", "{md5}"}, {"exist big udpate."}},
    // A newer major wins over a ready patch, which is then not asked for.
    {"BigUpdateBeforeReadyPatch", "2.3.4", Config::kServer, "3.0.0|5|{md5}|https://example.invalid/s.exe",
     "2.3.9", true, "Update", {"update_big_version", "https://example.invalid/s.exe", "5", "{md5}"},
     {"exist big udpate."}},
    // The updater runs no installer without a digest: such an offer is
    // refused here, and the client starts (or a ready patch installs).
    {"BigUpdateWithoutDigest", "2.3.4", Config::kServer, "2.4.0|1048576||{base}/tovira_setup.exe", nullptr, true,
     "tovira", {}, {"offer refused (no digest): 2.4.0|1048576||", "no big update.", "no small update."}},
    {"BigUpdateWithoutDigestThenReadyPatch", "2.3.4", Config::kServer, "3.0.0|5||{base}/s.exe", "2.3.9", true,
     "Update", {"update_little_version", "2.3.9"}, {"offer refused (no digest)", "exist small update."}},
    // A patch-only offer is no big update; the ready patch is a small one.
    {"SmallUpdateAfterPatchOffer", "2.3.4", Config::kServer, "2.3.9|100||{base}/s.exe", "2.3.9", true, "Update",
     {"update_little_version", "2.3.9"},
     {"no big update.", "UpdateGetNewReadyVersion=2.3.9", "exist small update."}},
    {"SmallUpdateWithoutConfig", "2.3.9", Config::kMissing, nullptr, "2.3.10", true, "Update",
     {"update_little_version", "2.3.10"},
     {"LoadFile_appconfig.xml_error", "load config fail.", "exist small update."}},
    {"SmallUpdateWithoutVerIni", nullptr, Config::kServer, nullptr, "0.0.1", true, "Update",
     {"update_little_version", "0.0.1"}, {"GetNewVersionAndDownloadUrl=(null)", "exist small update."}},
    {"ReadyVersionOfAnotherMinor", "2.3.4", Config::kServer, nullptr, "2.4.1", true, "tovira", {},
     {"no big update.", "UpdateGetNewReadyVersion=2.4.1", "no small update."}},
    {"NoUpdate", "2.4.0", Config::kServer, "2.4.0|100||{base}/s.exe", "2.4.0", true, "tovira", {},
     {"no big update.", "no small update."}},
    {"ServerDown", "2.3.4", Config::kServerDown, nullptr, nullptr, true, "tovira", {},
     {"GetNewVersionAndDownloadUrl=(null)", "UpdateGetNewReadyVersion=(null)", "no small update."}},
    {"MalformedOfferEmptySize", "2.3.4", Config::kServer, "2.4.0||0123456789abcdef0123456789abcdef|{base}/s.exe",
     nullptr, true, "tovira", {}, {"no big update."}},
    {"MalformedOfferNotALine", "2.3.4", Config::kServer, "<html>offer</html>", nullptr, true, "tovira", {},
     {"no big update."}},
    {"UnsafeUrlFileScheme", "2.3.4", Config::kServer, "2.4.0|100||file:///etc/passwd", nullptr, true, "tovira",
     {}, {"no big update."}},
    {"UnsafeUrlNoHttp", "2.3.4", Config::kServer, "2.4.0|100||--output=/tmp/x", nullptr, true, "tovira", {},
     {"no big update."}},
    // Shell syntax in an offered URL reaches the updater as one plain argument.
    {"ShellTextStaysOneArgument", "2.3.4", Config::kServer, "2.4.0|100|{md5}|{base}/a;touch${IFS}PWNED&b=$(touch${IFS}PWNED)`touch${IFS}PWNED`",
     nullptr, true, "Update",
     {"update_big_version", "{base}/a;touch${IFS}PWNED&b=$(touch${IFS}PWNED)`touch${IFS}PWNED`", "100", "{md5}"},
     {"exist big udpate."}},
    {"ConfigNotXml", "2.3.4", Config::kNotXml, "3.0.0|5||{base}/s.exe", nullptr, true, "tovira", {},
     {"LoadFile_appconfig.xml_error", "load config fail.", "no small update."}},
    {"ConfigWithoutRoot", "2.3.4", Config::kNoRoot, "3.0.0|5||{base}/s.exe", nullptr, true, "tovira", {},
     {"root_error", "load config fail.", "no small update."}},
    {"ConfigWithoutHosts", "2.3.4", Config::kNoHosts, "3.0.0|5||{base}/s.exe", nullptr, true, "tovira", {},
     {"hosts_error", "load config fail.", "no small update."}},
    {"ConfigWithoutUpdate", "2.3.4", Config::kNoUpdate, "3.0.0|5||{base}/s.exe", nullptr, true, "tovira", {},
     {"no_update", "load config fail.", "no small update."}},
    {"UpdateWithoutUrl", "2.3.4", Config::kNoUrl, "3.0.0|5||{base}/s.exe", nullptr, true, "tovira", {},
     {"no_update_url", "load config fail.", "no small update."}},
    // Missing fields read 0, non-numeric fields too.
    {"ShortLocalVersion", "2.3", Config::kMissing, nullptr, "2.3.1", true, "Update",
     {"update_little_version", "2.3.1"}, {"exist small update."}},
    {"NonNumericLocalVersion", "x.y.z", Config::kServer, "0.1.0|7|{md5}|{base}/s.exe", nullptr, true, "Update",
     {"update_big_version", "{base}/s.exe", "7", "{md5}"}, {"exist big udpate."}},
    // An updater that cannot be started does not leave the user without the client.
    {"UpdaterMissing", "2.3.4", Config::kServer, "2.4.0|100|{md5}|{base}/s.exe", nullptr, false, "tovira", {},
     {"exist big udpate.", "start_update_process failed.returnvalue:", "exedir="}},
    // A journal that cannot be completed leaves a set that may be mixed: the
    // client does not start from it. The updater's small update of the
    // installed version repairs it or tells the user; nothing outside the
    // folder is touched.
    {"JournalThroughParent", "2.3.4", Config::kServer, nullptr, nullptr, true, "Update",
     {"update_little_version", "2.3.4"}, {"install incomplete: unreadable journal", "no small update."},
     Journal::kThroughParent},
    {"JournalThroughLink", "2.3.4", Config::kServer, nullptr, nullptr, true, "Update",
     {"update_little_version", "2.3.4"}, {"install incomplete: journal leads out of the installation folder"},
     Journal::kThroughLink},
    {"JournalUnreadable", "2.3.4", Config::kServer, nullptr, nullptr, true, "Update",
     {"update_little_version", "2.3.4"}, {"install incomplete: unreadable journal"}, Journal::kGarbage},
    {"JournalIsAFifo", nullptr, Config::kServer, nullptr, nullptr, true, "Update", {"update_little_version", "0"},
     {"install incomplete: unreadable journal"}, Journal::kFifo},
    {"JournalTargetIsAFolder", "2.3.4", Config::kServer, nullptr, nullptr, true, "Update",
     {"update_little_version", "2.3.4"}, {"install incomplete: cannot replace"}, Journal::kTargetIsAFolder},
    // A ready patch is the update that repairs it.
    {"JournalUnreadableWithReadyPatch", "2.3.4", Config::kServer, nullptr, "2.3.9", true, "Update",
     {"update_little_version", "2.3.9"}, {"install incomplete: unreadable journal", "exist small update."},
     Journal::kGarbage},
};

// Each secret form as an argument, an update URL and an offered installer
// URL that carry secrets: no file under the private HOME and no console
// line of the launcher or its library shows one.
TEST_F(Launcher, SecretsReachNeitherLogNorConsole) {
  zv_test::HttpFaultServer server;
  ASSERT_TRUE(server.Start());
  const std::string update_url = zv_test::UrlWithSecrets(server.Url("/setup/version"));
  auto route = zv_test::HttpRoute::Body(
      update_url.substr(update_url.find("/setup/version")),
      std::string("2.4.0|100|") + kDigest + "|" + zv_test::UrlWithSecrets(server.Url("/s.exe")) + "\n");
  server.AddRoute(route);
  WriteFile(prog_ / "config" / "ver.ini", "[version]\r\nversion=2.3.4\r\n");
  WriteFile(prog_ / "config" / "appconfig.xml",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><hosts><update url=\"" +
                Replace(update_url, "&", "&amp;") + "\"/></hosts></config>\n");
  AddStandIn("Update");
  AddStandIn("tovira");

  // Secrets given as the argument after their option have no name of their
  // own; others stand after their name and a blank in one argument, or after
  // a short form of a secret word. A value seen once is masked wherever it
  // stands, also in an argument before the one that names it.
  std::vector<std::string> args = zv_test::SecretForms();
  for (const char* a : {"--token", "ZVSECRET21", "-password", "ZVSECRET22", "--sms-code", "ZVSECRET23",
                        "token ZVSECRET24", "again:ZVSECRET25", "--pw", "ZVSECRET25", "-p", "ZVSECRET26",
                        "-p=ZVSECRET27", "--pw ZVSECRET28", "-k  ZVSECRET29"})
    args.push_back(a);
  const fs::path console = root_ / "console.txt";
  ASSERT_EQ(RunLauncher(args, console.string()), 0);
  std::vector<std::string> record;
  ASSERT_EQ(WaitForStart(&record), "Update");
  ASSERT_FALSE(server.Requests(route.path).empty());

  std::string written = ReadFile(console);
  for (const auto& entry : fs::recursive_directory_iterator(home_))
    if (entry.is_regular_file() && entry.path().extension() != ".db") written += ReadFile(entry.path());
  EXPECT_EQ(written.find(zv_test::kSecretMarker), std::string::npos) << written;
  const std::string log = LogText();
  EXPECT_NE(log.find("argc_1=sessionkey=****(10)"), std::string::npos) << log;
  EXPECT_NE(log.find("Authorization: ****(17) - "), std::string::npos) << log;
  EXPECT_NE(log.find("&token=****(10) - "), std::string::npos) << log;
  EXPECT_NE(log.find("=--token - "), std::string::npos) << log;
  EXPECT_NE(log.find("=****(10) - "), std::string::npos) << log;
  for (const char* line : {"=token ****(10) - ", "=again:****(10) - ", "=--pw - ", "=-p=****(10) - ",
                           "=--pw ****(10) - ", "=-k  ****(10) - "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// Settings that are no regular file (a FIFO would hold the launcher for
// ever) or are far too large are not read: the launcher says why and goes on
// with its defaults (version 0, no update URL).
TEST_F(Launcher, SettingsThatAreNoFilesOrTooLargeAreNotRead) {
  zv_test::HttpFaultServer server;
  server.AddRoute(zv_test::HttpRoute::Body("/setup/version", "3.0.0|5||http://127.0.0.1:1/s.exe\n"));
  ASSERT_TRUE(server.Start());
  AddStandIn("Update");
  AddStandIn("tovira");
  WriteReadyVersion(home_ / "Documents" / "ZarvikFiles" / "update" / "update.db", "0.0.1");
  {
    test_support::Fifo ver((prog_ / "config" / "ver.ini").string());
    test_support::Fifo appconfig((prog_ / "config" / "appconfig.xml").string());
    ASSERT_TRUE(ver.ok() && appconfig.ok());
    int status = -1;
    EXPECT_TRUE(test_support::EndsWithin([&] { status = RunLauncher({}); }, {&ver, &appconfig}));
    EXPECT_EQ(status, 0);
  }
  std::vector<std::string> record;
  ASSERT_EQ(WaitForStart(&record), "Update");
  EXPECT_EQ(record, (std::vector<std::string>{(prog_ / "Update").string(), "update_little_version", "0.0.1"}));
  fs::remove(prog_ / "Update.args");
  std::string log = LogText();
  for (const char* line : {"ver.ini not a regular file, the version reads 0 - ", "appconfig.xml not a regular file - ",
                           "LoadFile_appconfig.xml_error - "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // A huge URL: refused before it is parsed or asked for.
  WriteFile(prog_ / "config" / "ver.ini", "[version]\r\nversion=0.0.1\r\n");
  WriteFile(prog_ / "config" / "appconfig.xml", "<config><hosts><update url=\"" + server.Url("/setup/version") +
                                                    "?" + std::string(2 << 20, 'u') + "\"/></hosts></config>\n");
  ASSERT_EQ(RunLauncher({}), 0);
  ASSERT_EQ(WaitForStart(&record), "tovira");
  log = LogText();
  EXPECT_NE(log.find("appconfig.xml larger than 1048576 bytes - "), std::string::npos) << log.substr(log.size() / 2);
  EXPECT_TRUE(server.Requests("/setup/version").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Launcher, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
