// ThreadSanitizer's built-in suppressions for the programs that talk to a real
// daemon. libdbus takes two of its own mutexes in either order on the poll thread
// (dispatching, and freeing a client): one thread, so no deadlock, but TSan's
// lock-order check cannot tell. Only libdbus's frames are matched.
extern "C" const char *__tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }
