/*
 * Checks checkStateBlob on blobs laid out as the magic "VC2!", a 32-bit little-endian text length,
 * the text, and an optional tail. The parameterised cases cover the header and length, UTF-8,
 * character references, 0 bytes, the nesting depth cap, markup the check refuses and the size cap.
 * A refused blob must give an error beginning with the listed text and an empty view. A passing
 * blob must give a view starting 8 bytes in and holding no 0 byte. Separate tests cover
 * xmlNestingDepth and parseStateNumber, which must accept only finite decimal numbers whatever the
 * locale.
 */
#include "core/state/StateBlob.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace tessivo
{
namespace
{

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

/** A state written as JUCE writes one: magic, length of the text, the text, a terminating 0. */
std::string blobOf (const std::string& text, std::optional<std::uint32_t> declared = std::nullopt,
                    const std::string& tail = std::string (1, '\0'))
{
    // A given length overrides the real one, so headers that lie about the text can be built.
    const auto length = declared.value_or (static_cast<std::uint32_t> (text.size()));
    std::string blob = "VC2!";
    // Least significant byte first; for example, a length of 300 is written as 0x2C, 0x01, 0, 0.
    for (int shift = 0; shift < 32; shift += 8)
        blob += static_cast<char> ((length >> shift) & 0xFFu);
    return blob + text + tail;
}

// Writes depth opening tags followed by as many closing tags, so the nesting is exactly depth; for
// 2 that is two PARAMETERS tags inside each other.
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<PARAMETERS>";
    for (int i = 0; i < depth; ++i)
        text += "</PARAMETERS>";
    return text;
}

std::string savedState()
{
    return kDeclaration + "<PARAMETERS><PARAM id=\"inputGainDb\" value=\"-3.5\"/>"
                          "<PARAM id=\"delayMix\" value=\"15.0\"/></PARAMETERS>";
}

struct BlobCase
{
    const char* name;
    std::string blob;
    const char* error; // empty: the blob passes
};

void PrintTo (const BlobCase& c, std::ostream* os)
{
    *os << c.name;
}

class StateBlobChecks : public ::testing::TestWithParam<BlobCase>
{
};

TEST_P (StateBlobChecks, PassOrRefuseWithTheirReason)
{
    const auto& c = GetParam();
    const auto check = checkStateBlob (c.blob.data(), c.blob.size());
    // A blob must pass exactly when no error prefix is listed.
    EXPECT_EQ (check.ok, std::string (c.error).empty());
    // rfind(prefix, 0) returns 0 only when the message starts with the prefix. An empty prefix
    // therefore matches any message, including an empty one.
    EXPECT_EQ (check.error.rfind (c.error, 0), 0u) << check.error;
    if (check.ok)
    {
        // The view lies inside the blob, just after the header.
        EXPECT_EQ (check.xml.data(), c.blob.data() + 8);
        EXPECT_EQ (check.xml.find ('\0'), std::string_view::npos);
    }
    else
    {
        EXPECT_TRUE (check.xml.empty());
    }
}

INSTANTIATE_TEST_SUITE_P (
    Blobs, StateBlobChecks,
    ::testing::Values (
        BlobCase { "SavedState", blobOf (savedState()), "" },
        BlobCase { "WithoutTerminator", blobOf (savedState(), std::nullopt, ""), "" },
        BlobCase { "LengthCountsTheTerminator", blobOf (savedState() + '\0', std::nullopt, ""), "" },
        BlobCase { "BytesAfterTheDeclaredText",
                   blobOf (savedState(), std::nullopt, std::string ("\0junk", 5)), "" },
        BlobCase {
            "CommentsCdataAndInstructions",
            blobOf (kDeclaration + "<?pi <e>?><!-- <a><b> --><PARAMETERS><![CDATA[<c><d>]]></PARAMETERS>"),
            "" },
        BlobCase { "MultiByteCharacters", blobOf ("<PARAMETERS name=\"é € 😀\"/>"), "" },
        BlobCase { "Empty", "", "state is shorter than its header" },
        BlobCase { "HeaderCutShort", "VC2!\x05", "state is shorter than its header" },
        BlobCase { "OtherMagic", "VC1!" + blobOf ("<a/>").substr (4), "state does not start with" },
        BlobCase { "PlainXml", savedState(), "state does not start with" },
        BlobCase { "NoText", blobOf ("", 0u, ""), "state declares no text" },
        BlobCase { "LengthOneBeyondTheBlob", blobOf ("<a/>", 5u, ""), "state declares more text" },
        BlobCase { "LengthNearFourGigabytes", blobOf ("<a/>", 0xFFFFFFF0u), "state declares more text" },
        BlobCase { "CutOffFourByteSequence", blobOf ("<PARAMETERS>\xF4", std::nullopt, ""),
                   "state text is not valid UTF-8" },
        BlobCase { "LoneContinuationByte", blobOf ("<a x=\"\x80\"/>"), "state text is not valid UTF-8" },
        BlobCase { "OverlongSlash", blobOf ("<a x=\"\xC0\xAF\"/>"), "state text is not valid UTF-8" },
        BlobCase { "Surrogate", blobOf ("<a x=\"\xED\xA0\x80\"/>"), "state text is not valid UTF-8" },
        BlobCase { "AboveUnicode", blobOf ("<a x=\"\xF4\x90\x80\x80\"/>"), "state text is not valid UTF-8" },
        BlobCase { "FiveByteLead", blobOf ("<a x=\"\xF8\x88\x80\x80\x80\"/>"),
                   "state text is not valid UTF-8" },
        BlobCase { "EveryKindOfReference",
                   blobOf ("<PARAMETERS a=\"&amp;&quot;&apos;&lt;&gt;&#233;&#xE9;&#x10FFFF;&#1114111;\"/>"),
                   "" },
        BlobCase { "HexReferenceCutOffAtTheEnd", blobOf ("<PARAMETERS/>&#x"),
                   "state text has a malformed character reference" },
        BlobCase { "HexReferenceWithoutDigits", blobOf ("<PARAMETERS a=\"&#x;\"/>"),
                   "state text has a malformed" },
        BlobCase { "HexReferenceWithBadDigits", blobOf ("<PARAMETERS>&#xARAM;</PARAMETERS>"),
                   "state text has a malformed" },
        BlobCase { "ReferenceToZero", blobOf ("<PARAMETERS a=\"&#0;\"/>"), "state text has a malformed" },
        BlobCase { "ReferenceToASurrogate", blobOf ("<PARAMETERS a=\"&#xD800;\"/>"),
                   "state text has a malformed" },
        BlobCase { "ReferenceAboveUnicode", blobOf ("<PARAMETERS a=\"&#x110000;\"/>"),
                   "state text has a malformed" },
        BlobCase { "OverlongDecimalReference", blobOf ("<PARAMETERS a=\"&#00000065;\"/>"),
                   "state text has a malformed" },
        BlobCase { "NamedReferenceFromADtd", blobOf ("<PARAMETERS a=\"&foo;\"/>"),
                   "state text has a malformed" },
        BlobCase { "AmpersandWithoutSemicolon", blobOf ("<PARAMETERS a=\"&amp\"/>"),
                   "state text has a malformed" },
        BlobCase { "ZeroInsideTheText", blobOf (std::string ("<a/>\0<b/>", 9)), "state text holds a 0 byte" },
        BlobCase { "AtTheDepthCap", blobOf (nested (kMaxStateNestingDepth)), "" },
        BlobCase { "OneBelowTheDepthCap", blobOf (nested (kMaxStateNestingDepth + 1)),
                   "state nests too deep: 33" },
        BlobCase { "ThirtyThousandDeep", blobOf (nested (30000)), "state nests too deep: 30000" },
        BlobCase { "UnmatchedClosesDoNotBuyDepth",
                   blobOf (std::string (kMaxStateNestingDepth, 'x') + "</a></a></a>" +
                           nested (kMaxStateNestingDepth + 1)),
                   "state nests too deep" },
        BlobCase { "DocumentTypeDeclaration",
                   blobOf ("<!DOCTYPE a [<!ENTITY b \"c\">]><PARAMETERS/>"),
                   "state text has unterminated markup, a declaration or a misplaced instruction" },
        // JUCE's parser never returns from this one.
        BlobCase { "InstructionThenTextInsideTheRoot", blobOf ("<PARAMETERS><?x?>text</PARAMETERS>"),
                   "state text has unterminated markup, a declaration or a misplaced instruction" },
        BlobCase { "InstructionInsideATag",
                   blobOf ("<PARAMETERS><PARAM id=d\"x\"<?xml version=\"1.0\"?> value=\"2\"/>t</PARAMETERS>"),
                   "state text has unterminated markup" },
        BlobCase { "LessThanInAQuotedValue", blobOf ("<PARAMETERS a=\"<b>\"/>"),
                   "state text has unterminated markup" },
        BlobCase { "LessThanInACloseTag", blobOf ("<PARAMETERS></PARAMETERS<a>"),
                   "state text has unterminated markup" },
        BlobCase { "InstructionAfterTheRoot", blobOf ("<PARAMETERS/><?x?>"),
                   "state text has unterminated markup" },
        BlobCase { "UnterminatedTag", blobOf ("<PARAMETERS id=\"x"), "state text has unterminated markup" },
        BlobCase { "UnterminatedComment", blobOf ("<PARAMETERS/><!-- x"),
                   "state text has unterminated markup" },
        BlobCase { "OneByteOverTheSizeCap", blobOf (std::string (kMaxStateBlobBytes - 9 + 1, ' ')),
                   "state is larger than 1 MiB" },
        BlobCase { "AtTheSizeCap", blobOf ("<a/>" + std::string (kMaxStateBlobBytes - 9 - 4, ' ')), "" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (StateBlobChecks, NullDataIsRefused)
{
    // A null pointer is refused whatever size comes with it.
    EXPECT_FALSE (checkStateBlob (nullptr, 0).ok);
    EXPECT_FALSE (checkStateBlob (nullptr, 100).ok);
}

// Depth is the most elements open at once; a self-closing element adds nothing.
TEST (XmlNestingDepth, CountsElementsNotMarkup)
{
    EXPECT_EQ (xmlNestingDepth (""), 0);
    EXPECT_EQ (xmlNestingDepth ("<a/>"), 0);
    EXPECT_EQ (xmlNestingDepth ("<a></a>"), 1);
    EXPECT_EQ (xmlNestingDepth (savedState()), 1);
    // Siblings do not add up: two b elements at the same level still give 2.
    EXPECT_EQ (xmlNestingDepth ("<a><b><c/></b><b></b></a>"), 2);
    // A '>' or "/>" inside a quoted value ends nothing.
    EXPECT_EQ (xmlNestingDepth ("<a x=\"/>\" y='>'><b></b></a>"), 2);
    EXPECT_EQ (xmlNestingDepth ("<?xml version=\"1.0\"?><a>x > y</a>"), 1);
    EXPECT_EQ (xmlNestingDepth ("<a><!-- <b><c> --></a>"), 1);
}

struct NumberCase
{
    const char* text;
    std::optional<double> value;
};

void PrintTo (const NumberCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class StateNumbers : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P (StateNumbers, OnlyFiniteDecimalNumbers)
{
    // nullopt is expected for anything other than a whole finite decimal number; surrounding
    // spaces are allowed.
    EXPECT_EQ (parseStateNumber (GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P (
    Texts, StateNumbers,
    ::testing::Values (NumberCase { "0.5", 0.5 }, NumberCase { "-24", -24.0 }, NumberCase { "100.0", 100.0 },
                       NumberCase { "1e-05", 1e-05 }, NumberCase { " 20 ", 20.0 },
                       NumberCase { "0.1000000014901161", 0.1000000014901161 },
                       NumberCase { "nan", std::nullopt }, NumberCase { "NaN", std::nullopt },
                       NumberCase { "inf", std::nullopt }, NumberCase { "-inf", std::nullopt },
                       NumberCase { "1e999", std::nullopt }, NumberCase { "", std::nullopt },
                       NumberCase { "  ", std::nullopt }, NumberCase { "loud", std::nullopt },
                       NumberCase { "1.5dB", std::nullopt }, NumberCase { "0x10", std::nullopt },
                       NumberCase { "0,5", std::nullopt }));

TEST (StateNumbers, DecimalPointWhateverTheLocale)
{
    // Copied into a std::string because a later setlocale call may overwrite the buffer the
    // returned pointer refers to.
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    // de_DE uses a comma as its decimal separator. The test is skipped where that locale is not
    // installed.
    if (std::setlocale (LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "no de_DE.UTF-8 locale";
    const auto value = parseStateNumber ("0.25");
    // The old locale is restored before the check, so it comes back whatever the result.
    std::setlocale (LC_ALL, previous.c_str());
    EXPECT_EQ (value, 0.25);
}

} // namespace
} // namespace tessivo
