#pragma once
// Fixtures of the update tests: a temporary folder, minisign keys and signatures made with the
// real minisign program, and a loopback HTTPS server with a certificate made by openssl.

#include <sys/types.h>

#include <string>

namespace qh::testing {

// Runs a shell command line; its exit status.
int run_command(const std::string& command);
std::string shell_quote(const std::string& text);

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& content);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

struct MinisignKey {
    std::string public_file;
    std::string secret_file;
    std::string public_text() const { return read_text(public_file); }
    std::string public_base64() const;
};

// A new unencrypted key pair in `dir` named `name`.
MinisignKey make_minisign_key(const std::string& dir, const std::string& name);
// The .minisig text of `file` ("ED", or legacy "Ed").
std::string minisign_sign(const MinisignKey& key, const std::string& file, bool legacy = false,
                          const std::string& trusted_comment = "timestamp:0\tfile:package");
std::string base64_encode(const std::string& bytes);

// The server of tests/fixtures/https-server.py over `root`, on a free loopback port, with its
// plain-http listener on another.
class HttpsServer {
public:
    explicit HttpsServer(const std::string& root);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string url(const std::string& path) const;  // "https://127.0.0.1:{port}/{path}"
    // The same files over plain http from the same server: "http://127.0.0.1:{plain port}/{path}".
    std::string plain_url(const std::string& path) const;
    const std::string& ca_file() const { return cert_; }

private:
    TempDir work_;
    std::string cert_;
    pid_t pid_ = -1;
    int port_ = 0;
    int plain_port_ = 0;
};

}  // namespace qh::testing
