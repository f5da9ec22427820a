// ThreadSanitizer cannot see the reference count of std::exception_ptr: it lives in the compiled,
// uninstrumented part of libstdc++. When a task's exception travels through its future, the
// collecting thread reads it and the pool thread may drop the last reference to the future's state
// afterwards, destroying the exception; that correct hand-over is reported as a race. Only reports
// whose stack destroys a future's stored result are silenced.
#if defined(__SANITIZE_THREAD__)
#define ZELO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELO_TSAN 1
#endif
#endif

#ifdef ZELO_TSAN
extern "C" const char* __tsan_default_suppressions();
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:std::__future_base::_Result_base::_Deleter\n";
}
#endif
