# Included by CTest after the discovered tests of lock_serial_test are added.
if(lock_serial_test_TESTS)
  set_tests_properties(${lock_serial_test_TESTS} PROPERTIES RUN_SERIAL TRUE)
endif()
