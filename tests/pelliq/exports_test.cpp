// libpelliq.so exports exactly its C API, each name reachable with dlsym.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pelliq/program_folder.h"
#include "support/library_exports.h"

namespace {

// The complete list of exported names. The check fails both on an export missing from the library
// and on an extra one.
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
  // Checks the list itself: a dropped or mistyped Res_ entry, or a duplicate that the set
  // collapses, changes the count from 51 and fails before the library is looked at.
  for (const auto& name : kExports) res += name.starts_with("Res_") ? 1 : 0;
  ASSERT_EQ(res, 51);

  // The library is loaded from the build's program folder. Its constructor throws if dlopen fails.
  pelliq_test::Library lib;
  zv_test::ExpectExactExports(ZV_PROGRAM_DIR "/libpelliq.so", lib.handle(), kExports);
}

}  // namespace
