# The renderer's unit tests. Included from tests/CMakeLists.txt.
set(OSTREL_RENDERER_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(OSTREL_REPOSITORY_ROOT ${CMAKE_CURRENT_LIST_DIR}/../..)

# Fake-driven: a Vulkan driver and GLFW of the tests' own drive every rule.
add_executable(renderer_test
  ${OSTREL_RENDERER_TESTS_DIR}/vk_fake_driver.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/vk_result_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/vk_dispatch_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/context_init_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/device_selection_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/device_logical_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/renderer_record_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/swapchain_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/swapchain_recreation_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/sync_objects_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/commands_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/buffers_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/gpu_resources_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/pipeline_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/vk_fake_frame.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/recording_test.cpp
  ${OSTREL_RENDERER_TESTS_DIR}/frame_loop_test.cpp
)
target_link_libraries(renderer_test PRIVATE ostrel_runtime ostrel_build_flags GTest::gtest_main)
target_include_directories(renderer_test PRIVATE ${OSTREL_REPOSITORY_ROOT})
ostrel_add_test_program(renderer_test LABELS fast)

# The real driver on a hidden window: once plain and once under the Khronos
# validation layer, whose reports on stdout fail the test.
add_executable(renderer_lavapipe_test ${OSTREL_RENDERER_TESTS_DIR}/renderer_lavapipe_test.cpp)
target_link_libraries(renderer_lavapipe_test PRIVATE ostrel_runtime ostrel_build_flags GTest::gtest_main)
target_include_directories(renderer_lavapipe_test PRIVATE ${OSTREL_REPOSITORY_ROOT})
ostrel_add_test_program(renderer_lavapipe COMMAND renderer_lavapipe_test LABELS gpu NEEDS_DISPLAY)
ostrel_add_test_program(renderer_lavapipe_validation COMMAND renderer_lavapipe_test LABELS gpu NEEDS_DISPLAY
  PROPERTIES ENVIRONMENT VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation)
