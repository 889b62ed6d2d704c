// libpelliq.so exports exactly its C API, each name reachable with dlsym.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "pelliq/program_folder.h"

namespace {

const std::set<std::string> kExports = {
    "Res_GetUserDir", "Res_GetImgFilePath", "Res_GetLocalVersion",
    "Res_GetServerHostCount", "Res_GetServerHost", "Res_GetVoipSetting", "Res_WriteDebugLog",
    "Res_GetDebugLogSvrAddress",
    "Res_GetCitys", "Res_FindCity", "Res_GetCityChanel", "Res_GetEduOfficialChannel",
    "Res_GetCommonTypes", "Res_FindCommonType", "Res_FindCommonTypeParents",
    "Res_GetDistinctCommonTypes", "Res_FindProps", "Res_GetTasksInfo", "Res_FindTaskInfo",
    "Res_GetSkins", "Res_FindSkin", "Res_GetLoginSkin", "Res_GetLoginWaitImg",
    "Res_GetSystemFaceGroups", "Res_GetSystemFaces", "Res_FindSystemFace", "Res_FindUserFace",
    "Res_GetDefaultFace", "Res_GetEmoticonGroups", "Res_GetEmoticons", "Res_FindEmoticon",
    "Res_FindEmoticonByName", "Res_FindEmoticonByFileName", "Res_FindEmoticonName",
    "Res_GetEmbWebTemplate_Bulletin", "Res_GetEmbWebTemplate_Channel",
    "Res_GetEmbWebTemplate_Chat", "Res_GetEmbWebTemplate_SchoolInform",
    "Res_GetEmbWebTemplate_ChatWithEboard", "Res_GetEmbWebTemplate_Eboard",
    "Res_GetEmbWebTemplate_Mail", "Res_GetEmbWebLoadingPage", "Res_GetTrayEventInfo",
    "Res_GetSchools", "Res_FindSchool", "Res_FindSchoolCity",
    "Res_GetUserLoginInfoList", "Res_SetUserLoginInfo", "Res_FindUserLoginInfo",
    "Res_DeleteUserLoginInfo", "Res_IsBeginer",
    "UserConfig_Read", "UserConfig_Write", "InitZarvikProtocolInReg"};

TEST(PelliqExports, ExactlyTheCApi) {
  int res = 0;
  for (const auto& name : kExports) res += name.starts_with("Res_") ? 1 : 0;
  ASSERT_EQ(res, 51);

  const std::string cmd =
      "nm -D --defined-only --format=posix '" ZV_PROGRAM_DIR "/libpelliq.so'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  std::set<std::string> defined;
  std::istringstream lines(out);
  std::string name, type;
  std::string rest;
  while (lines >> name >> type) {
    std::getline(lines, rest);
    defined.insert(name);
  }
  EXPECT_EQ(defined, kExports);

  pelliq_test::Library lib;
  for (const auto& n : kExports) EXPECT_NE(dlsym(lib.handle(), n.c_str()), nullptr) << n;
}

}  // namespace
