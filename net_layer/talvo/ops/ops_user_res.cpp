// The user's resource library: delete, attach to and detach from courses,
// move and rename resources, create, rename and delete groups. Group 1; the
// stub carries the request's arguments back with the answer.
#include <string>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

constexpr CommandRow kUserResDelete{"NConnUserResDelete", 1, 61, 2504};
constexpr CommandRow kUserResRemoveFromCourse{"NConnUserResRemoveFromCourse", 1, 62, 2505};
constexpr CommandRow kUserResMove{"NConnUserResMove", 1, 63, 2506};
constexpr CommandRow kUserResAddToCourse{"NConnUserResAddToCourse", 1, 64, 2507};
constexpr CommandRow kUserResAddGroupToCourse{"NConnUserResAddGroupToCourse", 1, 65, 2508};
constexpr CommandRow kUserResSetReourceName{"NConnUserResSetReourceName", 1, 66, 2509};
constexpr CommandRow kUserResCreateGroup{"NConnUserResCreateGroup", 1, 67, 2510};
constexpr CommandRow kUserResRenameGroup{"NConnUserResRenameGroup", 1, 67, 2511};
constexpr CommandRow kUserResDeleteGroup{"NConnUserResDeleteGroup", 1, 68, 2512};

// The stub: the texts joined by "#", at most 1023 characters.
std::string Stub(std::initializer_list<RowText> parts) {
  // Texts shorter than the cap pass through whole; for example Stub({"7", "g1", "g2"}) yields
  // "7#g1#g2".
  return JoinedTexts(parts, '#').substr(0, 1023);
}

}  // namespace

extern "C" {

TALVO_API bool NConnUserResDelete(NConnHandle conn, const char* resourceid) {
  // The body runs inside GuardExport, which is given the LogText logger, this export's name and
  // bool(false); whatever GuardExport returns is the export's result. The lambda yields
  // QueueCommandRow's answer, with the single resource id sent both as a command text and as the
  // stub.
  return platform::GuardExport(&LogText, "NConnUserResDelete", bool(false), [&]() -> bool {
    return QueueCommandRow(conn, kUserResDelete, 0, 0, {resourceid}, Stub({resourceid}));
  });
}
TALVO_API bool NConnUserResRemoveFromCourse(NConnHandle conn, const char* resourceid,
                                            const char* course_resid) {
  return platform::GuardExport(
      &LogText, "NConnUserResRemoveFromCourse", bool(false), [&]() -> bool {
        // Both ids go out as command texts in argument order, and the stub repeats them in the
        // same order.
        return QueueCommandRow(conn, kUserResRemoveFromCourse, 0, 0, {resourceid, course_resid},
                               Stub({resourceid, course_resid}));
      });
}
TALVO_API bool NConnUserResMove(NConnHandle conn, const char* resourceid, const char* from_group,
                                const char* to_group) {
  return platform::GuardExport(&LogText, "NConnUserResMove", bool(false), [&]() -> bool {
    return QueueCommandRow(conn, kUserResMove, 0, 0, {resourceid, from_group, to_group},
                           Stub({resourceid, from_group, to_group}));
  });
}
TALVO_API bool NConnUserResAddToCourse(NConnHandle conn, const char* resourceid, const char* from,
                                       const char* to_course_resid) {
  return platform::GuardExport(&LogText, "NConnUserResAddToCourse", bool(false), [&]() -> bool {
    // from is left out of the command texts and travels only in the stub, so the command carries
    // two texts while the stub has three parts.
    return QueueCommandRow(conn, kUserResAddToCourse, 0, 0, {resourceid, to_course_resid},
                           Stub({resourceid, from, to_course_resid}));
  });
}
TALVO_API bool NConnUserResAddGroupToCourse(NConnHandle conn, int32_t number,
                                            const char* from_group,
                                            const char* to_course_resid) {
  return platform::GuardExport(
      &LogText, "NConnUserResAddGroupToCourse", bool(false), [&]() -> bool {
        // number is turned into text with Dec and sent as the first text, ahead of the group and
        // the course id; the stub repeats all three.
        return QueueCommandRow(conn, kUserResAddGroupToCourse, 0, 0,
                               {Dec(number), from_group, to_course_resid},
                               Stub({Dec(number), from_group, to_course_resid}));
      });
}
TALVO_API bool NConnUserResSetReourceName(NConnHandle conn, const char* resourceid,
                                          const char* new_name) {
  return platform::GuardExport(&LogText, "NConnUserResSetReourceName", bool(false), [&]() -> bool {
    return QueueCommandRow(conn, kUserResSetReourceName, 0, 0, {resourceid, new_name},
                           Stub({resourceid, new_name}));
  });
}
TALVO_API bool NConnUserResCreateGroup(NConnHandle conn, const char* groupname) {
  return platform::GuardExport(&LogText, "NConnUserResCreateGroup", bool(false), [&]() -> bool {
    return QueueCommandRow(conn, kUserResCreateGroup, 0, 0, {groupname}, Stub({groupname}));
  });
}
TALVO_API bool NConnUserResRenameGroup(NConnHandle conn, int32_t groupid, const char* groupname) {
  return platform::GuardExport(&LogText, "NConnUserResRenameGroup", bool(false), [&]() -> bool {
    // A null groupname is logged as an empty text, so the %s never receives a null pointer.
    LogMessage("NConnUserResRenameGroup groupid=%d  groupname=%s  ", groupid,
               groupname != nullptr ? groupname : "");
    // Unlike the calls above, the group id goes into the numeric argument and the flag argument is
    // 1; only the new name travels as text and stub.
    return QueueCommandRow(conn, kUserResRenameGroup, int64_t(groupid), 1, {groupname},
                           Stub({groupname}));
  });
}
TALVO_API bool NConnUserResDeleteGroup(NConnHandle conn, int32_t groupid) {
  return platform::GuardExport(&LogText, "NConnUserResDeleteGroup", bool(false), [&]() -> bool {
    // No texts and no stub are passed: the group id in the numeric argument is the whole request.
    return QueueCommandRow(conn, kUserResDeleteGroup, int64_t(groupid), 0, {});
  });
}

}  // extern "C"
