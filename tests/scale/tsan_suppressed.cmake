# Included by CTest after the discovered tests of decoder_threads_test are
# added: they run with the suppressions for FFmpeg's decoder threads.
if(decoder_threads_test_TESTS)
  set_tests_properties(${decoder_threads_test_TESTS} PROPERTIES
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/../tsan.supp")
endif()
