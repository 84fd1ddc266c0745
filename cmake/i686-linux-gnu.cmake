# Cross-compiling for i686 Linux with Debian's g++-i686-linux-gnu; the tests
# run under qemu-i386-static.
set(cross_processor i686)
set(cross_qemu qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
