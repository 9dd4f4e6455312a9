#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessivo::companion
{

// The plug-in's request head is about 150 bytes in 5 lines; these leave room for any ordinary client.
constexpr std::size_t kMaxRequestLineBytes = 8192;
constexpr std::size_t kMaxHeaderLineBytes = 8192;
constexpr std::size_t kMaxHeadBytes = 16384;
constexpr std::size_t kMaxHeaderLines = 64;

/** What the service makes of a request head before the HTTP library reads it: status 0 to pass it on,
    otherwise the status and one-line reason to refuse it with. */
struct HeadCheck
{
    int status = 0;
    std::string reason;
    std::size_t bodyLength = 0; // from Content-Length; 0 without one
};

/** The length of the head (through the blank line) at the start of the bytes, once it is all there. */
std::optional<std::size_t> headLength (std::string_view bytes);

/** A head still arriving: 414 or 431 once it can no longer fit the limits, else status 0. */
HeadCheck checkUnfinishedHead (std::string_view bytes);

/** A whole head, through its blank line. Refuses what the library would take silently and differently
    from another reader: header lines without a colon, folded lines, a CR, LF or NUL byte out of place,
    Content-Length given twice with different values or beside Transfer-Encoding (400); more lines or
    bytes than the limits (431); a compressed body (415), whose unpacked size the body cap would not
    bound. */
HeadCheck checkRequestHead (std::string_view head);

} // namespace tessivo::companion
