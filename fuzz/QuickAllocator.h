// For fuzz targets whose inputs each make and free blocks of kilobytes to megabytes (streams,
// books, decoders, run times): the sanitizer's default quarantine (256 MB of freed blocks held
// back) and its filling of each new block put every input on fresh pages, whose faults cost more
// than the input itself. A 16 MB quarantine still catches a block used after it was freed within
// an input, and every other check stays. Included by one source of the target.
#pragma once

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }
