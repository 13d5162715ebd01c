# Cross build for 64-bit Arm Linux (aarch64-linux-gnu) on a Debian x86_64
# host, with the arm64 libraries installed side by side through multiarch
# (scripts/install-deps-arm64):
#
#   cmake -S . -B out/arm64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
#
# Libraries and headers come from the arm64 multiarch directories
# (/usr/lib/aarch64-linux-gnu, /usr/include/aarch64-linux-gnu, then the
# architecture-independent /usr/include); programs run at build time
# (protoc, python3, javac) are the host's. CTest runs the arm64 test
# programs through qemu-user.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The multiarch layout shares the host's root: "/" is the only find root,
# searched alone for libraries, headers and packages (CMake then picks the
# aarch64-linux-gnu subdirectories through CMAKE_LIBRARY_ARCHITECTURE),
# and never for programs, which must run on the host.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's own libraries and arch-specific headers sit beside the arm64
# ones; a find module that probes a fixed list of directories must not
# pick them up, or the link fails late and obscurely.
list(APPEND CMAKE_IGNORE_PATH
     /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu
     /usr/include/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
# The same goes for the host JDK's libjvm.so: FindJNI looks for it under
# /usr/lib/jvm whatever the target. Its headers (jni.h, and a jni_md.h
# that is the same for every 64-bit Linux) stay usable.
file(GLOB _kelmo_jdks LIST_DIRECTORIES true /usr/lib/jvm/*)
foreach(_kelmo_jdk IN LISTS _kelmo_jdks)
  get_filename_component(_kelmo_jdk_real "${_kelmo_jdk}" REALPATH)
  if(IS_DIRECTORY "${_kelmo_jdk_real}" AND NOT _kelmo_jdk_real MATCHES "(arm64|aarch64)")
    list(APPEND CMAKE_IGNORE_PATH
         ${_kelmo_jdk}/lib ${_kelmo_jdk}/lib/server ${_kelmo_jdk}/lib/client)
  endif()
endforeach()

# pkg-config must read the arm64 .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# protoc generates code on the host; the generated code links against the
# arm64 libprotobuf found above. Both are Debian's 3.21 build.
find_program(Protobuf_PROTOC_EXECUTABLE protoc PATHS /usr/bin NO_DEFAULT_PATH)

# Test programs run under qemu-user. Its loader prefix is the host root:
# the arm64 libraries' multiarch libc6:arm64 provides the loader
# /lib/ld-linux-aarch64.so.1, which must be the one that matches the libc
# that it loads (the cross compiler's copy under /usr/aarch64-linux-gnu is
# only linked against, never run).
find_program(KELMO_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static
             PATHS /usr/bin NO_DEFAULT_PATH)
if(KELMO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELMO_QEMU_AARCH64} -L /)
endif()
