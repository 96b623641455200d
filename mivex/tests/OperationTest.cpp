// The operation model on a small repository of its own: the parameters are
// derived from the member function, the command-line words reach it, its
// outputs come back and are printed.

#include "Arguments.h"
#include "Errors.h"
#include "Help.h"
#include "Operation.h"
#include "Output.h"
#include "Status.h"

#include <gtest/gtest.h>

#include <climits>

namespace zel::mivex::cli {
namespace {

using core::memory::ByteArray;
using Texts = std::vector<std::string>;

// Two member functions from which the bound operations below derive their parameters: what is
// passed by value or const reference becomes an input, what is passed as a pointer becomes an
// output. Every output is computed from the inputs or is a fixed list, so the tests can state the
// exact result.
struct SampleRepository
{
    // The order of these nine parameters fixes three things at once: the names given to
    // bindOperation, the expected kinds, and the indexes into Values (0 to 4 inputs, 5 to 8
    // outputs). A parameter inserted here shifts all of them.
    int describe(const std::string& id, int count, bool flag, const Texts& path,
                 const ByteArray& bytes, int* twice, unsigned int* size, std::string* text,
                 ByteArray* copy)
    {
        *twice = 2 * count;
        *size = bytes.size();
        *text = id + (flag ? " yes " : " no ") + std::to_string(path.size());
        *copy = bytes;
        return status;
    }

    // revs is one entry shorter than ids and sizes; the text output test relies on this to get an
    // empty cell in its third row.
    int list(Texts* ids, std::vector<int>* revs, std::vector<unsigned int>* sizes)
    {
        *ids = {"a", "b", "c"};
        *revs = {1, 2};
        *sizes = {10, 20, 30};
        return status;
    }

    int status = 0;
};

// Names are matched to the parameters by position alone, so "bytes" has to stay fifth, where
// describe takes its ByteArray.
const Operation<SampleRepository> describeOperation = bindOperation(
    "describe", &SampleRepository::describe,
    {"id", "count", "flag", "path", "bytes", "twice", "size", "text", "copy"}, "Describes.");
const Operation<SampleRepository> listOperation =
    bindOperation("list", &SampleRepository::list, {"ids", "revs", "sizes"}, "Lists.");

TEST(Operation, DerivesItsParametersFromTheMemberFunction)
{
    const std::vector<Parameter>& p = describeOperation.signature.parameters;
    ASSERT_EQ(p.size(), 9u);
    // One type can stand for either direction: const std::string& is a Text input and std::string*
    // a Text output, while a const list of strings counts as a Path.
    const std::vector<std::pair<Kind, Direction>> expected = {
        {Kind::Text, Direction::Input},      {Kind::Integer, Direction::Input},
        {Kind::Boolean, Direction::Input},   {Kind::Path, Direction::Input},
        {Kind::Bytes, Direction::Input},     {Kind::Integer, Direction::Output},
        {Kind::Unsigned, Direction::Output}, {Kind::Text, Direction::Output},
        {Kind::Bytes, Direction::Output}};
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].kind, expected[i].first) << p[i].name;
        EXPECT_EQ(p[i].direction, expected[i].second) << p[i].name;
    }
    // Four and not five: bytes is an input too, but it is read from a file or standard input and
    // never counts as a word.
    EXPECT_EQ(describeOperation.signature.positionalInputs().size(), 4u);
    EXPECT_TRUE(describeOperation.signature.hasBytes(Direction::Input));
    EXPECT_TRUE(describeOperation.signature.hasBytes(Direction::Output));
    EXPECT_FALSE(listOperation.signature.hasBytes(Direction::Output));
}

TEST(Operation, PassesTheWordsInAndTheOutputsBack)
{
    SampleRepository repository;
    Values values = parseArguments(describeOperation.signature, {"x", "-21", "true", "a/b/c"});
    // The words fill only slots 0 to 3, so the caller has to put the bytes into slot 4 before
    // invoking.
    values[4] = ByteArray(std::string("four"));
    ASSERT_EQ(describeOperation.invoke(repository, values), 0);
    // 2 * -21; the leading minus belongs to the number and does not turn the word into an option.
    EXPECT_EQ(std::get<int>(values[5]), -42);
    EXPECT_EQ(std::get<unsigned int>(values[6]), 4u);
    // "a/b/c" is split at the slashes into three parts, hence the 3; "true" gives the " yes ".
    EXPECT_EQ(std::get<std::string>(values[7]), "x yes 3");
    EXPECT_EQ(std::get<ByteArray>(values[8]).toStdString(), "four");
}

TEST(Operation, RefusesAWrongNumberOfWordsAndNamesTheArguments)
{
    try {
        parseArguments(describeOperation.signature, {"x"});
        // Reached only when nothing was thrown; without it the test would pass although the word
        // count was accepted.
        FAIL();
    } catch (const UsageError& error) {
        EXPECT_STREQ(error.what(), "describe takes 4 arguments (id count flag path), got 1; "
                                   "see 'mivex describe --help'");
    }
    // All parameters of list are outputs, so even a single word is too many.
    EXPECT_THROW(parseArguments(listOperation.signature, {"x"}), UsageError);
    // The count of four is right here, so it is the value "maybe" for a Boolean that has to be
    // refused.
    EXPECT_THROW(parseArguments(describeOperation.signature, {"x", "1", "maybe", ""}), UsageError);
}

// Input for the output tests: count 3 gives twice 6, "0" is false and gives " no ", the empty path
// has 0 parts, and "bytes" has size 5. The quotes in the id are there to be escaped in JSON.
Values describeResult()
{
    SampleRepository repository;
    Values values = parseArguments(describeOperation.signature, {"id \"1\"", "3", "0", ""});
    values[4] = ByteArray(std::string("bytes"));
    describeOperation.invoke(repository, values);
    return values;
}

Values listResult()
{
    SampleRepository repository;
    // With no input words to parse, the slots start out empty and invoke fills all three.
    Values values = listOperation.signature.emptyValues();
    listOperation.invoke(repository, values);
    return values;
}

TEST(Output, TextHasOneLinePerValueAndListsAsColumns)
{
    // For bytes the text gives only their number and the file name passed as the third argument,
    // not the content.
    EXPECT_EQ(formatText(describeOperation.signature, describeResult(), std::string("out.bin")),
              "twice: 6\nsize: 5\ntext: id \"1\" no 0\ncopy: 5 bytes written to out.bin\n");
    // Row i joins the i-th entries of the lists with tabs. The third row has no rev, and its empty
    // cell keeps 30 in the sizes column.
    EXPECT_EQ(formatText(listOperation.signature, listResult(), std::nullopt),
              "a\t1\t10\nb\t2\t20\nc\t\t30\n");
}

TEST(Output, JsonIsOneObjectWithTheOutputsOnSuccessOnly)
{
    EXPECT_EQ(formatJson(describeOperation.signature, 0, describeResult(), std::string("o.bin")),
              "{\"operation\":\"describe\",\"status\":0,\"statusName\":\"MIVEX-SUCCESS\","
              "\"twice\":6,\"size\":5,\"text\":\"id \\\"1\\\" no 0\","
              "\"copy\":{\"file\":\"o.bin\",\"size\":5}}\n");
    EXPECT_EQ(formatJson(listOperation.signature, 0, listResult(), std::nullopt),
              "{\"operation\":\"list\",\"status\":0,\"statusName\":\"MIVEX-SUCCESS\","
              "\"ids\":[\"a\",\"b\",\"c\"],\"revs\":[1,2],\"sizes\":[10,20,30]}\n");
    // The values passed are the same as for status 0, yet ids, revs and sizes must be absent once
    // the status is not a success.
    EXPECT_EQ(formatJson(listOperation.signature, 2, listResult(), std::nullopt),
              "{\"operation\":\"list\",\"status\":2,\"statusName\":\"MIVEX-NOTFOUND\"}\n");
    EXPECT_EQ(formatJson(listOperation.signature, 42, listResult(), std::nullopt),
              "{\"operation\":\"list\",\"status\":42,\"statusName\":null}\n");
}

TEST(Help, ShowsTheSynopsisArgumentsAndOutputs)
{
    const std::string help = operationHelp(describeOperation.signature);
    // rfind with position 0 can match only at the very start, so this checks a prefix.
    EXPECT_EQ(help.rfind("Usage: mivex [options] describe ID COUNT FLAG PATH\nDescribes.\n", 0), 0u)
        << help;
    EXPECT_NE(help.find("  bytes           bytes, read from --input FILE or standard input\n"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("Outputs:\n  twice           integer\n"), std::string::npos) << help;

    const std::string general = generalHelp({describeOperation.signature, listOperation.signature});
    EXPECT_NE(general.find("  describe                  Describes.\n"
                           "  list                      Lists.\n"),
              std::string::npos)
        << general;
}

TEST(Status, MapsServiceStatusesToExitStatuses)
{
    // Zero stays 0 and other statuses are moved up by 10, as 7 to 17, until 115 reaches 125.
    // Larger and negative ones all end at 125. INT_MAX is listed because adding 10 before checking
    // the range would overflow.
    const std::vector<std::pair<int, int>> cases = {
        {0, 0},     {1, 11},    {2, 12},   {7, 17},        {42, 52},      {114, 124},
        {115, 125}, {246, 125}, {-2, 125}, {INT_MAX, 125}, {INT_MIN, 125}};
    for (const auto& [status, exit] : cases)
        EXPECT_EQ(exitStatusForServiceStatus(status), exit) << status;
    EXPECT_EQ(describeStatus(2), "MIVEX-NOTFOUND (status 2)");
    EXPECT_EQ(describeStatus(7), "MIVEX-FORMATERROR (status 7)");
    EXPECT_EQ(describeStatus(42), "status 42");
}

} // namespace
} // namespace zel::mivex::cli
