// The tavsock tool's ftp commands (ls, get, put) against vsftpd: what they print and write,
// byte for byte, and their exit status.
#include "transfer/FtpTestUtil.hpp"

#include <sys/wait.h>

namespace ftptest {
namespace {

class FtpToolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture = new VsftpdFixture(); }
    static void TearDownTestSuite() {
        delete fixture;
        fixture = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(fixture->Started()) << "vsftpd did not start";
        // The tool is built next to this program: build/tests/.. /tools/tavsock.
        tool = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools/tavsock").string();
        if (!fs::exists(tool)) GTEST_SKIP() << "tavsock is not built";
        url = "ftp://127.0.0.1:" + std::to_string(fixture->Port()) + "/";
    }
    /// Runs the tool with `args` (shell words); its output goes to `out`, its errors to `err`.
    int Run(const std::string& args) {
        const std::string command = tool + " " + args + " >" + (dir / "out") + " 2>" + (dir / "err") + " </dev/null";
        const int status = std::system(command.c_str());
        out = ReadFile(dir / "out");
        err = ReadFile(dir / "err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static inline VsftpdFixture* fixture = nullptr;
    TempDir dir;
    std::string tool, url, out, err;
};

TEST_F(FtpToolTest, ListGetAndPutInBothModes) {
    ASSERT_EQ(Run("ls " + url + "pub"), 0) << err;
    EXPECT_EQ(out, "pub/big.bin\r\npub/short.bin\r\npub/small.bin\r\n");
    ASSERT_EQ(Run("ls " + url + "pub --long --active"), 0) << err;
    EXPECT_NE(out.find("small.bin"), std::string::npos);
    EXPECT_NE(out.find("70000"), std::string::npos);

    const std::string big = ReadFile(fixture->Path("root/pub/big.bin"));
    ASSERT_EQ(Run("get " + url + "pub/big.bin -o " + (dir / "big")), 0) << err;
    EXPECT_EQ(ReadFile(dir / "big"), big);
    // Standard output by default; a longer file written over loses its old tail.
    ASSERT_EQ(Run("get " + url + "pub/small.bin --active"), 0) << err;
    EXPECT_EQ(out, AllBytes(70000));
    WriteFile(dir / "big", big + "tail");
    ASSERT_EQ(Run("get " + url + "pub/big.bin -o " + (dir / "big") + " --active"), 0) << err;
    EXPECT_EQ(ReadFile(dir / "big"), big);

    WriteFile(dir / "up", AllBytes(3 * 4096 + 5));
    ASSERT_EQ(Run("put " + (dir / "up") + " " + url + "upload/tool-p"), 0) << err;
    ASSERT_EQ(Run("put " + (dir / "up") + " " + url + "upload/tool-a --active"), 0) << err;
    EXPECT_EQ(ReadFile(fixture->Path("root/upload/tool-p")), AllBytes(3 * 4096 + 5));
    EXPECT_EQ(ReadFile(fixture->Path("root/upload/tool-a")), AllBytes(3 * 4096 + 5));
}

TEST_F(FtpToolTest, FailuresExitWithOneAndAReasonAndBadArgumentsWithTwo) {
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

    EXPECT_EQ(Run("get"), 2);
    EXPECT_EQ(Run("ls http://127.0.0.1/"), 2);
    EXPECT_EQ(Run("ls " + url + " --bogus"), 2);
    EXPECT_EQ(Run("get " + url + "pub/ -o x"), 2);
    EXPECT_EQ(Run("put " + (dir / "src")), 2);
    EXPECT_EQ(Run("ls ftp://127.0.0.1:99999/"), 2);
}

}  // namespace
}  // namespace ftptest
