// A handler that keeps a message after its session: the receivers reuse their message readers from
// session to session, but never one that is still referred to. The kept message stays invalid and
// the next session's messages are read by other readers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Connectivity/Socket/TBDgramReceiver.h"
#include "Connectivity/Socket/TBSocket.h"
#include "Connectivity/Socket/TBStreamReceiver.h"
#include "CorvaKit/Data/TBReadData.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The factory's socket is closed and then given fd, so this TBSocket reads and writes the socket
// pair's end instead of a socket of its own.
std::shared_ptr<TBSocket> wrapKeptSocket(int fd, int domain, int type) {
    auto socket = TBSocket::socketWithDomain(domain, type);
    socket->close();
    socket->setDescriptor(fd);
    return socket;
}

// A socket pair: the test writes on one end, a receiver reads the other.
struct Pair {
    // sv[0] stays a raw descriptor for the test's writes; only sv[1] is handed to a TBSocket for
    // the receiver.
    explicit Pair(int type) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, type, 0, sv), 0);
        peer = sv[0];
        socket = wrapKeptSocket(sv[1], AF_UNIX, type);
    }
    // Only the test's end is closed here; the other descriptor belongs to socket.
    ~Pair() { ::close(peer); }
    // One call must take the whole buffer, so a short write on a stream pair fails the test rather
    // than leaving bytes unsent.
    void send(const Bytes& bytes) const {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    int peer = -1;
    std::shared_ptr<TBSocket> socket;
};

// Four header bytes (channel 5, type, payload length in the low byte, zero high byte), then the
// payload: message(1, "one") is {5, 1, 3, 0, 'o', 'n', 'e'}, 7 bytes.
Bytes message(uint8_t type, const std::string& payload) {
    Bytes b(4 + payload.size());
    b[0] = 5;
    b[1] = type;
    b[2] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), b.begin() + 4);
    return b;
}

// A datagram numbered seq holding the messages.
Bytes packet(uint8_t seq, const std::vector<Bytes>& messages) {
    // The first header byte carries seq and the other three are zero; the messages follow back to
    // back, so packet(1, {message(1, "one")}) is 4 + 7 = 11 bytes.
    Bytes b = {seq, 0, 0, 0};
    for (const auto& m : messages) b.insert(b.end(), m.begin(), m.end());
    return b;
}

// A null bytes() yields an empty string instead of a dereference, so invalidated readers can be
// read too.
std::string keptText(const TBReadData& m) {
    const uint8_t* p = m.bytes();
    return p ? std::string(p, p + m.length()) : std::string();
}

// How a handler holds on to a message after its session.
struct Keep {
    // Names the way of keeping, and doubles as the scoped trace and as the key
    // expectKeptMessageInvalid matches on.
    const char* how;
    // The result is type-erased to shared_ptr<void>, so the message itself and a view made from it
    // fit the same slot; whatever it holds keeps its reference alive past the session.
    std::function<std::shared_ptr<void>(const std::shared_ptr<TBReadData>&)> hold;
};
// The second entry keeps only the dataNoCopy view, never the message pointer, so the reader stays
// referred to only through the view.
const Keep kKeeps[] = {
    {"the message itself", [](const std::shared_ptr<TBReadData>& m) { return std::shared_ptr<void>(m); }},
    {"a view made from it without copying",
     [](const std::shared_ptr<TBReadData>& m) { return std::shared_ptr<void>(m->dataNoCopy()); }},
};

// What a session handed out, by reader and text; no reference is kept past the session.
struct Handed {
    // Compared by address only, to tell whether a reader object was handed out again; they are
    // never dereferenced after their session.
    std::vector<const TBReadData*> readers;
    std::vector<std::string> texts;
};

// Runs only for the first entry, found by its how text, because a view is not a TBReadData and the
// static cast would not hold. The kept message must report invalid memory, length 0, and 0xFF from
// consume8.
void expectKeptMessageInvalid(const Keep& keep, const std::shared_ptr<void>& kept) {
    if (std::string(keep.how) != "the message itself") return;
    auto& message = *std::static_pointer_cast<TBReadData>(kept);
    EXPECT_TRUE(message.isMemoryInvalid());
    EXPECT_EQ(message.length(), 0u);
    EXPECT_EQ(message.consume8(), 0xFFu);
}

TEST(KeptMessages, TheStreamReceiverLeavesAKeptReaderToItsHolder) {
    for (const Keep& keep : kKeeps) {
        SCOPED_TRACE(keep.how);
        Pair pair(SOCK_STREAM);
        auto receiver = TBStreamReceiver::receiverWithSocket(pair.socket);
        ASSERT_TRUE(receiver);
        // Declared outside the session lambda so the kept reference outlives the first session and
        // is still held during the second.
        std::shared_ptr<void> kept;
        // The first message of the first session is kept, the second is not.
        auto session = [&](const std::string& first, const std::string& second, bool keepFirst) {
            // Both messages go out in one send, so one session hands out both: two readers,
            // indexes 0 and 1.
            Bytes bytes = message(1, first);
            Bytes more = message(2, second);
            bytes.insert(bytes.end(), more.begin(), more.end());
            pair.send(bytes);
            Handed h;
            uint64_t id = 0, count = 0;
            const std::shared_ptr<TBReadData>* messages = nullptr;
            TBError error;
            EXPECT_TRUE(receiver->beginSession(&id, &messages, &count, &error)) << error.description();
            for (uint64_t i = 0; i < count; i++) {
                h.readers.push_back(messages[i].get());
                h.texts.push_back(keptText(*messages[i]));
            }
            // The count check keeps messages[0] from being read when the session handed nothing
            // out; keeping happens before the session ends.
            if (keepFirst && count > 0) kept = keep.hold(messages[0]);
            receiver->endReceiveSession(id);
            return h;
        };
        Handed one = session("one", "uno", true);
        ASSERT_EQ(one.texts, (std::vector<std::string>{"one", "uno"}));
        Handed two = session("two", "dos", false);
        ASSERT_EQ(two.texts, (std::vector<std::string>{"two", "dos"}));
        // Reader 0 was kept, so the receiver must hand a different object to the second session's
        // first message, while reader 1, released, comes back for its second.
        EXPECT_NE(two.readers[0], one.readers[0]) << "the kept reader was handed out again";
        EXPECT_EQ(two.readers[1], one.readers[1]) << "a reader nobody kept is reused";
        // Checked only after the second session, so the kept message has stayed invalid through
        // the receiver's reuse.
        expectKeptMessageInvalid(keep, kept);
    }
}

TEST(KeptMessages, TheDatagramReceiverLeavesKeptReadersToTheirHolder) {
    for (const Keep& keep : kKeeps) {
        SCOPED_TRACE(keep.how);
        Pair pair(SOCK_DGRAM);
        auto receiver = TBDgramReceiver::receiverWithSocket(pair.socket);
        ASSERT_TRUE(receiver);
        std::vector<std::shared_ptr<void>> kept;
        // Three messages in one datagram: the first is read by the packet's own reader, the others by
        // pooled ones. The first two of the first session are kept.
        auto session = [&](uint8_t seq, const std::vector<std::string>& texts, bool keepTwo) {
            std::vector<Bytes> messages;
            // Types run 1, 2, 3 by position, so the texts are matched to readers by order alone.
            for (size_t i = 0; i < texts.size(); i++) messages.push_back(message(static_cast<uint8_t>(i + 1), texts[i]));
            pair.send(packet(seq, messages));
            Handed h;
            uint64_t id = 0, packetsCount = 0, count = 0;
            const std::shared_ptr<TBReadData>* packets = nullptr;
            const std::shared_ptr<TBReadData>* handed = nullptr;
            TBError error;
            EXPECT_TRUE(receiver->beginSession(&id, &packets, &packetsCount, &handed, &count, &error)) << error.description();
            for (uint64_t i = 0; i < count; i++) {
                h.readers.push_back(handed[i].get());
                h.texts.push_back(keptText(*handed[i]));
            }
            // Keeps handed[0] (the packet's own reader) and handed[1] (a pooled one); handed[2] is
            // left to be reused.
            for (uint64_t i = 0; keepTwo && i < 2 && i < count; i++) kept.push_back(keep.hold(handed[i]));
            receiver->endReceiveSession(id);
            return h;
        };
        Handed one = session(1, {"one", "uno", "eins"}, true);
        ASSERT_EQ(one.texts, (std::vector<std::string>{"one", "uno", "eins"}));
        Handed two = session(2, {"two", "dos", "zwei"}, false);
        ASSERT_EQ(two.texts, (std::vector<std::string>{"two", "dos", "zwei"}));
        // Each of the two kept kinds of reader must be replaced in the second session; only the
        // third slot may repeat.
        EXPECT_NE(two.readers[0], one.readers[0]) << "the kept packet reader was handed out again";
        EXPECT_NE(two.readers[1], one.readers[1]) << "the kept pooled reader was handed out again";
        EXPECT_EQ(two.readers[2], one.readers[2]) << "a reader nobody kept is reused";
        for (const auto& k : kept) expectKeptMessageInvalid(keep, k);
    }
}

// A reader kept for another thread (the video's decode thread) leases the receiver's memory in
// place of a copy: it reads the very bytes the receiver handed out, and they stay as they were
// while later sessions fill the receiver's other memory, however many; once it goes, the
// receiver's memory is used again.
TEST(KeptMessages, AKeptReaderLeasesTheReceiversBytesAndLaterSessionsLeaveThemAlone) {
    // Each road pairs a socket type with a session that sends the texts, begins a session without
    // ending it, and returns the handed readers.
    struct Road {
        const char* name;
        int type;
        // Sends the texts in one session and answers what it handed out.
        std::function<std::vector<std::shared_ptr<TBReadData>>(Pair&, uint8_t, const std::vector<std::string>&,
                                                               std::vector<std::shared_ptr<TBReadData>>*)>
            session;
    };
    // Every handed reader is copied into out; only when kept is non-null is a keptReader() leased
    // as well, so later sessions lease nothing.
    auto keepAll = [](const std::shared_ptr<TBReadData>* handed, uint64_t count,
                      std::vector<std::shared_ptr<TBReadData>>* kept, std::vector<std::shared_ptr<TBReadData>>& out) {
        for (uint64_t i = 0; i < count; i++) {
            out.push_back(handed[i]);
            if (kept) kept->push_back(handed[i]->keptReader());
        }
    };
    // Held outside the roads so their lambdas create the receiver on the first session and reuse
    // it for every later one on the same pair.
    std::shared_ptr<TBStreamReceiver> stream;
    std::shared_ptr<TBDgramReceiver> dgram;
    const Road roads[] = {
        {"stream", SOCK_STREAM,
         [&](Pair& pair, uint8_t, const std::vector<std::string>& texts, std::vector<std::shared_ptr<TBReadData>>* kept) {
             if (!stream) stream = TBStreamReceiver::receiverWithSocket(pair.socket);
             Bytes bytes;
             for (size_t i = 0; i < texts.size(); i++) {
                 Bytes m = message(static_cast<uint8_t>(i + 1), texts[i]);
                 bytes.insert(bytes.end(), m.begin(), m.end());
             }
             pair.send(bytes);
             uint64_t id = 0, count = 0;
             const std::shared_ptr<TBReadData>* handed = nullptr;
             TBError error;
             // The session is left open here; end() closes it after the test has dropped its own
             // references.
             EXPECT_TRUE(stream->beginSession(&id, &handed, &count, &error)) << error.description();
             std::vector<std::shared_ptr<TBReadData>> out;
             keepAll(handed, count, kept, out);
             return out;
         }},
        {"datagram", SOCK_DGRAM,
         [&](Pair& pair, uint8_t seq, const std::vector<std::string>& texts, std::vector<std::shared_ptr<TBReadData>>* kept) {
             if (!dgram) dgram = TBDgramReceiver::receiverWithSocket(pair.socket);
             std::vector<Bytes> messages;
             for (size_t i = 0; i < texts.size(); i++) messages.push_back(message(static_cast<uint8_t>(i + 1), texts[i]));
             pair.send(packet(seq, messages));
             uint64_t id = 0, packetsCount = 0, count = 0;
             const std::shared_ptr<TBReadData>* packets = nullptr;
             const std::shared_ptr<TBReadData>* handed = nullptr;
             TBError error;
             EXPECT_TRUE(dgram->beginSession(&id, &packets, &packetsCount, &handed, &count, &error)) << error.description();
             std::vector<std::shared_ptr<TBReadData>> out;
             keepAll(handed, count, kept, out);
             return out;
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Pair pair(road.type);
        // Only one pointer is non-null within a road, since both are reset at the end of each
        // road.
        auto end = [&] {
            if (stream) stream->endReceiveSession(0);
            if (dgram) dgram->endReceiveSession(0);
        };
        std::vector<std::shared_ptr<TBReadData>> kept;
        auto first = road.session(pair, 1, {"one", "uno", "eins"}, &kept);
        ASSERT_EQ(first.size(), 3u);
        ASSERT_EQ(kept.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            ASSERT_TRUE(kept[i]);
            // Equal addresses show the lease reads the receiver's own bytes rather than a copy.
            EXPECT_EQ(kept[i]->bytes(), first[i]->bytes()) << "the kept reader is a copy";
        }
        // first is cleared before the session ends, so only the leased readers still refer to the
        // first session's memory.
        first.clear();
        end();
        // Four more sessions, seq 2 to 5, each must read its own texts correctly while the leased
        // readers still hold the first session's memory.
        for (uint8_t seq = 2; seq < 6; seq++) {
            const std::vector<std::string> texts = {"xxx", "yyy", "zzzz"};
            auto later = road.session(pair, seq, texts, nullptr);
            ASSERT_EQ(later.size(), 3u);
            for (size_t i = 0; i < 3; i++) EXPECT_EQ(keptText(*later[i]), texts[i]);
            later.clear();
            end();
        }
        std::vector<std::string> keptTexts;
        for (const auto& k : kept) keptTexts.push_back(keptText(*k));
        // After four sessions the leased bytes still read "one", "uno", "eins", unchanged by later
        // fills.
        EXPECT_EQ(keptTexts, (std::vector<std::string>{"one", "uno", "eins"}));
        // Releasing the leases lets the receiver use that memory again; session 6 must still read
        // all three messages whole, down to "sechs".
        kept.clear();
        auto after = road.session(pair, 6, {"six", "seis", "sechs"}, nullptr);
        ASSERT_EQ(after.size(), 3u);
        EXPECT_EQ(keptText(*after[2]), "sechs");
        after.clear();
        end();
        // Both are reset so the next road starts a fresh receiver on its own pair.
        stream.reset();
        dgram.reset();
    }
}

}  // namespace
