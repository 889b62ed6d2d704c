// What the launcher reads before it decides: its folders, the installed
// version from config/ver.ini and the update URL from config/appconfig.xml.
#pragma once

#include <string>

namespace zentor {

// The program folder, ending with a separator.
const std::string& GetProgramDir();
// The program folder + "config/" (computed once).
const std::string& get_config_dir();
// The data folder "ToviraFiles" in the Documents folder, ending with a
// separator; created when missing, computed once.
const char* GetAppDataDir();

// [version] version of ver.ini, "0" when the file or key is missing, at most
// 49 characters.
std::string get_local_version();

// Reads the url attribute of <update> under <hosts> under the root element
// into the update URL. False with an error line when the file, an element or
// the attribute is missing; the update URL is then empty.
bool load_appconfig();
// The update URL as load_appconfig left it (UTF-8, as the file holds it).
const std::string& GetUpdateUrl();

}  // namespace zentor
