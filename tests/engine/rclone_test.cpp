// A server whose repository is served over HTTP by "rclone serve restic"
// on the loopback interface: backup, listing and restore through it, and
// status 25 once the server is gone.
#include <gtest/gtest.h>

#include "catalog.h"
#include "engine_harness.h"
#include "rest_server.h"

using harness::run;

namespace {

using harness::accepts;
using harness::free_port;
using harness::RcloneServer;

TEST(Rclone, BackupAndRestoreThroughARestServer) {
    harness::Root root;
    std::string served = root.path("served");
    mkdir(served.c_str(), 0700);
    int port = free_port();
    RcloneServer server(served, port);
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(accepts(port));
    std::string loc = "rest:http://u:secret@127.0.0.1:" + std::to_string(port) + "/remote/";
    auto init = run("kpadmin", {"init-server", "remote", "--repository", loc});
    ASSERT_EQ(init.status, 0) << init.err << init.out;
    // The credentials live in the server's files, not on command lines.
    EXPECT_EQ(harness::read_file(root.server_dir("remote") + "/repository"), loc + "\n");

    std::string d = root.data() + "/net files";
    mkdir(d.c_str(), 0755);
    harness::write_file(d + "/a b", "over the wire");
    harness::write_file(root.path("req"), harness::counted({d}));
    auto b = run("kpbackup", {"-S", "remote", "-f", root.path("req")});
    ASSERT_EQ(b.status, 0) << b.err;
    auto img = run("kpclimagelist", {"-server", "remote", "-t", "NOT_ARCHIVE"});
    ASSERT_EQ(img.status, 0);
    long long t = atoll(img.out.c_str());
    EXPECT_EQ(run("kplist", {"-S", "remote", "-B", d}).status, 0);

    unlink((d + "/a b").c_str());
    harness::write_file(root.path("rreq"), harness::image_entry(d + "/a b", t, t));
    auto r = run("kprestore", {"-S", "remote", "-W", "-f", root.path("rreq")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::read_file(d + "/a b"), "over the wire");

    // The server gone: the programs say so at once instead of retrying.
    server.stop();
    auto gone = run("kpbackup", {"-S", "remote", "-f", root.path("req")});
    EXPECT_EQ(gone.status, 25) << gone.err;
    EXPECT_EQ(run("kprestore", {"-S", "remote", "-W", "-f", root.path("rreq")}).status, 25);
    // Listings come from the catalog and still answer.
    EXPECT_EQ(run("kplist", {"-S", "remote", "-B", d}).status, 0);
}

} // namespace
