// Block codec compatible with FastLZ levels 1 and 2.
//
// The interface is FastLZ's own, so code written against it links unchanged. A block has no
// header of its own: the caller carries its length and an upper bound of the output size.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Compresses `length` bytes at level 1 or 2 into `output`, which must hold at least
// max(66, length * 1.05) bytes. Returns the block's length, or 0 for an empty input or an
// unknown level.
int fastlz_compress_level(int level, const void* input, int length, void* output);

// Level 1 below 65,536 bytes of input, level 2 from there on.
int fastlz_compress(const void* input, int length, void* output);

// Decompresses one block of either level, writing at most `maxout` bytes. Returns the number of
// bytes produced, or 0 when the block is damaged or its output would exceed `maxout`. Any of the
// `maxout` bytes of `output` may have been written, also past the returned length or on failure.
int fastlz_decompress(const void* input, int length, void* output, int maxout);
// No block yields more than this many bytes per byte of its own (a level-2 match adds at most
// 255 bytes of output per byte of its length code), so a stated output above `length` times it
// can be refused before its buffer is allocated.
#define FASTLZ_MAX_EXPANSION 255

#ifdef __cplusplus
}
#endif
