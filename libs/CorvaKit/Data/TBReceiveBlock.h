// TBReceiveBlock: memory a receiver fills with what arrives, again and again, that a reader on
// another thread may keep for a while in place of a copy. The receiver fills a block again only
// once every lease on it has gone, and takes another block meanwhile (TBReceiveBlockPool).
//
//     auto block = pool.blockFor(slot);          // the receive thread: a block with no lease out
//     reader->reuseWithBytes(block->bytes(), n);
//     reader->setReceiveBlock(block);
//     auto kept = reader->keptReader();          // a reader of its own over the same bytes, leased
//
// The leases are the only thing the threads share: a lease's end (any thread) releases what its
// holder did with the bytes to the receive thread, which acquires it before writing them again.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

class TBReceiveBlock : public std::enable_shared_from_this<TBReceiveBlock> {
public:
    // nullptr when the memory cannot be had.
    static std::shared_ptr<TBReceiveBlock> make(uint64_t size);
    ~TBReceiveBlock();
    TBReceiveBlock(const TBReceiveBlock&) = delete;
    TBReceiveBlock& operator=(const TBReceiveBlock&) = delete;

    uint8_t* bytes() const { return _bytes; }
    uint64_t size() const { return _size; }

    // Whether a lease is out (the receive thread, before it writes the block again).
    bool isLeased() const { return _leases.load(std::memory_order_acquire) != 0; }
    // A lease that ends when the answer goes (on any thread); it keeps the block alive until then.
    std::shared_ptr<void> lease();

private:
    TBReceiveBlock(uint8_t* bytes, uint64_t size) : _bytes(bytes), _size(size) {}

    uint8_t* const _bytes;
    const uint64_t _size;
    std::atomic<uint32_t> _leases{0};
};

// The blocks of one receiver, all of one size: each place (a datagram slot, a stream buffer) has
// its block, and a place whose block is leased gets another, from those whose leases ended or new.
// The receive thread's alone.
class TBReceiveBlockPool {
public:
    TBReceiveBlockPool(uint64_t blockSize, uint64_t places);
    // False when the first blocks could not be had.
    bool isValid() const { return _valid; }

    // The block of a place, free to be written (nullptr when a new one was needed and could not be
    // had; the place keeps no block then).
    const std::shared_ptr<TBReceiveBlock>& blockFor(uint64_t place);
    // The block a place holds now, leased or not.
    const std::shared_ptr<TBReceiveBlock>& currentBlock(uint64_t place) const { return _places[place]; }

    // Blocks made beyond the first ones, over the pool's life (tests, statistics).
    uint64_t blocksMade() const { return _made; }

private:
    const uint64_t _blockSize;
    std::deque<std::shared_ptr<TBReceiveBlock>> _places;
    // Leased blocks taken from their places, oldest first: the first to be free again.
    std::deque<std::shared_ptr<TBReceiveBlock>> _retired;
    uint64_t _made = 0;
    bool _valid = true;
};
