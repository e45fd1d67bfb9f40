// JSON strings of the listing: names from damaged volumes (quotes, backslashes, control
// characters, invalid UTF-8) come out as JSON a parser reads back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/entry_output.h"
#include "fake_reader.h"
#include "fs/common/text.h"

namespace mudlark::cli {
namespace {

TEST(EntryJson, HostileNamesParseBack) {
    struct Case {
        std::string name, want;  // want: what the parser reads back
    };
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"say \"hi\".txt", "say \"hi\".txt"},
        {"back\\slash", "back\\slash"},
        {std::string("nul\0tab\tnl\ncr\r\x01\x1f\x7f", 17),
         std::string("nul\0tab\tnl\ncr\r\x01\x1f\x7f", 17)},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xCE\xA9 \xF0\x9F\x98\x80",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xCE\xA9 \xF0\x9F\x98\x80"},
        // Bytes that are not UTF-8: each becomes U+FFFD, the text around them stays.
        {"a\xE5"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},                                  // cut sequence at the end
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF4\x90\x80\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // > U+10FFFF
    };
    for (const Case& c : cases) {
        std::string out;
        appendJsonString(out, c.name);
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(out)) << out;
        EXPECT_EQ(j.get<std::string>(), c.want) << out;
        for (unsigned char ch : out) EXPECT_GE(ch, 0x20) << "raw control character in " << out;
    }
}

// A reader whose every node has the time its test gives.
class TimedReader : public test::FakeReader {
  public:
    std::optional<Timestamp> when;
    FileTimes fileTimes(NodeId) const override { return FileTimes{when, when, when}; }
};

std::string captured(const std::function<void(std::FILE*)>& write) {
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* f = open_memstream(&buf, &len);
    write(f);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// Lines printed one after another, as a listing does: entries of the same day, the next
// day, times before 1970 and beyond year 9999 each carry their own date and time.
TEST(EntryJson, TimesOfSuccessiveEntriesAreEachTheirOwn) {
    TimedReader r;
    const NodeId n = r.file(0, "a");
    for (std::int64_t sec :
         {std::int64_t(1614834367), std::int64_t(1614834367 + 3600), std::int64_t(1614902399),
          std::int64_t(1614902400), std::int64_t(0), std::int64_t(-1), std::int64_t(-86401),
          std::int64_t(253402300800), std::int64_t(253402300799), std::int64_t(1614834367)}) {
        r.when = Timestamp{sec, 0};
        const std::string line =
            captured([&](std::FILE* f) { printEntryJson(f, r, n, r.info(n), "/a"); });
        const auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j["modified"].get<std::string>(), isoUtc(*r.when)) << sec;
    }
    r.when.reset();
    const auto j = nlohmann::json::parse(
        captured([&](std::FILE* f) { printEntryJson(f, r, n, r.info(n), "/a"); }));
    EXPECT_TRUE(j["created"].is_null());
}

TEST(EntryLine, KindMarkSizeConditionAndPath) {
    const struct {
        NodeInfo info;
        std::optional<Condition> condition;
        const char* want;
    } cases[] = {
        {NodeInfo{"x", NodeKind::File, false, 5}, Condition::Intact,
         "f             5 intact      /p\n"},
        {NodeInfo{"x", NodeKind::File, true, 5}, Condition::Overwritten,
         "f*            5 overwritten /p\n"},
        {NodeInfo{"x", NodeKind::File, true, 0}, Condition::NoData,
         "f*            0 no-data     /p\n"},
        {NodeInfo{"x", NodeKind::Folder, true, 0}, std::nullopt,
         "d*            0 -           /p\n"},
        {NodeInfo{"x", NodeKind::Other, false, 123456789012345ull}, std::nullopt,
         "-  123456789012345 -           /p\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(captured([&](std::FILE* f) { printEntryLine(f, c.info, "/p", c.condition); }),
                  c.want);
}

TEST(EntryJson, ConditionOnlyForFiles) {
    TimedReader r;
    const NodeId n = r.file(0, "a");
    auto line = [&](std::optional<Condition> c) {
        return nlohmann::json::parse(
            captured([&](std::FILE* f) { printEntryJson(f, r, n, r.info(n), "/a", c); }));
    };
    EXPECT_EQ(line(Condition::NoData)["condition"], "no data");
    EXPECT_EQ(line(Condition::Recovered)["condition"], "recovered");
    EXPECT_FALSE(line(std::nullopt).contains("condition"));
}

}  // namespace
}  // namespace mudlark::cli
