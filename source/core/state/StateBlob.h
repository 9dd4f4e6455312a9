#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessivo
{

/** Far above any real state (about 2 KB): a larger blob is refused unread. */
constexpr std::size_t kMaxStateBlobBytes = 1024 * 1024;

/** The saved state nests two elements deep; the cap keeps a hostile blob from costing the XML parser
 * unbounded stack. */
constexpr int kMaxStateNestingDepth = 32;

/** What checkStateBlob found: on success, xml views the blob's XML text (inside the checked bytes). */
struct StateBlobCheck
{
    bool ok = false;
    std::string error;
    std::string_view xml;
};

/** Checks host-supplied state bytes before any parser sees them. The blob is JUCE's binary XML wrapping:
 * the magic "VC2!", a little-endian 32-bit text length, the UTF-8 text, usually a terminating 0. Refused:
 * a blob larger than kMaxStateBlobBytes or shorter than its header, another magic, a length of 0 or one
 * beyond the blob, a 0 byte inside the text, invalid UTF-8, a malformed character reference (see
 * hasValidReferences), a document type declaration, a processing
 * instruction after the root's start, unterminated markup, and elements nested deeper than
 * kMaxStateNestingDepth. */
StateBlobCheck checkStateBlob (const void* data, std::size_t size);

/** True when every '&' starts "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" or a decimal ("&#233;") or
 * hexadecimal ("&#xE9;") reference to a code point other than 0 or a surrogate. JUCE 7's parser reads past
 * the end of its text on a cut-off or malformed numeric reference. */
bool hasValidReferences (std::string_view text);

/** Strict UTF-8: no overlong forms, surrogates, code points above U+10FFFF or cut-off sequences. */
bool isValidUtf8 (std::string_view text);

/** The deepest element nesting of XML text, counting an unmatched close as closing nothing; nullopt when
 * markup is unterminated, a tag holds a '<' (even in a quoted value, which XML forbids), the text carries
 * a declaration ("<!" other than a comment or CDATA), or a processing instruction ("<?") follows the first
 * element's start. */
std::optional<int> xmlNestingDepth (std::string_view text);

/** A decimal number as the parameter tree writes it ("0.5", "-24", "1e-05"), blanks around allowed;
 * nullopt for anything else, and for infinities and NaN. Independent of the locale. */
std::optional<double> parseStateNumber (std::string_view text);

} // namespace tessivo
