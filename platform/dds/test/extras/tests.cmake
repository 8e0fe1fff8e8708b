# Tests, benchmarks and fuzz targets of the SQL filters, asynchronous wait-sets, local
# histories, content-filtered topics and pass-through of libveskc (own binaries, apart from
# veskc_test).
set(VESKC_EXTRAS_DIR ${CMAKE_CURRENT_LIST_DIR})

project_add_test(veskc_sql_filter_test SOURCES ${VESKC_EXTRAS_DIR}/sql_filter_test.cpp LIBS veskc)
project_add_fuzzer(veskc_sql_filter_fuzz SOURCES ${VESKC_EXTRAS_DIR}/sql_filter_fuzz.cpp LIBS veskc)
project_add_benchmark(veskc_sql_filter_bench SOURCES ${VESKC_EXTRAS_DIR}/sql_filter_bench.cpp LIBS veskc)
project_add_test(veskc_async_waitset_test SOURCES ${VESKC_EXTRAS_DIR}/async_waitset_test.cpp LIBS veskc)
project_add_test(veskc_local_history_test SOURCES ${VESKC_EXTRAS_DIR}/local_history_test.cpp LIBS veskc)
