/*
 * Keeps analytics events in memory and sends each one to a process-wide pair of clients. Each
 * recorder guards its bounded deque and its two settings with its own mutex, so any thread may
 * call it. The pair lives in a holder that is allocated once and never freed here. It is copied
 * out under its own mutex, so a caller walks a snapshot while another thread replaces the pair.
 * TBPlatformAnalytics hands out one function-local instance that holds only a configured flag.
 */
#include "Analytics/TBAnalyticsClient.h"

void TBAnalyticsRecorder::trackEvent(const std::string& name, const pf::Value& attributes) {
    std::lock_guard<std::mutex> guard(_mutex);
    // With a limit, the oldest event is dropped before the append, so the deque never grows past
    // _limit; e.g. a limit of 16 already holding 16 drops its first and ends at 16 again. A limit
    // of 0 short-circuits the test and every event is kept.
    if (_limit && _events.size() >= _limit) _events.pop_front();
    _events.push_back({name, attributes});
}

void TBAnalyticsRecorder::setApplicationIdentifier(const std::string& identifier) {
    std::lock_guard<std::mutex> guard(_mutex);
    _applicationIdentifier = identifier;
}

void TBAnalyticsRecorder::identifyUser(const std::string& user) {
    std::lock_guard<std::mutex> guard(_mutex);
    _user = user;
}

std::string TBAnalyticsRecorder::applicationIdentifier() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _applicationIdentifier;
}

std::string TBAnalyticsRecorder::user() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _user;
}

void TBPlatformAnalyticsClient::configure() {
    std::lock_guard<std::mutex> guard(_mutex);
    _configured = true;
}

bool TBPlatformAnalyticsClient::isConfigured() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _configured;
}

void TBPlatformAnalyticsClient::resetForTesting() {
    std::lock_guard<std::mutex> guard(_mutex);
    _configured = false;
}

TBPlatformAnalyticsClient& TBPlatformAnalytics() {
    // A function-local static is built on the first call, with thread-safe initialisation, and is
    // the same object for every caller.
    static TBPlatformAnalyticsClient client;
    return client;
}

std::vector<TBAnalyticsRecorder::Event> TBAnalyticsRecorder::events() const {
    std::lock_guard<std::mutex> guard(_mutex);
    // Copies the deque into a vector under the lock, so the caller gets an oldest-first snapshot
    // that later trackEvent calls leave unchanged.
    return {_events.begin(), _events.end()};
}

void TBAnalyticsRecorder::clear() {
    std::lock_guard<std::mutex> guard(_mutex);
    _events.clear();
}

namespace {

std::shared_ptr<TBAnalyticsClient> processClient() {
    // The default client is a recorder that keeps only the latest kTBAnalyticsKeptEvents events.
    // It fills both slots at start-up and any slot given a null.
    return std::make_shared<TBAnalyticsRecorder>(kTBAnalyticsKeptEvents);
}

struct Clients {
    std::mutex mutex;
    std::array<std::shared_ptr<TBAnalyticsClient>, 2> clients{processClient(), processClient()};
};

Clients& clients() {
    // Allocated on first use and never deleted, so the pair outlives the destructors of other
    // statics that may still record events.
    static Clients* shared = new Clients();
    return *shared;
}

}  // namespace

std::array<std::shared_ptr<TBAnalyticsClient>, 2> TBAnalyticsClients() {
    std::lock_guard<std::mutex> guard(clients().mutex);
    // Returns a copy of the array. Its shared_ptrs keep both clients alive while the caller uses
    // them, even if TBSetAnalyticsClients swaps them out meanwhile.
    return clients().clients;
}

void TBSetAnalyticsClients(std::shared_ptr<TBAnalyticsClient> first, std::shared_ptr<TBAnalyticsClient> second) {
    std::lock_guard<std::mutex> guard(clients().mutex);
    // A null argument gets a fresh bounded recorder, so neither slot is ever null and
    // TBAnalyticsRecordEvent calls through without checking.
    clients().clients[0] = first ? std::move(first) : processClient();
    clients().clients[1] = second ? std::move(second) : processClient();
}

void TBAnalyticsRecordEvent(const std::string& name, const pf::Value& attributes) {
    // Iterates over a snapshot, so the pair's mutex is not held while the clients run; each
    // client's own locking guards its state.
    for (const auto& client : TBAnalyticsClients()) client->trackEvent(name, attributes);
}
