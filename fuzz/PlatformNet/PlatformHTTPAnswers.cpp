// What a web server answers, as the program's HTTP client takes it: the input is the server's
// whole answer (status line, headers, body), served from loopback to the network client (every
// connection it makes, a redirection's too, goes to that server), whose result then goes through
// the checks a web page's answer meets (status, type, size). Whatever the server says, each
// request ends with exactly one of an answer or an error, a status is what a status line can
// hold, and the reason a page is refused is one short line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "../QuietLog.h"
#include "Platform/Net/HTTP/CurlHTTPClient.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/Web/WebPageFetcher.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Answers each connection with the current input, then closes it.
class Server {
public:
    Server() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    uint16_t port() const { return port_; }
    void setAnswer(std::string_view answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_.assign(answer);
    }

private:
    void serve() {
        while (true) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // The request, up to the end of its headers (the client sends no body).
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                pollfd p{client, POLLIN, 0};
                if (::poll(&p, 1, 2000) <= 0) break;
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<size_t>(got));
                // A TLS hello (an https redirection brought here) never ends as headers do.
                if (static_cast<unsigned char>(request[0]) == 0x16) break;
            }
            std::string answer;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                answer = answer_;
            }
            size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::string answer_;
};

Server* gServer = nullptr;
std::shared_ptr<pf::HTTPClient> gClient;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    gServer = new Server();
    pf::HTTPClientConfiguration configuration;
    configuration.maximumBodyBytes = 1u << 20;
    // The answer's redirections are followed, but every connection goes to this server whatever
    // host and port they name: nothing leaves the process and loopback, not even a name looked up.
    configuration.connectTo = {"::127.0.0.1:" + std::to_string(gServer->port())};
    // Nor through a proxy the environment names.
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
    gClient = pf::CurlHTTPClient::create(configuration);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gServer->setAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
    pf::HTTPRequest request("http://127.0.0.1:" + std::to_string(gServer->port()) + "/help/index.html");
    request.timeoutInterval = 5;
    request.deadline = 10;
    const pf::HTTPResult result = gClient->sendSynchronousRequest(request);
    check(result.response.has_value() != result.error.has_value());
    if (!result.response) return 0;
    const pf::HTTPResponse& response = *result.response;
    check(response.statusCode >= 0 && response.statusCode <= 999);
    (void)response.header("content-type");
    (void)response.header("content-length");
    if (auto refused = pf::WebPageFetcher::pageErrorFor(response, result.text())) {
        check(!refused->description.empty());
        check(refused->description.find('\n') == std::string::npos);
        check(refused->description.size() < 400);
    }
    return 0;
}
