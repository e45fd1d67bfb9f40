// JSON strings of the listing: names from damaged volumes (quotes, backslashes, control
// characters, invalid UTF-8) come out as JSON a parser reads back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/entry_output.h"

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

}  // namespace
}  // namespace mudlark::cli
