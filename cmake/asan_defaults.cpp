// Defaults of AddressSanitizer for every program of a sanitized build (ASAN_OPTIONS still
// overrides them).
//
// intercept_tls_get_addr=0: the runtime of GCC 12 guesses the extent of a thread's dynamic TLS
// block (the TLS of a library loaded with dlopen, such as libcom_err, libgnutls and libp11-kit
// behind the PostgreSQL ODBC driver) from a header that glibc has not written since 2.25. A block
// that the allocator happens to place 16 bytes past a page boundary is taken for such a header,
// and LeakSanitizer then scans the garbage range it reads there: "Tracer caught signal 11" at the
// end of a program whose tests passed. With glibc 2.36 the guess never yields a true range, and
// the blocks stay reachable as ordinary heap blocks, so nothing is lost by turning it off.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
