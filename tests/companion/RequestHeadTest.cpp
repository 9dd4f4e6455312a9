/*
 * Drives headLength, checkRequestHead and checkUnfinishedHead with hand-built request heads. The
 * parameterised suite passes each finished head to checkRequestHead and compares three things: the
 * status (0 to pass the request on, otherwise an HTTP refusal code), the reason text and the
 * announced body length. Two plain tests check where a head ends, and that a head still arriving
 * is refused once it can no longer fit.
 */
#include "RequestHead.h"

#include <gtest/gtest.h>

#include <string>

namespace tessivo::companion
{
namespace
{

// Every case built here has the same request line and Host header and ends with the blank line
// that closes the head, so Host always counts as one header.
std::string head (const std::string& headers)
{
    return "POST /plan HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// Repeats one header line count times, each with its own CRLF.
std::string lines (int count, const std::string& line)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line + "\r\n";
    return text;
}

struct HeadCase
{
    const char* name;
    std::string head;
    int status;
    std::size_t bodyLength;
    friend void PrintTo (const HeadCase& c, std::ostream* os) { *os << c.name; }
};

class RequestHead : public ::testing::TestWithParam<HeadCase>
{
};

TEST_P (RequestHead, IsPassedOnOrRefused)
{
    const auto& c = GetParam();
    // Each case must end exactly at its first blank line, or the case text is malformed and the
    // checks below would test something else.
    ASSERT_EQ (headLength (c.head), c.head.size());
    const auto check = checkRequestHead (c.head);
    EXPECT_EQ (check.status, c.status) << check.reason;
    // A reason is given exactly when the head is refused.
    EXPECT_EQ (check.reason.empty(), c.status == 0) << check.reason;
    EXPECT_EQ (check.bodyLength, c.bodyLength);
}

// For the line at the cap, 5 bytes of "X-A: " plus 8187 make 8192 before the CRLF, and one more
// byte is refused with 431. The head-size case has three lines of 6005 bytes, each under that line
// size, so only their sum is refused. The NUL case passes 13 as the length so the string keeps the
// bytes after the NUL.
INSTANTIATE_TEST_SUITE_P (
    Heads, RequestHead,
    ::testing::Values (
        HeadCase { "pluginRequest",
                   head ("Content-Type: application/json\r\nContent-Length: 310\r\nConnection: close\r\n"), 0,
                   310 },
        HeadCase { "noBody", head (""), 0, 0 },
        HeadCase { "sameContentLengthTwice", head ("Content-Length: 7\r\ncontent-length:7 \r\n"), 0, 7 },
        HeadCase { "differentContentLengths", head ("Content-Length: 7\r\nContent-Length: 70\r\n"), 400, 0 },
        HeadCase { "contentLengthList", head ("Content-Length: 7, 7\r\n"), 400, 0 },
        HeadCase { "negativeContentLength", head ("Content-Length: -1\r\n"), 400, 0 },
        HeadCase { "contentLengthBeyond64Bits", head ("Content-Length: 99999999999999999999\r\n"), 400, 0 },
        HeadCase { "contentLengthAndChunked", head ("Content-Length: 7\r\nTransfer-Encoding: chunked\r\n"),
                   400, 0 },
        HeadCase { "chunkedAlone", head ("Transfer-Encoding: chunked\r\n"), 0, 0 },
        HeadCase { "lineWithoutColon", head ("Content-Length 7\r\n"), 400, 0 },
        HeadCase { "emptyName", head (": 7\r\n"), 400, 0 },
        HeadCase { "spaceBeforeColon", head ("Content-Length : 7\r\n"), 400, 0 },
        HeadCase { "foldedWithSpace", head ("X-Note: a\r\n b\r\n"), 400, 0 },
        HeadCase { "foldedWithTab", head ("X-Note: a\r\n\tb\r\n"), 400, 0 },
        HeadCase { "bareLineFeed", head ("X-Note: a\nContent-Length: 7\r\n"), 400, 0 },
        HeadCase { "bareCarriageReturn", head ("X-Note: a\rContent-Length: 7\r\n"), 400, 0 },
        HeadCase { "nulInAValue", head (std::string ("X-Note: a\0b\r\n", 13)), 400, 0 },
        HeadCase { "gzipBody", head ("Content-Encoding: gzip\r\nContent-Length: 7\r\n"), 415, 0 },
        HeadCase { "identityEncoding", head ("Content-Encoding: identity\r\nContent-Length: 7\r\n"), 0, 7 },
        // Host and the headers below make the count.
        HeadCase { "headersAtTheCap", head (lines (63, "X-A: b")), 0, 0 },
        HeadCase { "oneHeaderOverTheCap", head (lines (64, "X-A: b")), 431, 0 },
        HeadCase { "headerLineAtTheCap", head ("X-A: " + std::string (8187, 'b') + "\r\n"), 0, 0 },
        HeadCase { "headerLineOverTheCap", head ("X-A: " + std::string (8188, 'b') + "\r\n"), 431, 0 },
        HeadCase { "headOverTheCap", head (lines (3, "X-A: " + std::string (6000, 'b'))), 431, 0 },
        HeadCase { "requestLineOverTheCap", "GET /" + std::string (8200, 'a') + " HTTP/1.1\r\n\r\n", 414,
                   0 }));

TEST (RequestHead, EndsAtTheFirstBlankLine)
{
    // The request line's 16 bytes, Host's 9 and the blank line's 2 give 27, so the later blank
    // line after the body is never reached.
    EXPECT_EQ (headLength ("GET / HTTP/1.1\r\nHost: x\r\n\r\n{\"a\":1}\r\n\r\n"), 27u);
    EXPECT_FALSE (headLength ("GET / HTTP/1.1\r\nHost: x\r\n"));
    // Blank lines made of bare line feeds do not end a head.
    EXPECT_FALSE (headLength ("GET / HTTP/1.1\n\n"));
}

TEST (RequestHead, StillArrivingIsRefusedOnceItCannotFit)
{
    EXPECT_EQ (checkUnfinishedHead ("POST /plan HTTP/1.1\r\nHost: x\r\n").status, 0);
    // A head still arriving passes at exactly kMaxRequestLineBytes or kMaxHeadBytes, and one byte
    // past either limit is refused with 414 or 431.
    EXPECT_EQ (checkUnfinishedHead (std::string (kMaxRequestLineBytes, 'a')).status, 0);
    EXPECT_EQ (checkUnfinishedHead (std::string (kMaxRequestLineBytes + 1, 'a')).status, 414);
    const auto headers = "POST /plan HTTP/1.1\r\n" + lines (1000, "X-Flood: aaaaaaaaaaaaaaa");
    EXPECT_EQ (checkUnfinishedHead (headers.substr (0, kMaxHeadBytes)).status, 0);
    EXPECT_EQ (checkUnfinishedHead (headers.substr (0, kMaxHeadBytes + 1)).status, 431);
}

} // namespace
} // namespace tessivo::companion
