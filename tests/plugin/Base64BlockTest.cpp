// JUCE's "<byte count>.<base64>" text, the form JUCE's LV2 wrapper and VST3 host keep state in, as the
// patched juce_core this project builds reads it.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

struct DeclaredCount
{
    const char* text;
    bool accepted;
    std::size_t size;
};

void PrintTo (const DeclaredCount& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class Base64Block : public ::testing::TestWithParam<DeclaredCount>
{
};

// A count must be plain digits and no more bytes than the characters after the dot encode (6 bits each);
// a refused text leaves the block as it was.
TEST_P (Base64Block, TakesOnlyACountTheTextCanBack)
{
    const auto& c = GetParam();
    juce::MemoryBlock block ("kept", 4);
    EXPECT_EQ (block.fromBase64Encoding (c.text), c.accepted);
    if (c.accepted)
        EXPECT_EQ (block.getSize(), c.size);
    else
        EXPECT_EQ (block, juce::MemoryBlock ("kept", 4));
}

INSTANTIATE_TEST_SUITE_P (
    Counts, Base64Block,
    ::testing::Values (DeclaredCount { "6.AAAAAAAA", true, 6 }, DeclaredCount { "0.", true, 0 },
                       DeclaredCount { "3.AAAAAAAA", true, 3 }, DeclaredCount { "7.AAAAAAAA", false, 0 },
                       DeclaredCount { "-1.AAAAAAAA", false, 0 },
                       DeclaredCount { "2000000000.AAAA", false, 0 },
                       DeclaredCount { "18446744073709551617.AAAAAAAA", false, 0 },
                       DeclaredCount { "+6.AAAAAAAA", false, 0 }, DeclaredCount { " 6.AAAAAAAA", false, 0 },
                       DeclaredCount { ".AAAAAAAA", false, 0 }, DeclaredCount { "AAAAAAAA", false, 0 }));

// Text running past the declared count fills the block and stops at its end: the bytes are the first ones
// of the full decoding, and nothing is written beyond (the sanitizer build would report it).
TEST (Base64BlockText, LongerThanItsCountFillsOnlyTheCount)
{
    juce::MemoryBlock original;
    for (int i = 0; i < 300; ++i)
        original.append (&i, 1);
    const auto text = original.toBase64Encoding();
    const auto encoded = text.fromFirstOccurrenceOf (".", false, false);

    for (const std::size_t count :
         { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 17 }, std::size_t { 299 } })
    {
        juce::MemoryBlock shorter;
        ASSERT_TRUE (shorter.fromBase64Encoding (juce::String (count) + "." + encoded));
        ASSERT_EQ (shorter.getSize(), count);
        EXPECT_EQ (shorter, juce::MemoryBlock (original.getData(), count)) << count;
    }

    juce::MemoryBlock full;
    ASSERT_TRUE (full.fromBase64Encoding (text));
    EXPECT_EQ (full, original);
}

} // namespace
