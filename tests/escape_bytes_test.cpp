#include "record/escape_bytes.hpp"

#include <gtest/gtest.h>

namespace varnel {
namespace {

using namespace std::string_literals;

TEST(EscapeBytes, KeepsPrintableUtf8AndWritesEveryOtherByteAsHex)
{
    struct Case {
        std::string bytes;
        const char* shown;
    };
    const Case cases[] = {
        {"2008/010208.txt", "2008/010208.txt"},
        {"", ""},
        {"a\\b", "a\\\\b"},
        {"a\nb\r\t", "a\\x0ab\\x0d\\x09"},
        {"\x01\x1f \x7f~", "\\x01\\x1f \\x7f~"},
        {"nul\0end"s, "nul\\x00end"},
        // Printable UTF-8 of each length, at the edges of its ranges.
        {"\xc2\xa0\xc3\xa9t\xdf\xbf", "\xc2\xa0\xc3\xa9t\xdf\xbf"},
        {"\xe0\xa0\x80\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf",
         "\xe0\xa0\x80\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},
        {"\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
        // C1 controls, valid UTF-8 as they are.
        {"\xc2\x80|\xc2\x85|\xc2\x9f", "\\xc2\\x80|\\xc2\\x85|\\xc2\\x9f"},
        // Bytes that start or continue no valid sequence.
        {"\x80\x9f\xbf", "\\x80\\x9f\\xbf"},
        {"\xc0\xaf\xc1\xbf", "\\xc0\\xaf\\xc1\\xbf"},                   // overlong
        {"\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},                            // overlong
        {"\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},                   // overlong
        {"\xed\xa0\x80\xed\xbf\xbf", "\\xed\\xa0\\x80\\xed\\xbf\\xbf"}, // surrogates
        {"\xf4\x90\x80\x80\xf5\x80", "\\xf4\\x90\\x80\\x80\\xf5\\x80"}, // beyond U+10FFFF
        {"\xfe\xff", "\\xfe\\xff"},
        // A sequence cut short, at the end or before another character.
        {"\xc3", "\\xc3"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
        {"\xe2\x82x\xc3\xa9", "\\xe2\\x82x\xc3\xa9"},
        {"\xc3\xc3\xa9", "\\xc3\xc3\xa9"},
        {"\xe2\x82\n", "\\xe2\\x82\\x0a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escape_bytes(c.bytes), c.shown) << c.shown;
    // Where a backslash only separates folders, it stays single.
    EXPECT_EQ(escape_bytes("C:\\logger\\\xc2\x85\x7f", Backslash::kept), "C:\\logger\\\\xc2\\x85\\x7f");
}

} // namespace
} // namespace varnel
