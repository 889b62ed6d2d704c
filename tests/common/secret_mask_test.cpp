// The secret-masking rule of every log line, as a table of the forms that
// secrets arrive in, and of texts that must pass unchanged.
#include <gtest/gtest.h>

#include <string>

#include "common/secret_mask.h"

namespace {

struct Row {
  const char* text;
  const char* masked;
};

TEST(SecretMask, EveryFormOfSecretIsMaskedWithItsLength) {
  const Row rows[] = {
      // Query and form parameters: the name contains a secret word.
      {"GET http://h/api?uid=5&sessionkey=SK1abc&x=1", "GET http://h/api?uid=5&sessionkey=****(6)&x=1"},
      {"access_token=AT-1.x", "access_token=****(6)"},
      {"a=1&session_token=ST1", "a=1&session_token=****(3)"},
      {"?sessionToken=Zz9", "?sessionToken=****(3)"},
      {"client_key=ck;", "client_key=****(2);"},
      {"apikey=AK47,", "apikey=****(4),"},
      {"auth=au pass=pa user_password=p%40ss", "auth=****(2) pass=****(2) user_password=****(6)"},
      {"PWD=x&Secret=y&signature=z&code=123456&captcha=c4",
       "PWD=****(1)&Secret=****(1)&signature=****(1)&code=****(6)&captcha=****(2)"},
      {"token = spaced", "token = ****(6)"},
      {"--password=hunter2", "--password=****(7)"},
      {"user[password]=p1", "user[password]=****(2)"},
      // A percent-encoded name, and a parameter inside an encoded parameter.
      {"access%5Ftoken=E1", "access%5Ftoken=****(2)"},
      {"next=%2Fhome%3Fkey%3DK3Y%26a%3D1", "next=%2Fhome%3Fkey%3D****(3)%26a%3D1"},
      {"u=%3Fsessionkey%3Dab%2Bcd%20x", "u=%3Fsessionkey%3D****(7)%20x"},
      // The launcher's argument: a link of the client's scheme.
      {"argc_1=tovira://open?course=5&token=TV1", "argc_1=tovira://open?course=5&token=****(3)"},
      // JSON members, quoted or not, blanks around the colon.
      {"{\"token\" : \"T0K en\", \"id\":7}", "{\"token\" : \"****(6)\", \"id\":7}"},
      {"{\"code\":200,\"sessionkey\":\"s\\\"q\"}", "{\"code\":****(3),\"sessionkey\":\"****(4)\"}"},
      {"{\"data\":{\"session\":{\"id\":1,\"k\":\"v\"}},\"n\":2}",
       "{\"data\":{\"session\":****(16)},\"n\":2}"},
      {"{'passwd':'p w'}", "{'passwd':'****(3)'}"},
      {"body={\\\"token\\\":\\\"esc\\\"}", "body={\\\"token\\\":\\\"****(3)\\\"}"},
      {"d=%7B%22token%22%3A%22T3%22%7D", "d=%7B%22token%22%3A%22****(2)%22%7D"},
      // Headers: the value runs to the end of its line.
      {"Authorization: Bearer abc.def\r\nHost: h", "Authorization: ****(14)\r\nHost: h"},
      {"X-Session-Id:  s1  ", "X-Session-Id:  ****(2)  "},
      // With or without a blank after the colon, in any case, tabs around
      // it, several to a text; a value that begins with "//" as well.
      {"Authorization:Bearer abc", "Authorization:****(10)"},
      {"id=1 x-auth-token\t:\tq r\r\nCookie: c\r\nSESSION:s1 s2\npwd:abc Key=K9\nToken://h/a b",
       "id=1 x-auth-token\t:\t****(3)\r\nCookie: c\r\nSESSION:****(5)\npwd:****(10)\nToken:****(7)"},
      // Inside a URL's authority a colon is a port's or a password's.
      {"http://keyhost:8080/p q", "http://keyhost:****(6) q"},
      // Whatever it begins with.
      {"Authorization: \"Basic\" dXNlcjpwYXNz\r\nX-Token: [a] b\r\nAuth: ****(3) abc",
       "Authorization: ****(20)\r\nX-Token: ****(5)\r\nAuth: ****(11)"},
      // A password in a URL's user part.
      {"ftp://user:pw9@host/a?b=1", "ftp://user:****(3)@host/a?b=1"},
      {"x ftp://u:p@h", "x ftp://u:****(1)@h"},
      // Lines naming no secret are passed over by a first glance; a secret
      // word in any case, at either end, or spelled only by escapes still
      // makes them masked.
      {"captcha=c4", "captcha=****(2)"},
      {"n=1 ToKeN=z", "n=1 ToKeN=****(1)"},
      {"id=1 data=x aUtHoRiZaTiOn:  q", "id=1 data=x aUtHoRiZaTiOn:  ****(1)"},
      {"%6Bey=v1", "%6Bey=****(2)"},
      {"uid=5 %53%49%47%4E=v", "uid=5 %53%49%47%4E=****(1)"},
      {"{\"S\":{\"cOdE\":9}}", "{\"S\":{\"cOdE\":****(1)}}"},
      // Phone numbers, under every name that holds the word.
      {"NConnRegistNewUser phone=13800000000 identity=1", "NConnRegistNewUser phone=****(11) identity=1"},
      {"GetCaptcha phone_no=13800000000 business_type=2", "GetCaptcha phone_no=****(11) business_type=2"},
      {"{\"mobilePhone\":\"13800000000\"}", "{\"mobilePhone\":\"****(11)\"}"},
      // Quotes left open run to the end of the line; a quote inside a value
      // read before opens no name.
      {"pass=\\\"a", "pass=\\\"****(1)"},
      {"token=%22abcdef", "token=%22****(6)"},
      {"%22token=b%22 %22%3D3", "%22token=****(4) %22%3D3"},
      // Nothing runs over a line end, an escaping backslash before it neither.
      {"{\"pass\":\"ab\\\n\"token\":\"SECRET\"}", "{\"pass\":\"****(3)\n\"token\":\"****(6)\"}"},
      {"session={\"k\":\"a\\\n\"}, token=T", "session=****(8)\n\"}, token=****(1)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(common::MaskSecrets(row.text), row.masked) << row.text;
    // Masking twice is masking once.
    EXPECT_EQ(common::MaskSecrets(row.masked), row.masked) << row.masked;
  }
}

TEST(SecretMask, OtherTextsAndMaskedTextsPassUnchanged) {
  const char* const rows[] = {
      "",
      "plain words, no names",
      "uid=5&ver=1.0.2&url=http://h:8080/p?q=1",
      "ClsRecordCourseTool::slot_onclick_passbtn start - token_store.cpp:12",
      "12. 2024-05-06 10:11:12.000345 (tag) INFO  Login::Token::Get x - session.cpp:88\n",
      "if (code == 3 || key != 4 || pass <= 5)",
      "token=&x=1",
      "token=****(12)&code: ****(3)",
      "{\"token\":\"****(5)\"}",
      "ftp://user@host/ http://h/ tovira://open?x=1",
      "taskid=7 moudle_id=2 cmd_id=9 datalen=16 user_data=ud-1",
      "to=1 pas=2 ke=3 sig=4 cod=5 captch=6 sessio=7 aut=8 pw=9 secre=",
  };
  for (const char* text : rows) EXPECT_EQ(common::MaskSecrets(text), text) << text;
  // Masking twice is masking once.
  const std::string once = common::MaskSecrets("a?token=xyz&Authorization: Bearer q");
  EXPECT_EQ(common::MaskSecrets(once), once);
}

TEST(SecretMask, BoundedFormCutsWithoutOverrunAndNames) {
  char out[16];
  EXPECT_EQ(common::MaskSecretsTo("key=abcdefghijklmnop", out, sizeof out), 12u);
  EXPECT_STREQ(out, "key=****(16)");
  EXPECT_EQ(common::MaskSecretsTo("0123456789abcdefghij", out, sizeof out), 15u);
  EXPECT_STREQ(out, "0123456789abcde");
  EXPECT_EQ(common::MaskSecretsTo("x", out, 0), 0u);
  EXPECT_EQ(common::MaskedValue(0), "****(0)");
  EXPECT_EQ(common::MaskedValue(1234), "****(1234)");
  EXPECT_TRUE(common::IsSecretName("Session%5FKey"));
  EXPECT_TRUE(common::IsSecretName("X-CAPTCHA"));
  EXPECT_FALSE(common::IsSecretName("uid"));
  EXPECT_FALSE(common::IsSecretName(""));
}

// Live secrets registered by value are masked wherever they stand: under a
// name the masker does not know, in a message text, percent-encoded, inside
// a longer word (short ones as words of their own). Values too short are not
// taken; the oldest short-lived ones go first, and never a live one.
TEST(SecretMask, RegisteredValuesAreMaskedWherever) {
  common::ClearSecretValuesForTesting();
  common::AddSecretValue("S3ssionK3y");
  common::AddSecretValue("4321");
  common::AddSecretValue("p@ss word/1");
  common::AddSecretValue("abc");  // too short to be told from ordinary text
  common::AddSecretValue("//r9XkQ2mZ");
  common::AddSecretValue("13800138000");
  common::AddSecretValue(": ****(1");
  common::AddSecretValue("line-one\nline-two");
  const Row rows[] = {
      {"POST http://h/record?u=7&k=S3ssionK3y&x=1", "POST http://h/record?u=7&k=****(10)&x=1"},
      {"ConnPostEvent event=2032 result=0 msg=4321", "ConnPostEvent event=2032 result=0 msg=****(4)"},
      {"S3ssionK3yS3ssionK3y", "****(10)****(10)"},
      {"[\"S3ssionK3y\", 5]", "[\"****(10)\", 5]"},
      {"u=p%40ss%20word%2F1&v=2", "u=****(17)&v=2"},
      {"login p@ss word/1 done", "login ****(11) done"},
      {"abc abcd", "abc abcd"},
      // A short value counts as a word of its own only; a long one anywhere.
      {"port 14321, id 43210, code 4321.", "port 14321, id 43210, code ****(4)."},
      {"xS3ssionK3yx", "x****(10)x"},
      // A masked length that spells a value stays as it is.
      {"key=****(4321)", "key=****(4321)"},
      // After a scheme's "://", and as a URL's user name.
      {"session_key://r9XkQ2mZ", "session_key:****(10)"},
      {"http://phone13800138000:x@h/", "http://phone****(11):****(1)@h/"},
      // A value that holds part of a masked value is not found in it.
      {"Auth: c", "Auth: ****(1)"},
      // A value of several lines is looked for a line at a time.
      {"a line-one\nline-two b", "a ****(8)\n****(8) b"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(common::MaskSecrets(row.text), row.masked) << row.text;
    EXPECT_EQ(common::MaskSecrets(row.masked), row.masked) << row.masked;
    char out[128];
    common::MaskSecretsTo(row.text, out, sizeof out);
    EXPECT_STREQ(out, row.masked);
  }
  {
    common::LiveSecretValue session;
    session.Set("L1veSess10n");
    for (size_t i = 0; i < common::kMaxSecretValues; ++i) common::AddSecretValue("filler-" + std::to_string(i));
    EXPECT_EQ(common::MaskSecrets("k=S3ssionK3y filler-0 L1veSess10n"), "k=S3ssionK3y ****(8) ****(11)");
    // Replaced or gone, a live value is a short-lived one.
    session.Set("N3wSess10nK3y");
    EXPECT_EQ(common::MaskSecrets("L1veSess10n N3wSess10nK3y"), "****(11) ****(13)");
  }
  // However many are live, each stays while its holder keeps it; one that
  // two holders keep stays until both have gone.
  common::LiveSecretValue many[40];
  for (size_t i = 0; i < std::size(many); ++i) many[i].Set("live-value-" + std::to_string(i));
  {
    common::LiveSecretValue twin;
    twin.Set("live-value-0");
    many[1].Set("live-value-0");
  }
  many[1].Set("live-value-1");
  for (size_t i = 0; i < common::kMaxSecretValues; ++i) common::AddSecretValue("other-" + std::to_string(i));
  EXPECT_EQ(common::MaskSecrets("L1veSess10n N3wSess10nK3y live-value-0 live-value-1 live-value-39"),
            "L1veSess10n N3wSess10nK3y ****(12) ****(12) ****(13)");
  common::ClearSecretValuesForTesting();
  EXPECT_EQ(common::MaskSecrets("msg=4321 filler-0"), "msg=4321 filler-0");
}

TEST(SecretMask, SecretOptionsNameTheirNextArgument) {
  for (const char* option : {"--token", "-password", "--session-key", "-PWD", "--sms_code", "-p", "--pw", "-Tok"})
    EXPECT_TRUE(common::IsSecretOption(option)) << option;
  for (const char* other : {"token", "--token=x", "--token x", "--", "-", "--verbose", "/key", "-u"})
    EXPECT_FALSE(common::IsSecretOption(other)) << other;
}

}  // namespace
