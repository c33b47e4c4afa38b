# Cross build for Debian 12 arm64 panels from an amd64 Debian 12 with the arm64 architecture added
# (scripts/setup --arm64 installs what it needs). Libraries and .pc files are the arm64 ones that
# multiarch puts under /usr/lib/aarch64-linux-gnu; Qt's moc, rcc and uic are the host's.
#   cmake -S . -B build-arm64 -G Ninja --toolchain cmake/arm64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(QT_HOST_PATH /usr)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# Programs built here (the tests, their discovery, build-time tools) run under user-mode qemu,
# which finds the arm64 loader and libraries under / as multiarch installed them.
find_program(DOVREL_ARM64_EMULATOR qemu-aarch64-static)
if(DOVREL_ARM64_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DOVREL_ARM64_EMULATOR} -L /)
endif()
