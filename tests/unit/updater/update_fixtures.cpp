/*
 * Gives the update tests real inputs by running outside programs: minisign for keys and
 * signatures, openssl for a certificate and python3 for the server. The short-lived tools go
 * through run_command, with paths passed through shell_quote, and a non-zero exit becomes an
 * exception. The server instead runs as a child process that HttpsServer starts, waits for and
 * stops. It reports its two ports through files in a private folder, which the constructor polls
 * before url and plain_url can be used.
 */
#include "update_fixtures.h"

#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace qh::testing {

namespace fs = std::filesystem;

// A command that did not exit by itself, for example one killed by a signal, has no exit status
// and gives -1, so callers can simply compare with 0.
int run_command(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside single quotes the shell treats nothing as special except the closing quote. A quote in
// the text therefore closes, adds an escaped quote and reopens: a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A file that cannot be opened reads as an empty string. The HttpsServer constructor relies on
// this to notice a missing port file.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X characters, so it needs this modifiable string,
    // which afterwards holds the real path.
    std::string tmpl = (fs::temp_directory_path() / "qh-update-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restores the owner's rights in case a test took them from the folder, since removal would
    // then fail. Errors go to ec because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string base64_encode(const std::string& bytes) {
    // The length macro counts the terminating zero that libsodium writes. Three bytes give 4
    // characters plus the zero, so 5 are reserved and the resize below cuts back to 4.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string MinisignKey::public_base64() const { return base64_encode(public_text()); }

MinisignKey make_minisign_key(const std::string& dir, const std::string& name) {
    MinisignKey key{dir + "/" + name + ".pub", dir + "/" + name + ".key"};
    // -W makes a key without a password, so later signing needs no prompt, and -f lets an existing
    // pair be overwritten.
    if (run_command("minisign -G -W -f -p " + shell_quote(key.public_file) + " -s " + shell_quote(key.secret_file) +
                    " >/dev/null") != 0) {
        throw std::runtime_error("minisign -G failed (is minisign installed? scripts/setup)");
    }
    return key;
}

std::string minisign_sign(const MinisignKey& key, const std::string& file, bool legacy,
                          const std::string& trusted_comment) {
    const std::string sig = file + ".minisig";
    if (run_command(std::string("minisign -S -q") + (legacy ? " -l" : "") + " -s " + shell_quote(key.secret_file) +
                    " -m " + shell_quote(file) + " -x " + shell_quote(sig) + " -t " + shell_quote(trusted_comment) +
                    " >/dev/null") != 0) {
        throw std::runtime_error("minisign -S failed");
    }
    return read_text(sig);
}

HttpsServer::HttpsServer(const std::string& root) {
    cert_ = work_ / "cert.pem";
    const std::string key = work_ / "key.pem";
    if (run_command("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                    "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                    shell_quote(key) + " -out " + shell_quote(cert_) + " 2>/dev/null") != 0) {
        throw std::runtime_error("openssl req failed");
    }
    const std::string port_file = work_ / "port";
    const std::string plain_port_file = work_ / "plain-port";
    std::vector<std::string> args;
    for (const char* a : {"python3", QH_FIXTURES_DIR "/https-server.py", "--dir"}) args.emplace_back(a);
    args.push_back(root);
    args.emplace_back("--cert");
    args.push_back(cert_);
    args.emplace_back("--key");
    args.push_back(key);
    args.emplace_back("--port-file");
    args.push_back(port_file);
    args.emplace_back("--plain-port-file");
    args.push_back(plain_port_file);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so they are taken once the list is complete; a
    // later push_back could move the strings.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start the HTTPS server");
    }
    // Waits up to 10 seconds (200 times 50 ms) for port_file alone, so the script must have
    // written the plain port by the time this file appears.
    for (int i = 0; i < 200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port_ = std::atoi(read_text(port_file).c_str());
    plain_port_ = std::atoi(read_text(plain_port_file).c_str());
    // A missing or empty file becomes 0 through atoi, so a server that never came up ends here.
    if (port_ <= 0 || plain_port_ <= 0) throw std::runtime_error("the HTTPS server did not start");
}

HttpsServer::~HttpsServer() {
    // The guard matters because kill with -1 would signal every process the user may signal.
    // Waiting afterwards reaps the child before work_ and its files are removed.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::string HttpsServer::plain_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plain_port_) + "/" + path;
}

}  // namespace qh::testing
