# Benchmarks, on POSIX: the data maker always, the micro-benchmark where
# Google Benchmark is installed.
if(NOT WIN32)
  add_executable(kelvrep_make_data bench/make_data.cpp)
  target_link_libraries(kelvrep_make_data PRIVATE kelvrep_flags)
  find_package(benchmark QUIET)
  if(benchmark_FOUND AND NOT KELVREP_FUZZ)
    add_executable(kelvrep_replace_bench bench/replace_chunk_bench.cpp)
    target_link_libraries(kelvrep_replace_bench PRIVATE kelvrep_flags kelvrep_engine benchmark::benchmark)
  endif()
endif()
