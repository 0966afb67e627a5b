#include "Analytics/TBAnalyticsClient.h"

void TBAnalyticsRecorder::trackEvent(const std::string& name, const pf::Value& attributes) {
    std::lock_guard<std::mutex> guard(_mutex);
    _events.push_back({name, attributes});
}

std::vector<TBAnalyticsRecorder::Event> TBAnalyticsRecorder::events() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _events;
}

void TBAnalyticsRecorder::clear() {
    std::lock_guard<std::mutex> guard(_mutex);
    _events.clear();
}

namespace {

struct Clients {
    std::mutex mutex;
    std::array<std::shared_ptr<TBAnalyticsClient>, 2> clients{std::make_shared<TBAnalyticsRecorder>(),
                                                              std::make_shared<TBAnalyticsRecorder>()};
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
    clients().clients[0] = first ? std::move(first) : std::make_shared<TBAnalyticsRecorder>();
    clients().clients[1] = second ? std::move(second) : std::make_shared<TBAnalyticsRecorder>();
}

void TBAnalyticsRecordEvent(const std::string& name, const pf::Value& attributes) {
    for (const auto& client : TBAnalyticsClients()) client->trackEvent(name, attributes);
}
