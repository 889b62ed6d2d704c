// The account pages through libtalvo.so: every value they receive is checked
// against the openssl tool's triple-DES of it under the built-in key.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

// One entry per library function these tests call; SetUp checks only NConnGetSchoolsInCity against
// null, and the other entries are called without a check.
struct PhoneApi {
  TALVO_EXPORT(NConnCheckMobilePhoneAvailable);
  TALVO_EXPORT(NConnCheckMobilePhoneExists);
  TALVO_EXPORT(NConnSendCheckCodeToMobilePhone);
  TALVO_EXPORT(NConnVerifyCheckCode);
  TALVO_EXPORT(NConnRegistNewUser);
  TALVO_EXPORT(NConnBindMobilePhone);
  TALVO_EXPORT(NConnModifyPassword);
  TALVO_EXPORT(NConnGetSchoolsInCity);
  TALVO_EXPORT(NConnGetMyBindPhone);
};

// The value zero-filled to whole blocks, enciphered by the openssl tool
// (three-key triple DES, ECB, no padding), as lowercase hex.
std::string Des3Hex(const std::string& value) {
  // An empty value gives an empty string at once, with no block and no tool run.
  if (value.empty()) return "";
  std::string padded = value;
  // Rounds the length up to whole 8-byte blocks, because -nopad makes openssl refuse partial ones.
  // For example, 11 characters become 16 bytes with five zero bytes, and 8 characters stay at 8.
  padded.resize((value.size() + 7) / 8 * 8, '\0');
  std::string printf_arg;
  for (unsigned char c : padded) {
    char oct[8];
    // Each byte is written as a backslash and three octal digits, so the shell's printf reproduces
    // zero bytes and quotes unchanged. For example, '1' (49) becomes \061. The 8-byte buffer holds
    // the four characters and the terminator.
    std::snprintf(oct, sizeof oct, "\\%03o", c);
    printf_arg += oct;
  }
  // printf emits the bytes, openssl enciphers them, and od dumps one lowercase hex pair per byte.
  // The -v flag keeps od from folding repeated lines, and tr strips the spaces and newlines, so 16
  // bytes give 32 hex digits.
  const std::string cmd = "printf '" + printf_arg +
                          "' | openssl enc -des-ede3 -nopad -K "
                          "57334e5137425a39584d314344364656384b4a3447543250 | od -An -v -tx1 | "
                          "tr -d ' \\n'";
  // The tool's output is gathered in 256-byte chunks until fread returns zero.
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// The path prefix shared by every phone page served by the test web server.
const char kPages[] = "/marlo/index.php/api/Phone/";

class PhoneTest : public WebSessionTest {
 protected:
  void SetUp() override {
    WebSessionTest::SetUp();
    // Points the library's host at the local web server's port and the school search at /sic on
    // the same server, so every page below is answered by Serve.
    const std::string extra = "[url]\r\nhost=127.0.0.1:" + std::to_string(web_.port()) +
                              "\r\n[search]\r\nget_schools_in_city=" + web_.Url("/sic") + "\r\n";
    ASSERT_NO_FATAL_FAILURE(Start(kTestTimings, true, WebConfig(extra)));
    server_.AddUser(User("ann", kAnn));
    // Ann is registered with the fake server before logging in, and conn_ is her session handle
    // for the calls that need one.
    conn_ = LogIn(User("ann", kAnn));
    ASSERT_NE(api_.NConnGetSchoolsInCity, nullptr);
  }
  PhoneApi api_;
  NConnHandle conn_ = nullptr;
};

TEST_F(PhoneTest, EncipheredValuesMatchTheToolAndBlocksAreWhole) {
  const std::string phone = "13800138000";
  const std::string hex = Des3Hex(phone);
  // 11 characters pad to two blocks (32 hex digits), while exactly 8 characters stay one block (16
  // digits).
  ASSERT_EQ(hex.size(), 32u);  // 11 characters: two blocks
  EXPECT_EQ(Des3Hex("12345678").size(), 16u);
  const std::string check = std::string(kPages) + "phoneregister.html?phone=" + hex;
  // One reply answers both checks. Its false "keys" makes the existence check report success with
  // the phone as msg, and makes the availability check report 2 with errstr as msg.
  Serve(check, R"({"keys":false,"erron":1,"errstr":"taken"})");
  // Registered already: the existence check succeeds, the availability one fails.
  ASSERT_EQ(api_.NConnCheckMobilePhoneExists(conn_, phone.c_str()), 1);
  Event e = Answer(NConnEvent_OnPhoneExists);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.msg, phone);
  EXPECT_EQ(e.context, 0);
  // The availability check runs with no handle and is still accepted.
  ASSERT_EQ(api_.NConnCheckMobilePhoneAvailable(nullptr, phone.c_str()), 1);
  e = Answer(NConnEvent_OnPhoneAvailable);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.msg, "taken");
  // Both checks fetch the same URL, so it was requested twice.
  EXPECT_EQ(web_.Requests(check).size(), 2u);

  // The check code: phone and type enciphered; the token comes back.
  const std::string send = std::string(kPages) + "sendcode.html?phone=" + hex +
                           "&type=" + Des3Hex("2");
  // The code type is enciphered like the phone, so type 2 appears as Des3Hex("2").
  Serve(send, R"({"keys":1,"token":"tok-9"})");
  ASSERT_EQ(api_.NConnSendCheckCodeToMobilePhone(nullptr, phone.c_str(), 2), 1);
  e = Answer(NConnEvent_OnCheckCodeSent);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.msg, phone);
  // The event carries a 100-byte record, read back as NConnCheckCodeInfo with the returned token.
  ASSERT_EQ(e.length, 100);
  auto info = e.Record<NConnCheckCodeInfo>();
  EXPECT_EQ(info.codetype, 2);
  EXPECT_STREQ(info.phone, phone.c_str());
  EXPECT_STREQ(info.token, "tok-9");
}

TEST_F(PhoneTest, PostedBodiesHoldEncipheredPairsInOrder) {
  const std::string phone = "13800138000";
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    std::string page;
    std::string reply;
    std::string body;
    int32_t event;
    int64_t target;
    std::string msg;
  };
  // Each case fixes the exact POST body: the field order is part of the check. A null token yields
  // a bare "&token=", the register reply's userid becomes the target, and bind sends userid 1001,
  // the logged-in user.
  const Case cases[] = {
      {"verify, no token", [&] { return api_.NConnVerifyCheckCode(nullptr, phone.c_str(), 1,
                                                                   "4321", nullptr); },
       "testcode.html", R"({"keys":true})",
       "phone=" + Des3Hex(phone) + "&type=" + Des3Hex("1") + "&code=" + Des3Hex("4321") +
           "&token=",
       NConnEvent_OnCheckCodeVerified, 0, "4321"},
      {"register", [&] { return api_.NConnRegistNewUser(nullptr, phone.c_str(), "ann lee",
                                                        "pw secret", 3, "4321", "tok"); },
       "registersubmit.html", R"({"keys":1,"userid":"123456"})",
       "phone=" + Des3Hex(phone) + "&identity=" + Des3Hex("3") + "&username=" +
           Des3Hex("ann lee") + "&password=" + Des3Hex("pw secret") + "&code=" +
           Des3Hex("4321") + "&token=" + Des3Hex("tok"),
       NConnEvent_OnNewUserRegistered, 123456, "123456"},
      {"bind", [&] { return api_.NConnBindMobilePhone(conn_, phone.c_str(), "4321", "tok"); },
       "binding.html", R"({"keys":true})",
       "phone=" + Des3Hex(phone) + "&userid=" + Des3Hex("1001") + "&code=" + Des3Hex("4321") +
           "&token=" + Des3Hex("tok"),
       NConnEvent_OnPhoneBound, 0, phone},
      {"password refused", [&] { return api_.NConnModifyPassword(nullptr, phone.c_str(), "new",
                                                                 "4321", "tok"); },
       "modifypassword.html", R"({"keys":0,"errstr":"bad code"})",
       "phone=" + Des3Hex(phone) + "&password=" + Des3Hex("new") + "&code=" + Des3Hex("4321") +
           "&token=" + Des3Hex("tok"),
       NConnEvent_OnPasswordModified, 0, "bad code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared so each case sees only its own event.
    EventLog::Get().Clear();
    const std::string path = std::string(kPages) + c.page;
    Serve(path, c.reply);
    ASSERT_EQ(c.call(), 1);
    Event e = Answer(c.event);
    // Only the refused password case, recognised by its msg, expects result 2. Its reply has a
    // zero "keys".
    EXPECT_EQ(e.result, c.msg == "bad code" ? 2 : 1);
    EXPECT_EQ(e.target, c.target);
    EXPECT_EQ(e.msg, c.msg);
    auto seen = web_.Requests(path);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, c.body);
  }
  // The password travels enciphered only, and is not logged; the phone
  // number and the verification code are masked wherever a line holds them,
  // the event lines that echo them included.
  const std::string log = DebugLog();
  EXPECT_EQ(log.find("pw secret"), std::string::npos);
  EXPECT_EQ(log.find(phone), std::string::npos) << log;
  EXPECT_EQ(log.find("4321"), std::string::npos) << log;
  // Masked values appear as ****(n), where n is the hidden length: 11 for the phone, and 4 for the
  // code echoed by the verify event (2032). The bind event (2035) echoes the phone.
  EXPECT_NE(log.find("NConnVerifyCheckCode phone=****(11) type=1"), std::string::npos) << log;
  EXPECT_NE(log.find("eventtype=2032 result=1 target=0 msg=****(4)"), std::string::npos) << log;
  EXPECT_NE(log.find("eventtype=2035 result=1 target=0 msg=****(11)"), std::string::npos) << log;
  // No page or no usable reply: "neterror".
  EventLog::Get().Clear();
  // An HTML reply is not JSON, so the check reports "neterror".
  Serve(std::string(kPages) + "phoneregister.html?phone=" + Des3Hex("1"), "<html>");
  ASSERT_EQ(api_.NConnCheckMobilePhoneAvailable(nullptr, "1"), 1);
  EXPECT_EQ(Answer(NConnEvent_OnPhoneAvailable).msg, "neterror");
  EventLog::Get().Clear();
  // Nothing is served for "1"'s sibling "2", and a missing page also ends in "neterror".
  ASSERT_EQ(api_.NConnCheckMobilePhoneAvailable(nullptr, "2"), 1);
  EXPECT_EQ(Answer(NConnEvent_OnPhoneAvailable).msg, "neterror");
}

TEST_F(PhoneTest, SchoolsOfACity) {
  // The query carries the session's userid and a percent-encoded session key. The second school
  // has only ids, so only the first record is checked in full.
  Serve("/sic?userid=1001&sessionkey=sk%2Dann%2Dsession&cityid=5",
        R"({"result":true,"data":[{"cityid":"5","schoolid":"31","old_schoolid":"o-1",)"
        R"("schoolname":"First School"},{"cityid":"5","schoolid":"32"}]})");
  ASSERT_EQ(api_.NConnGetSchoolsInCity(conn_, 5), 1);
  Event e = Answer(NConnEvent_OnSchoolsInCity);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 5);
  EXPECT_EQ(e.context, kContext);
  ASSERT_EQ(e.count, 2);
  // Each NConnCitySchool record is 184 bytes, and the event packs both.
  EXPECT_EQ(e.length, 2 * 184);
  auto s = e.Record<NConnCitySchool>();
  EXPECT_EQ(s.cityid, 5);
  EXPECT_EQ(s.schoolid, 31);
  EXPECT_STREQ(s.old_schoolid, "o-1");
  EXPECT_STREQ(s.schoolname, "First School");
  EventLog::Get().Clear();
  // City 6 has no served page, so the result is 2 while the target still names the city asked for.
  ASSERT_EQ(api_.NConnGetSchoolsInCity(conn_, 6), 1);
  e = Answer(NConnEvent_OnSchoolsInCity);
  EXPECT_EQ(e.result, 2);
  EXPECT_EQ(e.target, 6);
  // Unlike the phone checks, this call needs a handle and returns 0 without one.
  EXPECT_EQ(api_.NConnGetSchoolsInCity(nullptr, 5), 0);
}

// The bound phone is asked of the gate (group 0, command 139); the number
// reaches the host and is masked in the event's log line.
TEST_F(PhoneTest, BoundPhoneFromTheGate) {
  // The fake gate answers command 139 of group 0 with a single string, the bound number.
  server_.On(0, 139, [](const Request&, Responder& out) {
    out.ReplyStrings(1, 0, {"13912345678"});
  });
  ASSERT_EQ(api_.NConnGetMyBindPhone(conn_), 1);
  Event e = Answer(NConnEvent_OnMyBindPhone);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.msg, "13912345678");
  const std::string log = DebugLog();
  EXPECT_EQ(log.find("13912345678"), std::string::npos) << log;
  EXPECT_NE(log.find("eventtype=2036 result=1 target=0 msg=****(11)"), std::string::npos) << log;
  // Exactly one command-139 request passes FirstSend, so the query was sent once.
  EXPECT_EQ(
      server_.CountRequests([](const Request& r) { return r.packet.cmd == 139 && FirstSend(r); }),
      1u);
  // Without a handle the call is refused with 0.
  EXPECT_EQ(api_.NConnGetMyBindPhone(nullptr), 0);
}

}  // namespace
}  // namespace talvo_test
