#include "CorvaKit/Data/TBReceiveBlock.h"

#include <cstdlib>
#include <new>

namespace {

// Leased blocks a pool keeps to take again once free, per place: past that, the oldest is left to
// its lessees, who free it.
constexpr uint64_t kRetiredPerPlace = 4;

}  // namespace

std::shared_ptr<TBReceiveBlock> TBReceiveBlock::make(uint64_t size) {
    auto* bytes = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
    if (!bytes) return nullptr;
    try {
        return std::shared_ptr<TBReceiveBlock>(new TBReceiveBlock(bytes, size));
    } catch (const std::bad_alloc&) {
        std::free(bytes);
        return nullptr;
    }
}

TBReceiveBlock::~TBReceiveBlock() { std::free(_bytes); }

std::shared_ptr<void> TBReceiveBlock::lease() {
    // Only the receive thread hands out leases, and it alone reads the count to write the block.
    _leases.fetch_add(1, std::memory_order_relaxed);
    auto self = shared_from_this();
    try {
        return std::shared_ptr<void>(self.get(), [self](void*) { self->_leases.fetch_sub(1, std::memory_order_release); });
    } catch (const std::bad_alloc&) {
        return nullptr;  // the deleter has run: no lease is out
    }
}

TBReceiveBlockPool::TBReceiveBlockPool(uint64_t blockSize, uint64_t places) : _blockSize(blockSize) {
    for (uint64_t i = 0; i < places; ++i) {
        _places.push_back(TBReceiveBlock::make(blockSize));
        _valid = _valid && _places.back();
    }
}

const std::shared_ptr<TBReceiveBlock>& TBReceiveBlockPool::blockFor(uint64_t place) {
    std::shared_ptr<TBReceiveBlock>& block = _places[place];
    if (block && !block->isLeased()) return block;
    if (block) _retired.push_back(std::move(block));
    if (!_retired.empty() && !_retired.front()->isLeased()) {
        block = std::move(_retired.front());
        _retired.pop_front();
    } else {
        block = TBReceiveBlock::make(_blockSize);
        _made += block ? 1 : 0;
    }
    while (_retired.size() > kRetiredPerPlace * _places.size()) _retired.pop_front();
    return block;
}
