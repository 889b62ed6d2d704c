// libtalvo.so exports exactly its C API, each name reachable with dlsym; the
// library loads and ends cleanly without a start.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/library_exports.h"
#include "talvo/talvo_host.h"
#include "talvo/test_home.h"

namespace talvo_test {
namespace {

// The names the library must export. The test merges them with kOperationExports into one expected
// set, and std::set drops duplicates, so a name listed in both sets is expected once.
const std::set<std::string> kExports = {
    "NConnInit",         "NConnUnInit",          "NConnLogin",
    "NConnDestory",      "NConnGetStatus",       "NConnSetReady",
    "NConnGetServerTime", "NConnGetSessionKey",  "NConnAddTask",
    "NConnAddTaskStrData", "NConnShakeFriendChatWindow", "NConnStopDownloadTask",
    "NQueryUrl",         "NQueryEboardServerAddress", "NQueryFileServerAddress",
    "NQueryIceServerAddress", "NQueryUrl_HomePage", "NQueryUrl_RegNewUser",
    "NQueryUrl_GetPassword", "NQueryUrl_SetupFile", "NQuery_SetupFileSize",
    "NQueryUrl_UpdateCheck", "NResourceUrl",
    // The web operations.
    "NConnSearchUser", "NConnSearchEduCourse", "NConnSearchEduRecordCourse",
    "NConnGetChannelSpeaks", "NConnGetChatSpeaks", "NConnSearchSchoolRecordCourse",
    "NConnGetMySchoolRecordCourseCount", "NConnGetSchoolSubjects", "NConnGetSchoolName",
    "NConnUserResGetGroups", "NConnUserResGetResourceList", "NConnGetClientDataFileVersion",
    "NConnDownloadClientDataFile", "NConnGetApplicationResourceVersions",
    "NConnDownloadApplicationResource", "NConnGetSchoolsInCity", "NConnCheckMobilePhoneAvailable",
    "NConnCheckMobilePhoneExists", "NConnSendCheckCodeToMobilePhone", "NConnVerifyCheckCode",
    "NConnRegistNewUser", "NConnBindMobilePhone", "NConnModifyPassword", "NConnGetMyBindPhone",
    "NDownloadWebFile", "NDownloadResourceFileInCurrentThread", "NCancelDownloadResourceFile",
    "NConnSetCourseVideoResourceId", "NConnUserResDownload", "NConnUserResCancelDownload",
    "NConnUserResUpload", "NConnUserResCancelUpload", "NConnUploadMyPhotos",
    "NConnUploadSchoolClassPics", "NConnUploadSchoolClassActivityVideo",
    "NConnUploadSchoolClassActivityPics", "NConnSendSchoolInform2", "NConnDownUserFace",
    "NConnDownChannelImg", "NDownloadResourceFile", "NConnUploadResourceFile",
    "NConnCancelUploadResourceFile", "NConnGetSchoolInforms"};

// The operations.
const std::set<std::string> kOperationExports = {
    "NConnAddBlackList", "NConnAddFriend", "NConnAdmin_BroadcastSystemMsg", "NConnAdmin_Recharge",
    "NConnBeIgnoredByFriend", "NConnBeginSeatWorkTesting", "NConnCheXiao", "NConnDeleteFriend",
    "NConnDeleteMail", "NConnDeleteSchoolInform", "NConnDeleteSeatWork", "NConnDeleteSeatWorks",
    "NConnDeleteStudentFromClass", "NConnDianZan", "NConnEnterChannel", "NConnGetAddFriendApplys",
    "NConnGetEduActiveList", "NConnGetMail", "NConnGetMyBlackList", "NConnGetMyChannels",
    "NConnGetMyClassmates", "NConnGetMyFriends", "NConnGetMyManageClassIds",
    "NConnGetMySchoolChannels", "NConnGetMyStatInfo", "NConnGetMyStudents", "NConnGetMyTeachers",
    "NConnGetOfflineChannelSpeaks", "NConnGetOfflineChat", "NConnGetOfflineMail",
    "NConnGetOfflineNotice", "NConnGetOfflineQuery", "NConnGetRandSeatWorkQeustions",
    "NConnGetRecentContacts", "NConnGetRecentContactsWithSpeakInfo", "NConnGetSchoolBroadcast",
    "NConnGetSchoolChannelMembers", "NConnGetSeatWorkCount", "NConnGetStudentEntryApplys",
    "NConnGetSysBroadcast", "NConnGetUnreadPingkeInformCount",
    "NConnGetUnreadSchoolClassActivityCount", "NConnGetUnreadSchoolInformCount",
    "NConnGetUserBaseInfo", "NConnGetUserCardInfo", "NConnGetUserLinkInfo",
    "NConnGetUserSchoolInfo", "NConnLeaveChannel", "NConnMoveFriend", "NConnP2PAcceptFile",
    "NConnP2PAcceptFile2", "NConnP2PSendFileToUser", "NConnP2PSendFileToUser2",
    "NConnP2PStartSend", "NConnP2PStop", "NConnRemoveFromBlackList", "NConnRemoveOfflineChat",
    "NConnRemoveRecentContacts", "NConnReplyAddFriendQuery", "NConnReplyEboardInvitation",
    "NConnReplyGroupEboardInvitation", "NConnReplyQuery", "NConnReplyStudentApply",
    "NConnResetStudentPassword", "NConnSendEboardInvitation", "NConnSendEboardInvitationCancel",
    "NConnSendEboardPassword", "NConnSendGroupEboardInvitation",
    "NConnSendGroupEboardInvitationCancel", "NConnSendMail", "NConnSendSchoolInform",
    "NConnSendSchoolInformToClasses", "NConnSetAllSchoolClassActivityReaded",
    "NConnSetCheXiaoMsgReaded", "NConnSetFriendGroup", "NConnSetFriendRemarkName",
    "NConnSetMailReaded", "NConnSetMsgReaded", "NConnSetMsgReadedById",
    "NConnSetMsgReadedByIdArr", "NConnSetMyAppRunAtFront", "NConnSetMyAppStatus",
    "NConnSetMyBaseInfo", "NConnSetMyBaseInfo2", "NConnSetMyCustomFace", "NConnSetMyEmail",
    "NConnSetMyFace", "NConnSetMyMobileDeviceToken", "NConnSetMyPassword", "NConnSetMyRealName",
    "NConnSetMySchoolInfo", "NConnSetMyTeachSchoolClassInfo", "NConnSetNoticeReaded",
    "NConnSetNoticeReadedByTarget", "NConnSetPrefer_DefaultChannel", "NConnSetPrefer_FriendCheck",
    "NConnSetPrefer_Skin", "NConnSetSchoolInformReaded", "NConnSubmitMySeatWorkTestingAnswers",
    "NConnSubmitRecordCourseTestingAnswers", "NConnTryEnterChannel", "NConnUploadMyMachineInfo",
    "NConnUserResAddGroupToCourse", "NConnUserResAddToCourse", "NConnUserResCreateGroup",
    "NConnUserResDelete", "NConnUserResDeleteGroup", "NConnUserResMove",
    "NConnUserResRemoveFromCourse", "NConnUserResRenameGroup", "NConnUserResSetReourceName",
    "NConnWriteDebugLog",
    "NConnSpeakInChannel", "NConnSendChatSpeak", "NConnSendChatAudio", "NConnSendChannelAudio",
    "NConnSendSeatWork", "NConnSendSeatWorkToSchoolClassIds", "NConnGetSeatWorks",
    "NConnSearchSeatWorks",
    "NConnEduCreateQuestion", "NConnEduGetQueationInfo", "NConnEduSetCourse",
    "NConnEduAppendCourseSummary", "NConnEduGetCourseInfo", "NConnEduDeleteCourse",
    "NConnEduSignInCourse", "NConnGetMyCommingCourse", "NConnEduAppraiseAndPayForCourse",
    "NConnEduRecordCourse_UploadFile", "NConnEduRecordCourse_CancelUpload",
    "NConnEduSetRecordCourse", "NConnEduSaveRecordCourseFile", "NConnEduGetRecordCourseInfo",
    "NConnEduBuyRecordCourse", "NConnEduAppraiseRecordCourse",
    "NConnEduDeleteRecordCourseFromFavorite", "NConnEduAddRecordCourseViewLog",
    "NConnEduGoodCourse_UploadFile", "NConnEduGoodCourse_CancelUpload", "NConnEduGetSchoolInfo",
    "NConnEduSetGoodCourse", "NConnEduGetGoodCourseInfo", "NConnEduGoodCourseSimplify_UploadFile",
    "NConnEduGoodCourseSimplify_CancelUpload", "NConnEduSetGoodCourseSimplify",
    "NConnEduGetGoodCourseInfoSimplify", "NConnEduSubmitGoodCourse",
};

// Loads the built library by path and compares the names it exports with the union of the two
// sets.
TEST(TalvoExports, ExactlyTheCApi) {
  // Works on a copy so the shared constant sets stay unchanged for any other test that reads them.
  std::set<std::string> expected = kExports;
  // Set insertion merges the operation names in. Duplicates collapse, so the expected count is the
  // number of distinct names, not the sum of both lists.
  expected.insert(kOperationExports.begin(), kOperationExports.end());
  // RTLD_NOW resolves every undefined symbol while loading, so a library with an unresolved
  // reference fails here rather than on its first call. RTLD_LOCAL keeps its symbols out of the
  // global scope for later loads. ZV_PROGRAM_DIR is a string literal joined to the file name at
  // compile time.
  void* lib = dlopen(ZV_PROGRAM_DIR "/libtalvo.so", RTLD_NOW | RTLD_LOCAL);
  // dlerror gives the loader's reason. ASSERT ends the test here, so a null handle never reaches
  // ExpectExactExports or dlclose.
  ASSERT_NE(lib, nullptr) << dlerror();
  // Gets both the file path and the live handle, so the check can read the library's symbol list
  // and also look each name up through the handle.
  zv_test::ExpectExactExports(ZV_PROGRAM_DIR "/libtalvo.so", lib, expected);
  // Balances the dlopen above once the comparison is done.
  dlclose(lib);
}

// Before NConnInit every export answers its "no manager" value.
TEST(TalvoExports, AnswersWithoutAStart) {
  // Talvo() hands back a table of the library's entry points. The ASSERT stops the test before any
  // call through a missing pointer.
  const TalvoApi& t = Talvo();
  ASSERT_NE(t.Init, nullptr);
  // Without NConnInit there is no manager, so a login produces no handle and answers null.
  EXPECT_EQ(t.Login("a", "b", 1, nullptr), nullptr);
  // Destroying a null handle reports success rather than failure.
  EXPECT_TRUE(t.Destory(nullptr));
  // A non-null handle value is passed, so the answer must come from the missing session and not
  // from a null check on the handle.
  EXPECT_EQ(t.GetStatus(reinterpret_cast<NConnHandle>(0x10)), NCONN_STATUS_NO_SESSION);
  EXPECT_FALSE(t.SetReady(nullptr));
  // EXPECT_STREQ treats null and "" as different, so these two lines require a real empty string,
  // not a null pointer.
  EXPECT_STREQ(t.GetServerTime(nullptr), "");
  EXPECT_STREQ(t.GetSessionKey(nullptr), "");
  // Adding a task with no handle and no manager is refused with false.
  EXPECT_FALSE(t.AddTask(nullptr, 0, 28, 0, 0, nullptr, nullptr, 0, "", "test", 0));
  // URL lookups have nothing to answer from before a start, so they return null.
  EXPECT_EQ(t.QueryUrl("update", "pc_client_version"), nullptr);
  // The setup file size is 0 before a start.
  EXPECT_EQ(t.Query_SetupFileSize(), 0);
  EXPECT_EQ(t.ResourceUrl("x"), nullptr);
  // UnInit is called without a matching Init. It must return normally, which also ends the library
  // the way the host would.
  t.UnInit();
}

}  // namespace
}  // namespace talvo_test
