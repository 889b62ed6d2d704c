// The connection manager's rules that need no peer: the log setting text,
// the timings hook, the web-configuration check, the result tables, the
// host's upload file lists and an identify answer without a session.
#include <gtest/gtest.h>

#include <string>

#include "wirra/conn/log_spec.h"
#include "wirra/conn/timings.h"
#include "wirra/conn/upload_files.h"
#include "wirra/conn/wirra_manager.h"
#include "wirra_host.h"

namespace wirra {
namespace {

// A '*' splits the folder from the daily base name, and a '?' starts the kit folder, which ends at
// the next '?'. A spec with no '*' is a fixed path. A null spec, or one with nothing before the
// '?', has no own log. A lone "*" uses the name "wirra", and a missing '/' before the '*' is added
// to the folder.
TEST(LogSpecTest, SplitsOwnLogAndKitFolder) {
  struct Row {
    const char* spec;
    LogSpec::Kind kind;
    const char* folder;
    const char* name;
    const char* fixed;
    const char* kit;
  } rows[] = {
      {nullptr, LogSpec::kNone, "", "", "", ""},
      {"?", LogSpec::kNone, "", "", "", ""},
      {"/logs/*client", LogSpec::kDaily, "/logs/", "client", "", ""},
      {"/logs*client", LogSpec::kDaily, "/logs/", "client", "", ""},
      {"*", LogSpec::kDaily, "", "wirra", "", ""},
      {"*name*rest", LogSpec::kDaily, "", "name", "", ""},
      {"/logs/x.txt", LogSpec::kFixed, "", "", "/logs/x.txt", ""},
      {"?/kit", LogSpec::kNone, "", "", "", "/kit"},
      {"/a/*b?/kit?more", LogSpec::kDaily, "/a/", "b", "", "/kit"},
      // The host names its own folders: each part is used as given.
      {"/app/bin/../logs/*x?/app/bin/../kit", LogSpec::kDaily, "/app/bin/../logs/", "x", "",
       "/app/bin/../kit"},
      {"/logs/*../x", LogSpec::kDaily, "/logs/", "../x", "", ""},
      {"/logs/*a/b", LogSpec::kDaily, "/logs/", "a/b", "", ""},
      {"../x.txt", LogSpec::kFixed, "", "", "../x.txt", ""},
      {"/logs/..x/*y", LogSpec::kDaily, "/logs/..x/", "y", "", ""},
  };
  for (const Row& row : rows) {
    const LogSpec spec = ParseLogSpec(row.spec);
    // A null spec is shown as "(null)" in failure messages.
    const std::string name = row.spec != nullptr ? row.spec : "(null)";
    EXPECT_EQ(spec.kind, row.kind) << name;
    EXPECT_EQ(spec.folder, row.folder) << name;
    EXPECT_EQ(spec.base_name, row.name) << name;
    EXPECT_EQ(spec.fixed_path, row.fixed) << name;
    EXPECT_EQ(spec.kit_folder, row.kit) << name;
  }
  // Folder and name are cut to 319 bytes each.
  const std::string long_folder(400, 'f'), long_name(400, 'n');
  // Each 400-byte part keeps 319 bytes, and the folder still gets its '/'.
  const LogSpec cut = ParseLogSpec((long_folder + "*" + long_name).c_str());
  EXPECT_EQ(cut.folder, std::string(319, 'f') + "/");
  EXPECT_EQ(cut.base_name, std::string(319, 'n'));
}

TEST(TimingsTest, NamesReplaceTheDefaults) {
  // Empty text gives every default.
  const LibraryTimings defaults = ParseTimings("");
  EXPECT_EQ(defaults.kit.noop_interval_ms, 270000);
  EXPECT_EQ(defaults.kit.noop_timeout_ms, 5000);
  EXPECT_EQ(defaults.kit.noop_late_timeout_ms, 2000);
  EXPECT_EQ(defaults.kit.connect_timeout_ms, 10000);
  EXPECT_EQ(defaults.kit.connect_interval_ms, 4000);
  EXPECT_EQ(defaults.kit.connect_max_parallel, 3);
  EXPECT_EQ(defaults.login_wait.step_ms, 500);
  EXPECT_EQ(defaults.login_wait.total_ms, 3000);

  // Known names replace their defaults. Unknown names are ignored, and values that are not numbers
  // or not positive keep the default.
  const LibraryTimings t =
      ParseTimings("noop_interval=150,noop_timeout=40,unknown=3,login_wait_step=x,task_timeout=-1,"
                   "login_wait_total=90");
  EXPECT_EQ(t.kit.noop_interval_ms, 150);
  EXPECT_EQ(t.kit.noop_timeout_ms, 40);
  EXPECT_EQ(t.login_wait.step_ms, 500);       // not a number
  EXPECT_EQ(t.kit.task_timeout_ms, 60000);    // not positive
  EXPECT_EQ(t.login_wait.total_ms, 90);
}

// Text is valid only with both a section line and a key=value line. '#' starts a comment and CRLF
// endings are read. Text holding HTML markup is refused, and a single line such as "[a=b]" counts
// as both.
TEST(WebConfigCheckTest, TakesSectionAndPairAndRefusesPages) {
  struct Row {
    const char* text;
    bool valid;
  } rows[] = {
      {"[login_server]\nip=1.2.3.4\n", true},
      {"[a=b]", true},  // one line is both
      {"  # only a comment\n[s]\n k = v # trailing\n", true},
      {"<html><body>404</body></html>\n[s]\nk=v\n", false},
      {"[s]\nk=<b>\n", false},
      {"[s]\n", false},
      {"k=v\n", false},
      {"", false},
      {"[s] # comment\r\nk=v", true},
  };
  for (const Row& row : rows) EXPECT_EQ(IsValidWebConfigText(row.text), row.valid) << row.text;
}

// The login codes map to results as shown. Logout reasons match only exact lower-case text, and
// anything else, empty included, means session lost. The address list pairs hosts and ports host
// by host.
TEST(ManagerTablesTest, ResultsReasonsAndAddressLists) {
  const std::pair<int, LoginResult> logins[] = {
      {1, LoginResult_Ok},          {4, LoginResult_AccountError}, {6, LoginResult_AccountError},
      {3, LoginResult_NetError},    {11, LoginResult_Canceled},    {5, LoginResult_IdentityError},
      {2, LoginResult_Refused},     {7, LoginResult_Refused},      {8, LoginResult_Refused},
      {9, LoginResult_Refused},     {12, LoginResult_Refused},
  };
  for (const auto& [code, result] : logins) EXPECT_EQ(MapLoginResult(code), result) << code;

  const std::pair<const char*, LogoutReason> reasons[] = {
      {"logout", LogoutReason_Logout},         {"session_lost", LogoutReason_SessionLost},
      {"someone_login", LogoutReason_SomeoneLogin}, {"kick_out", LogoutReason_KickOut},
      {"password_modify", LogoutReason_PasswordModify}, {"", LogoutReason_SessionLost},
      {"KICK_OUT", LogoutReason_SessionLost},
  };
  for (const auto& [text, reason] : reasons) EXPECT_EQ(MapLogoutReason(text), reason) << text;

  EXPECT_EQ(BuildServerAddressList("a;b", "80;443"), "a:80;a:443;b:80;b:443");
  EXPECT_EQ(BuildServerAddressList(";a;;", ";9;"), "a:9");
}

// Accepts one object or an array of objects. Numbers are cut to integers (3.9 gives 3), leading
// digits of text are read ("7x" gives 7), and true, null or a missing field gives 0. One bad entry
// refuses the whole list, and so does an empty array or any non-object.
TEST(UploadFilesTest, ReadsObjectsAndArraysAndRefusesBadEntries) {
  struct Row {
    const char* json;
    bool ok;
    int32_t restype, belongtype;
    int64_t belongto;
  } rows[] = {
      {R"({"restype":3,"belongtype":"1","belongto":"12345678901","filename":"/a"})", true, 3, 1,
       12345678901},
      {R"([{"restype":3.9,"belongtype":true,"filename":"/a"}])", true, 3, 0, 0},
      {R"({"restype":"7x","belongto":null,"filename":"/a","extra":[1]})", true, 7, 0, 0},
      {R"([{"restype":3,"filename":"/a"},{"restype":"0","filename":"/b"}])", false, 0, 0, 0},
      {R"({"restype":3})", false, 0, 0, 0},
      {R"({"restype":3,"filename":["/a"]})", false, 0, 0, 0},
      {R"({"restype":[3],"filename":"/a"})", false, 0, 0, 0},
      {R"({"restype":3,"belongto":4294967296,"filename":"/a"})", false, 0, 0, 0},
      {R"([3])", false, 0, 0, 0},
      {"[]", false, 0, 0, 0},
      {"5", false, 0, 0, 0},
      {"{", false, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    const auto files = ParseUploadFiles(row.json);
    ASSERT_EQ(files.has_value(), row.ok);
    if (!row.ok) continue;
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].restype, row.restype);
    EXPECT_EQ((*files)[0].belongtype, row.belongtype);
    EXPECT_EQ((*files)[0].belongto, row.belongto);
    EXPECT_EQ((*files)[0].filename, "/a");
  }
  const auto two =
      ParseUploadFiles(R"([{"restype":3,"filename":"/a"},{"restype":4,"filename":"/b"}])");
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].filename, "/b");
}

// An "ok" identify answer of a link that outlived its session (a kick was
// handled first) reports no login.
TEST(ManagerIdentifyTest, AnAnswerWithoutASessionReportsNoLogin) {
  wirra_test::EventLog events;
  WirraManager& manager = WirraManager::Instance();
  // Sets up the singleton with this test's event sink and no session, so no login is in progress.
  manager.Init("", "", &events, "", "", "");
  ASSERT_NE(manager.login_status(), kLoginStatusLoggedIn);
  std::string body;
  for (const std::string field : {"ok", "1", "2024-05-06 07:08:09"}) {
    // Each field carries a two-byte big-endian length, high byte first.
    body += static_cast<char>(field.size() >> 8);
    body += static_cast<char>(field.size() & 0xFF);
    body += field;
  }
  // The answer is accepted, but with no session no login result event is raised.
  EXPECT_TRUE(manager.OnLonglinkIdentifyResponse(body.data(), body.size(), 1));
  EXPECT_TRUE(events.Of(wirra_test::kOnLoginResult).empty());
  // Resets the sink to null, so the singleton no longer points at the local event log, which is
  // destroyed when the test ends.
  manager.Init("", "", nullptr, "", "", "");
}

}  // namespace
}  // namespace wirra
