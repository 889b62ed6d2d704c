// Secrets in each form they reach a log in, for the tests that feed them
// through a log writer and then search every file and console line written.
// Every secret value holds kSecretMarker, which nothing else writes.
#pragma once

#include <string>
#include <vector>

namespace zv_test {

inline constexpr const char* kSecretMarker = "ZVSECRET";

// Parameters that a URL's query can carry.
inline const std::vector<std::string>& SecretUrlParameters() {
  static const std::vector<std::string> forms = {
      "sessionkey=ZVSECRET01",
      "access_token=ZVSECRET02",
      "session_token=ZVSECRET03",
      "sessionToken=ZVSECRET04",
      "client_key=ZVSECRET05",
      "apikey=ZVSECRET06",
      "auth=ZVSECRET07",
      "pass=ZVSECRET08",
      "user_password=ZVSECRET09",
      "next=%2Fa%3Fkey%3DZVSECRET10%26b%3D1",
  };
  return forms;
}

// base + "?uid=5&" + every URL parameter.
inline std::string UrlWithSecrets(const std::string& base) {
  std::string url = base + "?uid=5";
  for (const std::string& p : SecretUrlParameters()) url += "&" + p;
  return url;
}

// Every form, one text each: the URL parameters, a URL, a JSON member with
// a blank before its colon, a header, and a link of the client's scheme.
inline std::vector<std::string> SecretForms() {
  std::vector<std::string> forms = SecretUrlParameters();
  forms.push_back(UrlWithSecrets("http://127.0.0.1:9/api"));
  forms.push_back("{\"token\" : \"ZVSECRET11\", \"id\":7}");
  forms.push_back("Authorization: Bearer ZVSECRET12");
  forms.push_back("tovira://open?course=5&token=ZVSECRET13");
  return forms;
}

}  // namespace zv_test
