// The program against a service made with another SOAP stack (spyne), as an
// administrator or a script meets it.

#include <zel/testing/Process.h>
#include <zel/testing/SpyneMivex.h>
#include <zel/testing/TempDir.h>

#include <gtest/gtest.h>

namespace zel::mivex::cli::test {
namespace {

using zel::testing::ProcessResult;

// Each test gets a new fixture object and with it a spyne service of its own, so nothing one test
// does to the service reaches the next.
class AgainstSpyne : public ::testing::Test
{
protected:
    // Puts --url in front of the words, so tests give only what differs. input becomes the
    // program's standard input, which is empty unless a password is sent.
    ProcessResult mivex(const std::vector<std::string>& words, const std::string& input = {})
    {
        std::vector<std::string> arguments{"--url", service.url()};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return zel::testing::runProcess(MIVEX_PROGRAM, arguments, zel::testing::withInput(input));
    }

    zel::testing::SpyneMivex service;
};

TEST_F(AgainstSpyne, ReadsItsReplies)
{
    ProcessResult result = mivex({"getVersionInfo2", "Tessamix"});
    EXPECT_EQ(result.exitStatus, 0) << result.err << service.log();
    EXPECT_NE(result.out.find("major: 1\nminor: 1\npatch: 0\nbuild: 20100301\n"), std::string::npos)
        << result.out;

    result = mivex({"--json", "getRevisionsOwnersSizes"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "{\"operation\":\"getRevisionsOwnersSizes\",\"status\":0,"
                          "\"statusName\":\"MIVEX-SUCCESS\",\"ids\":[\"gear\",\"bolt\","
                          "\"caf\\u00e9\"],\"revs\":[3,1,2],\"owners\":[\"anna\",\"ben\","
                          "\"anna\"],\"sizes\":[17,10,4000000000]}\n");

    zel::testing::TempDir directory{"mivex-cli-spyne"};
    const std::string model = directory.file("gear");
    result = mivex({"--user", "anna", "--password-stdin", "getModel", "gear", "--output", model},
                   "anna-demo\n");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "data: 17 bytes written to " + model + "\nowner: anna\nrev: 3\n");
    // The length has to be given because the first byte is zero and a plain C string would end
    // there: 3 + 12 + 2 = 17 bytes. The bytes above 0x7f show that the content is not treated as
    // text.
    EXPECT_EQ(zel::testing::readFile(model), std::string("\x00\x01\x02 gear model \xfe\xff", 17));

    result = mivex({"getModel", "none", "--output", directory.file("none")});
    // Status 2 of the service plus 10; the error line names the original status.
    EXPECT_EQ(result.exitStatus, 12) << result.err;
    EXPECT_EQ(result.err, "mivex: getModel: MIVEX-NOTFOUND (status 2)\n");
}

TEST_F(AgainstSpyne, NamesItsRefusalOfAnAccount)
{
    ProcessResult result =
        mivex({"--user", "anna", "--password-stdin", "getVersionInfo2", "Tessamix"}, "bad-pw\n");
    // Service statuses end at 125, so 200 or more means that the session itself failed and
    // getVersionInfo2 returned no status.
    EXPECT_GE(result.exitStatus, 200) << result.err;
    // The message joins the user, the address and the service's own fault text; the port differs
    // between runs and is therefore taken from the service.
    EXPECT_NE(result.err.find("refused the session of user \"anna\" (127.0.0.1:"
                              + std::to_string(service.port())
                              + " answered with a SOAP fault: wrong user or password)"),
              std::string::npos)
        << result.err;
}

} // namespace
} // namespace zel::mivex::cli::test
