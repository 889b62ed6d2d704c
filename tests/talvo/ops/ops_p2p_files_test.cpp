// Peer file transfer signalling between two sessions through the test
// gate's relay: an offer reaches the peer as event 5100 and waits there for
// the host's answer; the answer comes back as 5102; a stop reaches the peer
// as 5109. The peer is the sender that the message's header names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The paths below folder whose name holds part, one a line.
std::string FilesBelow(const std::string& folder, const std::string& part) {
  std::string out;
  const std::string cmd =
      "find '" + folder + "' -mindepth 1 -name '*" + part + "*' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  ::pclose(p);
  return out;
}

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
    // A peer message whose acknowledgement is late is sent again; the cases
    // here count what was sent, so their waiting copies never come to that.
    Start(std::string(kTestTimings) + ",p2p_resend_unit=600000");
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
              return r.packet.cmd == 158 && r.peer && r.peer->querytype == 305 && FirstSend(r);
            }),
            1u);
}

// A file sent without asking (task type 3, a chat image) is accepted at
// once into the chat folder of its sender, named by its task id; the sender
// is asked to start; the peer's details and its stop reach the transfer.
TEST_F(P2pFilesTest, AChatFileIsAcceptedAtOnce) {
  auto offer2 = TALVO_FN(NConnP2PSendFileToUser2);
  auto start_send = TALVO_FN(NConnP2PStartSend);
  std::ofstream(folder_ + "pic.png") << std::string(300, 'p');
  char taskid[100] = "";
  ASSERT_TRUE(offer2(alice_, kBob, 3, (folder_ + "pic.png").c_str(), taskid, sizeof taskid));
  const std::string accepted = "taskid='" + std::string(taskid) + "' accept='true' tasktype='3'";
  ASSERT_TRUE(server_.WaitForRequest(
      [&](const Request& r) {
        return r.packet.cmd == 158 && r.packet.userid == kBob && r.packet.target == kAlice &&
               r.peer && r.peer->querytype == 306 && !r.strings.empty() &&
               r.strings[0] == accepted;
      },
      5s));
  // Alice's library took the answer (and acknowledged it): the send was
  // asked to start, and no event went to her host.
  ASSERT_TRUE(server_.WaitForRequest(
      [](const Request& r) { return r.packet.cmd == 156 && r.packet.userid == kAlice; }));
  EXPECT_NE(DebugLog().find("NConnP2PStartSend PeerID:2002 taskid:" + std::string(taskid)),
            std::string::npos);
  // Bob's library keeps the transfer.
  EXPECT_TRUE(start_send(bob_, kAlice, taskid));

  // Alice's details (307) and her stop (308), relayed as the server does.
  auto relay = [&](uint16_t querytype, const std::string& text) {
    PeerHeader header;
    header.sender = kAlice;
    header.target = kBob;
    header.querytype = querytype;
    header.defaultface = 9;
    header.name = "alice-new";
    header.face = "face-new";
    PushSpec push;
    push.cmd = 159;
    push.target = kBob;
    push.raw = EncodePeerHeader(header) + StringList({text, ""});
    server_.Push(kBob, push);
  };
  auto fence = [&](const std::string& text) {
    PushSpec notice;
    notice.cmd = 179;
    notice.strings = {text};
    server_.Push(kBob, notice);
    EventLog::Get().WaitFor([&](const Event& e) { return e.id == 9905 && e.msg == text; });
  };
  relay(307, "taskid='" + std::string(taskid) + "'");
  fence("after 307");
  EXPECT_NE(DebugLog().find("peer file taskid:" + std::string(taskid) +
                            " PeerID:1001 name=alice-new face=face-new defaultface=9"),
            std::string::npos);
  relay(308, "taskid='" + std::string(taskid) + "' tasktype='3'");
  fence("after 308");
  EXPECT_FALSE(start_send(bob_, kAlice, taskid));
  EXPECT_TRUE(EventLog::Get().Events(5109).empty());
  EXPECT_TRUE(EventLog::Get().Events(5100).empty());
  EXPECT_TRUE(EventLog::Get().Events(5102).empty());

  // Offers that try to leave the folder: the name stays inside the folder or
  // the offer is refused. The stated size is no reason to refuse: no data
  // moves through the library.
  const std::string chat_folder = TestHome() + "/Documents/ZarvikFiles/1001/chatimg";
  struct Case {
    std::string taskid;
    std::string size;
    const char* accept;
  };
  const Case cases[] = {
      {"../../escape.png", "10", "true"},
      {"..\\..\\escape2.png", "10", "true"},
      {"..", "10", "false"},
      {"sub/..", "10", "false"},
      {"big.png", "104857601", "true"},
      {"huge.png", "99999999999999999999", "true"},
      {"negative.png", "-1", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taskid + " " + c.size);
    relay(305, "taskid='" + c.taskid + "' tasktype='3' filename=\"x.png\" filesize='" + c.size +
                   "'");
    const std::string answer =
        "taskid='" + c.taskid + "' accept='" + c.accept + "' tasktype='3'";
    EXPECT_TRUE(server_.WaitForRequest(
        [&](const Request& r) {
          return r.packet.cmd == 158 && r.packet.userid == kBob && r.peer &&
                 r.peer->querytype == 306 && !r.strings.empty() && r.strings[0] == answer;
        },
        5s));
  }
  EXPECT_TRUE(IsFolder(chat_folder));
  EXPECT_EQ(FilesBelow(TestHome(), "escape"), "");
  EXPECT_EQ(FilesBelow(chat_folder, ""), "");
  EXPECT_TRUE(EventLog::Get().Events(5100).empty());
}

}  // namespace
}  // namespace talvo_test
