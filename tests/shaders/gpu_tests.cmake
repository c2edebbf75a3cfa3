# GPU tests on the real driver (lavapipe), the off-screen renderer they and
# render_frame share, and the test programs built from the production's
# shader files. Included from tests/CMakeLists.txt. Nothing here is installed.
set(OSTREL_GPU_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(OSTREL_TESTS_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)

# The renderer's own start-up, resources and pipeline, drawing into an image
# of any size that is read back instead of presented.
add_library(ostrel_offscreen STATIC ${OSTREL_TESTS_ROOT}/support/offscreen_frame.cpp)
target_include_directories(ostrel_offscreen PUBLIC ${OSTREL_TESTS_ROOT}/..)
target_link_libraries(ostrel_offscreen PUBLIC ostrel_runtime PkgConfig::GLFW PRIVATE ostrel_build_flags)

# Any moment of the production as a PNG, and the benchmark.
add_executable(render_frame ${OSTREL_TESTS_ROOT}/tools/render_frame.cpp)
target_link_libraries(render_frame PRIVATE ostrel_offscreen PkgConfig::LIBPNG ostrel_build_flags)

# The tests' own fragment programs, validated and embedded like the
# production's; most include the production's shader files.
set(OSTREL_TEST_PROGRAMS
  constant_colour opening_floor opening_digits closing_tunnel closing_digits
  rotation_probe modulo_probe digit_probe ripple_probe formula_probe nan_wins nan_loses
  undefined_probe)
set(OSTREL_TEST_PROGRAMS_DIR ${CMAKE_CURRENT_BINARY_DIR}/test_programs)
file(MAKE_DIRECTORY ${OSTREL_TEST_PROGRAMS_DIR})
set(test_program_words)
foreach(name IN LISTS OSTREL_TEST_PROGRAMS)
  ostrel_compile_glsl(SOURCE ${OSTREL_GPU_TESTS_DIR}/glsl/${name}.frag
    OUTPUT ${OSTREL_TEST_PROGRAMS_DIR}/${name}.frag.spv
    DEPENDS ${OSTREL_GPU_TESTS_DIR}/glsl/section_counter.glsl ${OSTREL_GPU_TESTS_DIR}/glsl/nan_order.glsl)
  list(APPEND test_program_words ${OSTREL_TEST_PROGRAMS_DIR}/${name}.frag.spv.num)
endforeach()
add_library(ostrel_test_programs STATIC ${OSTREL_GPU_TESTS_DIR}/test_programs.cpp ${test_program_words})
target_include_directories(ostrel_test_programs
  PUBLIC ${OSTREL_TESTS_ROOT}/.. PRIVATE ${OSTREL_TEST_PROGRAMS_DIR})
target_link_libraries(ostrel_test_programs PRIVATE ostrel_build_flags)
set_source_files_properties(${OSTREL_GPU_TESTS_DIR}/test_programs.cpp PROPERTIES
  OBJECT_DEPENDS "${test_program_words}")

# Each test program shares one renderer across its tests, so it runs as one
# process: opening a context and building a pipeline of the production costs
# seconds under the sanitizers. Without a display every test skips.
add_library(ostrel_gpu_fixture STATIC ${OSTREL_GPU_TESTS_DIR}/gpu_fixture.cpp)
target_link_libraries(ostrel_gpu_fixture PUBLIC ostrel_offscreen ostrel_test_programs GTest::gtest PRIVATE ostrel_build_flags)

foreach(name IN ITEMS quad timeline scenes functions)
  add_executable(gpu_${name}_test ${OSTREL_GPU_TESTS_DIR}/gpu_${name}_test.cpp)
  target_link_libraries(gpu_${name}_test PRIVATE ostrel_gpu_fixture ostrel_build_flags GTest::gtest_main)
endforeach()
target_compile_definitions(gpu_functions_test PRIVATE OSTREL_SHADER_SOURCE_DIR="${CMAKE_SOURCE_DIR}/shaders")

# The quad's coverage at large extents and the production's pictures each take
# tens of seconds, so they run as two entries side by side.
ostrel_add_test_program(gpu_quad_coverage COMMAND gpu_quad_test ARGS --gtest_filter=Extents/QuadCoverage.*
  LABELS gpu NEEDS_DISPLAY)
ostrel_add_test_program(gpu_quad COMMAND gpu_quad_test ARGS --gtest_filter=-Extents/QuadCoverage.*
  LABELS gpu NEEDS_DISPLAY)
foreach(name IN ITEMS timeline scenes functions)
  ostrel_add_test_program(gpu_${name} COMMAND gpu_${name}_test LABELS gpu NEEDS_DISPLAY)
endforeach()

# The off-screen path once more under the Khronos validation layer, which
# reports on stdout: every extent, and both formats and a pipeline of each kind.
set(validation_properties ENVIRONMENT VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation
  FAIL_REGULAR_EXPRESSION "Validation (Error|Warning)")
ostrel_add_test_program(gpu_quad_coverage_validation COMMAND gpu_quad_test
  ARGS --gtest_filter=Extents/QuadCoverage.* LABELS gpu NEEDS_DISPLAY PROPERTIES ${validation_properties})
ostrel_add_test_program(gpu_quad_validation COMMAND gpu_quad_test
  ARGS --gtest_filter=Quad.AFrameRenderedTwiceIsBitIdentical LABELS gpu NEEDS_DISPLAY PROPERTIES ${validation_properties})
