#pragma once

// VESK_CPU_CLONES marks a hot loop to be built twice, for AVX2 and for any x86-64, with
// the processor's kind chosen when the program loads. That choice runs in a resolver
// before the thread sanitizer has set itself up, and crashes it; under the sanitizers
// the loop is built once, without the choice (the results are the same: the loops keep
// their order of operations on every processor).

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define VESK_CPU_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VESK_CPU_CLONES
#endif
#endif
#ifndef VESK_CPU_CLONES
#define VESK_CPU_CLONES __attribute__((target_clones("avx2", "default")))
#endif
