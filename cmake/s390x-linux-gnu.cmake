# Cross-compiling for s390x Linux with Debian's g++-s390x-linux-gnu; the tests
# run under qemu-s390x-static.
set(cross_processor s390x)
set(cross_qemu qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
