/*
 * Implements the buffer base: factories that get the wrapper object without throwing and then
 * either copy the bytes into a fresh malloc block or wrap the caller's memory, one initialiser
 * that sets memory, head and ownership together, and accessors that check the invalid flag before
 * answering. The destructor frees only the block recorded as owned at initialisation; setMemory_
 * points the buffer elsewhere without changing that record. description builds a readable line
 * from the demangled dynamic class name, the length and a subclass's own text.
 */
#include "CorvaKit/Data/TBData.h"

#include <cxxabi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "CorvaKit/Utils/TBLog.h"

// _memoryToFree is not cleared by setMemory_, so the block given at initialisation is freed here
// even after the buffer has been pointed at other memory.
TBData::~TBData() {
    if (_memoryToFree) {
        free(_memoryToFree);
    }
}

std::shared_ptr<TBData> TBData::dataWithBytes(const void* bytes, uint64_t length) {
    auto data = allocate_<TBData>([] { return std::shared_ptr<TBData>(new TBData()); });
    if (!data || !data->initWithLength_(length)) {
        return nullptr;
    }
    // With length 0 no block is allocated and _memory stays nullptr, and the caller may pass null
    // bytes, so memcpy is skipped.
    if (length > 0) {
        memcpy(data->_memory, bytes, length);
    }
    return data;
}

std::shared_ptr<TBData> TBData::dataWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone) {
    auto data = allocate_<TBData>([] { return std::shared_ptr<TBData>(new TBData()); });
    if (!data) {
        // The caller handed the block over; it must not leak because the wrapper could not be had.
        if (freeWhenDone) {
            free(bytes);
        }
        return nullptr;
    }
    data->initWithBytesNoCopy_(bytes, length, freeWhenDone);
    return data;
}

void TBData::initWithBytesNoCopy_(void* bytes, uint64_t length, bool freeWhenDone) {
    _memory = static_cast<uint8_t*>(bytes);
    _head = _memory;
    _memorySize = length;
    _memoryToFree = freeWhenDone ? bytes : nullptr;
}

bool TBData::initWithLength_(uint64_t length) {
    if (length == 0) {
        initWithBytesNoCopy_(nullptr, 0, false);
        return true;
    }
    // Where size_t is narrower than 64 bits, a length beyond SIZE_MAX is refused rather than cut
    // down to a smaller allocation.
    void* block = length <= SIZE_MAX ? malloc(static_cast<size_t>(length)) : nullptr;
    if (!block) {
        TBLogError(TB_FUNC, "Cannot allocate %llu bytes", static_cast<unsigned long long>(length));
        return false;
    }
    initWithBytesNoCopy_(block, length, true);
    return true;
}

void TBData::setMemory_(void* bytes, uint64_t size) {
    _memory = static_cast<uint8_t*>(bytes);
    _head = _memory;
    _memorySize = size;
    _memoryInvalid = false;
}

uint8_t* TBData::bytes() const {
    if (!TBAssert(!_memoryInvalid, "invalid memory")) {
        TBLogError(TB_FUNC, "Invalid memory for %s", description().c_str());
        return nullptr;
    }
    return _head;
}

uint64_t TBData::length() const {
    if (!TBAssert(!_memoryInvalid, "invalid memory")) {
        TBLogError(TB_FUNC, "Invalid memory, will return 0");
        return 0;
    }
    return remaining_();
}

std::string TBData::className_() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    // __cxa_demangle allocates its answer with malloc, freed below; on failure it answers null
    // with a non-zero status, and the mangled name is used instead.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    free(demangled);
    return name;
}

std::string TBData::stringWithFormat_(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measured on a copy, because a va_list cannot be walked twice. For "len:%llu" with 42, needed
    // is 6, the string is resized to 6 and written with room for 7, the seventh being the
    // terminator std::string keeps past its end.
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (needed > 0) {
        text.resize(static_cast<size_t>(needed));
        vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

std::string TBData::description() const {
    // The flag is read first, because length() on invalid memory would add its own assertion and
    // error lines.
    std::string memoryDescription =
        _memoryInvalid ? std::string("invalid memory")
                       : stringWithFormat_("len:%llu", static_cast<unsigned long long>(length()));
    return stringWithFormat_("<%s:%p %s pk#:%u %s>", className_().c_str(), static_cast<const void*>(this),
                             memoryDescription.c_str(), _packetInfo.sequenceNumber,
                             internalDescription_().c_str());
}
