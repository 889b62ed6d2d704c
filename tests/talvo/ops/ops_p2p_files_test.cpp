// Peer file transfer signalling between two sessions through the test
// gate's relay: an offer reaches the peer as event 5100 and waits there for
// the host's answer; the answer comes back as 5102; a stop reaches the peer
// as 5109. The sender the peer sees is the one the server names.
#include <gtest/gtest.h>

#include <fstream>

#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

class P2pFilesTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    server_.AddUser(User("alice", kAlice));
    server_.AddUser(User("bob", kBob));
    folder_ = TestFolder("p2p-");
    ASSERT_EQ(std::system(("mkdir -p '" + folder_ + "tree/sub'").c_str()), 0);
    std::ofstream(folder_ + "report.pdf") << std::string(1234, 'r');
    std::ofstream(folder_ + "tree/a.txt") << std::string(100, 'a');
    std::ofstream(folder_ + "tree/sub/b.txt") << std::string(23, 'b');
    Start();
    alice_ = LogIn(User("alice", kAlice));
    bob_ = LogIn(User("bob", kBob));
  }
  // The last peer message of that query type that the user sent.
  std::string SentText(int64_t from, uint16_t querytype) {
    std::string text;
    for (const Request& r : server_.Requests())
      if (r.packet.cmd == 158 && r.packet.userid == from && r.peer &&
          r.peer->querytype == querytype && !r.strings.empty())
        text = r.strings[0];
    return text;
  }
  Event WaitFor(int32_t id, int64_t user, size_t n = 1) {
    return EventLog::Get().WaitFor(
        [&](const Event& e) { return e.id == id && e.userid == user; }, n);
  }

  std::string folder_;
  NConnHandle alice_ = nullptr;
  NConnHandle bob_ = nullptr;
};

TEST_F(P2pFilesTest, OfferAcceptRefuseAndStop) {
  auto offer = TALVO_FN(NConnP2PSendFileToUser);
  auto answer = TALVO_FN(NConnP2PAcceptFile);
  auto stop = TALVO_FN(NConnP2PStop);
  auto start_send = TALVO_FN(NConnP2PStartSend);

  char taskid[100] = "stale";
  ASSERT_TRUE(offer(alice_, kBob, false, (folder_ + "report.pdf").c_str(), taskid, sizeof taskid));
  EXPECT_EQ(std::string(taskid).size(), 38u);  // a new GUID text
  Event offered = WaitFor(5100, kBob);
  EXPECT_EQ(offered.target, kAlice);
  NConnP2pFileInfo info = offered.Record<NConnP2pFileInfo>();
  EXPECT_EQ(info.peer, kAlice);
  EXPECT_EQ(info.state, NCONN_P2PFILE_FILE_OFFERED);
  EXPECT_STREQ(info.taskid, taskid);
  EXPECT_STREQ(info.filename, "report.pdf");
  EXPECT_EQ(info.filesize, 1234);
  EXPECT_STREQ(info.peername, "alice-name");
  // The offer waits for Bob's host: no answer went out on its own.
  EXPECT_EQ(SentText(kBob, 306), "");
  EXPECT_TRUE(start_send(alice_, kBob, taskid));  // known, moves nothing

  ASSERT_TRUE(answer(bob_, kAlice, taskid, true, false, folder_.c_str()));
  Event accepted = WaitFor(5102, kAlice);
  EXPECT_EQ(accepted.target, kBob);
  EXPECT_EQ(accepted.Record<NConnP2pFileInfo>().state, NCONN_P2PFILE_ACCEPTED);
  EXPECT_STREQ(accepted.Record<NConnP2pFileInfo>().taskid, taskid);

  // A directory: type 2 and the size of every file of its tree; a stop
  // reaches the peer with the transfer's type.
  char dir_task[100] = "";
  ASSERT_TRUE(offer(alice_, kBob, true, (folder_ + "tree").c_str(), dir_task, sizeof dir_task));
  info = WaitFor(5100, kBob, 2).Record<NConnP2pFileInfo>();
  EXPECT_EQ(info.state, NCONN_P2PFILE_DIR_OFFERED);
  EXPECT_EQ(info.filesize, 123);
  ASSERT_TRUE(stop(alice_, kBob, dir_task));
  Event stopped = WaitFor(5109, kBob);
  EXPECT_EQ(stopped.target, kAlice);
  EXPECT_EQ(stopped.msg, "taskid='" + std::string(dir_task) + "' tasktype='2'");

  // A refusal.
  char file_task[100] = "";
  ASSERT_TRUE(offer(alice_, kBob, false, (folder_ + "report.pdf").c_str(), file_task,
                    sizeof file_task));
  WaitFor(5100, kBob, 3);
  ASSERT_TRUE(answer(bob_, kAlice, file_task, false, false, ""));
  EXPECT_EQ(WaitFor(5102, kAlice, 2).Record<NConnP2pFileInfo>().state, NCONN_P2PFILE_REFUSED);
  EXPECT_EQ(SentText(kBob, 306),
            "taskid='" + std::string(file_task) + "' accept='false' tasktype='1'");

  // A task the list does not hold is stopped with type 0.
  ASSERT_TRUE(stop(alice_, kBob, "unknown-task"));
  ASSERT_TRUE(server_.WaitForRequest(
      [](const Request& r) {
        return r.packet.cmd == 158 && r.peer && r.peer->querytype == 308 && !r.strings.empty() &&
               r.strings[0] == "taskid='unknown-task' tasktype='0'";
      },
      5s));
  EXPECT_FALSE(start_send(alice_, kBob, "unknown-task"));
}

TEST_F(P2pFilesTest, RefusedOffers) {
  auto offer2 = TALVO_FN(NConnP2PSendFileToUser2);
  char taskid[100] = "kept-id";
  // A missing file, a file offered as a directory, an unknown type.
  EXPECT_FALSE(offer2(alice_, kBob, 1, (folder_ + "none.pdf").c_str(), taskid, sizeof taskid));
  EXPECT_FALSE(offer2(alice_, kBob, 2, (folder_ + "report.pdf").c_str(), taskid, sizeof taskid));
  EXPECT_FALSE(offer2(alice_, kBob, 4, (folder_ + "report.pdf").c_str(), taskid, sizeof taskid));
  // A task id already in the buffer is kept.
  ASSERT_TRUE(offer2(alice_, kBob, 1, (folder_ + "report.pdf").c_str(), taskid, sizeof taskid));
  EXPECT_STREQ(WaitFor(5100, kBob).Record<NConnP2pFileInfo>().taskid, "kept-id");
  EXPECT_STREQ(taskid, "kept-id");
  EXPECT_EQ(server_.CountRequests([](const Request& r) {
              return r.packet.cmd == 158 && r.peer && r.peer->querytype == 305;
            }),
            1u);
}

}  // namespace
}  // namespace talvo_test
