# Included by CTest after the discovered tests of vantor_decode_first_use_test
# are added: the lock scope test holds the user's shared call lock for seconds,
# which other tests' calls would wait for.
foreach(test IN LISTS vantor_decode_first_use_test_TESTS)
  if(test MATCHES "^LockScope\\.")
    set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
