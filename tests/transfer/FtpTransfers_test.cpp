// The FTP client's transfers and the tavsock tool's ftp commands against vsftpd, started on
// 127.0.0.1 (and on ::1 for the tests of both families) with an anonymous download root
// (binary files holding every byte value, a directory of 10,000 entries) and an upload
// directory: listings, retrieve and store, byte for byte (the data connection in both modes
// and both families), and the tool's output and exit status.
#include "transfer/FtpTestUtil.hpp"

#include "base/SockErrors.hpp"

#include <set>

namespace transfertest {
namespace {

constexpr int kManyEntries = 10000;

/// The server of every test here, with its files, on 127.0.0.1 (::1 when `ipv6`).
Vsftpd* StartVsftpd(bool ipv6) {
    auto* server = new Vsftpd("", "", ipv6);
    fs::create_directories(server->Path("root/many"));
    ::chmod(server->Path("root/many").c_str(), 0755);
    WriteFile(server->Path("root/pub/big.bin"), EveryByteValue(3 * 1024 * 1024 + 123));
    WriteFile(server->Path("root/pub/small.bin"), EveryByteValue(70000));
    WriteFile(server->Path("root/pub/short.bin"), EveryByteValue(10));
    for (int i = 0; i < kManyEntries; ++i) WriteFile(server->Path("root/many/entry" + std::to_string(i)), "");
    return server;
}

/// A session logged in to vsftpd over IPv4, in passive mode, unless a test of both modes and
/// families says otherwise.
class VsftpdTest : public FtpClientTest {
protected:
    virtual bool Passive() const { return true; }
    virtual bool Ipv6() const { return false; }
    static void TearDownTestSuite() {
        for (Vsftpd*& server : servers) {
            delete server;
            server = nullptr;
        }
    }
    void SetUp() override {
        FtpClientTest::SetUp();
        Vsftpd*& server = servers[Ipv6()];
        if (!server) server = StartVsftpd(Ipv6());
        fixture = server;
        ASSERT_TRUE(fixture->Started()) << "vsftpd did not start";
        url = "ftp://" + fixture->Host() + ":" + std::to_string(fixture->Port()) + "/";
        ftp->PassiveMode(Passive());
        ftp->PairReplies(true);
        ftp->Timeout(20000);
        ftp->Port(fixture->Port());
        ftp->User("anonymous");
        ASSERT_EQ(ftp->Connect(fixture->Host()), 0);
        ASSERT_TRUE(notes.WaitFor("Ready")) << notes.Joined();
        ftp->Binary();
        ASSERT_TRUE(notes.WaitFor("Ready", 2)) << notes.Joined();
        notes.Clear();
    }
    /// The last FTPDataReceived text.
    std::string LastData() const {
        for (auto it = notes.entries.rbegin(); it != notes.entries.rend(); ++it)
            if (it->rfind("Data:", 0) == 0) return it->substr(5);
        return "";
    }

    /// Runs the tool with `args` (words split at blanks); keeps its
    /// output and errors.
    int Run(const std::string& args) {
        std::vector<std::string> words;
        std::istringstream in(args);
        for (std::string w; in >> w;) words.push_back(w);
        const int status = RunTool(words, dir / "out", dir / "err");
        out = ReadFile(dir / "out");
        err = ReadFile(dir / "err");
        return status;
    }

    static inline Vsftpd* servers[2] = {};  // IPv4, IPv6: started when first needed
    Vsftpd* fixture = nullptr;
    TempDir dir;
    std::string url, out, err;
};

/// The data connection is what the mode and the family change (PASV or EPSV, PORT or EPRT):
/// listings, retrieve and store run in each.
using Setting = std::tuple<bool, bool>;  // passive, IPv6
std::string SettingName(const Setting& s) {
    return std::string(std::get<0>(s) ? "Passive" : "Active") + (std::get<1>(s) ? "Ipv6" : "");
}
class VsftpdModeTest : public VsftpdTest, public ::testing::WithParamInterface<Setting> {
protected:
    bool Passive() const override { return std::get<0>(GetParam()); }
    bool Ipv6() const override { return std::get<1>(GetParam()); }
};

TEST_P(VsftpdModeTest, ListingsRetrieveStoreAndRefusalsAreWhole) {
    ASSERT_EQ(ftp->NameList("pub"), 0);
    ASSERT_EQ(Finish(), "Data:pub/big.bin\r\npub/short.bin\r\npub/small.bin\r\n | Ready");
    ASSERT_EQ(ftp->List("pub"), 0);
    Finish();
    const std::string listing = LastData();
    EXPECT_NE(listing.find(std::to_string(3 * 1024 * 1024 + 123) + " "), std::string::npos) << listing;
    EXPECT_NE(listing.find("small.bin\r\n"), std::string::npos);
    // A large directory comes back whole on every run: the end of the data connection and
    // the final reply may come in either order.
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const size_t from = notes.entries.size();
        ASSERT_EQ(run % 2 == 0 ? ftp->NameList("many") : ftp->List("many"), 0);
        const std::string result = Finish(from);
        ASSERT_EQ(result.substr(result.size() - 5), "Ready") << result;
        const std::string listing = LastData();
        std::set<std::string> names;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            ASSERT_FALSE(line.empty());
            ASSERT_EQ(line.back(), '\r');
            names.insert(line.substr(line.find("entry")));
        }
        ASSERT_EQ(names.size(), static_cast<size_t>(kManyEntries));
        EXPECT_TRUE(names.count("entry0\r") && names.count("entry9999\r"));
    }

    notes.Clear();
    ASSERT_EQ(ftp->Retrieve("pub/big.bin", dir / "big"), 0);
    EXPECT_EQ(Finish(), "Ready");
    EXPECT_EQ(ReadFile(dir / "big"), ReadFile(fixture->Path("root/pub/big.bin")));
    EXPECT_EQ(notes.lastTransferred, 3 * 1024 * 1024 + 123);
    EXPECT_EQ(ftp->ByteCount(), 3 * 1024 * 1024 + 123);
    EXPECT_EQ(ftp->AnnouncedSize(), 3 * 1024 * 1024 + 123);

    ASSERT_EQ(ftp->Retrieve("pub/small.bin"), 0);
    const size_t from = notes.entries.size();
    EXPECT_EQ(Finish(from).substr(0, 5), "Data:");
    EXPECT_EQ(LastData(), EveryByteValue(70000));
    EXPECT_EQ(notes.lastTransferred, 70000);

    const std::string name = "up-" + SettingName(GetParam());
    // Longer than two blocks: two whole blocks and a remainder; then a larger one.
    for (const size_t size : {size_t{2 * 4096 + 100}, size_t{2 * 1024 * 1024 + 7}}) {
        const std::string data = EveryByteValue(size);
        WriteFile(dir / "src", data);
        const std::string target = name + std::to_string(size);
        const size_t from = notes.entries.size();
        ASSERT_EQ(ftp->Store("upload/" + target, dir / "src"), 0);
        EXPECT_EQ(Finish(from), "Ready");
        EXPECT_EQ(ftp->ByteCount(), static_cast<int64_t>(size));
        EXPECT_EQ(ReadFile(fixture->Path("root/upload/" + target)), data);
    }

    // Refusals: the data connection set up for them (listening, in active mode) is let go.
    notes.Clear();
    ASSERT_EQ(ftp->Retrieve("pub/missing.bin", dir / "m"), 0);
    ASSERT_TRUE(PumpUntil([&] { return !notes.entries.empty(); }));
    EXPECT_EQ(notes.entries[0].rfind("Error:550", 0), 0u) << notes.Joined();
    EXPECT_EQ(ftp->State(), 1);
    // Storing into a directory the anonymous user may not write to.
    WriteFile(dir / "src", "abc");
    notes.Clear();
    ASSERT_EQ(ftp->Store("pub/nope.bin", dir / "src"), 0);
    ASSERT_TRUE(PumpUntil([&] { return !notes.entries.empty(); }));
    EXPECT_EQ(notes.entries[0].rfind("Error:553", 0), 0u) << notes.Joined();
    EXPECT_FALSE(fs::exists(fixture->Path("root/pub/nope.bin")));
    // The session goes on.
    notes.Clear();
    ASSERT_EQ(ftp->Retrieve("pub/short.bin"), 0);
    Finish();
    EXPECT_EQ(LastData(), EveryByteValue(10));
}

// What a local name may be (a link, a descriptor, a device) is the local file's own test; here,
// that a retrieve commits its file only when complete.
TEST_F(VsftpdTest, WithReplaceWhenCompleteARefusedRetrieveKeepsTheOldFile) {
    const std::string target = dir / "target";
    WriteFile(target, "precious");
    ftp->ReplaceWhenComplete(true);
    ASSERT_EQ(ftp->Retrieve("pub/missing.bin", target), 0);
    ASSERT_TRUE(PumpUntil([&] { return notes.Joined().find("Error:550") != std::string::npos; }));
    EXPECT_EQ(ReadFile(target), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    notes.Clear();
    ASSERT_EQ(ftp->Retrieve("pub/short.bin", target), 0);
    EXPECT_EQ(Finish(), "Ready");
    EXPECT_EQ(ReadFile(target), EveryByteValue(10));
}

TEST_F(VsftpdTest, EmptyMissingOrDeviceFilesAreRefusedBeforeAnyCommand) {
    WriteFile(dir / "empty", "");
    EXPECT_EQ(test::Raised([&] { ftp->Store("upload/x", dir / "empty"); }), SockErrorNumber(3));
    EXPECT_EQ(test::Raised([&] { ftp->Store("upload/x", dir / "missing"); }), SockErrorNumber(3));
    EXPECT_EQ(test::Raised([&] { ftp->Store("upload/x", "/dev/null"); }), SockErrorNumber(3));
    EXPECT_EQ(test::Raised([&] { ftp->Retrieve("pub/short.bin", dir / "no/such/dir/f"); }), SockErrorNumber(3));
    EXPECT_EQ(ftp->State(), 1);
}

TEST_F(VsftpdTest, ToolListsGetsAndPuts) {
    if (ToolPath().empty()) GTEST_SKIP() << "tavsock is not built";
    ASSERT_EQ(Run("ls " + url + "pub"), 0) << err;
    EXPECT_EQ(out, "big.bin\nshort.bin\nsmall.bin\n");  // plain names, LF ends, as ls prints them
    ASSERT_EQ(Run("ls " + url + "pub --long"), 0) << err;
    EXPECT_NE(out.find("small.bin"), std::string::npos);
    EXPECT_NE(out.find("70000"), std::string::npos);

    const std::string big = ReadFile(fixture->Path("root/pub/big.bin"));
    ASSERT_EQ(Run("get " + url + "pub/big.bin --active -o " + (dir / "big")), 0) << err;
    EXPECT_EQ(ReadFile(dir / "big"), big);
    // Standard output by default; a longer file written over loses its old tail.
    ASSERT_EQ(Run("get " + url + "pub/small.bin"), 0) << err;
    EXPECT_EQ(out, EveryByteValue(70000));
    WriteFile(dir / "big", big + "tail");
    ASSERT_EQ(Run("get " + url + "pub/big.bin -o " + (dir / "big")), 0) << err;
    EXPECT_EQ(ReadFile(dir / "big"), big);

    const std::string up = "upload/tool";
    WriteFile(dir / "up", EveryByteValue(3 * 4096 + 5));
    ASSERT_EQ(Run("put " + (dir / "up") + " " + url + up + " --active"), 0) << err;
    EXPECT_EQ(ReadFile(fixture->Path("root/" + up)), EveryByteValue(3 * 4096 + 5));
}

TEST_F(VsftpdTest, ToolFailuresExitWithOneAndAReasonAndBadArgumentsWithTwo) {
    if (ToolPath().empty()) GTEST_SKIP() << "tavsock is not built";
    EXPECT_EQ(Run("get " + url + "pub/missing.bin -o " + (dir / "m")), 1);
    EXPECT_NE(err.find("550"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_FALSE(fs::exists(dir / "m"));  // made by the command, removed again
    WriteFile(dir / "src", "abc");
    EXPECT_EQ(Run("put " + (dir / "src") + " " + url + "pub/refused.bin"), 1);
    EXPECT_NE(err.find("553"), std::string::npos) << err;
    EXPECT_EQ(Run("ls ftp://joe:secret@127.0.0.1:" + std::to_string(fixture->Port()) + "/"), 1);
    EXPECT_NE(err.find("530"), std::string::npos) << err;
    EXPECT_EQ(Run("put " + (dir / "missing") + " " + url + "upload/x"), 1);

    for (const std::string& args : std::vector<std::string>{"get", "ls http://127.0.0.1/", "ls " + url + " --bogus",
                                                            "get " + url + "pub/ -o x", "put " + (dir / "src"),
                                                            "ls ftp://127.0.0.1:99999/"})
        EXPECT_EQ(Run(args), 2) << args;
}

INSTANTIATE_TEST_SUITE_P(Modes, VsftpdModeTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Setting>& info) { return SettingName(info.param); });

}  // namespace
}  // namespace transfertest
