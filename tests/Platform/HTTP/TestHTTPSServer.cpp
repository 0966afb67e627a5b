/*
 * Builds, for the tests, a certificate authority and server certificates in memory with OpenSSL,
 * and a loopback server that answers one request per connection over TLS or plain HTTP. The
 * authority signs each issued leaf with its own key and hands back PEM text, which the server
 * constructor parses into its SSL context before listening. listen_ starts an accepting thread
 * that starts one thread per connection; all of them share the routes, recorded requests and open
 * sockets under one mutex. The destructor sets stopping_, shuts open sockets, wakes the acceptor
 * through an eventfd and joins every thread, so hanging and trickling routes end with the server.
 */
#include "TestHTTPSServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "Platform/Net/HTTPClient.h"

namespace {

// Turns an OpenSSL failure into an exception, so a broken set-up fails the test where it happens
// rather than later in a handshake.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS set-up failed: ") + what);
}

// Builds an extension from OpenSSL's configuration syntax, such as "critical,CA:TRUE", with issuer
// and subject set in the context, which "keyid" and "hash" values need in order to read the right
// key; X509_add_ext keeps its own copy, so the local one is freed.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    require(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    X509* cert = X509_new();
    require(cert != nullptr, "certificate");
    // The version field counts from zero, so 2 marks an X.509 v3 certificate, the version
    // extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago for a day: relative to now, whatever the clock says.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    // Length -1 takes the C string up to its terminator; location -1 appends the entry at the end
    // of the name.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // With no issuer the subject name doubles as the issuer name, giving a self-issued
    // certificate.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

// Serializes through a memory BIO; the data pointer belongs to the BIO, so it is copied into the
// string before the BIO is freed.
std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(bio);
    return s;
}

std::string pemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // Written unencrypted, with no cipher and no passphrase, because the server reads it back with
    // no password callback.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(bio);
    return s;
}

// Decides whether issue puts the name into subjectAltName as IP: or DNS:; any text inet_pton
// rejects, such as a host name or an IPv6 address, becomes a DNS name.
bool isIPv4(const std::string& s) {
    in_addr a;
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TestCertificateAuthority::TestCertificateAuthority(const std::string& name) {
    key_ = EVP_EC_gen("P-256");
    require(key_ != nullptr, "authority key");
    // Self-signed with serial 1: no issuer, so its own subject is its issuer, and it is signed
    // below with its own key.
    certificate_ = makeCertificate(key_, name, nullptr, key_, 1);
    // CA:TRUE and keyCertSign let a verifier take this as the issuer of the leaves from issue; the
    // subject key identifier is what their authority key identifier points at.
    addExtension(certificate_, certificate_, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate_, certificate_, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(certificate_, certificate_, NID_subject_key_identifier, "hash");
    require(X509_sign(certificate_, key_, EVP_sha256()) > 0, "authority signature");
}

TestCertificateAuthority::~TestCertificateAuthority() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

TestCertificate TestCertificateAuthority::issue(const std::string& name) const {
    // Shared by every authority in the process and atomic, so leaves issued concurrently still get
    // distinct serials, from 100 up, none equal to an authority's 1.
    static std::atomic<long> serial{100};
    EVP_PKEY* key = EVP_EC_gen("P-256");
    require(key != nullptr, "server key");
    X509* cert = makeCertificate(key, name, certificate_, key_, serial.fetch_add(1));
    addExtension(cert, certificate_, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, certificate_, NID_ext_key_usage, "serverAuth");
    addExtension(cert, certificate_, NID_authority_key_identifier, "keyid");
    addExtension(cert, certificate_, NID_subject_alt_name, (isIPv4(name) ? "IP:" : "DNS:") + name);
    // Signed with the authority's key, not the leaf's, which is what chains it to the file from
    // writePEM.
    require(X509_sign(cert, key_, EVP_sha256()) > 0, "server signature");
    // From here the leaf lives only as PEM text; the OpenSSL objects are freed.
    TestCertificate out{pemOf(cert), pemOf(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// Overwrites any authority.pem already in folder; the path returned is what a client is given as
// its trusted CA file.
std::string TestCertificateAuthority::writePEM(const std::string& folder) const {
    std::string path = folder + "/authority.pem";
    std::ofstream(path) << pemOf(certificate_);
    return path;
}

// ---------------------------------------------------------------------------------------------

TestHTTPSServer::TestHTTPSServer(const TestCertificate& certificate) {
    // A client that hangs up (one refusing our certificate does) must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    require(ctx != nullptr, "context");
    ctx_ = ctx;
    // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so the parsed
    // objects are freed once installed.
    BIO* certBio = BIO_new_mem_buf(certificate.certificatePEM.data(), static_cast<int>(certificate.certificatePEM.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(certificate.keyPEM.data(), static_cast<int>(certificate.keyPEM.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    require(cert && key, "server certificate");
    require(SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1, "server key pair");
    X509_free(cert);
    EVP_PKEY_free(key);
    listen_();
}

// Leaves ctx_ null, which serve_ and url read as plain HTTP.
TestHTTPSServer::TestHTTPSServer() {
    ::signal(SIGPIPE, SIG_IGN);
    listen_();
}

// Binding port 0 on loopback lets the kernel pick a free port, read back by getsockname. The
// eventfd exists before the acceptor thread starts, because that thread polls it from its first
// pass.
void TestHTTPSServer::listen_() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    require(::listen(listener_, 128) == 0, "listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { acceptLoop_(); });
}

// Order matters: stopping_ is set and open sockets are shut under the lock so blocked reads and
// writes return, hanging and trickling handlers are woken through stopped_, then the eventfd write
// releases the acceptor's poll. connections_ only stops growing once the acceptor has joined, so
// it is joined after.
TestHTTPSServer::~TestHTTPSServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    uint64_t one = 1;
    ssize_t w = ::write(wake_, &one, sizeof one);
    (void)w;
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listener_);
    ::close(wake_);
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TestHTTPSServer::url(const std::string& path) const {
    return (ctx_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void TestHTTPSServer::route(const std::string& path, Route route) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(route);
}

std::vector<TestHTTPSServer::Request> TestHTTPSServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t TestHTTPSServer::mostConnections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mostOpen_;
}

// The wake check comes before accept, so once the destructor writes the eventfd no pending
// connection is taken.
void TestHTTPSServer::acceptLoop_() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A peer that stalls mid-request cannot hold the server past this.
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked under the lock the destructor sets it under: a socket accepted after the
        // destructor's shutdown loop would never be shut, so it is closed here instead.
        if (stopping_) {
            ::close(fd);
            return;
        }
        openSockets_.push_back(fd);
        mostOpen_ = std::max(mostOpen_, openSockets_.size());
        // Each thread is stored rather than detached, so the destructor can join it.
        connections_.emplace_back([this, fd] { serve_(fd); });
    }
}

// Handles one connection: handshake, head read until a blank line, request line and headers
// parsed, body read up to Content-Length, request recorded, then an answer from the route or a
// 404. Every way out calls done, which frees the SSL object and removes the socket from
// openSockets_ before closing it.
void TestHTTPSServer::serve_(int fd) {
    SSL* ssl = ctx_ ? SSL_new(static_cast<SSL_CTX*>(ctx_)) : nullptr;
    if (ssl) SSL_set_fd(ssl, fd);
    auto done = [&] {
        if (ssl) SSL_free(ssl);
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(openSockets_, fd);
        ::close(fd);
    };
    // read and write hide the transport: SSL calls when a context exists, recv and send otherwise,
    // each giving a byte count, or a value of zero or below on end or error.
    auto read = [&](char* into, int n) { return ssl ? SSL_read(ssl, into, n) : int(::recv(fd, into, size_t(n), 0)); };
    auto write = [&](const char* from, int n) {
        return ssl ? SSL_write(ssl, from, n) : int(::send(fd, from, size_t(n), MSG_NOSIGNAL));
    };
    if (ssl && SSL_accept(ssl) != 1) {
        done();  // a client that refused our certificate ends here
        return;
    }
    std::string in;
    char buf[4096];
    size_t headEnd;
    // Bytes read past the blank line stay in `in` and become the start of the body.
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        int n = read(buf, sizeof buf);
        if (n <= 0) return done();
        in.append(buf, static_cast<size_t>(n));
    }
    Request req;
    {
        size_t lineEnd = in.find("\r\n");
        std::string line = in.substr(0, lineEnd);
        // For "GET /help HTTP/1.1", a is 3 and b is 9, so the path is the five characters "/help",
        // with any query kept.
        size_t a = line.find(' '), b = line.find(' ', a + 1);
        req.method = line.substr(0, a);
        req.path = line.substr(a + 1, b - a - 1);
        size_t pos = lineEnd + 2;
        while (pos < headEnd) {
            size_t end = in.find("\r\n", pos);
            std::string h = in.substr(pos, end - pos);
            size_t colon = h.find(':');
            if (colon != std::string::npos) {
                std::string name = h.substr(0, colon);
                // Names are lower-cased so tests look them up in one case; a repeated header keeps
                // its last value.
                for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // Spaces after the colon are dropped, trailing ones kept; a header with nothing
                // after the colon maps to an empty value.
                size_t v = h.find_first_not_of(' ', colon + 1);
                req.headers[name] = v == std::string::npos ? "" : h.substr(v);
            }
            pos = end + 2;
        }
    }
    // Without Content-Length the body is only what arrived along with the head.
    size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    req.body = in.substr(headEnd + 4);
    // A closed connection or the receive timeout ends the loop, leaving a shorter body rather than
    // dropping the request.
    while (req.body.size() < length) {
        int n = read(buf, sizeof buf);
        if (n <= 0) break;
        req.body.append(buf, static_cast<size_t>(n));
    }
    // The request is recorded before the route is looked up, so requests() also lists paths that
    // got this 404.
    Route route = Route::text(404, "not found");
    {
        std::unique_lock<std::mutex> lock(mutex_);
        requests_.push_back(req);
        if (auto it = routes_.find(req.path); it != routes_.end()) route = it->second;
        // The wait releases the mutex until the destructor sets stopping_; the connection then
        // closes with no answer at all.
        if (route.hang) {
            stopped_.wait(lock, [this] { return stopping_; });
            lock.unlock();
            return done();
        }
    }
    std::string out = route.statusLine.empty() ? "HTTP/1.1 " + std::to_string(route.status) + " Test" : route.statusLine;
    // Route headers follow this, so a route can add headers but not take Connection: close away.
    out += "\r\nConnection: close\r\n";
    for (const auto& [k, v] : route.headers) out += k + ": " + v + "\r\n";
    // Only the route's own headers precede the blank line, then one "x" is written per interval
    // until a write fails or stopping_ is set; wait_for returning true means stopping, not a
    // timeout.
    if (route.trickleMs > 0) {
        out += "\r\n";
        bool open = write(out.data(), int(out.size())) > 0;
        std::unique_lock<std::mutex> lock(mutex_);
        while (open && !stopping_) {
            if (stopped_.wait_for(lock, std::chrono::milliseconds(route.trickleMs), [this] { return stopping_; })) break;
            lock.unlock();
            open = write("x", 1) > 0;
            lock.lock();
        }
        lock.unlock();
        return done();
    }
    if (route.chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        // Each chunk is at most 1000 bytes with its size in hex: a 2500-byte body gives chunks of
        // 3e8, 3e8 and 1f4, then the zero-size end; an empty body gives only the end.
        for (size_t i = 0; i < route.body.size(); i += 1000) {
            std::string piece = route.body.substr(i, 1000);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            out += size + piece + "\r\n";
        }
        out += "0\r\n\r\n";
    } else {
        out += "Content-Length: " + std::to_string(route.body.size()) + "\r\n\r\n" + route.body;
    }
    size_t sent = 0;
    // A write may send less than asked, so it loops on the rest; a failed write ends the answer
    // there.
    while (sent < out.size()) {
        int n = write(out.data() + sent, static_cast<int>(out.size() - sent));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    // Sends the TLS close_notify before the socket closes, so the client sees a clean end of
    // stream.
    if (ssl) SSL_shutdown(ssl);
    done();
}

// ---------------------------------------------------------------------------------------------

bool waitForHTTPClientsToEnd(size_t count) {
    // Polls every 2 ms until the live count is at most count or 60 s pass; the final check
    // decides, so reaching it right at the deadline still succeeds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pf::HTTPClient::liveCount() > count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pf::HTTPClient::liveCount() <= count;
}

// Binding without listen holds a loopback port no other socket can take while this lives, and a
// connect to it is refused.
RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }
