/*
 * Checks host-supplied state bytes in stages before any XML parser sees them: first the size and
 * header, then the magic and declared length, then the text for 0 bytes, UTF-8, character
 * references and nesting depth. Each stage returns at its first failure with a readable message
 * built by refuse, so only a blob that passed every stage comes back ok. On success the result
 * views the text inside the caller's bytes, so it is usable only while those bytes live. The
 * UTF-8, reference, depth and number helpers are also offered on their own, and parseStateNumber
 * reads single values without touching a blob.
 */
#include "core/state/StateBlob.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tessivo
{
namespace
{

// The header is these four magic bytes, then the four-byte little-endian text length.
constexpr std::size_t kHeaderBytes = 8;
constexpr unsigned char kMagic[4] = { 'V', 'C', '2', '!' };

// Builds a failed check: ok stays false and xml stays empty.
StateBlobCheck refuse (std::string message)
{
    StateBlobCheck check;
    check.error = std::move (message);
    return check;
}

// Assembles the length low byte first, so the bytes 10 00 00 00 read as 16 whatever the host's
// byte order.
std::uint32_t readLittleEndian32 (const unsigned char* bytes)
{
    return static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8) |
           (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
}

// UTF-8 continuation bytes have the form 10xxxxxx.
bool isContinuation (unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// compare clamps the count to what is left, so a prefix running past the end fails to match; at
// equal to text.size() compares an empty tail and also fails.
bool startsWith (std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.compare (at, prefix.size(), prefix) == 0;
}

/** Index just past the first terminator at or after from; npos when there is none. */
std::size_t skipPast (std::string_view text, std::size_t from, std::string_view terminator)
{
    const auto at = text.find (terminator, from);
    // When the terminator is missing, npos is passed on so the caller can treat the markup as
    // unterminated.
    return at == std::string_view::npos ? at : at + terminator.size();
}

bool isBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isValidCodePoint (std::uint32_t codePoint)
{
    // Excludes 0 and the surrogates U+D800..U+DFFF, the same bounds isValidUtf8 applies to decoded
    // text.
    return codePoint >= 1 && codePoint <= 0x10FFFF && ! (codePoint >= 0xD800 && codePoint <= 0xDFFF);
}

/** At, just past an '&': one of the five named references or a decimal or hexadecimal one for a code point
 * other than 0 or a surrogate, ended by ';'. */
bool isValidReference (std::string_view text, std::size_t at)
{
    for (const std::string_view name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (startsWith (text, at, name))
            return true;
    if (! startsWith (text, at, "#"))
        return false;

    // After '#', an 'x' selects hexadecimal; the digits run up to the first ';', and a reference
    // with no ';' counts as having no digits.
    const bool hex = startsWith (text, at + 1, "x");
    const auto first = at + (hex ? 2 : 1);
    const auto end = text.find (';', first);
    const auto digits = end == std::string_view::npos ? 0 : end - first;
    // Six hex or seven decimal digits are enough for U+10FFFF (1114111); longer runs are refused
    // before parsing.
    if (digits == 0 || digits > (hex ? 6u : 7u))
        return false;

    std::uint32_t codePoint = 0;
    const auto [stop, error] =
        std::from_chars (text.data() + first, text.data() + end, codePoint, hex ? 16 : 10);
    // Every character up to ';' must be a digit: "&#12a;" stops at 'a' short of the ';' and is
    // refused.
    return error == std::errc() && stop == text.data() + end && isValidCodePoint (codePoint);
}

} // namespace

bool hasValidReferences (std::string_view text)
{
    // Each '&' is judged from the character after it; text with no '&' passes.
    for (auto at = text.find ('&'); at != std::string_view::npos; at = text.find ('&', at + 1))
        if (! isValidReference (text, at + 1))
            return false;
    return true;
}

StateBlobCheck checkStateBlob (const void* data, std::size_t size)
{
    // The size cap comes first, before data is touched.
    if (size > kMaxStateBlobBytes)
        return refuse ("state is larger than 1 MiB: " + std::to_string (size) + " bytes");
    // A null pointer is refused along with a short blob, so the eight header bytes read below
    // exist.
    if (data == nullptr || size < kHeaderBytes)
        return refuse ("state is shorter than its header: " + std::to_string (size) + " bytes");

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (std::memcmp (bytes, kMagic, sizeof (kMagic)) != 0)
        return refuse ("state does not start with the binary XML magic");

    const auto declared = readLittleEndian32 (bytes + 4);
    if (declared == 0)
        return refuse ("state declares no text");
    // size minus the header cannot wrap, since size is at least eight by now.
    if (declared > size - kHeaderBytes)
        return refuse ("state declares more text than it holds: " + std::to_string (declared) + " bytes");

    std::string_view text (reinterpret_cast<const char*> (bytes + kHeaderBytes), declared);
    // Writers that count the terminating 0 in the length are read as JUCE reads them.
    while (! text.empty() && text.back() == '\0')
        text.remove_suffix (1);
    // Trailing zeros were dropped above, so a 0 found here lies within the text.
    if (text.find ('\0') != std::string_view::npos)
        return refuse ("state text holds a 0 byte");
    if (! isValidUtf8 (text))
        return refuse ("state text is not valid UTF-8");

    if (! hasValidReferences (text))
        return refuse ("state text has a malformed character reference");

    const auto depth = xmlNestingDepth (text);
    if (! depth.has_value())
        return refuse ("state text has unterminated markup, a declaration or a misplaced instruction");
    // The cap applies to the deepest level reached anywhere in the text, not to the depth at its
    // end.
    if (*depth > kMaxStateNestingDepth)
        return refuse ("state nests too deep: " + std::to_string (*depth) + " levels");

    StateBlobCheck check;
    check.ok = true;
    check.xml = text;
    return check;
}

bool isValidUtf8 (std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text.data());
    const auto* end = p + text.size();

    // Reads one code point per step: an ASCII byte advances by one, and any other lead byte fixes
    // the sequence length and the smallest value that length may encode.
    while (p < end)
    {
        const unsigned char lead = *p;
        if (lead < 0x80)
        {
            ++p;
            continue;
        }

        int length = 0;
        std::uint32_t codePoint = 0;
        std::uint32_t smallest = 0;
        if ((lead & 0xE0) == 0xC0)
        {
            length = 2;
            codePoint = lead & 0x1Fu;
            smallest = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            length = 3;
            codePoint = lead & 0x0Fu;
            smallest = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            length = 4;
            codePoint = lead & 0x07u;
            smallest = 0x10000;
        }
        else
        {
            // A lone continuation byte, or a lead byte of 0xF8 or above, starts no sequence.
            return false;
        }

        // A sequence cut off by the end of the text is refused before its bytes are read.
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i)
        {
            if (! isContinuation (p[i]))
                return false;
            codePoint = (codePoint << 6) | (p[i] & 0x3Fu);
        }

        // smallest rejects overlong forms: C0 80 decodes to 0, which is below 0x80, and is
        // refused.
        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        p += length;
    }

    return true;
}

std::optional<int> xmlNestingDepth (std::string_view text)
{
    int depth = 0;
    int deepest = 0;
    bool seenElement = false;
    std::size_t i = 0;

    // Jumps from one '<' to the next, so text between markup is never examined.
    while ((i = text.find ('<', i)) != std::string_view::npos)
    {
        if (startsWith (text, i, "<?"))
        {
            // JUCE 7's parser loops forever on an instruction followed by text inside an element; the
            // state has one only before its root, the XML declaration.
            if (seenElement)
                return std::nullopt;
            // Instructions, comments and CDATA sections are skipped whole and never change the
            // depth.
            i = skipPast (text, i + 2, "?>");
        }
        else if (startsWith (text, i, "<!--"))
            i = skipPast (text, i + 4, "-->");
        else if (startsWith (text, i, "<![CDATA["))
            i = skipPast (text, i + 9, "]]>");
        else if (startsWith (text, i, "<!"))
            return std::nullopt; // a DTD could define entities; the state never has one
        else if (startsWith (text, i, "</"))
        {
            // A closing tag ends at its first '>'; a '<' before it, or no '>' at all, means the
            // tag is unterminated.
            const auto end = text.find_first_of ("<>", i + 2);
            if (end == std::string_view::npos || text[end] == '<')
                return std::nullopt;
            i = end + 1;
            // An unmatched close leaves the depth at 0 rather than below it, so "</a><b>" still
            // measures 1.
            depth = std::max (0, depth - 1);
        }
        else
        {
            // An opening tag: its end is the first '>' outside a quoted attribute value. A '<' anywhere in
            // it is malformed, and parsers disagree on where such a tag ends.
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < text.size(); ++j)
            {
                const char c = text[j];
                if (c == '<')
                    return std::nullopt;
                // Inside quotes only the same quote mark ends the value, so a '>' in an attribute
                // does not end the tag.
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            if (j == text.size())
                return std::nullopt;
            // Any opening tag, a self-closing one included, counts as the root's start for the
            // instruction rule.
            seenElement = true;
            // A tag ending in "/>" closes itself and adds no level: "<a><b/></a>" measures 1.
            if (text[j - 1] != '/')
                deepest = std::max (deepest, ++depth);
            i = j + 1;
        }

        // Only skipPast yields npos here, when the terminator of an instruction, comment or CDATA
        // section is missing.
        if (i == std::string_view::npos)
            return std::nullopt;
    }

    return deepest;
}

std::optional<double> parseStateNumber (std::string_view text)
{
    // Only the four characters isBlank accepts are trimmed; any other whitespace, such as a form
    // feed, makes the number fail.
    while (! text.empty() && isBlank (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isBlank (text.back()))
        text.remove_suffix (1);
    if (text.empty())
        return std::nullopt;

    double value = 0.0;
    const auto* end = text.data() + text.size();
    // from_chars ignores the locale and takes no leading '+'; the whole trimmed text must be used,
    // so "0.5x" fails, and "inf" or "nan", which from_chars does parse, is refused by the isfinite
    // test.
    const auto [stop, error] = std::from_chars (text.data(), end, value, std::chars_format::general);
    if (error != std::errc() || stop != end || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

} // namespace tessivo
