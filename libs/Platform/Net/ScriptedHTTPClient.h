// A scripted stand-in for the network: tests say what each address answers, and every client made
// while the script is installed answers from it, on its own callback queue as the real one does.
//
//     auto script = pf::HTTPScript::create();
//     pf::HTTPScript::Installation use(script);   // HTTPClient::create() now answers from it
//     script->answer("https://host.test/config.plist", pf::HTTPScript::Answer::text(200, "..."));
//     script->answer("https://host.test/slow", pf::HTTPScript::Answer::held());  // until releaseHeld()
//
// An address without an answer fails with kHTTPErrorCannotFindHost. Every request is recorded.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Net/HTTPClient.h"

namespace pf {

class HTTPScript : public std::enable_shared_from_this<HTTPScript> {
public:
    struct Answer {
        int statusCode = 200;
        HTTPHeaders headers;
        std::vector<uint8_t> body;
        std::optional<HTTPError> error;  // fails with this instead of answering
        bool hold = false;               // waits for releaseHeld() (or a cancel)

        static Answer text(int status, std::string_view body, HTTPHeaders headers = {});
        static Answer failure(int code, std::string description = {});
        static Answer held(Answer then = text(200, ""));
    };

    static std::shared_ptr<HTTPScript> create();

    // What requests for `url` (compared whole) answer from now on.
    void answer(std::string url, Answer answer);
    void remove(const std::string& url);

    // Every request started so far, in order.
    std::vector<HTTPRequest> requests() const;
    size_t heldCount() const;
    // Ends every held task with its address's answer as it is now (without the hold).
    void releaseHeld();

    // A client answering from this script.
    std::shared_ptr<HTTPClient> makeClient(const HTTPClientConfiguration& configuration = {});

    // Installs the script as HTTPClient's factory for its lifetime.
    class Installation {
    public:
        explicit Installation(const std::shared_ptr<HTTPScript>& script);
        ~Installation();
        Installation(const Installation&) = delete;
        Installation& operator=(const Installation&) = delete;

    private:
        HTTPClient::Factory previous_;
    };

private:
    friend class ScriptedHTTPClient;
    struct Held {
        std::shared_ptr<HTTPDataTask> task;  // held until answered, as a transport holds it
        size_t maximumBodyBytes;
    };
    void start(const std::shared_ptr<HTTPDataTask>& task, size_t maximumBodyBytes);
    static void deliver(HTTPDataTask& task, const Answer& answer, size_t maximumBodyBytes);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Answer> answers_;
    std::vector<HTTPRequest> requests_;
    std::vector<Held> held_;
};

}  // namespace pf
