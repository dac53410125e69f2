// Address-sanitizer defaults for fuzz targets that allocate much on every input (an
// environment ASAN_OPTIONS still overrides them). The quarantine keeps 64 MB of freed
// memory, far more than one input frees, so a use after free is still caught; at the
// default 256 MB a short run spends much of its time faulting fresh memory in before
// the quarantine first recycles.

extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=64";
}
