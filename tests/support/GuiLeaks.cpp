// Sanitizer builds: what the system's libraries keep at a Qt test program's
// end, which the leak check would report and so turn its exit status (or that
// of the program's own runs it starts as a second role) into a failure.
// - libdbus keeps a buffer of a connection that failed (no session bus, as
//   in the tests' private sessions) for the process's end;
// - OpenSSL keeps the per-thread error queue of a TLS handshake that a
//   worker thread was still in when the process ended.
// Leaks of our own code still fail.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:CRYPTO_zalloc\n"
           "leak:ERR_vset_error\n";
}
