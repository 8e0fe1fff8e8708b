# Tests, benchmarks and fuzz targets of the SQL filters, asynchronous wait-sets, local
# histories, content-filtered topics, pass-through and loan allocations of libveskc (own
# binaries, apart from veskc_test).
set(VESKC_EXTRAS_DIR ${CMAKE_CURRENT_LIST_DIR})

project_add_test(veskc_sql_filter_test SOURCES ${VESKC_EXTRAS_DIR}/sql_filter_test.cpp LIBS veskc)
project_add_fuzzer(veskc_sql_filter_fuzz SOURCES ${VESKC_EXTRAS_DIR}/sql_filter_fuzz.cpp LIBS veskc)
project_add_fuzzer(veskc_sync_filter_fuzz SOURCES ${VESKC_EXTRAS_DIR}/sync_filter_fuzz.cpp LIBS veskc)
project_add_benchmark(veskc_sql_filter_bench SOURCES ${VESKC_EXTRAS_DIR}/sql_filter_bench.cpp LIBS veskc)
project_add_test(veskc_async_waitset_test SOURCES ${VESKC_EXTRAS_DIR}/async_waitset_test.cpp LIBS veskc)
project_add_test(veskc_local_history_test SOURCES ${VESKC_EXTRAS_DIR}/local_history_test.cpp LIBS veskc)
if(TARGET veskc_test_idl)
  add_executable(veskc_native_cft_peer ${VESKC_EXTRAS_DIR}/native_cft_peer.c)
  target_link_libraries(veskc_native_cft_peer PRIVATE veskc_test_idl)
  project_add_test(veskc_content_filter_test SOURCES ${VESKC_EXTRAS_DIR}/content_filter_test.cpp LIBS veskc veskc_test_idl)
  if(TARGET veskc_content_filter_test)
    target_compile_definitions(veskc_content_filter_test PRIVATE VESKC_CFT_PEER="$<TARGET_FILE:veskc_native_cft_peer>")
    add_dependencies(veskc_content_filter_test veskc_native_cft_peer)
  endif()
  project_add_test(veskc_passthrough_test SOURCES ${VESKC_EXTRAS_DIR}/passthrough_test.cpp LIBS veskc veskc_test_idl)
  # Sets the process's entity observer and the factory's monitoring policy: a binary of its own.
  project_add_test(veskc_reader_counters_test SOURCES ${VESKC_EXTRAS_DIR}/reader_counters_test.cpp
                   LIBS veskc veskc_test_idl)
  # Replaces malloc to count a thread's allocations: a binary of its own.
  project_add_test(veskc_loan_allocations_test SOURCES ${VESKC_EXTRAS_DIR}/loan_allocations_test.cpp LIBS veskc veskc_test_idl)
  project_add_benchmark(veskc_passthrough_bench SOURCES ${VESKC_EXTRAS_DIR}/passthrough_bench.cpp
                        LIBS veskc veskc_test_idl testsupport GTest::gtest)
endif()
project_add_test(veskc_local_only_test SOURCES ${VESKC_EXTRAS_DIR}/local_only_test.cpp LIBS veskc)
if(TARGET veskc_test_idl AND TARGET qelsqlite)
  # Durable writer history: a platform writer process and a native late joiner.
  add_executable(veskc_durable_writer_peer ${VESKC_EXTRAS_DIR}/durable_writer_peer.cpp)
  project_target_setup(veskc_durable_writer_peer)
  target_link_libraries(veskc_durable_writer_peer PRIVATE veskc qelsqlite veskc_test_idl)
  add_executable(veskc_native_durable_peer ${VESKC_EXTRAS_DIR}/native_durable_peer.c)
  target_link_libraries(veskc_native_durable_peer PRIVATE veskc_test_idl)
  add_executable(veskc_native_writer_peer ${VESKC_EXTRAS_DIR}/native_writer_peer.c)
  target_link_libraries(veskc_native_writer_peer PRIVATE veskc_test_idl)
  project_add_test(veskc_durable_history_test SOURCES ${VESKC_EXTRAS_DIR}/durable_history_test.cpp
                   ${VESKC_EXTRAS_DIR}/reader_state_test.cpp
                   LIBS veskc qelsqlite veskc_test_idl)
  if(TARGET veskc_durable_history_test)
    target_compile_definitions(veskc_durable_history_test PRIVATE
      VESKC_DURABLE_WRITER_PEER="$<TARGET_FILE:veskc_durable_writer_peer>"
      VESKC_NATIVE_DURABLE_PEER="$<TARGET_FILE:veskc_native_durable_peer>"
      VESKC_NATIVE_WRITER_PEER="$<TARGET_FILE:veskc_native_writer_peer>")
    add_dependencies(veskc_durable_history_test veskc_durable_writer_peer veskc_native_durable_peer
                     veskc_native_writer_peer)
  endif()
endif()
project_add_test(veskc_sync_filter_test SOURCES ${VESKC_EXTRAS_DIR}/sync_filter_test.cpp LIBS veskc)
if(TARGET veskc_native_durable_peer)
  # Synchronisation writers: a platform service-kind writer, a native late joiner.
  project_add_test(veskc_sync_writers_test SOURCES ${VESKC_EXTRAS_DIR}/sync_writers_test.cpp
                   LIBS veskc qelsqlite veskc_test_idl)
  if(TARGET veskc_sync_writers_test)
    target_compile_definitions(veskc_sync_writers_test PRIVATE
      VESKC_NATIVE_DURABLE_PEER="$<TARGET_FILE:veskc_native_durable_peer>")
    add_dependencies(veskc_sync_writers_test veskc_native_durable_peer)
  endif()
endif()
