// The fuzz target of the HTTP client's answers, where the build makes it: it follows an answer's
// redirection as the program's client does, yet touches nothing outside its process and its own
// server on loopback, whatever host and port the redirection names.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../TempDir.h"

#ifdef VX_HAS_FUZZ_TARGETS
namespace {

// A redirection to another server (one on loopback here, standing for any host) reaches nobody.
TEST(HTTPAnswersFuzzTarget, ARedirectionElsewhereReachesOnlyItsOwnServer) {
    const int elsewhere = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(elsewhere, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(elsewhere, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(elsewhere, 16), 0);
    ASSERT_EQ(::getsockname(elsewhere, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    TempDir folder;
    const std::string input = folder.path() + "/redirect";
    std::ofstream(input) << "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + port +
                                "/elsewhere\r\nContent-Length: 0\r\n\r\n";
    const std::string command = "'" + std::string(FUZZ_HTTP_ANSWERS_BIN) + "' '" + input + "' >'" + folder.path() +
                                "/out' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // A connection made to it waits to be taken, whether or not anything was sent.
    pollfd waiting{elsewhere, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the redirection reached the other server";
    ::close(elsewhere);
}

}  // namespace
#endif
