// URLs split into their parts, cleaned paths, and multipart bodies.
#include <gtest/gtest.h>

#include "net/MimeMultiPart.h"
#include "net/Url.h"
#include "platform/Charset.h"
#include "resource/BinaryStream.h"
#include "resource/Memory.h"

namespace veltane {
namespace {

// Sets the process-wide charset code for one scope and writes the earlier code back on
// destruction, so a test that changes it leaves later tests unaffected, even when it returns
// early.
class CharsetScope {
public:
    // The previous code is read in the member initializer, before setCharsetCode runs. That makes
    // the destructor restore what was set before this scope, not `code`.
    explicit CharsetScope(int code) : previous(getCharsetCode()) { setCharsetCode(code); }
    ~CharsetScope() { setCharsetCode(previous); }

private:
    // The code in force before construction, written back by the destructor.
    int previous;
};

TEST(Url, SplitsIntoSchemeHostPortPathQueryAndFragment) {
    // Held for the whole test so every CUrl below is split under code 2. In the LeadByteRule
    // table, code 2 gives UTF-8 lengths (0xE3 → 3 bytes).
    CharsetScope charset(2);
    const struct {
        const char *text;
        const char *scheme, *host;
        int port;
        // requestPath is path, query and fragment joined in that order: "/a/b.php" + "?x=1&y=2" +
        // "#top" gives "/a/b.php?x=1&y=2#top".
        const char *path, *query, *fragment, *requestPath;
    } cases[] = {
        {"http://example.com:8080/a/b.php?x=1&y=2#top", "http://", "example.com", 8080, "/a/b.php",
         "?x=1&y=2", "#top", "/a/b.php?x=1&y=2#top"},
        {"http://[::1]:8080/v6", "http://", "::1", 8080, "/v6", "", "", "/v6"},
        {"http://[::1/v6", "http://", "[::1", 0, "/v6", "", "", "/v6"},
        {"http://example.com", "http://", "example.com", 0, "", "", "", ""},
        // A query or fragment right after the host still leaves the host alone.
        {"http://example.com?x=1#f", "http://", "example.com", 0, "", "?x=1", "#f", "?x=1#f"},
        {"http://example.com#f", "http://", "example.com", 0, "", "", "#f", "#f"},
        {"https://h:44/p", "https://", "h", 44, "/p", "", "", "/p"},
        {"example.com/x", "", "example.com", 0, "/x", "", "", "/x"},
        {"http:///x", "http://", "", 0, "/x", "", "", "/x"},
        // With a query the last '#' starts the fragment; without one the first does.
        {"http://h/p?a#b#c", "http://", "h", 0, "/p", "?a#b", "#c", "/p?a#b#c"},
        {"http://h/p#b#c", "http://", "h", 0, "/p", "", "#b#c", "/p#b#c"},
        {"http://h/a/../../b", "http://", "h", 0, "b", "", "", "b"},
        {"http://h/a\\.\\b", "http://", "h", 0, "/a\\b", "", "", "/a\\b"},
    };
    // Each row builds a fresh CUrl, and the `<< c.text` on every check names the input that
    // failed.
    for (const auto &c : cases) {
        CUrl url(c.text);
        EXPECT_EQ(url.getScheme(), c.scheme) << c.text;
        EXPECT_EQ(url.getHost(), c.host) << c.text;
        EXPECT_EQ(url.getPort(), c.port) << c.text;
        // getPath returns the cleaned path. "/a/../../b" comes back as "b", and "\.\" goes like a
        // "/./" segment.
        EXPECT_EQ(url.getPath(), c.path) << c.text;
        EXPECT_EQ(url.getQuery(), c.query) << c.text;
        EXPECT_EQ(url.getFragment(), c.fragment) << c.text;
        EXPECT_EQ(url.getRequestPath(), c.requestPath) << c.text;
    }
    EXPECT_TRUE(CUrl("HTTPS://h/").isSecure());
    EXPECT_FALSE(CUrl("http://h/").isSecure());
    EXPECT_EQ(CUrl("http://h/dir/file.php").getFilePart(), "file.php");
}

// normalizePath runs on a CUrl whose own path is "/", so the result depends only on the argument
// and the charset code.
TEST(Url, NormalizesDotSegmentsAndKeepsMultibyteCharactersWhole) {
    const struct {
        int code;
        // A trailing ".." or "." leaves the trailing '/' ("/a/b/.." → "/a/"). ".." past the root
        // leaves "", and the empty segment in "//" is kept.
        const char *path, *normalized;
    } cases[] = {
        {2, "/a/./b/../c", "/a/c"},
        {2, "/a//b", "/a//b"},
        {2, "/docs/", "/docs/"},
        {2, "/..", ""},
        {2, "/a/b/..", "/a/"},
        {2, "/a/.", "/a/"},
        {2, "", ""},
        // 0x95 0x5C is one Shift_JIS character ("表"): its trail byte is no separator.
        {0, "/\x95\x5C/../x", "/x"},
        {0, "/a\x95\x5C/b", "/a\x95\x5C/b"},
    };
    for (const auto &c : cases) {
        // The scope is per row. Under code 0, characterLength gives 2 for 0x81–0x9F, so 0x95 takes
        // the 0x5C after it as its trail byte instead of a '\' separator.
        CharsetScope charset(c.code);
        EXPECT_EQ(CUrl("http://h/").normalizePath(c.path), c.normalized) << c.path;
    }
}

// resolveReference is static: it takes a base string and a reference and returns the absolute URL
// with any fragment dropped.
TEST(Url, ReferencesResolveAgainstTheirBase) {
    // The last segment "d;p" and the query "?q" let rows show that "?y" keeps "d;p" while "g"
    // replaces it.
    const std::string base = "http://a/b/c/d;p?q";
    const struct {
        // The base is per row so the last rows can use a base without a path, or with a port and a
        // bracketed host.
        const char *base;
        const char *reference;
        const char *resolved;
    } cases[] = {
        // Every kind of reference, the fragment dropped.
        {base.c_str(), "g:h", "g:h"},
        {base.c_str(), "https://x:8443/y?z#f", "https://x:8443/y?z"},
        {base.c_str(), "//g", "http://g"},
        {base.c_str(), "//g:81/h/../i?j", "http://g:81/i?j"},
        {base.c_str(), "/g", "http://a/g"},
        {base.c_str(), "g", "http://a/b/c/g"},
        {base.c_str(), "./g", "http://a/b/c/g"},
        {base.c_str(), "g/", "http://a/b/c/g/"},
        {base.c_str(), "?y", "http://a/b/c/d;p?y"},
        {base.c_str(), "g?y", "http://a/b/c/g?y"},
        {base.c_str(), "#s", "http://a/b/c/d;p?q"},
        {base.c_str(), "g?y#s", "http://a/b/c/g?y"},
        {base.c_str(), ";x", "http://a/b/c/;x"},
        {base.c_str(), "", "http://a/b/c/d;p?q"},
        {base.c_str(), ".", "http://a/b/c/"},
        {base.c_str(), "..", "http://a/b/"},
        {base.c_str(), "../g", "http://a/b/g"},
        {base.c_str(), "../..", "http://a/"},
        {base.c_str(), "../../g", "http://a/g"},
        // More ".." than segments stops at the top; dots inside names are names.
        {base.c_str(), "../../../g", "http://a/g"},
        {base.c_str(), "/./g", "http://a/g"},
        {base.c_str(), "/../g", "http://a/g"},
        {base.c_str(), "g.", "http://a/b/c/g."},
        {base.c_str(), "..g", "http://a/b/c/..g"},
        {base.c_str(), "./../g", "http://a/b/g"},
        {base.c_str(), "./g/.", "http://a/b/c/g/"},
        {base.c_str(), "g/../h", "http://a/b/c/h"},
        {base.c_str(), "g;x=1/../y", "http://a/b/c/y"},
        // Dots in the query are no segments.
        {base.c_str(), "g?y/../x", "http://a/b/c/g?y/../x"},
        // A scheme stands alone, also one without "//" (never the base's host).
        {base.c_str(), "http:g", "http:g"},
        // A colon after the first '/' or in a name that is no scheme makes no scheme.
        {base.c_str(), "g/h:i", "http://a/b/c/g/h:i"},
        {base.c_str(), "1a:b", "http://a/b/c/1a:b"},
        // A base without a path, and bases as the HTTP client writes them.
        {"http://h:8080", "b", "http://h:8080/b"},
        {"http://h:80/a", "b", "http://h:80/b"},
        {"https://[::1]:443/dir/page?x", "next", "https://[::1]:443/dir/next"},
        {"https://[::1]:443/dir/page?x", "//other/p", "https://other/p"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CUrl::resolveReference(c.base, c.reference), c.resolved) << c.base << " + " << c.reference;
}

// writeMultipartBody returns the boundary through its out parameter and writes each part as
// "--boundary", CRLF, header, blank line, bytes, CRLF, then ends with "--boundary--" CRLF.
TEST(MimeMultiPart, PartsAreFramedByARandomBoundaryThatOccursInNoPart) {
    // The explicit length 14 keeps the NUL and what follows it; without it the string would stop
    // after 8 bytes. The CRLF inside the data checks that part bytes are copied unchanged.
    const std::string fileBytes("\x89PNG\r\n\x1a\n\0binary", 14);
    std::vector<std::shared_ptr<CMimeMultiPart>> parts = {
        makeMultiPartValue("Content-Disposition: form-data; name=\"key0\"", "value 0"),
        makeMultiPartData("Content-Disposition: form-data; name=\"key1\"; filename=\"up.png\"",
                          makeMemoryFromBytes(fileBytes.data(), static_cast<int32_t>(fileBytes.size()))),
    };
    CBinaryStream stream;
    std::string boundary;
    writeMultipartBody(stream, boundary, parts);
    std::shared_ptr<CMemory> memory = stream.getMemory();
    ASSERT_TRUE(memory);
    // The length comes from getSize, so NUL bytes in the file part stay in the compared string.
    const std::string body(reinterpret_cast<const char *>(memory->getData()),
                           static_cast<size_t>(memory->getSize()));
    // Only a minimum length is checked, since the boundary differs per body; the expected text is
    // then built from the returned string.
    ASSERT_GE(boundary.size(), 16u);
    EXPECT_EQ(body, "--" + boundary +
                        "\r\nContent-Disposition: form-data; name=\"key0\"\r\n\r\nvalue 0\r\n--" + boundary +
                        "\r\nContent-Disposition: form-data; name=\"key1\"; filename=\"up.png\"\r\n\r\n" +
                        fileBytes + "\r\n--" + boundary + "--\r\n");

    // Bodies written at once get boundaries of their own.
    CBinaryStream again;
    std::string second;
    // A second body from the same parts must get a different boundary from the first.
    writeMultipartBody(again, second, parts);
    EXPECT_NE(second, boundary);
}

} // namespace
} // namespace veltane
