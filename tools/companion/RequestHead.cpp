/*
 * Decides whether an incoming request head may be passed on, both while it arrives and once its
 * blank line is in. headLength finds where the head ends. checkUnfinishedHead refuses a partial
 * head as soon as it can no longer fit the limits. checkRequestHead splits a whole head into
 * lines, checks each line and the framing headers together, and reports the Content-Length. Each
 * refusal carries a status, a one-line reason and a body length of 0.
 */
#include "RequestHead.h"

#include <algorithm>
#include <cctype>

namespace tessivo::companion
{
namespace
{

HeadCheck refuse (int status, std::string reason)
{
    return { status, std::move (reason), 0 };
}

HeadCheck tooLarge()
{
    return refuse (431, "request header fields too large: at most " + std::to_string (kMaxHeaderLines) +
                            " lines of " + std::to_string (kMaxHeaderLineBytes) + " bytes, " +
                            std::to_string (kMaxHeadBytes) + " bytes in all");
}

bool isTokenChar (char c)
{
    // These are the token characters of HTTP, the only ones a header name may consist of.
    return std::isalnum (static_cast<unsigned char> (c)) != 0 ||
           std::string_view ("!#$%&'*+-.^_`|~").find (c) != std::string_view::npos;
}

bool sameWord (std::string_view a, std::string_view b)
{
    // The comparison is ASCII and ignores case, so content-length matches Content-Length.
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(),
                                               [] (char x, char y) {
                                                   return std::tolower (static_cast<unsigned char> (x)) ==
                                                          std::tolower (static_cast<unsigned char> (y));
                                               });
}

std::string_view trimmed (std::string_view text)
{
    while (! text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix (1);
    while (! text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix (1);
    return text;
}

} // namespace

std::optional<std::size_t> headLength (std::string_view bytes)
{
    const auto end = bytes.find ("\r\n\r\n");
    // The length counts the blank line: for "GET / HTTP/1.1\r\n\r\n" the find gives 14 and the
    // head is 18 bytes.
    return end == std::string_view::npos ? std::nullopt : std::optional<std::size_t> (end + 4);
}

HeadCheck checkUnfinishedHead (std::string_view bytes)
{
    // Without a CRLF yet, all the bytes belong to the request line, so more than
    // kMaxRequestLineBytes of them can only grow into a 414.
    if (bytes.find ("\r\n") == std::string_view::npos && bytes.size() > kMaxRequestLineBytes)
        return refuse (414, "request line too long");
    if (bytes.size() > kMaxHeadBytes)
        return tooLarge();
    return {};
}

HeadCheck checkRequestHead (std::string_view head)
{
    if (head.size() > kMaxHeadBytes)
        return tooLarge();
    head.remove_suffix (std::min<std::size_t> (head.size(), 4)); // the blank line

    std::optional<std::string_view> contentLength;
    bool transferEncoding = false;
    std::size_t lines = 0;
    // Lines are split on CRLF, and the last line runs to the end of the head; start then passes
    // head.size() and the loop ends. The first line is the request line and is not counted among
    // the header lines, so the 65th header line is the first refused with 431.
    for (std::size_t start = 0; start <= head.size();)
    {
        const auto end = std::min (head.find ("\r\n", start), head.size());
        const auto line = head.substr (start, end - start);
        const bool requestLine = start == 0;
        start = end + 2;

        // Splitting on CRLF leaves a lone CR or LF inside a line, and here it is refused.
        if (line.find_first_of (std::string_view ("\r\n\0", 3)) != std::string_view::npos)
            return refuse (400, "bad request: CR, LF or NUL inside a line of the head");
        if (requestLine)
        {
            if (line.size() > kMaxRequestLineBytes)
                return refuse (414, "request line too long");
            continue;
        }
        if (++lines > kMaxHeaderLines || line.size() > kMaxHeaderLineBytes)
            return tooLarge();
        if (! line.empty() && (line.front() == ' ' || line.front() == '\t'))
            return refuse (400, "bad request: folded header line");
        const auto colon = line.find (':');
        if (colon == std::string_view::npos)
            return refuse (400, "bad request: header line without a colon");
        const auto name = line.substr (0, colon);
        if (name.empty() || ! std::all_of (name.begin(), name.end(), isTokenChar))
            return refuse (400, "bad request: malformed header name");
        const auto value = trimmed (line.substr (colon + 1));

        if (sameWord (name, "Content-Length"))
        {
            // At most 18 digits keeps the value below 10^18, so the stoull below cannot overflow.
            if (value.empty() || value.size() > 18 ||
                ! std::all_of (value.begin(), value.end(), [] (char c) { return c >= '0' && c <= '9'; }))
                return refuse (400, "bad request: Content-Length is not a number");
            // Repeated values are compared as text: two lines of 5 pass, but 5 and 05 are refused.
            if (contentLength && *contentLength != value)
                return refuse (400, "bad request: two different Content-Length headers");
            contentLength = value;
        }
        else if (sameWord (name, "Transfer-Encoding"))
            transferEncoding = true;
        else if (sameWord (name, "Content-Encoding") && ! sameWord (value, "identity"))
            return refuse (415, "unsupported media type: send the body without Content-Encoding");
    }

    if (contentLength && transferEncoding)
        return refuse (400, "bad request: both Content-Length and Transfer-Encoding");
    HeadCheck passed;
    if (contentLength)
        passed.bodyLength = std::stoull (std::string (*contentLength));
    return passed;
}

} // namespace tessivo::companion
