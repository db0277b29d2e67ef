// libFuzzer brings the C++ library in ahead of the shared sanitizer runtime.
// The runtime still starts first (its pre-init hook runs before any library's
// constructors), so the order check only stands in the way.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
