# The audio module's tests; included from tests/CMakeLists.txt. They make their
# MP3s with sox and lame, and run both without a sound server (null output,
# label "unit") and under tests/with-pulse-null-sink (ALSA, label "audio").
find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(audio_test ${CMAKE_CURRENT_LIST_DIR}/audio_test.cpp)
target_link_libraries(audio_test PRIVATE ostrel_audio ostrel_build_flags GTest::gtest_main)
target_include_directories(audio_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
# Unlike the other test programs, one entry per case: the stalled-device cases
# stop the sound server that the others share, so they must run on their own.
gtest_discover_tests(audio_test TEST_LIST audio_test_cases PROPERTIES TIMEOUT 60 DISCOVERY_TIMEOUT 60)

# gtest_discover_tests flattens list-valued properties, so the two labels are
# set from a file that ctest reads after the discovered tests.
# The stalled-device tests stop the one sound server that all the audio
# tests share, so they run alone.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/audio_test_labels.cmake
  "foreach(name IN LISTS audio_test_cases)\n"
  "  set_tests_properties(\"\${name}\" PROPERTIES LABELS \"unit;audio\")\n"
  "  if(name MATCHES \"^StalledDevice\")\n"
  "    set_tests_properties(\"\${name}\" PROPERTIES RUN_SERIAL TRUE)\n"
  "  endif()\n"
  "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/audio_test_labels.cmake)
