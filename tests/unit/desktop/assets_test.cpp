/*
 * Checks how a request path becomes a served asset: lookup with fallbacks in a table of brotli
 * streams, decompression against a recorded size, and the type by extension. SmallTable packs four
 * short texts itself, so path resolution is tested apart from the real pages. The last test reads
 * the table built into the program and checks that the index document, its script and styles, the
 * images and the recorded script hash fit together.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "desktop/assets.h"
#include "desktop/context.h"

namespace qh::desktop {
namespace {

// Owns the bytes of one asset: raw is the text expected back, data its brotli stream, which the
// table entry points into.
struct Packed {
    std::string path;
    std::string raw;
    std::string data;
};

std::string brotli(const std::string& raw) {
    std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
    // In and out: the encoder reads the buffer's capacity here and writes back the number of bytes
    // it produced.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                      reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    // Cuts off the unused rest of the buffer, which would otherwise count as part of the stream.
    out.resize(size);
    return out;
}

class SmallTable : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* path : {"/index.html", "/assets/app.js", "/docs.html", "/guide/index.html"}) {
            packed_.push_back({path, std::string("content of ") + path, {}});
        }
        for (auto& p : packed_) p.data = brotli(p.raw);
        // Pointers are taken only after packed_ has stopped growing and its streams are set. A
        // later push_back could move the strings, and short ones keep their bytes inside the
        // string object.
        for (auto& p : packed_) {
            table_.push_back(
                {p.path, reinterpret_cast<const unsigned char*>(p.data.data()), p.data.size(), p.raw.size()});
        }
    }
    // Answers the path of the table entry that was chosen, not its content. A failed lookup is
    // recorded and gives an empty text, so the remaining cases still run.
    std::string served(std::string_view request) {
        auto r = serve_embedded_asset(table_, request);
        EXPECT_TRUE(r.ok()) << r.error();
        return r ? std::string(r->path) : std::string();
    }
    // Declared before table_, whose entries point into it, so the bytes go last.
    std::vector<Packed> packed_;
    std::vector<EmbeddedAsset> table_;
};

TEST_F(SmallTable, RequestPathsResolveWithTheFallbackOrder) {
    // A path without an entry of its own is tried with ".html" and "/index.html" added: "/docs"
    // gives "/docs.html" and "/guide" gives "/guide/index.html". What matches nothing gets
    // "/index.html". A trailing slash is not trimmed, so "/guide/" ends there too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"assets/app.js", "/assets/app.js"},
        {"/docs", "/docs.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/index.html"},
        {"/no/such/thing.png", "/index.html"},
        {"//assets/app.js", "/index.html"},  // only one leading slash is removed
        {"/../index.html", "/index.html"},
    };
    for (const auto& [request, expected] : cases) EXPECT_EQ(served(request), expected) << request;
}

TEST_F(SmallTable, ServesTheDecompressedBytesWithTheirType) {
    auto r = serve_embedded_asset(table_, "/assets/app.js");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->body, "content of /assets/app.js");
    EXPECT_EQ(r->mime, "text/javascript");
}

TEST_F(SmallTable, CorruptOrMisSizedStreamsAreReported) {
    std::string broken = packed_[1].data;
    // XOR with a nonzero value is certain to change the byte. The change is made in a copy, so the
    // packed stream stays intact for the checks below.
    broken[broken.size() / 2] ^= 0x5a;
    EXPECT_FALSE(
        brotli_decompress(reinterpret_cast<const unsigned char*>(broken.data()), broken.size(), packed_[1].raw.size())
            .ok());
    const auto& good = packed_[1].data;
    const auto* bytes = reinterpret_cast<const unsigned char*>(good.data());
    // The recorded size must match exactly: a stream that yields one byte more or one byte less
    // than stated is an error.
    EXPECT_FALSE(brotli_decompress(bytes, good.size(), packed_[1].raw.size() - 1).ok());
    EXPECT_FALSE(brotli_decompress(bytes, good.size(), packed_[1].raw.size() + 1).ok());
}

TEST(Assets, NoPageDocumentIsAnError) {
    std::vector<EmbeddedAsset> empty;
    // Even the last fallback is missing here, so there is nothing to serve.
    EXPECT_FALSE(serve_embedded_asset(empty, "/").ok());
}

TEST(Assets, MimeTypesByExtension) {
    // Extensions are compared without regard to case, and only the last path segment counts: the
    // dot in "/dir.v2/file" does not start one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html"},
        {"/assets/index-DpP8qUcN.js", "text/javascript"},
        {"/a.mjs", "text/javascript"},
        {"/assets/index-UVFuonHw.css", "text/css"},
        {"/wisp.svg", "image/svg+xml"},
        {"/logo.png", "image/png"},
        {"/A.JS", "text/javascript"},
        {"/data.json", "application/json"},
        {"/f.woff2", "font/woff2"},
        {"/noext", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(EmbeddedPages, HoldTheBuiltDocumentScriptStylesAndImages) {
    // The script and style names below must agree with the ones index.html refers to, so they
    // change together when the built pages change.
    const auto assets = embedded_assets();
    for (const char* path :
         {"/index.html", "/assets/index-DpP8qUcN.js", "/assets/index-UVFuonHw.css", "/logo.png", "/wisp.svg"}) {
        auto r = serve_embedded_asset(assets, path);
        ASSERT_TRUE(r.ok()) << path;
        EXPECT_EQ(r->path, path);
        EXPECT_FALSE(r->body.empty());
    }
    auto page = serve_embedded_asset(assets, "/");
    ASSERT_TRUE(page.ok());
    EXPECT_NE(page->body.find("src=\"/assets/index-DpP8qUcN.js\""), std::string::npos);
    EXPECT_NE(page->body.find("href=\"/assets/index-UVFuonHw.css\""), std::string::npos);
    EXPECT_NE(page->body.find("<div id=\"root\"></div>"), std::string::npos);
    auto logo = serve_embedded_asset(assets, "/logo.png");
    // A PNG file starts with a byte outside ASCII, followed by the letters "PNG", hence the offset
    // of 1.
    EXPECT_EQ(logo->body.substr(1, 3), "PNG");
    // 32 by 32 pixels at four bytes each, 4096 bytes in all.
    EXPECT_EQ(default_window_icon_rgba().size(), 32u * 32u * 4u);

    // The recorded hash is the SHA-256 of the served script.
    auto script = serve_embedded_asset(assets, "/assets/index-DpP8qUcN.js");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script->body.data()), script->body.size());
    // The macro's length includes the closing zero: 32 digest bytes give 44 characters, so 45
    // bytes.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    // The single quotes belong to the value: this is the form in which a Content-Security-Policy
    // names an allowed script.
    EXPECT_EQ(page_script_hash(), std::string("'sha256-") + b64 + "'");
}

}  // namespace
}  // namespace qh::desktop
