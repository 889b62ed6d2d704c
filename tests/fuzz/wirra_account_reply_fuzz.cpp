// wirra's account commands (phone check, captcha request and answer,
// registration, password change) against a scripted server that stands in
// for the network (no socket), written from the byte layouts. Input: an op
// byte, then the replies of the five commands separated by 0x1E, each a list
// of fields separated by 0x1F; op 1 to 5 sends that command's reply text as
// a raw body instead of a string list. What a reply gives within its bounds
// is what the client holds and sends on.
#include <string>
#include <vector>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "wirra/login/client_account_business.h"
#include "fuzz/wirra_scripted_server.h"

namespace {

constexpr uint16_t kFirstCommand = 10;
constexpr int kCommands = 5;
const char kPhone[] = "13800000000";

// A field as the client reads it: the text up to a zero byte when it fits
// max bytes, else empty.
std::string Fitting(const std::vector<std::string>& fields, size_t i, size_t max) {
  if (i >= fields.size() || fields[i].size() > max) return {};
  return fields[i].substr(0, fields[i].find('\0'));
}

struct Script {
  std::vector<std::string> replies[kCommands];
  std::string raw[kCommands];
  bool use_raw[kCommands] = {};
  std::vector<std::string> requests[kCommands];

  wirra_fuzz::Reply Answer(uint16_t module, uint16_t command, const std::string& body) {
    FUZZ_CHECK(module == 0 && command >= kFirstCommand && command < kFirstCommand + kCommands);
    const int c = command - kFirstCommand;
    FUZZ_CHECK(wirra_test::ParseStringList(body, &requests[c]));
    return {command, use_raw[c] ? raw[c] : wirra_test::BuildStringList(replies[c])};
  }
  // The reply was built from fields (the result is then known).
  bool Known(int c) const { return !use_raw[c]; }
  bool Ok(int c) const { return Fitting(replies[c], 0, 79) == "ok"; }
};

void CheckRequest(const std::vector<std::string>& request, const std::vector<std::string>& fields) {
  size_t bytes = 0;
  for (const std::string& f : fields) bytes += f.size() + 2;
  FUZZ_CHECK(request == (bytes <= 1024 ? fields : std::vector<std::string>()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int raw_command = in.Byte() % 6 - 1;
  Script script;
  for (int c = 0; c < kCommands; ++c) {
    script.raw[c] = std::string(in.Field("\x1e"));
    script.use_raw[c] = c == raw_command;
    fuzz::Input fields(reinterpret_cast<const uint8_t*>(script.raw[c].data()),
                       script.raw[c].size());
    while (!fields.empty()) script.replies[c].emplace_back(fields.Field("\x1f"));
  }
  wirra_fuzz::Scripted<wirra::ClientAccountBusiness> account(
      [&script](uint16_t module, uint16_t command, const std::string& body) {
        return script.Answer(module, command, body);
      });

  account.Connect("login.example", "8000");
  FUZZ_CHECK(account.connected());
  const int32_t status = account.CheckMobilePhoneAvailable(kPhone, 3);
  FUZZ_CHECK((script.requests[0] == std::vector<std::string>{kPhone, "3"}));
  if (script.Known(0) && !script.Ok(0)) FUZZ_CHECK(status == 0);
  const std::string status_text = Fitting(script.replies[0], 1, 9);
  if (script.Known(0) && script.Ok(0) && !status_text.empty() &&
      status_text.find_first_not_of("0123456789") == std::string::npos) {
    FUZZ_CHECK(status == std::stoi(status_text));
  }

  const bool captcha = account.GetCaptcha(kPhone, 2);
  if (script.Known(1)) FUZZ_CHECK(captcha == script.Ok(1));
  if (captcha && script.Known(1)) {
    FUZZ_CHECK(account.token() == Fitting(script.replies[1], 1, 1023));
  }

  const bool sent = account.SendCaptcha(kPhone, "4321");
  if (script.Known(2)) FUZZ_CHECK(sent == script.Ok(2));
  // The captcha token goes back as it came, in a request that fits its
  // 1024 bytes (one that does not goes out empty).
  const std::string business_type = std::to_string(account.business_type());
  CheckRequest(script.requests[2], {kPhone, business_type, "4321", account.token()});

  const std::string registration = account.RegistNewUser(kPhone, "first", "second", 7);
  if (script.Known(3) && script.Ok(3)) {
    FUZZ_CHECK(registration == Fitting(script.replies[3], 1, 79));
  } else if (script.Known(3)) {
    FUZZ_CHECK(registration.empty());
  }
  CheckRequest(script.requests[3],
               {kPhone, "first", "second", "7", business_type, "4321", account.token()});

  const bool modified = account.ModifyPassword("first", "second");
  if (script.Known(4)) FUZZ_CHECK(modified == script.Ok(4));
  return 0;
}
