// The launcher's command line as its log shows it: it takes no options, but
// an argument may carry a secret.
#pragma once

#include <string>
#include <vector>

namespace zentor {

// Each argument with the value of every secret-named one masked: "name=value"
// and "name value" in one argument, "--name value" and the short forms
// ("-p value", "--pw value") over two. Each value found is also registered
// with the log's masker, so it stays masked wherever else it stands.
std::vector<std::string> ArgumentsForLog(int argc, const char* const* argv);

}  // namespace zentor
