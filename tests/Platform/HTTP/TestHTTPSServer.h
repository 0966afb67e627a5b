// An HTTPS server of the tests' own on 127.0.0.1, with certificates from an authority made when the
// test runs (OpenSSL's library), so nothing depends on files or on the machine's trust store.
//
//     TestCertificateAuthority ca("Test CA");
//     auto leaf = ca.issue("127.0.0.1");          // a certificate for that address
//     TestHTTPSServer server(leaf);
//     server.route("/config.plist", TestHTTPSServer::Route::text(200, "..."));
//     // https://127.0.0.1:<server.port()>/config.plist, trusting ca.writePEM(folder)
//
// Each connection carries one request and is closed after the answer. Made without a certificate,
// the server speaks plain HTTP.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TestCertificate {
    std::string certificatePEM;
    std::string keyPEM;
};

class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& name);
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // A server certificate for one name: an IPv4 address or a DNS name.
    TestCertificate issue(const std::string& name) const;
    // The authority's certificate as a PEM file in `folder`; answers its path.
    std::string writePEM(const std::string& folder) const;

private:
    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
};

class TestHTTPSServer {
public:
    struct Route {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool chunked = false;  // no Content-Length: the body in chunks
        bool hang = false;     // read the request and never answer
        int trickleMs = 0;     // > 0: the headers, then a byte of the body every this many ms, for ever
        std::string statusLine{};  // when set, sent in place of "HTTP/1.1 <status> Test"

        static Route text(int status, std::string body) { return Route{status, std::move(body), {}, false, false}; }
    };
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    explicit TestHTTPSServer(const TestCertificate& certificate);
    TestHTTPSServer();  // plain HTTP
    ~TestHTTPSServer();

    uint16_t port() const { return port_; }
    std::string url(const std::string& path) const;
    void route(const std::string& path, Route route);
    std::vector<Request> requests() const;
    // The most connections that were open at once.
    size_t mostConnections() const;

private:
    void acceptLoop_();
    void serve_(int fd);
    void listen_();

    void* ctx_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int wake_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::string, Route> routes_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
    std::vector<int> openSockets_;
    size_t mostOpen_ = 0;
};

// Waits (a minute at most: only a client that never ends reaches it) until no more than `count`
// HTTP clients exist: a client dropped on its own callback queue ends there, after its answer.
// Answers whether it got there.
bool waitForHTTPClientsToEnd(size_t count = 0);

// A port on 127.0.0.1 that refuses connections for as long as the object lives (bound, never
// listening).
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};
