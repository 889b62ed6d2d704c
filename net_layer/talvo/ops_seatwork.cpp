// Seat work commands: delete, random questions, start a test, submit
// answers (also of a record course's test), the count.
#include <string>

#include "net_layer/talvo/command_rows.h"
#include "net_layer/talvo/talvo.h"

using namespace talvo;

namespace {

constexpr CommandRow kDeleteSeatWork{"NConnDeleteSeatWork", 0, 126, 2016};
// This row holds the same three numbers as kDeleteSeatWork; the single form and the list form
// differ only in their name and in the arguments their exports hand to QueueCommandRow.
constexpr CommandRow kDeleteSeatWorks{"NConnDeleteSeatWorks", 0, 126, 2016};
constexpr CommandRow kGetRandSeatWorkQeustions{"NConnGetRandSeatWorkQeustions", 0, 123, 2012};
constexpr CommandRow kBeginSeatWorkTesting{"NConnBeginSeatWorkTesting", 0, 124, 2014};
constexpr CommandRow kSubmitMySeatWorkTestingAnswers{"NConnSubmitMySeatWorkTestingAnswers", 0,
                                                     125, 2015};
constexpr CommandRow kSubmitRecordCourseTestingAnswers{"NConnSubmitRecordCourseTestingAnswers",
                                                       0, 127, 2017};
constexpr CommandRow kGetSeatWorkCount{"NConnGetSeatWorkCount", 0, 28, 306};

}  // namespace

extern "C" {

// These exports return void and are not wrapped in GuardExport, so QueueCommandRow's result is
// dropped and the caller gets no sign of whether queuing succeeded.
TALVO_API void NConnDeleteSeatWork(NConnHandle conn, int32_t itemid) {
  QueueCommandRow(conn, kDeleteSeatWork, int64_t(itemid), 0, {});
}
TALVO_API void NConnDeleteSeatWorks(NConnHandle conn, const char* seatwork_ids) {
  // The id list goes out unsplit as one text with flag argument 1, and its RowText form also
  // serves as the stub.
  QueueCommandRow(conn, kDeleteSeatWorks, 0, 1, {seatwork_ids}, RowText(seatwork_ids).text);
}
TALVO_API void NConnGetRandSeatWorkQeustions(NConnHandle conn, int32_t first, const char* text,
                                             int32_t last) {
  // The three arguments are joined with commas into one text; for example first 3, text "ab" and
  // last 9 give "3,ab,9". That text is sent both as the only command text and as the stub.
  const std::string joined = Dec(first) + "," + RowText(text).text + "," + Dec(last);
  QueueCommandRow(conn, kGetRandSeatWorkQeustions, 0, 0, {joined}, joined);
}
TALVO_API void NConnBeginSeatWorkTesting(NConnHandle conn, int32_t seatworkid,
                                         bool start_count_down) {
  // The flag is inverted: a true start_count_down sends 0, and a false one sends 1.
  QueueCommandRow(conn, kBeginSeatWorkTesting, seatworkid, start_count_down ? 0 : 1, {});
}
TALVO_API void NConnSubmitMySeatWorkTestingAnswers(NConnHandle conn, int32_t seatworkid,
                                                   const char* myanswers) {
  QueueCommandRow(conn, kSubmitMySeatWorkTestingAnswers, seatworkid, 0, {myanswers},
                  RowText(myanswers).text);
}
TALVO_API void NConnSubmitRecordCourseTestingAnswers(NConnHandle conn, uint8_t kind,
                                                     int32_t course_id, const char* myanswers) {
  // course_id fills the numeric argument and kind the flag argument; the answers go both as the
  // command text and as the stub.
  QueueCommandRow(conn, kSubmitRecordCourseTestingAnswers, course_id, kind, {myanswers},
                  RowText(myanswers).text);
}
TALVO_API void NConnGetSeatWorkCount(NConnHandle conn) {
  QueueCommandRow(conn, kGetSeatWorkCount, 0, 0, {});
}

}  // extern "C"
