#include "Analytics/TBAnalyticsClient.h"

void TBAnalyticsRecorder::trackEvent(const std::string& name, const pf::Value& attributes) {
    std::lock_guard<std::mutex> guard(_mutex);
    if (_limit && _events.size() >= _limit) _events.pop_front();
    _events.push_back({name, attributes});
}

std::vector<TBAnalyticsRecorder::Event> TBAnalyticsRecorder::events() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return {_events.begin(), _events.end()};
}

void TBAnalyticsRecorder::clear() {
    std::lock_guard<std::mutex> guard(_mutex);
    _events.clear();
}

namespace {

std::shared_ptr<TBAnalyticsClient> processClient() {
    return std::make_shared<TBAnalyticsRecorder>(kTBAnalyticsKeptEvents);
}

struct Clients {
    std::mutex mutex;
    std::array<std::shared_ptr<TBAnalyticsClient>, 2> clients{processClient(), processClient()};
};

Clients& clients() {
    static Clients* shared = new Clients();
    return *shared;
}

}  // namespace

std::array<std::shared_ptr<TBAnalyticsClient>, 2> TBAnalyticsClients() {
    std::lock_guard<std::mutex> guard(clients().mutex);
    return clients().clients;
}

void TBSetAnalyticsClients(std::shared_ptr<TBAnalyticsClient> first, std::shared_ptr<TBAnalyticsClient> second) {
    std::lock_guard<std::mutex> guard(clients().mutex);
    clients().clients[0] = first ? std::move(first) : processClient();
    clients().clients[1] = second ? std::move(second) : processClient();
}

void TBAnalyticsRecordEvent(const std::string& name, const pf::Value& attributes) {
    for (const auto& client : TBAnalyticsClients()) client->trackEvent(name, attributes);
}
