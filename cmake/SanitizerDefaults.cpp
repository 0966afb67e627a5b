// Options every sanitizer build of ours starts with, before ASAN_OPTIONS is read (which can still
// change them). Weak: a program that needs more defines its own and repeats these.
//
// intercept_tls_get_addr=0: the leak check's thread tracer of GCC 12 and LLVM up to 16 takes some
// blocks of thread-local storage of loaded libraries (the GL driver's, Qt's) for blocks of an old
// C library with a header in front, reads the words before them as an address and a length, and
// dies now and then at exit ("Tracer caught signal 11"). Without the interceptor the tracer scans
// the static thread-local storage only.
extern "C" __attribute__((weak)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
